#pragma once
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantrel {

class Email2;
class ExtPtrArray;
class LogBase;

// A black list of base domains. Every URL, address or host is reduced to its registrable
// domain first (normalizeDomain), so entries and queries compare exactly and an entry covers
// its sub-domains. Entries are ordered by their hash, CRC-32 with the top four bits cleared.
//
// The saved file is the record list (per entry: u32 LE hash, u32 LE length n, n bytes, a zero
// byte; then the u32 0xFFFFFFFF end marker) in the bzip2 buffer form of VantrelBzip2, encrypted
// with AES-128-CBC under the key that ClsAesInterop derives from the file pass phrase, with a
// zero IV. That key is built in: it hides the list, it does not protect it.
//
// The records are kept in one buffer that grows by appending, and a hash index finds them, so
// adding one domain per call costs the same per domain as adding them all at once. The list
// order is the records sorted by hash (equal hashes in the order they were added), built when
// an index or the whole list is asked for.
class BlackList2 {
public:
    static constexpr const char *kDefaultPassPhrase = "59736158206";
    // The decompressed record list may be at most this many times the file, and at most
    // kMaxRecordBytes.
    static constexpr uint64_t kMaxExpansion = 64;
    static constexpr uint64_t kMaxRecordBytes = uint64_t{256} << 20;

    BlackList2();
    virtual ~BlackList2();
    BlackList2(const BlackList2 &) = delete;
    BlackList2 &operator=(const BlackList2 &) = delete;

    bool banDotBiz = false;
    bool banDotInfo = false;

    // The pass phrase of the saved file; kept wiped when replaced, never logged.
    void setFilePassPhrase(const char *phrase);

    // Reduces a URL, an e-mail address or a host name to its base domain in place.
    static void normalizeDomain(StringBuffer &text);
    static uint32_t hashDomain(const StringBuffer &domain);
    static uint32_t hashBytes(std::string_view domain);

    // Every white-space-separated word of the text, normalised; words shorter than 5
    // characters and those listed already are skipped.
    void addDomains(const char *text);
    void removeDomains(const char *text);
    bool isBlackListed(const char *text) const;
    bool containsBlackListedInText(const StringBuffer &text) const;
    bool containsBlackListedInEmail(Email2 &email) const;
    // Append new StringBuffers (the distinct base domains of the links) to `out`.
    static void extractDomainsFromText(const StringBuffer &text, ExtPtrArray &out);
    static void extractDomainsFromEmail(Email2 &email, ExtPtrArray &out);
    // The first IPv4 address of the name in dotted form; false and empty when it resolves to
    // none.
    static bool getIpAddress(const char *domain, StringBuffer &out);

    int getCount() const { return static_cast<int>(m_entries.size()); }
    // False, with `out` empty, outside 0..getCount()-1.
    bool getDomainAt(int index, StringBuffer &out) const;

    bool save(const char *utf8Path, LogBase &log) const;
    // Replaces the list by the file's; false, with the list empty and the reason logged, for a
    // file that cannot be read, decrypted, decompressed or parsed into whole records closed
    // by the end marker.
    bool load(const char *utf8Path, LogBase &log);
    // The bytes of a saved file, loaded as load does.
    bool loadFileData(const DataBuffer &file, LogBase &log);
    // The decrypted form (the bzip2 buffer of the record list) loaded as load does.
    bool loadDecrypted(const DataBuffer &compressed, uint64_t maxRecordBytes, LogBase &log);
    // One domain per line, CR LF line ends, in list order.
    bool exportTextFile(const char *utf8Path, LogBase &log) const;
    // Writes a saved file of the listed domains and the words of the text file; words that are
    // listed already are written again. The list does not change.
    bool convert(const char *textPathUtf8, const char *filePathUtf8, LogBase &log) const;

private:
    struct Entry {
        uint32_t hash;
        uint32_t offset; // of the record in m_records
    };
    struct Word {
        uint32_t hash;
        std::string domain;
    };

    // The normalised words of the text of 5 characters or more, each once; with `skipListed`
    // the listed ones are left out.
    std::vector<Word> collectWords(const char *text, bool skipListed) const;
    void appendRecord(uint32_t hash, std::string_view domain);
    // The record's domain (its length field and bytes).
    std::string_view domainOf(const Entry &entry) const;
    bool find(uint32_t hash, std::string_view domain) const;
    void clear();
    void sortEntries() const;
    // The record list of the entries (and the extra words) in hash order, with the end marker.
    void writeRecords(const std::vector<Word> *extra, DataBuffer &out) const;
    bool writeSavedFile(const DataBuffer &records, const char *utf8Path, LogBase &log) const;
    bool checkText(const StringBuffer &text) const;

    DataBuffer m_records;
    // Sorted by (hash, offset) when m_sorted is set.
    mutable std::vector<Entry> m_entries;
    mutable bool m_sorted = true;
    std::unordered_multimap<uint32_t, uint32_t> m_byHash;
    std::string m_passPhrase;
};

} // namespace vantrel
