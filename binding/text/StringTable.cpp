/*
 * Collects strings in a native table, reads them back by index and loads or saves the table as a
 * file. Arguments are converted first, and the table is called only when that succeeds.
 */
#include <Vantrel/StringTable.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsStringTable.h"

namespace Vantrel {

StringTable::StringTable() : m_st(new vantrel::ClsStringTable()) {}

StringTable::~StringTable() = default;

int32_t StringTable::get_Count() {
    return m_st->get_Count();
}

void StringTable::Append(const String &text) {
    vantrel::XString x;
    // Null crosses as an empty text and is therefore appended as an empty string, unlike in
    // StringArray. A text too long to cross is dropped without a report.
    if (VtMarshal::StringToX(text, &x))
        m_st->Append(x);
}

String StringTable::GetString(int32_t index) {
    vantrel::XString out;
    m_st->GetString(index, out);
    return VtMarshal::XToString(&out);
}

bool StringTable::LoadFromFile(const String &path) {
    vantrel::XString x;
    // A refused path stops the expression here, so the table is left unchanged.
    return VtMarshal::PathToX(path, x) && m_st->LoadFromFile(x);
}

bool StringTable::SaveToFile(const String &path) {
    vantrel::XString x;
    return VtMarshal::PathToX(path, x) && m_st->SaveToFileAnsi(x);
}

String StringTable::get_LastError() {
    return lastErrorXml(*m_st);
}

String StringTable::get_LastErrorText() {
    return lastErrorText(*m_st);
}

String StringTable::get_LastErrorXml() {
    return lastErrorXml(*m_st);
}

String StringTable::get_LastErrorHtml() {
    return lastErrorHtml(*m_st);
}

bool StringTable::SaveLastError(const String &path) {
    return saveLastError(*m_st, path);
}

void StringTable::Dispose() {}

} // namespace Vantrel
