#pragma once
#include <cstdint>
#include <memory>

namespace vantrel {

class LogBase;
class StringBuffer;

// A very large set of strings kept only as two 32-bit words of each string's MD5 digest, one
// in each of two buckets. Strings are never stored, so memory stays small per string; distinct
// strings whose words both collide are reported as seen, and nothing is ever removed.
// Single-threaded.
class StringSeen {
public:
    static constexpr uint8_t kCheckByte = 0x53;
    static constexpr uint32_t kDefaultBuckets = 3299721;

    StringSeen();
    // At least 1 bucket.
    explicit StringSeen(uint32_t bucketCount);
    virtual ~StringSeen();
    StringSeen(const StringSeen &) = delete;
    StringSeen &operator=(const StringSeen &) = delete;

    uint32_t getBucketCount() const { return m_bucketCount; }

    // Records the string; true when it was new.
    bool add(const StringBuffer &text);
    bool add(const char *text);
    bool contains(const StringBuffer &text) const;
    bool contains(const char *text) const;
    // The same after lower-casing and dropping one trailing "/".
    bool addNormalized(const char *text);
    bool containsNormalized(const char *text) const;

    // Every line of a text file, trimmed of blanks, tabs, CR and LF, through addNormalized.
    // False only when the file cannot be opened.
    bool loadFile(const char *pathUtf8, LogBase *log = nullptr);
    // Adds every trimmed line of the input; each line that was new is appended to the output
    // file (one per line) when one is named and can be opened. False when the input cannot be
    // opened.
    bool filterNewLines(const char *inPathUtf8, const char *outPathUtf8, LogBase *log = nullptr);
    // The same for the registrable domain of each line.
    bool filterNewDomains(const char *inPathUtf8, const char *outPathUtf8, LogBase *log = nullptr);
    // The same for the registrable domain of the host of each lower-cased line read as a URL.
    bool filterNewUrlDomains(const char *inPathUtf8, const char *outPathUtf8,
                             LogBase *log = nullptr);

    // How many words the bucket holds (0 outside the table).
    uint32_t bucketCount(uint32_t bucket) const;

private:
    enum class LineMode { Plain, Domain, UrlDomain };
    void fingerprint(const char *text, int length, uint32_t &a, uint32_t &b) const;
    bool addBytes(const char *text, int length);
    bool containsBytes(const char *text, int length) const;
    bool insertWord(uint32_t bucket, uint32_t word);
    bool holdsWord(uint32_t bucket, uint32_t word) const;
    static void normalize(StringBuffer &text);
    bool filter(const char *inPathUtf8, const char *outPathUtf8, LineMode mode, LogBase *log);

    uint8_t m_magic = kCheckByte;
    uint32_t m_bucketCount;
    // For a bucket with one word, the word itself; with two or more, a pointer to an array of
    // words. The slot is pointer-sized so that the pointer is never cut to 32 bits.
    std::unique_ptr<uintptr_t[]> m_slots;
    std::unique_ptr<uint32_t[]> m_counts;
};

} // namespace vantrel
