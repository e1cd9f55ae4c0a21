// Replies and multi-line responses of POP3 (RFC 1939 section 3).
#pragma once
#include <cstdint>
#include <functional>

namespace vantrel {

class DataBuffer;
class LineChannel;
class LogBase;
class ProgressMonitor;
class StringBuffer;

// Reads POP3 answers from a LineChannel, the same way over TCP and TLS: a reply is one line
// through its CR LF; a listing (LIST, UIDL) and message data (RETR, TOP) run through the line
// that holds a single dot. Each answer is read line by line whatever segments or TLS records
// it arrives in, and bytes after it stay for the next answer.
//
// Limits, each a read failure with a log entry: a reply or listing line of more than
// kMaxLineBytes, a listing of more than kMaxListingLines lines, message data of more than the
// data limit (its lines are not capped one by one).
class Pop3Reader {
public:
    static constexpr uint32_t kMaxLineBytes = 64u << 10;
    static constexpr uint32_t kMaxListingLines = 10000000;
    static constexpr uint64_t kDefaultMaxDataBytes = 1ull << 30;

    explicit Pop3Reader(LineChannel &channel);

    void setMaxDataBytes(uint64_t bytes);
    uint64_t getMaxDataBytes() const { return m_maxData; }

    // One reply line into `out` (cleared first), CR LF included.
    bool readReply(StringBuffer &out, LogBase &log, ProgressMonitor *monitor);
    // The lines of a listing up to the line "." (not passed on); `line` gets each one without
    // its CR LF.
    bool readListing(const std::function<void(const char *line, uint32_t size)> &line,
                     LogBase &log, ProgressMonitor *monitor);
    // Message data through the line "." appended to `out` as it came (dot-stuffed, the final
    // ".\r\n" included). A failure leaves `out` as it was.
    bool readData(StringBuffer &out, LogBase &log, ProgressMonitor *monitor);

    // "+OK" in the first three characters, without regard to case.
    static bool isPositive(const char *reply);
    // "+" alone or followed by a blank: the continuation of an AUTH exchange (RFC 5034).
    static bool isContinuation(const char *reply);
    // A LIST line: a message number, blanks and a size.
    static bool parseSizeLine(const char *line, int32_t &number, int64_t &size);
    // A UIDL line: a message number, blanks and the UIDL up to the next blank, kept whole
    // whatever its length. With `cutSizeSuffix`, a line holding ",S=" is first cut at its
    // first ",".
    static bool parseUidlLine(const char *line, bool cutSizeSuffix, int32_t &number,
                              StringBuffer &uidl);
    // The two numbers after "+OK" of a STAT reply; false unless both are there.
    static bool parseStatReply(const char *reply, int64_t &count, int64_t &size);
    // Data that ends with two or three blank lines before the "." line keeps one.
    static void dropTrailingBlankLines(StringBuffer &data);
    // The message inside data as readData gives it: dot-stuffing undone, up to the "." line.
    static bool unstuff(const char *data, uint32_t size, DataBuffer &out);

private:
    LineChannel &m_channel;
    uint64_t m_maxData = kDefaultMaxDataBytes;
};

} // namespace vantrel
