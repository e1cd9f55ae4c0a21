#pragma once
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace vantrel {
class ClsStringArray;
}

namespace Vantrel {

/// An ordered list of strings. It can drop duplicates (Unique), trim entries (Trim) and keep
/// CR LF or LF line ends (Crlf); it reads and writes text files and a compact serialised form.
///
/// Other classes return lists as `std::unique_ptr<StringArray>`, which the caller owns. Only
/// the file methods log: when they return false, the error log (LastErrorText and the other
/// LastError members) says why.
class VANTREL_API StringArray {
public:
    /// An empty list: Unique and Trim off, Crlf on.
    StringArray();
    /// A new empty list: nothing is copied.
    StringArray(const StringArray &other);
    StringArray &operator=(const StringArray &) = delete;
    /// Frees the list.
    ~StringArray();

    /// The number of entries.
    int32_t get_Count();
    /// Whether Append, Prepend and InsertAt drop a text that is already present.
    /// @{
    bool get_Unique();
    void put_Unique(bool value);
    /// @}
    /// Whether entries are trimmed of surrounding white space; changing it normalises every
    /// stored entry at once.
    /// @{
    bool get_Trim();
    void put_Trim(bool value);
    /// @}
    /// Whether line ends inside entries are CR LF (else LF); changing it normalises every
    /// stored entry at once.
    /// @{
    bool get_Crlf();
    void put_Crlf(bool value);
    /// @}

    /// Adds the text, trimmed when Trim is set and with normalised line ends; dropped when
    /// Unique is set and the text is present. A null text adds nothing.
    void Append(const String &text);
    /// Adds the text at the front, with Append's presence rule but without trimming or
    /// line-end changes.
    void Prepend(const String &text);
    /// Inserts the text at the index clamped to 0..Count, as Prepend adds it.
    void InsertAt(int32_t index, const String &text);

    /// Removes every entry equal to the text.
    void Remove(const String &text);
    /// Removes the entry at the index; false when there is none.
    bool RemoveAt(int32_t index);
    /// Removes every entry; always true.
    bool Clear();
    /// Whether an entry equals the text.
    bool Contains(const String &text);
    /// The first index at or after startIndex holding the text, or -1.
    int32_t Find(const String &text, int32_t startIndex);

    /// The entry at the index; empty when there is none.
    String GetString(int32_t index);
    /// The last entry; empty when the list is empty.
    String LastString();
    /// Removes the last entry and returns it; empty when the list is empty.
    String Pop();

    /// Byte-wise order of the UTF-8 texts, ascending or descending.
    void Sort(bool ascending);
    /// Adds every non-empty piece of the text between boundaries.
    void SplitAndAppend(const String &text, const String &boundary);

    /// Adds every non-empty line of the text.
    void LoadFromText(const String &text);
    /// Every entry followed by CR LF.
    String SaveToText();
    /// Adds every non-empty line of the UTF-8 file (an empty file adds nothing); false when it
    /// cannot be read.
    bool LoadFromFile(const String &path);
    /// Writes SaveToText's form as the whole file, creating missing directories; false when it
    /// cannot be written.
    bool SaveToFile(const String &path);

    /// The entries' base64 forms joined by ",".
    String Serialize();
    /// Adds the entries of a serialised form; true unless the text is too long to pass.
    bool AppendSerialized(const String &text);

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
    // Adopts a list made by another public class; null makes an empty list.
    VANTREL_LOCAL explicit StringArray(vantrel::ClsStringArray *native);
    VANTREL_LOCAL vantrel::ClsStringArray *native() const noexcept { return m_sa.get(); }

    FacadePtr<vantrel::ClsStringArray> m_sa;
};

} // namespace Vantrel
