#pragma once
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace vantrel {
class ClsStringArray;
}

namespace Vantrel {

// An ordered list of strings. It can drop duplicates (Unique), trim entries (Trim) and keep
// CR LF or LF line ends (Crlf); it reads and writes text files and a compact serialised form.
class VANTREL_API StringArray {
public:
    // An empty list: Unique and Trim off, Crlf on.
    StringArray();
    // A new empty list: nothing is copied.
    StringArray(const StringArray &other);
    StringArray &operator=(const StringArray &) = delete;
    ~StringArray();

    int32_t get_Count();
    bool get_Unique();
    void put_Unique(bool value);
    // Changing Trim or Crlf normalises every stored entry at once.
    bool get_Trim();
    void put_Trim(bool value);
    bool get_Crlf();
    void put_Crlf(bool value);

    // Adds the text, trimmed when Trim is set and with normalised line ends; dropped when
    // Unique is set and the text is present.
    void Append(const String &text);
    // The same presence rule, without trimming or line-end changes; at the front,
    // respectively at the index clamped to 0..Count.
    void Prepend(const String &text);
    void InsertAt(int32_t index, const String &text);

    // Removes every entry equal to the text.
    void Remove(const String &text);
    bool RemoveAt(int32_t index);
    bool Clear();
    bool Contains(const String &text);
    // The first index at or after startIndex holding the text, or -1.
    int32_t Find(const String &text, int32_t startIndex);

    // The entry, the last one, or the last one removed; empty when there is none.
    String GetString(int32_t index);
    String LastString();
    String Pop();

    // Byte-wise order of the UTF-8 texts, ascending or descending.
    void Sort(bool ascending);
    // Adds every non-empty piece of the text between boundaries.
    void SplitAndAppend(const String &text, const String &boundary);

    // Adds every non-empty line of the text.
    void LoadFromText(const String &text);
    // Every entry followed by CR LF.
    String SaveToText();
    // Adds every non-empty line of the UTF-8 file; false when it cannot be read.
    bool LoadFromFile(const String &path);
    // Writes SaveToText's form as the whole file, creating missing directories.
    bool SaveToFile(const String &path);

    // The entries' base64 forms joined by ",".
    String Serialize();
    // Adds the entries of a serialised form.
    bool AppendSerialized(const String &text);

    // The error log of the last call as XML.
    String get_LastError();
    // The error log of the last call as text, XML and HTML, with CR LF line ends.
    String get_LastErrorText();
    String get_LastErrorXml();
    String get_LastErrorHtml();
    // Writes the XML error log to the file; false for an empty path or when it cannot be
    // written.
    bool SaveLastError(const String &path);

    // Kept for symmetry with the other classes: it releases nothing, and the object stays
    // usable until it is destroyed.
    void Dispose();

private:
    friend struct NativeAccess;
    // Adopts a list made by another public class; null makes an empty list.
    VANTREL_LOCAL explicit StringArray(vantrel::ClsStringArray *native);
    VANTREL_LOCAL vantrel::ClsStringArray *native() const noexcept { return m_sa.get(); }

    FacadePtr<vantrel::ClsStringArray> m_sa;
};

} // namespace Vantrel
