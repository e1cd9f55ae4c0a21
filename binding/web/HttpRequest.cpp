/*
 * Puts the public HttpRequest facade in front of a vantrel::ClsHttpRequest, in which the whole
 * request is built up: method, path, headers, parameters and upload parts. Nothing is sent from
 * here; Http::SynchronousRequest takes the native object out of the facade and does that. Setters
 * convert their text and forward it, while lookups that can fail go through textOrNull so that a
 * missing item can be told from one without text.
 */
#include <Vantrel/HttpRequest.h>

#include "binding/web/HttpShared.h"
#include "include/web/ClsHttpRequest.h"

namespace Vantrel {

using namespace httpshared;

HttpRequest::HttpRequest() : m_req(new vantrel::ClsHttpRequest()) {}

HttpRequest::~HttpRequest() = default;

void HttpRequest::UsePost() {
    m_req->UsePost();
}

void HttpRequest::UseGet() {
    m_req->UseGet();
}

void HttpRequest::UseHead() {
    m_req->UseHead();
}

// Hands the XML over together with the choice of request kind, so no separate call is needed to
// set the body.
void HttpRequest::UseXmlHttp(const String &xml) {
    vantrel::XString x = VtMarshal::ToX(xml);
    m_req->UseXmlHttp(x);
}

void HttpRequest::UseUpload() {
    m_req->UseUpload();
}

// Overwrites parts of the request from a URL, so call it before making individual changes that
// should last.
void HttpRequest::SetFromUrl(const String &url) {
    vantrel::XString x = VtMarshal::ToX(url);
    m_req->SetFromUrl(x);
}

String HttpRequest::get_Path() {
    return textOf([&](vantrel::XString &o) { m_req->get_Path(o); });
}

void HttpRequest::put_Path(const String &path) {
    vantrel::XString x = VtMarshal::ToX(path);
    m_req->put_PathX(x);
}

String HttpRequest::get_HttpVersion() {
    return textOf([&](vantrel::XString &o) { m_req->get_HttpVersion(o); });
}

void HttpRequest::put_HttpVersion(const String &version) {
    vantrel::XString x = VtMarshal::ToX(version);
    m_req->put_HttpVersion(x);
}

String HttpRequest::get_Charset() {
    return textOf([&](vantrel::XString &o) { m_req->get_Charset(o); });
}

void HttpRequest::put_Charset(const String &charset) {
    vantrel::XString x = VtMarshal::ToX(charset);
    m_req->put_Charset(x);
}

bool HttpRequest::get_SendCharset() {
    return m_req->get_SendCharset();
}

void HttpRequest::put_SendCharset(bool on) {
    m_req->put_SendCharset(on);
}

void HttpRequest::AddHeader(const String &name, const String &value) {
    vantrel::XString xName = VtMarshal::ToX(name);
    vantrel::XString xValue = VtMarshal::ToX(value);
    m_req->AddHeaderFieldX(xName, xValue);
}

void HttpRequest::AddParam(const String &name, const String &value) {
    vantrel::XString xName = VtMarshal::ToX(name);
    vantrel::XString xValue = VtMarshal::ToX(value);
    m_req->AddParamX(xName, xValue);
}

bool HttpRequest::AddFileForUpload(const String &name, const String &path) {
    vantrel::XString xName = VtMarshal::ToX(name);
    vantrel::XString xPath;
    // A refused path returns false before the native request is touched, so no half-made upload
    // part is left behind.
    if (!VtMarshal::PathToX(path, xPath))
        return false;
    return m_req->AddFileForUpload(xName, xPath);
}

// The content comes from memory, so fileName is only a label sent with the part. It is converted
// as text, skips the PathToX check of AddFileForUpload, and need not exist on disk.
bool HttpRequest::AddStringForUpload(const String &name, const String &fileName,
                                     const String &content, const String &charset) {
    vantrel::XString xName = VtMarshal::ToX(name);
    vantrel::XString xFile = VtMarshal::ToX(fileName);
    vantrel::XString xContent = VtMarshal::ToX(content);
    vantrel::XString xCharset = VtMarshal::ToX(charset);
    return m_req->AddStringForUpload(xName, xFile, xContent, xCharset);
}

// Gives the request as text without sending it, which helps when checking what the earlier calls
// have built up.
String HttpRequest::GenerateRequestText() {
    return textOf([&](vantrel::XString &o) { m_req->GenerateRequestTextX(o); });
}

String HttpRequest::GetHeaderField(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    // The native result goes back through the lambda, so textOrNull can report a header that was
    // not found.
    return textOrNull([&](vantrel::XString &o) { return m_req->GetHeaderField(x, o); });
}

int32_t HttpRequest::get_NumHeaderFields() {
    return m_req->get_NumHeaderFields();
}

// Used with GetHeaderValue and get_NumHeaderFields to walk the headers; the same index gives a
// name and its value. The index is not checked here, and a failed lookup is reported by
// textOrNull.
String HttpRequest::GetHeaderName(int32_t index) {
    return textOrNull([&](vantrel::XString &o) { return m_req->GetHeaderName(index, o); });
}

String HttpRequest::GetHeaderValue(int32_t index) {
    return textOrNull([&](vantrel::XString &o) { return m_req->GetHeaderValue(index, o); });
}

String HttpRequest::GetParam(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    return textOrNull([&](vantrel::XString &o) { return m_req->GetParam(x, o); });
}

int32_t HttpRequest::get_NumParams() {
    return m_req->get_NumParams();
}

// The parameters are walked in the same way as the headers, with get_NumParams as the count.
// Adding a parameter during the walk changes that count, so read it again afterwards.
String HttpRequest::GetParamName(int32_t index) {
    return textOrNull([&](vantrel::XString &o) { return m_req->GetParamName(index, o); });
}

String HttpRequest::GetParamValue(int32_t index) {
    return textOrNull([&](vantrel::XString &o) { return m_req->GetParamValue(index, o); });
}

} // namespace Vantrel
