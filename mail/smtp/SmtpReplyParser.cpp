/*
 * Cuts a stream of received bytes into LF-ended SMTP reply lines and reads codes, continuation
 * marks and EHLO keywords from them. feed appends to one string, nextLine copies lines out and
 * moves m_head past them, and a later feed removes the spent front. A caller runs beginReply
 * before each reply, then alternates feed and nextLine until isFinalLine is true.
 */
#include "mail/smtp/SmtpReplyParser.h"

#include <cstring>

namespace vantrel {

namespace {

// Only the text is folded to upper case, so the prefix must already be upper case.
bool startsNoCase(const char *text, int length, const char *prefix) {
    int n = static_cast<int>(std::strlen(prefix));
    if (length < n)
        return false;
    for (int i = 0; i < n; ++i) {
        char a = text[i];
        if (a >= 'a' && a <= 'z')
            a = static_cast<char>(a - 32);
        if (a != prefix[i])
            return false;
    }
    return true;
}

// True when `word` (upper case) occurs in the text without regard to ASCII case.
bool containsNoCase(const char *text, int length, const char *word) {
    int n = static_cast<int>(std::strlen(word));
    for (int i = 0; i + n <= length; ++i)
        if (startsNoCase(text + i, length - i, word))
            return true;
    return false;
}

} // namespace

SmtpReplyParser::SmtpReplyParser() = default;
SmtpReplyParser::~SmtpReplyParser() = default;

void SmtpReplyParser::beginReply() {
    m_replyBytes = 0;
    m_replyLines = 0;
}

bool SmtpReplyParser::feed(const void *bytes, uint32_t count) {
    if (count == 0)
        return true;
    // Lines already handed out count together with unread and new bytes, and the sum is taken in
    // 64 bits so a large count cannot wrap past the limit.
    if (bufferedCount() + static_cast<uint64_t>(count) + m_replyBytes > kMaxReplyBytes)
        return false;
    // Spent bytes are dropped here, not per line: all at once when everything is read, otherwise
    // only after more than 65536 have gathered, so the unread tail is seldom moved.
    if (m_head > 0 && m_head == m_buffer.size()) {
        m_buffer.clear();
        m_head = 0;
    } else if (m_head > 65536) {
        m_buffer.erase(0, m_head);
        m_head = 0;
    }
    m_buffer.append(static_cast<const char *>(bytes), count);
    return true;
}

bool SmtpReplyParser::nextLine(StringBuffer &line, bool &overLimit) {
    overLimit = false;
    line.clear();
    size_t lf = m_buffer.find('\n', m_head);
    if (lf == std::string::npos)
        return false;
    if (m_replyLines >= kMaxReplyLines) {
        overLimit = true;
        return false;
    }
    size_t n = lf + 1 - m_head;
    line.appendN(m_buffer.data() + m_head, static_cast<int>(n));
    m_head += n;
    m_replyBytes += static_cast<uint32_t>(n);
    ++m_replyLines;
    return true;
}

void SmtpReplyParser::discardBuffered() {
    m_buffer.clear();
    m_head = 0;
}

bool SmtpReplyParser::parseCode(const char *line, int length, int &code) {
    // "%d" on the first three characters: leading blanks, an optional sign, then digits.
    int i = 0;
    int end = length < 3 ? length : 3;
    while (i < end && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n' ||
                       line[i] == '\v' || line[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < end && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    int value = 0;
    int digits = 0;
    while (i < end && line[i] >= '0' && line[i] <= '9') {
        value = value * 10 + (line[i] - '0');
        ++digits;
        ++i;
    }
    if (digits == 0)
        return false;
    // "250" gives 250, " 25" gives 25 and "-12" gives -12; code is left untouched when no digit
    // was found.
    code = negative ? -value : value;
    return true;
}

bool SmtpReplyParser::isFinalLine(const char *line, int length) {
    return length < 4 || line[3] != '-';
}

void SmtpReplyParser::applyEhloLine(const char *line, int length, SmtpCapabilities &caps) {
    if (length <= 4)
        return;
    const char *text = line + 4;
    int n = length - 4;
    if (startsNoCase(text, n, "DSN")) {
        caps.dsn = true;
        return;
    }
    if (!startsNoCase(text, n, "AUTH "))
        return;
    struct Name {
        const char *word;
        SmtpMechanism mech;
    };
    // Each word carries its leading blank, so in "AUTH PLAIN LOGIN" the blank after AUTH serves
    // for PLAIN, and a name such as XLOGIN does not match.
    static const Name names[] = {
        {" LOGIN", kMechLogin},
        {" NTLM", kMechNtlm},
        {" MSN", kMechMsn},
        {" GSSAPI", kMechGssapi},
        {" ANONYMOUS", kMechAnonymous},
        {" PLAIN", kMechPlain},
        {" CRAM-MD5", kMechCramMd5},
        {" DIGEST-MD5", kMechDigestMd5},
        {" KERBEROS_V4", kMechKerberosV4},
    };
    for (const auto &name : names)
        if (containsNoCase(text, n, name.word))
            caps.mechanisms[name.mech] = true;
}

} // namespace vantrel
