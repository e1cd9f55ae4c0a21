// SMTP replies (RFC 5321 section 4.2) and EHLO keywords (RFC 5321 section 4.1.1.1, RFC 4954,
// RFC 3461).
#pragma once
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>
#include <string>

namespace vantrel {

// The SASL mechanisms an EHLO reply can name, in the session's flag order.
enum SmtpMechanism {
    kMechCramMd5,
    kMechAnonymous,
    kMechPlain,
    kMechLogin,
    kMechDigestMd5,
    kMechGssapi,
    kMechKerberosV4,
    kMechNtlm,
    kMechMsn,
    kMechCount
};

// What the lines of an EHLO reply advertise.
struct SmtpCapabilities {
    bool dsn = false;
    bool mechanisms[kMechCount] = {};
};

// Splits the bytes received on an SMTP connection into reply lines and tells where a reply
// ends. Bytes are fed as they arrive (one socket receive or one TLS record at a time, which may
// hold part of a line or several lines); lines come out whole, through their LF. One reply may
// hold at most kMaxReplyBytes and kMaxReplyLines lines: a server that sends more makes the
// reply fail instead of growing the buffer.
class SmtpReplyParser : public VantrelObject {
public:
    static constexpr uint32_t kMaxReplyBytes = 1048576;
    static constexpr int kMaxReplyLines = 1000;

    SmtpReplyParser();
    ~SmtpReplyParser() override;

    // Starts counting a new reply; buffered bytes stay.
    void beginReply();
    // Adds received bytes. False, nothing added, when the reply would pass its byte limit.
    bool feed(const void *bytes, uint32_t count);
    // Hands out the next whole line (through its LF) into `line` (cleared first); false when no
    // whole line is buffered. `overLimit` is set when the line would pass the reply's line limit
    // (the line is then not handed out).
    bool nextLine(StringBuffer &line, bool &overLimit);
    // Bytes received after the last whole line handed out.
    uint32_t bufferedCount() const { return static_cast<uint32_t>(m_buffer.size() - m_head); }
    // Drops the buffered bytes.
    void discardBuffered();
    // Bytes and lines of the current reply so far.
    uint32_t replyBytes() const { return m_replyBytes; }
    int replyLines() const { return m_replyLines; }

    // The code of a reply line: its first three characters read as "%d" reads them; false when
    // they hold no number.
    static bool parseCode(const char *line, int length, int &code);
    // True when the line ends its reply: its fourth character is not '-' (a line shorter than
    // four bytes counts as final).
    static bool isFinalLine(const char *line, int length);
    // Records what one EHLO reply line advertises: from its fifth character, "DSN" sets the
    // DSN flag, otherwise "AUTH " sets each mechanism named after a blank (both without regard
    // to case).
    static void applyEhloLine(const char *line, int length, SmtpCapabilities &caps);

private:
    std::string m_buffer;
    size_t m_head = 0;
    uint32_t m_replyBytes = 0;
    int m_replyLines = 0;
};

} // namespace vantrel
