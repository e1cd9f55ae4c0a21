/*
 * Feeds HTML and conversion settings into a native ClsHtmlToXml and reads XML back. The HTML is
 * given as text, as bytes or by file path, the tag and charset settings go to the same object, and
 * ToXml then takes the result from it, so input and settings come before ToXml. ConvertFile
 * instead goes from one path to another in a single call.
 */
#include <Vantrel/HtmlToXml.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/TextFile.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/markup/ClsHtmlToXml.h"

namespace Vantrel {

HtmlToXml::HtmlToXml() : m_h(new vantrel::ClsHtmlToXml()) {}

// The source is ignored: a copy gets a converter as new as that of a default-constructed object,
// so HTML and settings have to be set again.
HtmlToXml::HtmlToXml(const HtmlToXml &) : m_h(new vantrel::ClsHtmlToXml()) {}

HtmlToXml &HtmlToXml::operator=(const HtmlToXml &) {
    // Assignment keeps this object's own converter, HTML and settings; nothing is taken from the
    // right-hand side.
    return *this;
}

HtmlToXml::~HtmlToXml() = default;

String HtmlToXml::get_Html() {
    vantrel::XString out;
    m_h->get_Html(out);
    return VtMarshal::XToString(&out);
}

void HtmlToXml::put_Html(const String &html) {
    vantrel::XString x = VtMarshal::ToX(html);
    m_h->put_Html(x);
}

String HtmlToXml::get_XmlCharset() {
    vantrel::XString out;
    m_h->get_XmlCharset(out);
    return VtMarshal::XToString(&out);
}

void HtmlToXml::put_XmlCharset(const String &charset) {
    vantrel::XString x = VtMarshal::ToX(charset);
    m_h->put_XmlCharset(x);
}

int32_t HtmlToXml::get_Nbsp() {
    return m_h->get_Nbsp();
}

void HtmlToXml::put_Nbsp(int32_t mode) {
    m_h->put_Nbsp(mode);
}

bool HtmlToXml::get_DropCustomTags() {
    return m_h->get_DropCustomTags();
}

void HtmlToXml::put_DropCustomTags(bool drop) {
    // The native class has two calls for this setting instead of a flag, so true maps to
    // DropCustomTags and false to UndropCustomTags.
    if (drop)
        m_h->DropCustomTags();
    else
        m_h->UndropCustomTags();
}

String HtmlToXml::get_Version() {
    vantrel::XString out;
    m_h->get_VersionX(out);
    return VtMarshal::XToString(&out);
}

String HtmlToXml::ToXml() {
    vantrel::XString out;
    m_h->ToXml(out);
    return VtMarshal::XToString(&out);
}

bool HtmlToXml::ConvertFile(const String &inPath, const String &outPath) {
    vantrel::XString in = VtMarshal::ToX(inPath);
    vantrel::XString out = VtMarshal::ToX(outPath);
    return m_h->ConvertFile(in, out);
}

bool HtmlToXml::SetHtmlFromFile(const String &path) {
    vantrel::XString x = VtMarshal::ToX(path);
    return m_h->SetHtmlFromFile(x);
}

void HtmlToXml::SetHtmlBytes(const ByteArray &bytes) {
    vantrel::DataBuffer db;
    VtMarshal::AppendToDb(bytes, db);
    m_h->SetHtmlBytes(db);
}

void HtmlToXml::DropTagType(const String &tagName) {
    vantrel::XString x = VtMarshal::ToX(tagName);
    m_h->DropTagType(x);
}

void HtmlToXml::UndropTagType(const String &tagName) {
    vantrel::XString x = VtMarshal::ToX(tagName);
    m_h->UndropTagType(x);
}

void HtmlToXml::DropTextFormattingTags() {
    m_h->DropTextFormattingTags();
}

void HtmlToXml::UndropTextFormattingTags() {
    m_h->UndropTextFormattingTags();
}

ByteArray HtmlToXml::ReadFile(const String &path) {
    vantrel::XString x = VtMarshal::ToX(path);
    vantrel::DataBuffer out;
    // A failed read returns an empty array; out is not converted then, so partly read data does
    // not reach the caller.
    if (!m_h->ReadFileX(x, out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

bool HtmlToXml::WriteFile(const String &path, const ByteArray &data) {
    vantrel::XString x = VtMarshal::ToX(path);
    vantrel::DataBuffer db;
    VtMarshal::AppendToDb(data, db);
    return m_h->WriteFileX(x, db);
}

String HtmlToXml::ReadFileToString(const String &path, const String &charset) {
    // The lower-case name is a different function, not a recursive call. It is not given m_h, so
    // the converter and its last-error text play no part in this.
    return readFileToString(path, charset);
}

bool HtmlToXml::WriteStringToFile(const String &path, const String &text, const String &charset) {
    return writeStringToFile(path, text, charset);
}

String HtmlToXml::get_LastErrorText() {
    return lastErrorText(*m_h);
}

String HtmlToXml::get_LastErrorXml() {
    return lastErrorXml(*m_h);
}

String HtmlToXml::get_LastErrorHtml() {
    return lastErrorHtml(*m_h);
}

bool HtmlToXml::SaveLastError(const String &path) {
    return saveLastError(*m_h, path);
}

} // namespace Vantrel
