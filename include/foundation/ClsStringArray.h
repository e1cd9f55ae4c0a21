#pragma once
#include "foundation/core/ClsBase.h"

#include <cstdint>

namespace vantrel {

class ExtPtrArray;
class HashMap;
class StringBuffer;
class XString;

// The one-operation interface through which producers hand strings to a list.
class StringConsumer {
public:
    virtual ~StringConsumer();
    // Receives one string; the base ignores it.
    virtual void consumeString(const char *text);
};

// The facade of the public StringArray: an ordered list of strings that can drop duplicates,
// trim entries and normalise line ends, with an occurrence count per distinct text so that
// Contains and the Unique test do not depend on the list length.
class ClsStringArray : public StringConsumer, public ClsBase {
public:
    ClsStringArray();
    ~ClsStringArray() override;

    // Adds the text as AppendX does.
    void consumeString(const char *text) override;

    int get_Count();
    // Deletes every entry and empties the count map; returns true.
    bool Clear();

    bool get_Unique();
    bool put_Unique(bool unique);
    // A change of Trim or Crlf re-normalises every stored entry at once.
    bool get_Trim();
    void put_Trim(bool trim);
    bool get_Crlf();
    void put_Crlf(bool crlf);

    // The add step: trim (when Trim is set), CR LF or LF line ends, then kept unless Unique
    // is set and the text is present already.
    bool AppendX(XString &text);
    bool appendString(const char *text);
    // The same presence rules without trimming or line-end normalisation; the entry goes to
    // the front, respectively to the index clamped to 0..Count.
    bool PrependX(XString &text);
    bool InsertAtX(int index, XString &text);

    // False for an index out of range.
    bool RemoveAt(int index);
    // Removes every entry equal to the text.
    bool RemoveX(XString &text);
    // Whether some entry was added with exactly this text (case-sensitive).
    bool ContainsX(XString &text);
    // The first index at or after startIndex whose entry equals the text exactly, or -1.
    int FindStrX(XString &text, int startIndex);
    int find(const char *text, int startIndex);

    // The entry, normalised in place first; `out` is cleared; false out of range.
    bool GetStringX(int index, XString &out);
    bool getString(int index, StringBuffer &out);
    bool LastStringX(XString &out);
    // The last entry as read by getString, then removed; false when the list is empty.
    bool PopX(XString &out);
    bool pop(StringBuffer &out);

    // The entry's text or buffer, or null out of range.
    const char *stringAt(int index);
    StringBuffer *sbAt(int index);
    // The entries themselves (owned StringBuffer objects, in list order).
    ExtPtrArray &getArray();

    // Byte-wise order, ascending when `ascending` is true.
    void Sort(bool ascending);
    // Adds every non-empty piece between occurrences of the boundary.
    bool SplitAndAppend(XString &text, XString &boundary);

    // Adds every non-empty line (CR removed, split at LF) of the text.
    bool LoadFromText(XString &text);
    // Every entry as stored followed by CR LF.
    bool SaveToText(XString &out);
    // The whole file read as UTF-8 text, then as LoadFromText.
    bool LoadFromFile(XString &path);
    // Writes SaveToText's form as the whole file, creating missing directories.
    bool SaveToFile(XString &path);

    // The entries' base64 forms joined by ",", an empty entry as nothing between its commas.
    bool SerializeX(XString &out);
    // Adds the base64-decoded pieces of a serialised form.
    bool AppendSerializedX(XString &text);

private:
    void verify() const;
    // The text of an XString in the list's text form.
    const char *textOf(XString &x);
    void setText(XString &x, const char *text);
    // Trim (when set) and line ends, in place.
    void normalize(StringBuffer &sb) const;
    // Steps 3 to 5 of the add step: `entry` is owned by this call.
    bool addEntry(StringBuffer *entry, int index);
    void countDown(const char *key);
    void deleteEntries();

    static constexpr uint8_t kCheckByte = 0x3E;
    uint8_t m_magic = kCheckByte;
    uint8_t m_utf8 = 1;
    uint8_t m_unique = 0;
    uint8_t m_trim = 0;
    uint8_t m_crlf = 1;
    ExtPtrArray *m_entries;
    HashMap *m_counts;
};

} // namespace vantrel
