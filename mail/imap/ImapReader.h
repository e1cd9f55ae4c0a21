// Server responses of IMAP4rev1 (RFC 3501 sections 2.2.2, 4.3 and 7).
#pragma once
#include <cstdint>
#include <functional>

namespace vantrel {

class ExtPtrArray;
class LineChannel;
class LogBase;
class StringBuffer;

// Reads IMAP responses from a LineChannel. A response line is read through its CR LF; when it
// ends in "{n}", exactly n bytes follow as they are sent (a literal) and the line goes on after
// them, so a line of the answer holds its literals and only a line outside literals can be the
// tagged line. A line ending in CR CR LF outside a literal is kept ending in CR LF.
//
// Limits: one piece of a line between literals may hold kMaxLineBytes, one response
// kMaxResponseBytes; a literal announced beyond the response limit is refused unread. Each is
// a read failure with a log entry.
class ImapReader {
public:
    static constexpr uint32_t kMaxLineBytes = 64u << 20;
    static constexpr uint64_t kMaxResponseBytes = 1ull << 30;

    // Sets the channel's caps to the reader's limits.
    explicit ImapReader(LineChannel &channel);

    // Starts counting the bytes of a new response.
    void beginResponse();
    // Appends one response line with its literals to `out`.
    bool readLine(StringBuffer &out, LogBase &log);
    // Appends new StringBuffer lines (owned by `lines`) until the tagged line, which is appended
    // too; `seen` is told of each line as it arrives. False when a line cannot be read (the
    // lines read so far stay).
    bool readResponse(const char *tag, ExtPtrArray &lines, LogBase &log,
                      const std::function<void(const StringBuffer &)> &seen = nullptr);

    // A line outside literals that does not begin with "*" and begins with the tag.
    static bool isTaggedLine(const StringBuffer &line, const char *tag);
    // The count of a "{n}" that ends the line just before its CR LF. False when the line does
    // not end in one; a count beyond 64 bits saturates.
    static bool literalCount(const char *line, uint32_t size, uint64_t &count);

private:
    LineChannel &m_channel;
};

} // namespace vantrel
