#pragma once
#include "foundation/containers/ExtIntArray.h"
#include "foundation/core/ClsBase.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class XString;

// Many non-empty strings kept back to back in one text buffer, with the start and length of
// each in two integer arrays, so that loading many short lines costs few allocations.
class StringTable {
public:
    static constexpr uint8_t kCheckByte = 0x4C;

    StringTable();
    virtual ~StringTable();
    StringTable(const StringTable &) = delete;
    StringTable &operator=(const StringTable &) = delete;

    // Store a string; a null or empty text, or n = 0, stores nothing.
    void append(const char *text);
    void appendN(const char *text, int n);
    int numStrings() const;
    // `out` is cleared and receives the string; an index out of range gives an empty text.
    bool getString(int index, StringBuffer &out) const;
    // Stores the non-empty pieces of the text between delimiters. With `backslashes` a
    // backslash and the character after it are kept literally; with `quotes` a double quote
    // is kept and toggles a state in which every character is kept.
    void splitAndAppend(const char *text, char delimiter, bool quotes, bool backslashes);
    // Every line of the file (of any length), trimmed of blanks, tabs, CR and LF, when not
    // empty. False when the file cannot be opened or read.
    bool loadFromFile(const char *pathUtf8);
    // Every string followed by CR LF, as the whole file.
    bool saveToFile(const char *pathUtf8) const;

private:
    void verify() const;

    uint8_t m_magic = kCheckByte;
    int32_t m_count = 0;
    StringBuffer m_text;
    ExtIntArray m_offsets;
    ExtIntArray m_lengths;
};

// The facade of the public StringTable. Texts cross in the ANSI form.
class ClsStringTable : public ClsBase {
public:
    ClsStringTable();
    ~ClsStringTable() override;

    int get_Count();
    bool Append(XString &text);
    // `out` is cleared, then set to the string (empty out of range).
    bool GetString(int index, XString &out);
    bool LoadFromFile(XString &path);
    bool SaveToFileAnsi(XString &path);

private:
    StringTable m_table;
};

} // namespace vantrel
