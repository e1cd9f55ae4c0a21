/*
 * Forwards the calls of the public HttpResponse to the native ClsHttpResponse in m_resp and
 * converts between public and native types. String arguments become XString on the way in. Text
 * results are written to a fresh XString by the lambda given to textOf or textOrNull, dates to a
 * SystemTime by the one given to dateOf, and numbers pass straight through. No result is kept
 * here, so a repeated call asks the native object again.
 */
#include <Vantrel/HttpResponse.h>

#include "binding/web/HttpShared.h"
#include "foundation/containers/DataBuffer.h"
#include "include/web/ClsHttpResponse.h"

namespace Vantrel {

using namespace httpshared;

HttpResponse::HttpResponse() : m_resp(new vantrel::ClsHttpResponse()) {}

// The pointer is stored without a null test and the methods dereference m_resp directly, so
// `native` must point to an object.
HttpResponse::HttpResponse(vantrel::ClsHttpResponse *native) : m_resp(native) {}

HttpResponse::~HttpResponse() = default;

String HttpResponse::get_Header() {
    return textOf([&](vantrel::XString &o) { m_resp->get_Header(o); });
}

// The body travels as raw bytes in a DataBuffer and never as an XString, so no text conversion
// touches it here; get_BodyStr is the route for text.
ByteArray HttpResponse::get_Body() {
    vantrel::DataBuffer out;
    m_resp->copyBody(out);
    return VtMarshal::DbToByteArray(out);
}

String HttpResponse::get_BodyStr() {
    return textOf([&](vantrel::XString &o) { m_resp->get_BodyStr(o); });
}

// The text comes from the native get_StatusText, so look there for what it holds.
String HttpResponse::get_StatusLine() {
    return textOf([&](vantrel::XString &o) { m_resp->get_StatusText(o); });
}

int32_t HttpResponse::get_StatusCode() {
    return m_resp->get_StatusCode();
}

String HttpResponse::get_Charset() {
    return textOf([&](vantrel::XString &o) { m_resp->get_Charset(o); });
}

String HttpResponse::get_Domain() {
    return textOf([&](vantrel::XString &o) { m_resp->get_Domain(o); });
}

int32_t HttpResponse::get_ContentLength() {
    return m_resp->get_ContentLength();
}

DateTime HttpResponse::get_Date() {
    return dateOf([&](vantrel::platform::SystemTime &st) { return m_resp->get_Date(st); });
}

// A false answer from the native call becomes null, which keeps it apart from a field whose text
// is empty.
String HttpResponse::GetHeaderField(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    return textOrNull([&](vantrel::XString &o) { return m_resp->GetHeaderField(x, o); });
}

String HttpResponse::GetHeaderFieldAttr(const String &name, const String &attr) {
    vantrel::XString xName = VtMarshal::ToX(name);
    vantrel::XString xAttr = VtMarshal::ToX(attr);
    return textOrNull(
        [&](vantrel::XString &o) { return m_resp->GetHeaderFieldAttr(xName, xAttr, o); });
}

int32_t HttpResponse::get_NumHeaderFields() {
    return m_resp->get_NumHeaderFields();
}

// The index is handed on unchecked, and textOf has no null result: the caller gets whatever the
// native call left in the fresh XString.
String HttpResponse::GetHeaderName(int32_t index) {
    return textOf([&](vantrel::XString &o) { m_resp->GetHeaderName(index, o); });
}

String HttpResponse::GetHeaderValue(int32_t index) {
    return textOf([&](vantrel::XString &o) { m_resp->GetHeaderValue(index, o); });
}

int32_t HttpResponse::get_NumCookies() {
    return m_resp->get_NumCookies();
}

String HttpResponse::GetCookieDomain(int32_t index) {
    return textOf([&](vantrel::XString &o) { m_resp->GetCookieDomain(index, o); });
}

String HttpResponse::GetCookiePath(int32_t index) {
    return textOf([&](vantrel::XString &o) { m_resp->GetCookiePath(index, o); });
}

String HttpResponse::GetCookieExpiresStr(int32_t index) {
    return textOf([&](vantrel::XString &o) { m_resp->GetCookieExpiresStr(index, o); });
}

// Unlike GetCookieExpiresStr, this one can show that there was no date: a false answer gives
// DateTime().
DateTime HttpResponse::GetCookieExpires(int32_t index) {
    return dateOf(
        [&](vantrel::platform::SystemTime &st) { return m_resp->GetCookieExpires(index, st); });
}

String HttpResponse::GetCookieName(int32_t index) {
    return textOf([&](vantrel::XString &o) { m_resp->GetCookieName(index, o); });
}

String HttpResponse::GetCookieValue(int32_t index) {
    return textOf([&](vantrel::XString &o) { m_resp->GetCookieValue(index, o); });
}

} // namespace Vantrel
