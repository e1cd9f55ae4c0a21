/*
 * Remembers texts without storing them: each is reduced to two 32-bit words of its MD5 digest, and
 * each word is put into the bucket given by its remainder. A text counts as present when both
 * words are found, so an added text is always recognised, while another text may very rarely be
 * taken for a seen one. The file filters read lines, derive a key from each, add it and write out
 * the keys that were new. The set carries over between calls, so texts loaded or filtered earlier
 * suppress later ones.
 */
#include "foundation/containers/StringSeen.h"

#include "foundation/core/ByteOrder.h"
#include "foundation/digests/HmacMD5.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/VantrelUrl.h"
#include "platform/system/Fatal.h"
#include "platform/files/File.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace vantrel {

namespace {

// Reads one whole line of any length (without its LF); false at the end of the file.
bool readLine(FILE *in, std::string &line) {
    line.clear();
    char piece[4096];
    bool any = false;
    // A line longer than the buffer arrives in pieces of up to 4095 characters and is joined here.
    // The line break stays on the result, and the callers trim it off.
    while (std::fgets(piece, sizeof piece, in)) {
        any = true;
        const size_t n = std::strlen(piece);
        line.append(piece, n);
        if (n > 0 && piece[n - 1] == '\n')
            break;
    }
    // Tells a blank line, or a last line without a line break, from the end of the file.
    return any;
}

void trimLine(StringBuffer &text) {
    text.trimWhitespace();
}

} // namespace

StringSeen::StringSeen() : StringSeen(kDefaultBuckets) {}

StringSeen::StringSeen(uint32_t bucketCount)
    : m_bucketCount(bucketCount ? bucketCount : 1), m_slots(new uintptr_t[m_bucketCount]()),
      m_counts(new uint32_t[m_bucketCount]()) {}

StringSeen::~StringSeen() {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringSeen");
    // Only a bucket with two or more words owns an array. With one word the slot holds the word
    // itself, which must not be deleted as a pointer.
    for (uint32_t i = 0; i < m_bucketCount; ++i)
        if (m_counts[i] > 1)
            delete[] reinterpret_cast<uint32_t *>(m_slots[i]);
    m_magic = 0;
}

void StringSeen::fingerprint(const char *text, int length, uint32_t &a, uint32_t &b) const {
    unsigned char digest[16];
    HmacMD5().md5(reinterpret_cast<const unsigned char *>(text), static_cast<uint32_t>(length),
                  digest);
    // Uses the first 8 of the 16 digest bytes. Reading them as little-endian gives the same words
    // on any machine.
    a = load32le(digest);
    b = load32le(digest + 4);
}

// Returns true if the word was not yet in the bucket. The count decides how the slot is read: 0 is
// empty, 1 is the word stored in place, and 2 or more is the address of an array of exactly that
// many words. Slot and count must therefore change together.
bool StringSeen::insertWord(uint32_t bucket, uint32_t word) {
    const uint32_t n = m_counts[bucket];
    if (n == 0) {
        m_slots[bucket] = word;
        m_counts[bucket] = 1;
        return true;
    }
    if (n == 1) {
        const auto held = static_cast<uint32_t>(m_slots[bucket]);
        if (held == word)
            return false;
        // The second word turns the slot from a value into an array address, so the held word
        // moves into the array first.
        m_slots[bucket] = reinterpret_cast<uintptr_t>(new uint32_t[2]{held, word});
        m_counts[bucket] = 2;
        return true;
    }
    if (holdsWord(bucket, word))
        return false;
    const auto *old = reinterpret_cast<const uint32_t *>(m_slots[bucket]);
    // Arrays have no spare room, so each further word costs a new block and a copy. The newest
    // word goes to the front.
    auto *grown = new uint32_t[n + 1];
    grown[0] = word;
    std::memcpy(grown + 1, old, n * sizeof(uint32_t));
    delete[] old;
    m_slots[bucket] = reinterpret_cast<uintptr_t>(grown);
    m_counts[bucket] = n + 1;
    return true;
}

bool StringSeen::holdsWord(uint32_t bucket, uint32_t word) const {
    const uint32_t n = m_counts[bucket];
    if (n == 0)
        return false;
    // Must be handled apart from the loop below, since with one word the slot is not an address.
    if (n == 1)
        return static_cast<uint32_t>(m_slots[bucket]) == word;
    const auto *words = reinterpret_cast<const uint32_t *>(m_slots[bucket]);
    for (uint32_t i = 0; i < n; ++i)
        if (words[i] == word)
            return true;
    return false;
}

bool StringSeen::addBytes(const char *text, int length) {
    uint32_t a = 0, b = 0;
    fingerprint(text, length, a, b);
    // Both words are always inserted, even when the first one was already there.
    const bool newA = insertWord(a % m_bucketCount, a);
    const bool newB = insertWord(b % m_bucketCount, b);
    // A text is new only if both words are. If just one was known, add returns false although
    // contains would have said false before it.
    return newA && newB;
}

bool StringSeen::containsBytes(const char *text, int length) const {
    uint32_t a = 0, b = 0;
    fingerprint(text, length, a, b);
    return holdsWord(a % m_bucketCount, a) && holdsWord(b % m_bucketCount, b);
}

bool StringSeen::add(const StringBuffer &text) {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringSeen");
    return addBytes(text.getString(), text.getSize());
}

bool StringSeen::add(const char *text) {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringSeen");
    // For a null text false means that nothing was added, the same answer as for a text already
    // seen.
    if (!text)
        return false;
    return addBytes(text, static_cast<int>(std::strlen(text)));
}

bool StringSeen::contains(const StringBuffer &text) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringSeen");
    return containsBytes(text.getString(), text.getSize());
}

bool StringSeen::contains(const char *text) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringSeen");
    if (!text)
        return false;
    return containsBytes(text, static_cast<int>(std::strlen(text)));
}

void StringSeen::normalize(StringBuffer &text) {
    text.toLowerCaseAscii();
    if (text.lastChar() == '/')
        text.shorten(1);
}

bool StringSeen::addNormalized(const char *text) {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringSeen");
    if (!text)
        return false;
    StringBuffer sb(text);
    normalize(sb);
    // Only the normalized form is remembered, so look such texts up with containsNormalized;
    // contains finds them only if they are already in that form.
    return add(sb);
}

bool StringSeen::containsNormalized(const char *text) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringSeen");
    if (!text)
        return false;
    StringBuffer sb(text);
    normalize(sb);
    return contains(sb);
}

uint32_t StringSeen::bucketCount(uint32_t bucket) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringSeen");
    // Counts words, not texts: one text can add a word to each of two buckets.
    return bucket < m_bucketCount ? m_counts[bucket] : 0;
}

bool StringSeen::loadFile(const char *pathUtf8, LogBase *log) {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringSeen");
    // A null path takes the same failure branch as a file that can't be opened.
    FILE *in = pathUtf8 ? platform::openStdioFile(pathUtf8, "rb") : nullptr;
    if (!in) {
        if (log) {
            log->logError("Failed to open file");
            log->logData("filename", pathUtf8 ? pathUtf8 : "");
        }
        return false;
    }
    std::string line;
    while (readLine(in, line)) {
        StringBuffer text(line.data(), static_cast<int>(line.size()), 0);
        trimLine(text);
        // The result is ignored, as repeated lines do no harm. A blank line adds the empty text.
        addNormalized(text.getString());
    }
    platform::closeStdioFile(in);
    return true;
}

bool StringSeen::filter(const char *inPathUtf8, const char *outPathUtf8, LineMode mode,
                        LogBase *log) {
    FILE *in = inPathUtf8 ? platform::openStdioFile(inPathUtf8, "rb") : nullptr;
    if (!in) {
        if (log) {
            log->logError("Failed to open file");
            log->logData("filename", inPathUtf8 ? inPathUtf8 : "");
        }
        return false;
    }
    FILE *out = nullptr;
    if (outPathUtf8) {
        // Append mode keeps what the output already holds. If opening fails, the problem is logged
        // and reading goes on, so the lines still enter the set.
        out = platform::openStdioFile(outPathUtf8, "a");
        if (!out && log) {
            log->logError("Failed to open output file");
            log->logData("filename", outPathUtf8);
        }
    }
    std::string line;
    StringBuffer host;
    StringBuffer domain;
    while (readLine(in, line)) {
        StringBuffer text(line.data(), static_cast<int>(line.size()), 0);
        trimLine(text);
        // Plain mode uses the trimmed line itself; the other modes point key at the domain, which
        // is then also what gets written.
        const StringBuffer *key = &text;
        if (mode == LineMode::Domain) {
            VantrelUrl::getBaseDomain(text, domain);
            key = &domain;
        } else if (mode == LineMode::UrlDomain) {
            text.toLowerCaseAscii();
            host.clear();
            VantrelUrl::getHostFromUrl(text.getString(), host);
            VantrelUrl::getBaseDomain(host, domain);
            key = &domain;
        }
        // Lines that give no domain are skipped. In plain mode an empty line is a key like any
        // other, so the first one is written and later ones are not.
        if (mode != LineMode::Plain && key->getSize() == 0)
            continue;
        // add must stay on the left: it has to run for each key even when there is no output file.
        if (add(*key) && out)
            std::fprintf(out, "%s\n", key->getString());
    }
    if (out)
        platform::closeStdioFile(out);
    platform::closeStdioFile(in);
    return true;
}

bool StringSeen::filterNewLines(const char *inPathUtf8, const char *outPathUtf8, LogBase *log) {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringSeen");
    return filter(inPathUtf8, outPathUtf8, LineMode::Plain, log);
}

bool StringSeen::filterNewDomains(const char *inPathUtf8, const char *outPathUtf8, LogBase *log) {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringSeen");
    return filter(inPathUtf8, outPathUtf8, LineMode::Domain, log);
}

bool StringSeen::filterNewUrlDomains(const char *inPathUtf8, const char *outPathUtf8,
                                     LogBase *log) {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringSeen");
    return filter(inPathUtf8, outPathUtf8, LineMode::UrlDomain, log);
}

} // namespace vantrel
