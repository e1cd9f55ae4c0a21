#pragma once
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace vantrel {
class ClsStringTable;
}

namespace Vantrel {

/// A compact table of non-empty strings in the ANSI code page, loaded from and saved to text
/// files one string a line.
///
/// Strings are kept in the ANSI code page, so a character it lacks does not survive. A file
/// method that fails returns false; the error log (LastErrorText and the other LastError
/// members) then says why.
class VANTREL_API StringTable {
public:
    /// An empty table.
    StringTable();
    /// Frees the table.
    ~StringTable();
    StringTable(const StringTable &) = delete;
    StringTable &operator=(const StringTable &) = delete;

    /// The number of strings.
    int32_t get_Count();
    /// Adds the text at the end; an empty text is not stored.
    void Append(const String &text);
    /// The string; empty for an index out of range.
    String GetString(int32_t index);
    /// Adds every non-empty line of the file, trimmed; false when it cannot be read.
    bool LoadFromFile(const String &path);
    /// Writes every string and CR LF as the whole file; false when it cannot be written.
    bool SaveToFile(const String &path);

    /// The error log of the last call as XML (the same as LastErrorXml).
    String get_LastError();
    /// The error log of the last call as text, with CR LF line ends.
    String get_LastErrorText();
    /// The error log of the last call as XML, with CR LF line ends.
    String get_LastErrorXml();
    /// The error log of the last call as HTML, with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the XML error log to the file; false for an empty path or when it cannot be
    /// written.
    bool SaveLastError(const String &path);

    /// Kept for symmetry with the other classes: it releases nothing, and the object stays
    /// usable until it is destroyed.
    void Dispose();

private:
    friend struct NativeAccess;
    VANTREL_LOCAL vantrel::ClsStringTable *native() const noexcept { return m_st.get(); }

    FacadePtr<vantrel::ClsStringTable> m_st;
};

} // namespace Vantrel
