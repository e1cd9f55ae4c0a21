/*
 * Stores many strings back to back in one text buffer, with an offset and a length for each, so a
 * string costs no object of its own. Splitting, loading and appending all end in appendN, which
 * drops empty strings; strings are only added, not changed or removed. ClsStringTable wraps this
 * table for callers, converting from and to ANSI and logging failed file operations.
 */
#include "include/foundation/ClsStringTable.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"
#include "platform/system/Fatal.h"
#include "platform/files/File.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace vantrel {

StringTable::StringTable() = default;

StringTable::~StringTable() {
    verify();
}

void StringTable::verify() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringTable");
}

void StringTable::append(const char *text) {
    verify();
    if (!text)
        return;
    const size_t n = std::strlen(text);
    if (n > static_cast<size_t>(INT_MAX))
        return;
    appendN(text, static_cast<int>(n));
}

void StringTable::appendN(const char *text, int n) {
    verify();
    if (!text || n <= 0)
        return;
    // The offset is the buffer's size before the append: "ab" then "cde" give offsets 0 and 2,
    // lengths 2 and 3. Nothing is recorded when the append fails, so offsets, lengths and m_count
    // stay in step.
    const int offset = m_text.getSize();
    if (!m_text.appendN(text, n))
        return;
    m_offsets.append(offset);
    m_lengths.append(n);
    ++m_count;
}

int StringTable::numStrings() const {
    verify();
    return m_count;
}

// An index out of range is no failure here: out is left empty and the answer is true.
bool StringTable::getString(int index, StringBuffer &out) const {
    verify();
    out.clear();
    if (index < 0 || index >= m_count)
        return true;
    return out.appendN(m_text.getString() + m_offsets.elementAt(index), m_lengths.elementAt(index));
}

// Delimiters inside quotes or after a backslash do not split, and the quotes and backslashes stay
// in the piece: with quotes on, a,"b,c",d gives a, "b,c" and d. The escape is tested first, so an
// escaped quote does not open or close a quoted part. Empty pieces are dropped by appendN.
void StringTable::splitAndAppend(const char *text, char delimiter, bool quotes, bool backslashes) {
    verify();
    if (!text)
        return;
    StringBuffer piece;
    bool escaped = false;
    bool quoted = false;
    for (const char *p = text; *p; ++p) {
        const char c = *p;
        if (escaped) {
            piece.appendChar(c);
            escaped = false;
        } else if (backslashes && c == '\\') {
            piece.appendChar(c);
            escaped = true;
        } else if (quotes && c == '"') {
            piece.appendChar(c);
            quoted = !quoted;
        } else if (quoted || c != delimiter) {
            piece.appendChar(c);
        } else {
            appendN(piece.getString(), piece.getSize());
            piece.clear();
        }
    }
    appendN(piece.getString(), piece.getSize());
}

bool StringTable::loadFromFile(const char *pathUtf8) {
    verify();
    if (!pathUtf8 || !*pathUtf8)
        return false;
    FILE *f = platform::openStdioFile(pathUtf8, "rb");
    if (!f)
        return false;
    // fgets pieces are joined until the line's LF, so a long line stays one string.
    char chunk[4000];
    StringBuffer line;
    bool ok = true;
    for (;;) {
        const bool got = std::fgets(chunk, sizeof chunk, f) != nullptr;
        if (got)
            ok = line.append(chunk) && ok;
        // The end of the file also closes a line, so a last line without LF is kept. If the file
        // ended in LF, the line is empty here and appendN ignores it, as it does blank lines after
        // trimming.
        if (!got || line.lastChar() == '\n') {
            line.trimWhitespace();
            appendN(line.getString(), line.getSize());
            line.clear();
        }
        if (!got)
            break;
    }
    // fgets returns null both at the end of the file and on a read error; ferror tells them apart.
    // Strings added before the error stay in the table.
    if (std::ferror(f))
        ok = false;
    platform::closeStdioFile(f);
    return ok;
}

bool StringTable::saveToFile(const char *pathUtf8) const {
    verify();
    if (!pathUtf8 || !*pathUtf8)
        return false;
    StringBuffer all;
    for (int i = 0; i < m_count; ++i) {
        all.appendN(m_text.getString() + m_offsets.elementAt(i), m_lengths.elementAt(i));
        all.append("\r\n");
    }
    return platform::writeWholeFile(pathUtf8, all.getString(),
                                    static_cast<uint64_t>(all.getSize()));
}

ClsStringTable::ClsStringTable() = default;

ClsStringTable::~ClsStringTable() = default;

int ClsStringTable::get_Count() {
    checkObject();
    return m_table.numStrings();
}

bool ClsStringTable::Append(XString &text) {
    checkObject();
    m_table.append(text.getAnsi());
    return true;
}

bool ClsStringTable::GetString(int index, XString &out) {
    checkObject();
    StringBuffer sb;
    m_table.getString(index, sb);
    out.clear();
    return out.setFromAnsiN(sb.getString(), sb.getSize());
}

bool ClsStringTable::LoadFromFile(XString &path) {
    checkObject();
    FacadeContext ctx(*this, "LoadFromFile");
    if (m_table.loadFromFile(path.getUtf8()))
        return true;
    getLog().logError("Failed to read file");
    getLog().logData("filename", path.getUtf8());
    return false;
}

bool ClsStringTable::SaveToFileAnsi(XString &path) {
    checkObject();
    FacadeContext ctx(*this, "SaveToFile");
    if (m_table.saveToFile(path.getUtf8()))
        return true;
    getLog().logError("Failed to write file");
    getLog().logData("filename", path.getUtf8());
    return false;
}

} // namespace vantrel
