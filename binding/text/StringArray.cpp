/*
 * Keeps a list of strings in a native object and converts texts on the way in and out. An argument
 * passes through arg() first, and the native list is called only if that succeeds. An edit whose
 * text does not cross is dropped without a report, while a query answers false or -1. The Unique,
 * Trim and Crlf flags are held by the native object too, not by this class.
 */
#include <Vantrel/StringArray.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsStringArray.h"

namespace Vantrel {

namespace {

// The native text of an argument; false when it does not cross.
bool arg(const String &text, vantrel::XString &x) {
    return VtMarshal::StringToX(text, &x);
}

} // namespace

StringArray::StringArray() : m_sa(new vantrel::ClsStringArray()) {}

// A null pointer is replaced by a new list, so the methods can use m_sa without a check.
StringArray::StringArray(vantrel::ClsStringArray *native)
    : m_sa(native ? native : new vantrel::ClsStringArray()) {}

// A copy starts with a new native list; neither the strings nor the flags of the source are taken
// over.
StringArray::StringArray(const StringArray &) : m_sa(new vantrel::ClsStringArray()) {}

StringArray::~StringArray() = default;

int32_t StringArray::get_Count() {
    return m_sa->get_Count();
}

bool StringArray::get_Unique() {
    return m_sa->get_Unique();
}

void StringArray::put_Unique(bool value) {
    m_sa->put_Unique(value);
}

bool StringArray::get_Trim() {
    return m_sa->get_Trim();
}

void StringArray::put_Trim(bool value) {
    m_sa->put_Trim(value);
}

bool StringArray::get_Crlf() {
    return m_sa->get_Crlf();
}

void StringArray::put_Crlf(bool value) {
    m_sa->put_Crlf(value);
}

void StringArray::Append(const String &text) {
    vantrel::XString x;
    // Null is tested separately because StringToX accepts it and gives an empty text: without the
    // test, appending null would add an empty string. An empty text that is not null does go
    // through. Prepend, InsertAt and Remove follow the same rule.
    if (!text.isNull() && arg(text, x))
        m_sa->AppendX(x);
}

void StringArray::Prepend(const String &text) {
    vantrel::XString x;
    if (!text.isNull() && arg(text, x))
        m_sa->PrependX(x);
}

void StringArray::InsertAt(int32_t index, const String &text) {
    vantrel::XString x;
    if (!text.isNull() && arg(text, x))
        m_sa->InsertAtX(index, x);
}

void StringArray::Remove(const String &text) {
    vantrel::XString x;
    if (!text.isNull() && arg(text, x))
        m_sa->RemoveX(x);
}

bool StringArray::RemoveAt(int32_t index) {
    return m_sa->RemoveAt(index);
}

bool StringArray::Clear() {
    return m_sa->Clear();
}

bool StringArray::Contains(const String &text) {
    vantrel::XString x;
    // The order matters: arg() fills the native text that ContainsX then reads. Null counts as not
    // contained, even if the list holds an empty string.
    return !text.isNull() && arg(text, x) && m_sa->ContainsX(x);
}

int32_t StringArray::Find(const String &text, int32_t startIndex) {
    vantrel::XString x;
    // Answers -1 without a search, whatever the start index is.
    if (text.isNull() || !arg(text, x))
        return -1;
    return m_sa->FindStrX(x, startIndex);
}

String StringArray::GetString(int32_t index) {
    vantrel::XString out;
    m_sa->GetStringX(index, out);
    return VtMarshal::XToString(&out);
}

String StringArray::LastString() {
    vantrel::XString out;
    m_sa->LastStringX(out);
    return VtMarshal::XToString(&out);
}

String StringArray::Pop() {
    vantrel::XString out;
    m_sa->PopX(out);
    return VtMarshal::XToString(&out);
}

void StringArray::Sort(bool ascending) {
    m_sa->Sort(ascending);
}

void StringArray::SplitAndAppend(const String &text, const String &boundary) {
    vantrel::XString x;
    vantrel::XString b;
    // Only the text is tested for null; a null boundary crosses as an empty one.
    if (!text.isNull() && arg(text, x) && arg(boundary, b))
        m_sa->SplitAndAppend(x, b);
}

void StringArray::LoadFromText(const String &text) {
    vantrel::XString x;
    // There is no null test here, so null is loaded as an empty text instead of being ignored.
    if (arg(text, x))
        m_sa->LoadFromText(x);
}

String StringArray::SaveToText() {
    vantrel::XString out;
    m_sa->SaveToText(out);
    return VtMarshal::XToString(&out);
}

bool StringArray::LoadFromFile(const String &path) {
    vantrel::XString x;
    // A path with a zero character inside is refused before the native list is called, so the list
    // keeps its strings.
    return VtMarshal::PathToX(path, x) && m_sa->LoadFromFile(x);
}

bool StringArray::SaveToFile(const String &path) {
    vantrel::XString x;
    return VtMarshal::PathToX(path, x) && m_sa->SaveToFile(x);
}

String StringArray::Serialize() {
    vantrel::XString out;
    m_sa->SerializeX(out);
    return VtMarshal::XToString(&out);
}

bool StringArray::AppendSerialized(const String &text) {
    vantrel::XString x;
    return arg(text, x) && m_sa->AppendSerializedX(x);
}

String StringArray::get_LastError() {
    // Gives the XML form, the same as get_LastErrorXml.
    return lastErrorXml(*m_sa);
}

String StringArray::get_LastErrorText() {
    return lastErrorText(*m_sa);
}

String StringArray::get_LastErrorXml() {
    return lastErrorXml(*m_sa);
}

String StringArray::get_LastErrorHtml() {
    return lastErrorHtml(*m_sa);
}

bool StringArray::SaveLastError(const String &path) {
    return saveLastError(*m_sa, path);
}

// Releases nothing, so the list and its strings stay usable after the call.
void StringArray::Dispose() {}

} // namespace Vantrel
