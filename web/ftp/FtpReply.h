// FTP replies (RFC 959 section 4.2): the status of the first line, the end of a multi-line
// reply, and the facts the client reads from reply texts (PASV address, RETR size, PWD path).
#pragma once
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

// One reply, assembled line by line as the control connection delivers them. The status comes
// from the first line; a first line whose fourth character is '-' opens a multi-line reply,
// which ends at a line that does not start with a blank or a tab, is longer than three bytes,
// has a blank as its fourth byte and starts with the same number. Any status below 400 counts
// as positive (1xx, 2xx and 3xx alike).
class FtpReply {
public:
    // A reply of more lines fails: a server cannot keep the client reading forever.
    static constexpr int kMaxLines = 1000;

    enum class Step { More, Done, Failed };
    enum class Failure { None, EmptyFirstLine, NoStatus, TooManyLines };

    FtpReply() = default;

    // Starts a new reply: status -1, no text, not positive.
    void begin();
    // Takes the next raw line (through its LF, as received). Done when the reply is complete,
    // More when further lines belong to it, Failed (see failure()) when it cannot be a reply.
    Step addLine(const char *line, int length);

    int status() const { return m_status; }
    bool positive() const { return m_positive; }
    Failure failure() const { return m_failure; }
    int lineCount() const { return m_lines; }
    // Every raw line received so far.
    const StringBuffer &text() const { return m_text; }
    StringBuffer &text() { return m_text; }

    // The number at the start of a trimmed line, read as "%d" reads it; false when there is
    // none.
    static bool scanStatus(const char *trimmed, int &status);
    // Whether the raw line ends a multi-line reply of that status.
    static bool endsMultiLine(const char *line, int length, int status);

    // The address and port of a PASV reply: six decimal numbers separated by commas after the
    // first '(' (or, without one, after "MODE " in any case). False when fewer than six are
    // there or a number is outside 0-255.
    static bool parsePasv(const char *reply, StringBuffer &host, int &port);

    // What a RETR reply says of the size to come.
    struct RetrSize {
        // A size form was found ("(N bytes)" or "N kbytes to").
        bool recognised = false;
        // The server announces no data at all.
        bool zeroLength = false;
        // The size is an estimate (kbytes), not to be checked.
        bool approximate = false;
        uint64_t size = 0;
    };
    // "(N bytes)" or "(N Bytes)": N after the last '(' (no digits or 0: zero-length); else
    // "N kbytes to": N as a decimal fraction times 1000, approximate.
    static RetrSize parseRetrSize(const char *reply);

    // The text after the first blank, leading blanks skipped; empty without a blank (SYST and
    // the reply of a free command).
    static void textAfterFirstBlank(const char *reply, StringBuffer &out);
    // The text between the first and the second double quote (PWD); false with fewer quotes.
    static bool quotedText(const char *reply, StringBuffer &out);

private:
    int m_status = -1;
    bool m_positive = false;
    bool m_multiLine = false;
    int m_lines = 0;
    Failure m_failure = Failure::None;
    StringBuffer m_text;
};

} // namespace vantrel
