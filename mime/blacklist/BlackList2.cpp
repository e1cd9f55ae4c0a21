/*
 * Keeps a set of base domains, answers whether a text, link or e-mail refers to one of them, and
 * stores the set in a compressed and encrypted file. Input of every kind goes through
 * normalizeDomain before it is hashed, so additions, removals and queries meet on the same
 * spelling. The record bytes lie in m_records, while m_entries and m_byHash refer to them by
 * offset, so the three have to change together. Sorting is put off until a method needs the hash
 * order. Saving runs records, bzip2, AES, file, and loading runs the same path backwards.
 */
#include "mime/blacklist/BlackList2.h"

#include "include/crypto/ClsAesInterop.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/VantrelUrl.h"
#include "markup/html/Html.h"
#include "mime/email/Email2.h"
#include "net/VantrelSocket.h"
#include "platform/crypto/SecureZero.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

namespace vantrel {

namespace {

// Stands where a record's hash would stand. hashBytes clears the top four bits, so no hash it
// returns can be taken for the marker.
constexpr uint32_t kEndMarker = 0xFFFFFFFFu;

// Built byte by byte, because records have varying lengths and their fields fall on unaligned
// offsets. The result does not depend on the byte order of the machine.
uint32_t load32le(const unsigned char *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void append32le(DataBuffer &out, uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 24)};
    out.append(b, 4);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Owns the StringBuffers an ExtPtrArray is filled with.
struct OwnedList {
    // The elements are deleted with the list, so a reference from at() must not outlive it. at()
    // dereferences without a test and needs an index below getSize().
    ExtPtrArray items;
    ~OwnedList() { items.removeAllObjects(); }
    const StringBuffer &at(int i) const { return *items.elementAtT<StringBuffer>(i); }
};

// "http://" and "https://" followed by the host of every link of the HTML or text.
void collectLinks(const StringBuffer &text, OwnedList &out) {
    Html html;
    html.setHtml(text);
    html.decodeAnchorTags();
    html.getHttpUrls(out.items);
}

// A lower-case text without the characters that make the URL reader do more than return it:
// its host part is the text itself.
bool isBareHost(const StringBuffer &text) {
    // Expects text that is trimmed and in lower case already, as normalizeDomain prepares it.
    // Empty text gives false and so takes the way through the URL reader.
    const char *p = text.getString();
    for (int i = 0; i < text.getSize(); ++i) {
        switch (p[i]) {
        case '/': case '\\': case ':': case '@': case '?': case '#': case '%': case '&':
        case '=': case ' ': case '\t': case '\r': case '\n': case '\0':
            return false;
        default:
            break;
        }
    }
    return text.getSize() > 0;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The base domain: the last two labels, or three under a two-letter ending (and under a
// two-letter label before ".us").
void reduceToBaseDomain(std::string &t) {
    // The allowance is the number of dots that may stay. "mail.example.com" has two dots and a
    // three-letter ending, so one dot stays and the result is "example.com". "shop.example.co.uk"
    // has a two-letter ending, so two dots stay and the result is "example.co.uk".
    const size_t dots = static_cast<size_t>(std::count(t.begin(), t.end(), '.'));
    size_t allowance = 2;
    const size_t lastDot = t.rfind('.');
    if (lastDot != std::string::npos) {
        // The difference counts the last dot too, so 4 or more means an ending of at least three
        // letters and 3 means exactly two.
        if (t.size() - lastDot >= 4) {
            allowance = 1;
        } else if (t.size() - lastDot == 3 && (t[lastDot + 1] == 'u' || t[lastDot + 1] == 'U') &&
                   (t[lastDot + 2] == 's' || t[lastDot + 2] == 'S')) {
            allowance = 1;
            if (t.size() >= 7 && lastDot >= 3 && t[lastDot - 3] == '.')
                allowance = 2;
        }
    }
    if (dots <= allowance)
        return;
    // Counts dots from the right and cuts just behind the first one beyond the allowance. The text
    // holds more dots than the allowance here, so it is not empty and size() - 1 cannot wrap.
    size_t seen = 0;
    for (size_t i = t.size() - 1; i >= 1; --i) {
        if (t[i] == '.' && ++seen > allowance) {
            t.erase(0, i + 1);
            return;
        }
    }
}

} // namespace

// A new list starts with the default phrase, so save and load work together without a call to
// setFilePassPhrase.
BlackList2::BlackList2() : m_passPhrase(kDefaultPassPhrase) {}

BlackList2::~BlackList2() {
    platform::secureWipeAndClear(m_passPhrase);
}

// Wipes the old phrase before the new one is assigned, since a plain assignment could leave old
// bytes behind. Null sets an empty phrase. Only later saves and loads use the new phrase; the list
// in memory stays as it is.
void BlackList2::setFilePassPhrase(const char *phrase) {
    platform::secureWipeAndClear(m_passPhrase);
    m_passPhrase = phrase ? phrase : "";
}

void BlackList2::normalizeDomain(StringBuffer &text) {
    text.trim();
    // ASCII only: bytes above 127 belong to UTF-8 sequences.
    text.toLowerCaseAscii();
    std::string t;
    if (isBareHost(text)) {
        t.assign(text.getString(), static_cast<size_t>(text.getSize()));
    } else {
        StringBuffer host;
        VantrelUrl::getHostFromUrl(text.getString(), host);
        t.assign(host.getString(), static_cast<size_t>(host.getSize()));
    }
    if (t.starts_with("http://"))
        t.erase(0, 7);
    while (!t.empty() && t.back() == '/')
        t.pop_back();
    if (const size_t at = t.find('@'); at != std::string::npos)
        t.erase(0, at + 1);
    if (const size_t colon = t.rfind(':'); colon != std::string::npos)
        t.erase(colon);
    if (const size_t q = t.rfind('?'); q != std::string::npos)
        t.erase(q);
    const size_t lastDot = t.rfind('.');
    const bool numeric = !t.empty() && isDigit(t[0]) &&
                         (lastDot == std::string::npos ||
                          (lastDot + 1 < t.size() && isDigit(t[lastDot + 1])));
    if (!numeric)
        reduceToBaseDomain(t);
    if (t.starts_with("www."))
        t.erase(0, 4);
    text.clear();
    text.appendN(t.data(), static_cast<int>(t.size()));
}

// The mask keeps every hash at or below 0x0FFFFFFF, clear of the end marker. Saved files contain
// these values and loading does not compute them again, so another formula would leave loaded
// entries unfindable.
uint32_t BlackList2::hashBytes(std::string_view domain) {
    return ZipCRC::calcCRC(reinterpret_cast<const unsigned char *>(domain.data()),
                           static_cast<int32_t>(domain.size()), nullptr) &
           0x0FFFFFFFu;
}

uint32_t BlackList2::hashDomain(const StringBuffer &domain) {
    return hashBytes({domain.getString(), static_cast<size_t>(domain.getSize())});
}

// The view points into m_records and skips the 8 bytes of hash and length. It is good only until
// the buffer is changed, so it must not be kept across appendRecord, clear or a load.
std::string_view BlackList2::domainOf(const Entry &entry) const {
    const unsigned char *record = m_records.getData2() + entry.offset;
    return {reinterpret_cast<const char *>(record + 8), load32le(record + 4)};
}

// The hash only narrows the candidates. Different domains can share a CRC, so the bytes decide.
bool BlackList2::find(uint32_t hash, std::string_view domain) const {
    auto [it, end] = m_byHash.equal_range(hash);
    for (; it != end; ++it) {
        if (domainOf(Entry{hash, it->second}) == domain)
            return true;
    }
    return false;
}

// Splits at white space, normalises each word and returns the distinct ones in the order of first
// appearance. Null gives an empty result. Nothing in the list changes, so callers can append or
// erase while they walk the result.
std::vector<BlackList2::Word> BlackList2::collectWords(const char *text, bool skipListed) const {
    std::vector<Word> words;
    // A text of a few words is searched directly; a set takes over beyond that.
    constexpr size_t kSetFrom = 8;
    std::unordered_set<std::string> pending;
    if (!text)
        return words;
    const char *p = text;
    StringBuffer word;
    while (*p) {
        while (*p && isSpace(*p))
            ++p;
        const char *start = p;
        while (*p && !isSpace(*p))
            ++p;
        // Only white space was left before the terminating zero.
        if (p == start)
            break;
        word.clear();
        word.appendN(start, static_cast<int>(p - start));
        normalizeDomain(word);
        if (word.getSize() < 5)
            continue;
        std::string domain(word.getString(), static_cast<size_t>(word.getSize()));
        const uint32_t hash = hashBytes(domain);
        if (skipListed && find(hash, domain))
            continue;
        // Up to seven stored words are compared one by one. From the eighth on the set holds every
        // stored domain and answers instead.
        const bool seen =
            words.size() < kSetFrom
                ? std::any_of(words.begin(), words.end(),
                              [&](const Word &w) { return w.hash == hash && w.domain == domain; })
                : pending.count(domain) != 0;
        if (seen)
            continue;
        words.push_back({hash, std::move(domain)});
        // The eighth word moves all eight into the set at once; each later word is added singly.
        // Skipping either step would let duplicates through.
        if (words.size() == kSetFrom) {
            for (const Word &w : words)
                pending.insert(w.domain);
        } else if (words.size() > kSetFrom) {
            pending.insert(words.back().domain);
        }
    }
    return words;
}

// Appends hash, length, bytes and a closing zero, then registers the offset. "a.com" takes 4 + 4 +
// 5 + 1 = 14 bytes, so the next record starts 14 bytes further on. The domain should not be a view
// into m_records, because the buffer may move while it grows.
void BlackList2::appendRecord(uint32_t hash, std::string_view domain) {
    // Taken before the first append, while the size is still the start of the new record.
    const uint32_t offset = m_records.getSize();
    append32le(m_records, hash);
    append32le(m_records, static_cast<uint32_t>(domain.size()));
    m_records.append(domain.data(), static_cast<uint32_t>(domain.size()));
    m_records.appendChar(0);
    m_entries.push_back({hash, offset});
    m_byHash.emplace(hash, offset);
    m_sorted = false;
}

// The words are collected completely before the first one is stored. Repeats within the text are
// therefore sorted out by collectWords, not by the lookup in the list.
void BlackList2::addDomains(const char *text) {
    for (const Word &w : collectWords(text, true))
        appendRecord(w.hash, w.domain);
}

// Takes the domain out of the index and the entries only; its bytes stay in m_records until the
// list is cleared or loaded. They do not reach a saved file, because writeRecords goes by the
// entries.
void BlackList2::removeDomains(const char *text) {
    for (const Word &w : collectWords(text, false)) {
        auto [it, end] = m_byHash.equal_range(w.hash);
        // Goes on after a hit, since a file made by convert can hold the same domain more than
        // once.
        while (it != end) {
            if (domainOf(Entry{w.hash, it->second}) != w.domain) {
                ++it;
                continue;
            }
            // Copied before the erase, which makes the iterator's element invalid. The end
            // iterator stays valid, as erasing from an unordered_multimap affects only the erased
            // element.
            const uint32_t offset = it->second;
            it = m_byHash.erase(it);
            // Keeps the order of the remaining entries, so m_sorted needs no change. It walks the
            // whole vector for each removed record.
            std::erase_if(m_entries, [offset](const Entry &e) { return e.offset == offset; });
        }
    }
}

// Null counts as empty text. The query is reduced like the entries, so "mail.example.com" hits an
// entry "example.com".
bool BlackList2::isBlackListed(const char *text) const {
    StringBuffer domain(text ? text : "");
    normalizeDomain(domain);
    return find(hashDomain(domain), {domain.getString(), static_cast<size_t>(domain.getSize())});
}

// Stops at the first link that is banned by its ending or found in the list. The endings are
// tested on the link as collected, so the two switches work with an empty list too.
bool BlackList2::checkText(const StringBuffer &text) const {
    OwnedList links;
    collectLinks(text, links);
    for (int i = 0; i < links.items.getSize(); ++i) {
        const StringBuffer &link = links.at(i);
        const std::string_view v(link.getString(), static_cast<size_t>(link.getSize()));
        if ((banDotInfo && endsWith(v, ".info")) || (banDotBiz && endsWith(v, ".biz")))
            return true;
        if (isBlackListed(link.getString()))
            return true;
    }
    return false;
}

bool BlackList2::containsBlackListedInText(const StringBuffer &text) const {
    return checkText(text);
}

bool BlackList2::containsBlackListedInEmail(Email2 &email) const {
    StringBuffer text;
    email.getHtmlBody(&email, text);
    if (checkText(text))
        return true;
    text.clear();
    email.getPlainTextBody(&email, text);
    if (checkText(text))
        return true;
    text.setString("http://");
    email.getFromAddress(text);
    if (checkText(text))
        return true;
    text.setString("http://");
    email.getReplyTo(text);
    return checkText(text);
}

void BlackList2::extractDomainsFromText(const StringBuffer &text, ExtPtrArray &out) {
    // Normalising is idempotent, so the entries already listed compare as they stand.
    std::unordered_set<std::string> seen;
    // Entries that the caller's array holds already count as seen, which lets
    // extractDomainsFromEmail call this up to four times on one array without repeats.
    for (int i = 0; i < out.getSize(); ++i) {
        if (const StringBuffer *sb = out.elementAtT<StringBuffer>(i))
            seen.emplace(sb->getString(), static_cast<size_t>(sb->getSize()));
    }
    OwnedList links;
    collectLinks(text, links);
    StringBuffer host;
    for (int i = 0; i < links.items.getSize(); ++i) {
        host.clear();
        VantrelUrl::getHostFromUrl(links.at(i).getString(), host);
        host.chopAtFirstChar('&');
        // With the scheme in front the text is no bare host, so normalizeDomain sends it through
        // the URL reader.
        StringBuffer domain("http://");
        domain.appendSb(host);
        normalizeDomain(domain);
        // Names without a dot, such as "localhost", are left out.
        if (!domain.containsChar('.'))
            continue;
        // emplace reports true only for a domain not seen before. The new StringBuffer then
        // belongs to the array, and whoever owns the array has to release it.
        if (seen.emplace(domain.getString(), static_cast<size_t>(domain.getSize())).second)
            out.append(new StringBuffer(domain));
    }
}

void BlackList2::extractDomainsFromEmail(Email2 &email, ExtPtrArray &out) {
    StringBuffer text;
    email.getHtmlBody(&email, text);
    if (text.getSize() > 0)
        extractDomainsFromText(text, out);
    text.clear();
    email.getPlainTextBody(&email, text);
    if (text.getSize() > 0)
        extractDomainsFromText(text, out);
    StringBuffer value;
    email.getFromAddress(value);
    if (value.getSize() > 0) {
        text.setString("http://");
        text.appendSb(value);
        extractDomainsFromText(text, out);
    }
    value.clear();
    email.getReplyTo(value);
    if (value.getSize() > 0) {
        text.setString("http://");
        text.appendSb(value);
        extractDomainsFromText(text, out);
    }
}

// Returns the first suitable address in the resolver's order. The output is emptied at the start,
// so no failure leaves an earlier address in it.
bool BlackList2::getIpAddress(const char *domain, StringBuffer &out) {
    out.clear();
    OwnedList addresses;
    if (!domain || !VantrelSocket::resolveAllAddresses(domain, addresses.items))
        return false;
    for (int i = 0; i < addresses.items.getSize(); ++i) {
        const StringBuffer &a = addresses.at(i);
        if (a.containsChar('.') && !a.containsChar(':')) {
            out.setSb(a);
            return true;
        }
    }
    return false;
}

// Changes mutable members from const methods, so threads that share a list must lock even for
// reading. std::sort is not stable; the offset as second key keeps equal hashes in the order they
// were added, because offsets grow with each append.
void BlackList2::sortEntries() const {
    if (m_sorted)
        return;
    std::sort(m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) {
        return a.hash != b.hash ? a.hash < b.hash : a.offset < b.offset;
    });
    m_sorted = true;
}

// The index counts in hash order, not in the order of adding, so an addition or removal can shift
// the domain behind an index.
bool BlackList2::getDomainAt(int index, StringBuffer &out) const {
    out.clear();
    if (index < 0 || index >= getCount())
        return false;
    sortEntries();
    const std::string_view d = domainOf(m_entries[static_cast<size_t>(index)]);
    out.appendN(d.data(), static_cast<int>(d.size()));
    return true;
}

// Empties the buffer and both indexes together, as offsets left over would point at nothing. The
// pass phrase and the two ban switches stay.
void BlackList2::clear() {
    m_records.clear();
    m_entries.clear();
    m_byHash.clear();
    m_sorted = true;
}

// Collects views of the listed domains and the extra words, then writes them in one pass. The
// output must not be m_records, because it is cleared while the views still point there.
void BlackList2::writeRecords(const std::vector<Word> *extra, DataBuffer &out) const {
    sortEntries();
    std::vector<std::pair<uint32_t, std::string_view>> list;
    list.reserve(m_entries.size() + (extra ? extra->size() : 0));
    for (const Entry &e : m_entries)
        list.emplace_back(e.hash, domainOf(e));
    if (extra) {
        for (const Word &w : *extra)
            list.emplace_back(w.hash, w.domain);
        // The entries are sorted already, so only extra words call for another sort. Being stable,
        // it puts a listed domain before an extra word with the same hash.
        std::stable_sort(list.begin(), list.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
    }
    out.clear();
    for (const auto &[hash, domain] : list) {
        append32le(out, hash);
        append32le(out, static_cast<uint32_t>(domain.size()));
        out.append(domain.data(), static_cast<uint32_t>(domain.size()));
        out.appendChar(0);
    }
    // An empty list is written as these four bytes alone, and loadDecrypted reads them back as an
    // empty list.
    append32le(out, kEndMarker);
}

// Compresses before encrypting, as encrypted bytes hardly shrink; loadFileData undoes the steps in
// reverse. The file is written only after both steps have succeeded.
bool BlackList2::writeSavedFile(const DataBuffer &records, const char *utf8Path,
                                LogBase &log) const {
    DataBuffer compressed;
    if (!VantrelBzip2::compressBuffer(records, compressed, log))
        return false;
    ClsAesInterop aes;
    aes.setPassword(m_passPhrase.c_str());
    DataBuffer encrypted;
    if (!aes.encryptData(compressed, encrypted)) {
        log.logError("Failed to encrypt the black list.");
        return false;
    }
    return FileSys::writeFileUtf8(utf8Path, encrypted.getData2(), encrypted.getSize(), &log);
}

bool BlackList2::save(const char *utf8Path, LogBase &log) const {
    DataBuffer records;
    writeRecords(nullptr, records);
    return writeSavedFile(records, utf8Path, log);
}

bool BlackList2::load(const char *utf8Path, LogBase &log) {
    // Cleared before the file is read, so that a file that cannot be read leaves an empty list and
    // not the previous one.
    clear();
    DataBuffer file;
    if (!file.loadFileUtf8(utf8Path, &log))
        return false;
    return loadFileData(file, log);
}

bool BlackList2::loadFileData(const DataBuffer &file, LogBase &log) {
    clear();
    ClsAesInterop aes;
    aes.setPassword(m_passPhrase.c_str());
    DataBuffer compressed;
    if (!aes.decryptData(file, compressed)) {
        log.logError("The black-list file does not decrypt (a wrong pass phrase or damaged data).");
        return false;
    }
    // Multiplied in 64 bits. A file of 1 MiB may expand to 64 MiB, and from 4 MiB on the fixed
    // bound of 256 MiB applies.
    const uint64_t limit = std::min(kMaxExpansion * file.getSize(), kMaxRecordBytes);
    return loadDecrypted(compressed, limit, log);
}

// Checks every record before accepting the buffer. While the loop runs, the entries refer to the
// local buffer and not to m_records, so each failing exit has to clear them.
bool BlackList2::loadDecrypted(const DataBuffer &compressed, uint64_t maxRecordBytes,
                               LogBase &log) {
    clear();
    DataBuffer records;
    if (!VantrelBzip2::uncompressBuffer(compressed, records, maxRecordBytes, log)) {
        log.logError("The black-list file does not decompress.");
        return false;
    }
    const unsigned char *p = records.getData2();
    const size_t n = records.getSize();
    size_t pos = 0;
    for (;;) {
        // Cannot wrap: pos starts at 0 and each step adds no more than the room that was checked.
        if (n - pos < 4) {
            log.logError("The black-list records end without their end marker.");
            clear();
            return false;
        }
        const uint32_t hash = load32le(p + pos);
        if (hash == kEndMarker) {
            if (pos + 4 != n) {
                log.logError("Data follows the end marker of the black-list records.");
                clear();
                return false;
            }
            break;
        }
        const size_t room = n - pos;
        const uint32_t length = room >= 8 ? load32le(p + pos + 4) : 0;
        // A record needs 9 bytes besides its domain: hash, length and the closing zero. The test
        // for 9 comes first so that room - 9 cannot wrap, and both come before the read of the
        // zero. With 14 bytes left and a length of 5, that byte is at pos + 13, the last one.
        if (room < 9 || length > room - 9 || p[pos + 8 + length] != 0) {
            log.logError("A black-list record does not fit the data.");
            log.logData("offset", std::to_string(pos).c_str());
            clear();
            return false;
        }
        m_entries.push_back({hash, static_cast<uint32_t>(pos)});
        m_byHash.emplace(hash, static_cast<uint32_t>(pos));
        pos += 9 + length;
    }
    // Cuts off the end marker, so that appendRecord continues right after the last record. Offsets
    // count from the start of the buffer and stay correct when m_records takes it over.
    records.shorten(4);
    m_records.takeBuffer(records);
    // The order in the file is not checked, so the next ordered access sorts.
    m_sorted = false;
    return true;
}

bool BlackList2::exportTextFile(const char *utf8Path, LogBase &log) const {
    sortEntries();
    DataBuffer text;
    for (const Entry &e : m_entries) {
        const std::string_view d = domainOf(e);
        text.append(d.data(), static_cast<uint32_t>(d.size()));
        text.append("\r\n", 2);
    }
    return FileSys::writeFileUtf8(utf8Path, text.getData2(), text.getSize(), &log);
}

bool BlackList2::convert(const char *textPathUtf8, const char *filePathUtf8, LogBase &log) const {
    DataBuffer file;
    if (!file.loadFileUtf8(textPathUtf8, &log))
        return false;
    StringBuffer text;
    text.appendN(file.getData2(), static_cast<int>(file.getSize()));
    // Listed words are not skipped here, so a domain in both sources appears twice in the file.
    // The text is read as a C string and ends at its first zero byte.
    const std::vector<Word> words = collectWords(text.getString(), false);
    DataBuffer records;
    writeRecords(&words, records);
    return writeSavedFile(records, filePathUtf8, log);
}

} // namespace vantrel
