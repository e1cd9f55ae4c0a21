/*
 * Keeps an ordered list of strings in m_entries and, beside it, a map m_counts from each text to a
 * running count of its copies. New text arrives through appendString or InsertAtX, and both end in
 * addEntry, which applies the Unique setting and updates the two containers together; RemoveAt and
 * RemoveX take from both as well. Text passes between XString and the stored bytes through textOf
 * and setText, which pick UTF-8 or ANSI by m_utf8. Loading, splitting and deserializing add to
 * what the list already holds.
 */
#include "include/foundation/ClsStringArray.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/containers/HashMap.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "platform/system/Fatal.h"

#include <memory>

namespace vantrel {

namespace {

constexpr uint32_t kCountBuckets = 499;

int compareAscending(const void *a, const void *b) {
    const auto *x = *static_cast<StringBuffer *const *>(a);
    const auto *y = *static_cast<StringBuffer *const *>(b);
    return x->compareStr(y->getString());
}

int compareDescending(const void *a, const void *b) {
    return compareAscending(b, a);
}

} // namespace

StringConsumer::~StringConsumer() = default;

void StringConsumer::consumeString(const char *) {}

ClsStringArray::ClsStringArray()
    : m_entries(new ExtPtrArray()), m_counts(new HashMap(kCountBuckets)) {}

ClsStringArray::~ClsStringArray() {
    verify();
    deleteEntries();
    delete m_counts;
    delete m_entries;
}

void ClsStringArray::verify() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "ClsStringArray");
}

void ClsStringArray::deleteEntries() {
    m_entries->removeAllObjects();
}

// m_utf8 decides which form of the text is stored, and setText reads it back by the same flag;
// otherwise non-ASCII text would come out garbled.
const char *ClsStringArray::textOf(XString &x) {
    return m_utf8 ? x.getUtf8() : x.getAnsi();
}

void ClsStringArray::setText(XString &x, const char *text) {
    x.setFromAnsiOrUtf8(text, m_utf8 != 0);
}

// Line ends are rewritten under either setting: Crlf on gives CR LF, off gives LF, so with it off
// "a\r\nb" is held as "a\nb".
void ClsStringArray::normalize(StringBuffer &sb) const {
    if (m_trim)
        sb.trimWhitespace();
    if (m_crlf)
        sb.toCRLF();
    else
        sb.toLF();
}

void ClsStringArray::consumeString(const char *text) {
    verify();
    appendString(text);
}

int ClsStringArray::get_Count() {
    verify();
    return m_entries->getSize();
}

// The counts restart with an empty map, since a key left behind would make addEntry drop a new
// text as a duplicate when Unique is on.
bool ClsStringArray::Clear() {
    verify();
    deleteEntries();
    delete m_counts;
    m_counts = new HashMap(kCountBuckets);
    return true;
}

bool ClsStringArray::get_Unique() {
    verify();
    return m_unique != 0;
}

// Applies to later additions only; duplicates already in the list stay.
bool ClsStringArray::put_Unique(bool unique) {
    verify();
    m_unique = unique ? 1 : 0;
    return true;
}

bool ClsStringArray::get_Trim() {
    verify();
    return m_trim != 0;
}

void ClsStringArray::put_Trim(bool trim) {
    verify();
    m_trim = trim ? 1 : 0;
    for (int i = 0; i < m_entries->getSize(); ++i)
        normalize(*m_entries->elementAtT<StringBuffer>(i));
}

bool ClsStringArray::get_Crlf() {
    verify();
    return m_crlf != 0;
}

void ClsStringArray::put_Crlf(bool crlf) {
    verify();
    m_crlf = crlf ? 1 : 0;
    for (int i = 0; i < m_entries->getSize(); ++i)
        normalize(*m_entries->elementAtT<StringBuffer>(i));
}

// Takes ownership of entry whatever the outcome. A negative index appends. With Unique off, adding
// "a" twice leaves two entries and a count of 2; with it on, the second is freed and the answer is
// still true, so true does not prove that the list grew.
bool ClsStringArray::addEntry(StringBuffer *entry, int index) {
    std::unique_ptr<StringBuffer> owned(entry);
    auto *count = static_cast<VantrelInt *>(m_counts->lookup(*entry));
    if (count) {
        if (m_unique)
            return true;
        ++count->m_value;
    } else {
        m_counts->insert(*entry, new VantrelInt(1));
    }
    entry->minimizeMemoryUsage();
    if (index < 0)
        m_entries->append(owned.release());
    else
        m_entries->insertAt(index, owned.release());
    return true;
}

// Drops the key with its last copy, because ContainsX takes a present key as a yes. With "a"
// counted twice, the first call leaves 1 and the second removes the key.
void ClsStringArray::countDown(const char *key) {
    auto *count = static_cast<VantrelInt *>(m_counts->lookup(key));
    if (!count)
        return;
    if (--count->m_value <= 0)
        m_counts->remove(key);
}

// Stores its own copy, so the caller's text need not outlive the call. The copy is normalized
// before addEntry sees it, so with Trim on " a" and "a" count as the same text.
bool ClsStringArray::appendString(const char *text) {
    verify();
    if (!text)
        return false;
    auto *entry = new StringBuffer(text);
    normalize(*entry);
    return addEntry(entry, -1);
}

bool ClsStringArray::AppendX(XString &text) {
    verify();
    return appendString(textOf(text));
}

bool ClsStringArray::PrependX(XString &text) {
    verify();
    return InsertAtX(0, text);
}

bool ClsStringArray::InsertAtX(int index, XString &text) {
    verify();
    const char *s = textOf(text);
    if (!s)
        return false;
    // Positions out of range are pulled to the nearest end: with 3 entries, -2 becomes 0 and 9
    // becomes 3, behind the last. The lower bound matters because addEntry reads a negative index
    // as an append.
    const int count = m_entries->getSize();
    return addEntry(new StringBuffer(s), index < 0 ? 0 : (index > count ? count : index));
}

bool ClsStringArray::RemoveAt(int index) {
    verify();
    auto *entry = static_cast<StringBuffer *>(m_entries->removeAt(index));
    if (!entry)
        return false;
    countDown(entry->getString());
    delete entry;
    return true;
}

// Removes all entries equal to the text, and returns true even when there was none.
bool ClsStringArray::RemoveX(XString &text) {
    verify();
    const char *s = textOf(text);
    if (!s)
        return false;
    m_counts->remove(s);
    // Walks from the end, because removing an entry shifts those behind it; going upwards would
    // skip the neighbour that moves into the freed place.
    for (int i = m_entries->getSize() - 1; i >= 0; --i) {
        auto *entry = m_entries->elementAtT<StringBuffer>(i);
        if (entry->equals(s)) {
            m_entries->removeAt(i);
            delete entry;
        }
    }
    return true;
}

bool ClsStringArray::ContainsX(XString &text) {
    verify();
    const char *s = textOf(text);
    return s && m_counts->lookup(s) != nullptr;
}

int ClsStringArray::find(const char *text, int startIndex) {
    verify();
    if (!text)
        return -1;
    for (int i = startIndex < 0 ? 0 : startIndex; i < m_entries->getSize(); ++i) {
        if (m_entries->elementAtT<StringBuffer>(i)->equals(text))
            return i;
    }
    return -1;
}

int ClsStringArray::FindStrX(XString &text, int startIndex) {
    verify();
    return find(textOf(text), startIndex);
}

bool ClsStringArray::getString(int index, StringBuffer &out) {
    verify();
    out.clear();
    auto *entry = m_entries->elementAtT<StringBuffer>(index);
    if (!entry)
        return false;
    normalize(*entry);
    return out.appendN(entry->getString(), entry->getSize());
}

bool ClsStringArray::GetStringX(int index, XString &out) {
    verify();
    StringBuffer sb;
    const bool ok = getString(index, sb);
    out.clear();
    if (ok)
        setText(out, sb.getString());
    return ok;
}

bool ClsStringArray::LastStringX(XString &out) {
    verify();
    if (m_entries->getSize() == 0) {
        out.clear();
        return false;
    }
    return GetStringX(m_entries->getSize() - 1, out);
}

bool ClsStringArray::pop(StringBuffer &out) {
    verify();
    const int last = m_entries->getSize() - 1;
    if (last < 0) {
        out.clear();
        return false;
    }
    // The text is copied out first, since RemoveAt deletes the entry.
    getString(last, out);
    return RemoveAt(last);
}

bool ClsStringArray::PopX(XString &out) {
    verify();
    StringBuffer sb;
    const bool ok = pop(sb);
    out.clear();
    if (ok)
        setText(out, sb.getString());
    return ok;
}

const char *ClsStringArray::stringAt(int index) {
    verify();
    auto *entry = m_entries->elementAtT<StringBuffer>(index);
    return entry ? entry->getString() : nullptr;
}

StringBuffer *ClsStringArray::sbAt(int index) {
    verify();
    return m_entries->elementAtT<StringBuffer>(index);
}

// Gives direct access to the live list. Entries added, removed or edited this way bypass m_counts,
// which Unique and ContainsX depend on.
ExtPtrArray &ClsStringArray::getArray() {
    verify();
    return *m_entries;
}

void ClsStringArray::Sort(bool ascending) {
    verify();
    m_entries->sortWith(ascending ? compareAscending : compareDescending);
}

// The pieces go through appendString, so Trim, Crlf and Unique apply to them, and the list may
// grow by fewer entries than there are pieces.
bool ClsStringArray::SplitAndAppend(XString &text, XString &boundary) {
    verify();
    const char *s = textOf(text);
    const char *b = textOf(boundary);
    if (!s || !b)
        return false;
    StringBuffer whole(s);
    StringBuffer delimiter(b);
    ExtPtrArray pieces;
    whole.splitOnString(delimiter, pieces, 0);
    for (int i = 0; i < pieces.getSize(); ++i)
        appendString(pieces.elementAtT<StringBuffer>(i)->getString());
    pieces.removeAllObjects();
    return true;
}

bool ClsStringArray::LoadFromText(XString &text) {
    verify();
    StringBuffer whole(text.getUtf8());
    // With CR gone, LF alone separates lines: "a\r\n\r\nb" becomes "a\n\nb" and yields "a" and
    // "b", the empty line being skipped below. A CR without LF vanishes and splits nothing.
    whole.removeCharOccurances('\r');
    ExtPtrArray lines;
    whole.split(lines, '\n', false, false);
    for (int i = 0; i < lines.getSize(); ++i) {
        auto *line = lines.elementAtT<StringBuffer>(i);
        // Trimming comes before the size test, so a line of blanks is skipped with Trim on but
        // kept as an entry with it off.
        if (m_trim)
            line->trimWhitespace();
        if (line->getSize() > 0)
            appendString(line->getString());
    }
    lines.removeAllObjects();
    return true;
}

bool ClsStringArray::SaveToText(XString &out) {
    verify();
    StringBuffer all;
    for (int i = 0; i < m_entries->getSize(); ++i) {
        all.appendSb(*m_entries->elementAtT<StringBuffer>(i));
        all.append("\r\n");
    }
    out.clear();
    setText(out, all.getString());
    return true;
}

bool ClsStringArray::LoadFromFile(XString &path) {
    verify();
    FacadeContext ctx(*this, "LoadFromFile");
    std::unique_ptr<StringBuffer> content(
        StringBuffer::createFromFileUtf8(path.getUtf8(), getLog()));
    if (!content) {
        // An empty file is an empty list, not a failure.
        bool ok = false;
        // A null content does not tell an empty file from a failed read, so the size must be
        // known, be 0, and the file must exist.
        const uint32_t size = FileSys::fileSizeUtf8(path.getUtf8(), nullptr, &ok);
        return ok && size == 0 && FileSys::fileExistsUtf8(path.getUtf8(), nullptr);
    }
    XString text;
    text.setFromUtf8N(content->getString(), content->getSize());
    return LoadFromText(text);
}

bool ClsStringArray::SaveToFile(XString &path) {
    verify();
    FacadeContext ctx(*this, "SaveToFile");
    LogBase &log = getLog();
    const char *p = path.getUtf8();
    if (!p || !*p) {
        log.logError("No filename provided.");
        return false;
    }
    // Line ends are CR LF, as the text-mode file of the original platform has them; the file
    // is replaced as a whole.
    StringBuffer all;
    for (int i = 0; i < m_entries->getSize(); ++i) {
        all.appendSb(*m_entries->elementAtT<StringBuffer>(i));
        all.append("\r\n");
    }
    if (!ensureDirectoryForFile(p, &log))
        return false;
    return all.saveToFileUtf8(p, log);
}

// Joins the entries as Base64 fields with commas. The comma is not in the Base64 alphabet, so
// entries may hold commas themselves. An empty entry gives an empty field: "a", "", "b" become
// "YQ==,,Yg==".
bool ClsStringArray::SerializeX(XString &out) {
    verify();
    ContentCoding coder;
    StringBuffer all;
    for (int i = 0; i < m_entries->getSize(); ++i) {
        if (i > 0)
            all.appendChar(',');
        auto *entry = m_entries->elementAtT<StringBuffer>(i);
        if (entry->getSize() == 0)
            continue;
        StringBuffer b64;
        coder.encodeBase64(entry->getString(), static_cast<uint32_t>(entry->getSize()), b64);
        b64.trimWhitespace();
        all.appendSb(b64);
    }
    out.clear();
    out.setFromAnsi(all.getString());
    return true;
}

// Decoded fields go through appendString, so the receiving list's own Trim, Crlf and Unique
// settings decide what is stored.
bool ClsStringArray::AppendSerializedX(XString &text) {
    verify();
    StringBuffer whole(textOf(text));
    ExtPtrArray pieces;
    whole.split(pieces, ',', false, false);
    for (int i = 0; i < pieces.getSize(); ++i) {
        StringBuffer decoded;
        ContentCoding::decodeBase64ToSb(decoded, pieces.elementAtT<StringBuffer>(i)->getString());
        appendString(decoded.getString());
    }
    pieces.removeAllObjects();
    return true;
}

} // namespace vantrel
