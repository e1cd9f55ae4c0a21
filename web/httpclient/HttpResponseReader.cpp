#include "web/httpclient/HttpResponseReader.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/streams/MemoryDataSource.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringFunctions.h"
#include "include/compress/ClsGzip.h"
#include "mime/header/MimeField.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpResponseHeader.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

using Fill = HttpInput::Fill;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds the searched bytes but not `needle`, which must therefore be given in lower case. With
// fewer bytes than the needle has, the loop does not run and the result is false.
bool containsNoCase(const unsigned char *p, uint32_t n, const char *needle) {
    const size_t m = std::strlen(needle);
    for (uint32_t i = 0; i + m <= n; ++i) {
        size_t j = 0;
        while (j < m && lower(static_cast<char>(p[i + j])) == needle[j])
            ++j;
        if (j == m)
            return true;
    }
    return false;
}

// Calls `visit(text, length)` for every comma-separated element of every field of that name,
// trimmed of blanks and line breaks, empty ones dropped, until it returns false. The elements
// are read in place.
template <class Visit>
void forEachElement(const MimeHeader &fields, const char *name, Visit visit) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (int i = 0; i < fields.getNumFields(); ++i) {
        const MimeField *f = fields.getFieldAt(i);
        if (!f || !f->nameEquals(name))
            continue;
        const char *p = f->getValueSb().getString();
        const char *const end = p + std::strlen(p);
        // Cuts at each comma and trims both ends, so "gzip, , chunked" visits "gzip" and then
        // "chunked". The visited text is not NUL-terminated at its length, and it points into the
        // field's value, so it outlives the walk as long as the header is not changed.
        while (p < end) {
            const char *comma = static_cast<const char *>(std::memchr(p, ',', end - p));
            const char *stop = comma ? comma : end;
            const char *a = p;
            const char *b = stop;
            while (a < b && blank(*a))
                ++a;
            while (b > a && blank(b[-1]))
                --b;
            if (b > a && !visit(a, static_cast<uint32_t>(b - a)))
                return;
            p = comma ? comma + 1 : end;
        }
    }
}

// The lengths must agree first, since comparing `length` characters alone would let "chunk" pass
// for "chunked".
bool equalsNoCase(const char *text, uint32_t length, const char *word) {
    return std::strlen(word) == length &&
           strnicmpNullSafe(text, word, static_cast<int>(length)) == 0;
}

bool hasToken(const MimeHeader &fields, const char *name, const char *token) {
    bool found = false;
    forEachElement(fields, name, [&](const char *text, uint32_t length) {
        // Stopping at the first match also keeps `found` from being overwritten by a later
        // element.
        found = equalsNoCase(text, length, token);
        return !found;
    });
    return found;
}

const char *fillText(Fill f) {
    switch (f) {
    case Fill::End:
        return "the connection ended";
    case Fill::EndUnclean:
        return "the TLS connection ended without a close notification";
    case Fill::TimedOut:
        return "the read timed out";
    default:
        return "the receive failed";
    }
}

void logShortRead(const char *what, Fill f, LogBase &log) {
    log.logError(what);
    log.logData("reason", fillText(f));
}

// The first bytes of a response for the log, control bytes as '.'.
void logReceived(const HttpInput &in, uint32_t n, LogBase &log) {
    StringBuffer text;
    // `n` must not exceed in.size(), as the bytes are read straight from the buffer. Nothing is
    // consumed.
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char c = in.data()[i];
        text.appendChar(c < 0x20 || c == 0x7F ? '.' : static_cast<char>(c));
    }
    log.logData("received", text.getString());
}

// A buffer output that refuses a write past its cap, so that a decoder stops there.
class CappedOutput : public OutputDataBuffer {
public:
    CappedOutput(DataBuffer *buffer, uint32_t cap) : OutputDataBuffer(buffer), m_cap(cap) {}
    uint32_t write(const void *data, uint32_t size, uint32_t count) override {
        // The sum is made in 64 bits because size * count can exceed 32 bits. A write that would
        // cross the cap is refused whole; with a cap of 100 and 90 bytes held, a write of 10
        // passes and one of 11 does not.
        if (static_cast<uint64_t>(getBuffer()->getSize()) + uint64_t{size} * count > m_cap) {
            // Lets gunzip tell a refused write from damaged input, as the decoder fails in both
            // cases.
            m_over = true;
            return 0;
        }
        return OutputDataBuffer::write(data, size, count);
    }
    bool over() const { return m_over; }

private:
    uint32_t m_cap;
    bool m_over = false;
};

// Decodes the gzip stream (every member) with the decoded size held to `max` (0: only the
// reader's own cap) as it is decoded.
bool gunzip(DataBuffer &body, int64_t max, LogBase &log) {
    const int64_t cap = max > 0 ? std::min(max, HttpResponseReader::kMaxBodyBytes)
                                : HttpResponseReader::kMaxBodyBytes;
    // Decoding needs its own buffer because the source reads from the memory of `body` meanwhile.
    // `body` takes over the result after the whole decode has succeeded.
    DataBuffer decoded;
    CappedOutput out(&decoded, static_cast<uint32_t>(cap));
    MemoryDataSource source;
    source.initializeMemSource(body.getData2(), body.getSize());
    ClsGzip gzip;
    uint32_t mtime = 0;
    if (!gzip.readGzipMember(source, &out, mtime)) {
        if (out.over()) {
            log.logError("Content length more than the maximum allowed...");
            log.logDataInt("maxContentLength", static_cast<int>(cap));
        } else {
            StringBuffer reason;
            gzip.getTextLog(reason);
            log.logData("gzipLog", reason.getString());
        }
        return false;
    }
    body.takeBuffer(decoded);
    return true;
}

} // namespace

HttpResponseReader::HeaderStatus HttpResponseReader::readHeaderBlock(HttpInput &in,
                                                                     StringBuffer &text,
                                                                     bool &anyByte, Fill &endReason,
                                                                     LogBase &log) {
    text.clear();
    uint32_t scanned = 0;
    uint32_t lineStart = 0;
    uint32_t nulChecked = 0;
    for (;;) {
        const unsigned char *p = in.data();
        const uint32_t n = in.size();
        if (n > 0) {
            anyByte = true;
            if (std::memcmp(p, "HTTP/", std::min<uint32_t>(n, 5)) != 0)
                return HeaderStatus::NoStatusLine;
        }
        // The cap holds however the bytes arrive.
        const uint32_t limit = std::min(n, kMaxHeaderBytes);
        // The end of the empty line, then a NUL anywhere before it refuses the header.
        uint32_t end = 0;
        while (scanned < limit) {
            const auto *lf =
                static_cast<const unsigned char *>(std::memchr(p + scanned, '\n', limit - scanned));
            if (!lf)
                break;
            const uint32_t at = static_cast<uint32_t>(lf - p);
            const uint32_t length = at - lineStart;
            const bool empty = length == 0 || (length == 1 && p[lineStart] == '\r');
            if (empty && lineStart > 0) {
                end = at + 1;
                break;
            }
            lineStart = at + 1;
            scanned = at + 1;
        }
        const uint32_t checked = end ? end : limit;
        if (checked > nulChecked && std::memchr(p + nulChecked, '\0', checked - nulChecked)) {
            // A NUL would end the header text early and hide the fields after it, the
            // framing ones among them (RFC 9110 section 5.5).
            log.logError("The response header holds a NUL byte.");
            return HeaderStatus::Failed;
        }
        nulChecked = checked;
        if (end) {
            text.appendN(p, static_cast<int>(end));
            in.consume(end);
            return HeaderStatus::Ok;
        }
        scanned = limit;
        if (n >= kMaxHeaderBytes) {
            log.logError("The response header is too large.");
            log.logDataInt("maxHeaderBytes", static_cast<int>(kMaxHeaderBytes));
            return HeaderStatus::Failed;
        }
        const Fill f = in.fill(log);
        if (f == Fill::Data)
            continue;
        endReason = f;
        if (!anyByte)
            return HeaderStatus::NothingReceived;
        logShortRead("The response header is incomplete.", f, log);
        return HeaderStatus::Failed;
    }
}

// Returns one line without its ending and consumes it with the ending. `ended` matters when the
// result is false: it tells that the connection ended with no part of a line pending.
bool HttpResponseReader::readLine(HttpInput &in, StringBuffer &line, uint32_t cap, bool &ended,
                                  LogBase &log) {
    line.clear();
    ended = false;
    uint32_t scanned = 0;
    for (;;) {
        const unsigned char *p = in.data();
        const uint32_t n = in.size();
        // `cap` counts the text of the line, and the 2 leaves room for CRLF. A cap of 2 thus looks
        // at no more than 4 bytes.
        const uint32_t limit = std::min(n, cap + 2);
        for (; scanned < limit; ++scanned) {
            if (p[scanned] != '\n')
                continue;
            uint32_t length = scanned;
            if (length > 0 && p[length - 1] == '\r')
                --length;
            line.appendN(p, static_cast<int>(length));
            in.consume(scanned + 1);
            return true;
        }
        if (n >= cap + 2) {
            log.logError("A line of the response body is too long.");
            return false;
        }
        const Fill f = in.fill(log);
        if (f == Fill::Data)
            continue;
        // Leftover bytes mean that the line was cut in the middle, which does not count as an end
        // between lines. A time-out or failure leaves `ended` false too.
        if (in.size() == 0)
            ended = f == Fill::End || f == Fill::EndUnclean;
        logShortRead("The response ended inside a line.", f, log);
        return false;
    }
}

// Decides how the end of the body is found, in order of precedence: no body by request or status,
// then Transfer-Encoding, then Content-Length, then the end of the connection. False means that
// the length fields cannot be used.
bool HttpResponseReader::chooseFraming(const HttpResponseHeader &header, bool headRequest,
                                       Framing &out, LogBase &log) {
    out = Framing();
    const int status = header.getStatusCode();
    // These responses have no body even when they carry a Content-Length, as the answer to a HEAD
    // request may. Waiting for those bytes would stall the read.
    if (headRequest || (status >= 100 && status < 200) || status == 204 || status == 304)
        return true;
    const MimeHeader &fields = header.fields();
    // The last transfer coding decides.
    const char *lastCoding = nullptr;
    uint32_t lastCodingLength = 0;
    // Returning true walks all the fields, so the last element stays: "gzip, chunked" is read as
    // chunked, and "chunked, gzip" runs until the connection closes.
    forEachElement(fields, "Transfer-Encoding", [&](const char *text, uint32_t length) {
        lastCoding = text;
        lastCodingLength = length;
        return true;
    });
    const bool hasLength = fields.hasField("Content-Length");
    if (lastCoding) {
        if (equalsNoCase(lastCoding, lastCodingLength, "chunked")) {
            out.kind = Framing::Kind::Chunked;
            // A length beside chunked may be an attempt to split the response; the connection
            // is not trusted with another request.
            out.closeAfter = hasLength;
        } else {
            out.kind = Framing::Kind::UntilClose;
            out.closeAfter = true;
        }
        return true;
    }
    if (!hasLength) {
        out.kind = Framing::Kind::UntilClose;
        out.closeAfter = true;
        return true;
    }
    int64_t value = -1;
    bool ok = true;
    bool any = false;
    // Repeated values are accepted when they agree: "42, 42" gives 42, while "42, 43" fails. The
    // -1 in `value` stands for none seen yet.
    forEachElement(fields, "Content-Length", [&](const char *text, uint32_t length) {
        any = true;
        int64_t n = 0;
        for (uint32_t j = 0; j < length; ++j) {
            const char c = text[j];
            // At most 18 digits are taken, so `n` stays below 10^18 and cannot overflow. A sign
            // fails as a non-digit.
            if (c < '0' || c > '9' || j >= 18) {
                log.logError("The Content-Length value is not a number.");
                StringBuffer shown;
                shown.appendN(text, static_cast<int>(length));
                log.logData("contentLength", shown.getString());
                ok = false;
                return false;
            }
            n = n * 10 + (c - '0');
        }
        if (value >= 0 && n != value) {
            log.logError("The response has Content-Length values that differ.");
            ok = false;
            return false;
        }
        value = n;
        return true;
    });
    // `any` is false when the field is present but holds no element; that is an error and not a
    // length of zero.
    if (!ok || !any)
        return false;
    if (value > kMaxBodyBytes) {
        log.logError("The Content-Length is beyond what a response may hold.");
        return false;
    }
    out.kind = Framing::Kind::Length;
    out.length = value;
    return true;
}

// Appends the data of each chunk to `body` and checks the limits against its whole size, including
// what it held before the call. On failure the partial data stays in `body`, and readBody removes
// it.
bool HttpResponseReader::readChunked(HttpInput &in, int64_t maxBodySize, DataBuffer &body,
                                     LogBase &log) {
    StringBuffer line;
    bool ended = false;
    for (;;) {
        if (!readLine(in, line, kMaxLineBytes, ended, log)) {
            log.logError("Failed to get response data (a)");
            return false;
        }
        // chunk-size [ BWS ";" chunk-ext ]
        int64_t size = 0;
        int digits = 0;
        int i = 0;
        // Reads hex digits up to the first other character: "1A;x=1" gives 1, then 1 * 16 + 10 =
        // 26, and stops at the semicolon.
        for (; i < line.getSize(); ++i) {
            const char c = lower(line.charAt(i));
            int v = -1;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            if (v < 0)
                break;
            // Tested before the multiplication, so a long run of digits is stopped before `size`
            // can overflow. The exact limit is checked on `total` below.
            if (size > (kMaxBodyBytes >> 4)) {
                log.logError("The chunk size is too large.");
                log.logData("chunkSizeLine", line.getString());
                return false;
            }
            size = size * 16 + v;
            ++digits;
        }
        while (i < line.getSize() && (line.charAt(i) == ' ' || line.charAt(i) == '\t'))
            ++i;
        // Refuses a line without digits, and one where anything but an extension follows the size,
        // such as "1A 5".
        if (digits == 0 || (i < line.getSize() && line.charAt(i) != ';')) {
            log.logError("The chunk size line is not valid.");
            log.logData("chunkSizeLine", line.getString());
            return false;
        }
        if (size == 0)
            break;
        const int64_t total = static_cast<int64_t>(body.getSize()) + size;
        // The announced size is checked before any byte of the chunk is taken. It also makes the
        // cast to 32 bits below lossless, which requires kMaxBodyBytes to fit in 32 bits.
        if (total > kMaxBodyBytes || (maxBodySize > 0 && total > maxBodySize)) {
            log.logError("Chunked response is too large.");
            log.logDataInt("maxContentLength", static_cast<int>(maxBodySize));
            return false;
        }
        const uint32_t want = static_cast<uint32_t>(total);
        while (body.getSize() < want) {
            // The maximum stops exactly at the end of the chunk, so its line ending and the next
            // size line stay in the input for readLine.
            const Fill f = in.take(body, want - body.getSize(), log);
            if (f != Fill::Data) {
                logShortRead("Failed to get response data (b)", f, log);
                return false;
            }
        }
        // The line after the data must be empty. A chunk with more data than its size line
        // announced fails here.
        if (!readLine(in, line, 2, ended, log) || line.getSize() != 0) {
            log.logError("Failed to get response data (c)");
            return false;
        }
    }
    // The trailer section: fields after the last chunk are read and dropped. A connection that
    // ends here has delivered the whole body (RFC 9112 section 9.8).
    uint32_t trailerBytes = 0;
    for (;;) {
        if (!readLine(in, line, kMaxLineBytes, ended, log))
            return ended;
        if (line.getSize() == 0)
            return true;
        // The 2 stands for the line ending. The sum bounds the whole section, as the line limit
        // alone would allow any number of lines.
        trailerBytes += static_cast<uint32_t>(line.getSize()) + 2;
        if (trailerBytes > kMaxTrailerBytes) {
            log.logError("The trailer section is too large.");
            return false;
        }
    }
}

// Appends the body to `body` as the framing directs. `room` is used for a known length alone. When
// a body with a length or one read until close fails, the bytes received so far stay in `body`; a
// failed chunked body is taken back.
bool HttpResponseReader::readBody(HttpInput &in, const Framing &framing, int64_t maxBodySize,
                                  DataBuffer &body, LogBase &log, BodyRoom *room) {
    switch (framing.kind) {
    case Framing::Kind::None:
        return true;
    case Framing::Kind::Chunked: {
        const uint32_t before = body.getSize();
        if (readChunked(in, maxBodySize, body, log))
            return true;
        // The chunks read so far (up to kMaxBodyBytes) are no body: they and their memory go.
        if (before == 0) {
            body.freeData();
        } else {
            // Earlier content is kept: with 100 bytes before and 350 now, the last 250 go.
            body.shorten(body.getSize() - before);
            body.shrinkToFit();
        }
        return false;
    }
    case Framing::Kind::Length: {
        if (maxBodySize > 0 && framing.length > maxBodySize) {
            log.logError("Content length more than the maximum allowed.");
            log.logDataInt("maxContentLength", static_cast<int>(maxBodySize));
            return false;
        }
        const int64_t total = static_cast<int64_t>(body.getSize()) + framing.length;
        if (total > kMaxBodyBytes) {
            log.logError("The Content-Length is beyond what a response may hold.");
            return false;
        }
        const uint32_t want = static_cast<uint32_t>(total);
        // Room for all of it up front, at most 64 MiB before bytes arrive to justify more.
        constexpr uint32_t kUpFront = 64u << 20;
        if (room && body.getSize() == 0 && want > 0 && want <= kUpFront)
            room->provide(body, want);
        // A 100 MiB body on an empty buffer reserves 64 MiB here, and the rest grows as bytes
        // arrive.
        body.ensureCapacity(std::min<uint32_t>(want, body.getSize() + kUpFront));
        while (body.getSize() < want) {
            const Fill f = in.take(body, want - body.getSize(), log);
            if (f != Fill::Data) {
                logShortRead("The response body is shorter than its Content-Length.", f, log);
                log.logDataInt("expected", static_cast<int>(framing.length));
                return false;
            }
        }
        return true;
    }
    case Framing::Kind::UntilClose:
        for (;;) {
            const int64_t cap = maxBodySize > 0 ? maxBodySize : kMaxBodyBytes;
            // This local hides the `room` parameter, which has no use in this case.
            const int64_t room = cap - static_cast<int64_t>(body.getSize());
            const Fill f =
                in.take(body, static_cast<uint32_t>(std::max<int64_t>(room, 0) + 1), log);
            if (f == Fill::Data) {
                if (static_cast<int64_t>(body.getSize()) > cap) {
                    log.logError("Content length more than the maximum allowed.");
                    log.logDataInt("maxContentLength", static_cast<int>(cap));
                    return false;
                }
                continue;
            }
            if (f == Fill::End)
                return true;
            // Over TLS only the close notification proves the body complete (RFC 9112 9.8).
            logShortRead("The response body did not end properly.", f, log);
            return false;
        }
    }
    return false;
}

// Means something only after the body was read to its end. A "close" token rules out reuse in any
// version; HTTP/1.0 needs an explicit "keep-alive", while later versions persist by default.
bool HttpResponseReader::keepsConnection(const HttpResponseHeader &header, const Framing &framing) {
    if (framing.closeAfter)
        return false;
    const MimeHeader &fields = header.fields();
    if (hasToken(fields, "Connection", "close"))
        return false;
    if (header.getVersion().equals("HTTP/1.0") && !hasToken(fields, "Connection", "keep-alive"))
        return false;
    return true;
}

bool HttpResponseReader::decodeContent(const HttpResponseHeader &header, DataBuffer &body,
                                       int64_t maxBodySize, LogBase &log) {
    const MimeField *field = header.fields().findField("Content-Encoding");
    if (!field)
        return true;
    StringBuffer coding(field->getValueSb());
    coding.trimWhitespace();
    if (!coding.equalsIgnoreCase("gzip") && !coding.equalsIgnoreCase("x-gzip"))
        return true;
    if (body.getSize() == 0)
        return true;
    if (!gunzip(body, maxBodySize, log)) {
        log.logError("The gzip-encoded response body does not decode.");
        return false;
    }
    return true;
}

HttpResponseReader::Outcome HttpResponseReader::readResponse(HttpInput &in, bool headRequest,
                                                             int64_t maxBodySize,
                                                             HttpResponseHeader &header,
                                                             DataBuffer &body, LogBase &log,
                                                             BodyRoom *room) {
    Outcome outcome;
    bool anyByte = false;
    // Room for a usual header block at once.
    StringBuffer text(1024);
    for (;;) {
        header.clear();
        const HeaderStatus status = readHeaderBlock(in, text, anyByte, outcome.endReason, log);
        if (status == HeaderStatus::NothingReceived) {
            outcome.nothingReceived = true;
            outcome.closeConnection = true;
            return outcome;
        }
        if (status == HeaderStatus::Failed) {
            outcome.closeConnection = true;
            return outcome;
        }
        if (status == HeaderStatus::NoStatusLine) {
            // Only the first bytes decide, however they arrive.
            while (in.size() < kHtmlProbeBytes && in.fill(log) == Fill::Data) {
            }
            const uint32_t n = std::min(in.size(), kHtmlProbeBytes);
            const bool html = (n >= 5 && std::memcmp(in.data(), "<!---", 5) == 0) ||
                              containsNoCase(in.data(), n, "<html");
            outcome.closeConnection = true;
            if (!html) {
                log.logError("Invalid response header received");
                logReceived(in, n, log);
                outcome.invalidHeader = true;
                return outcome;
            }
            header.setDefaultOk();
            Framing untilClose;
            untilClose.kind = Framing::Kind::UntilClose;
            untilClose.closeAfter = true;
            outcome.ok = readBody(in, untilClose, maxBodySize, body, log);
            return outcome;
        }
        header.parse(text.getString());
        if (header.getStatusCode() == 0) {
            log.logError("Invalid response header received");
            // The status line only: the fields may carry cookies.
            const char *end = std::strpbrk(text.getString(), "\r\n");
            StringBuffer statusLine;
            statusLine.appendN(text.getString(),
                               end ? static_cast<int>(end - text.getString()) : text.getSize());
            log.logData("received", statusLine.getString());
            outcome.invalidHeader = true;
            outcome.closeConnection = true;
            return outcome;
        }
        const int code = header.getStatusCode();
        if (code >= 100 && code < 200 && code != 101) {
            if (code == 100)
                log.logInfo("Received HTTP 100 response.");
            continue;
        }
        break;
    }
    Framing framing;
    if (!chooseFraming(header, headRequest, framing, log) ||
        !readBody(in, framing, maxBodySize, body, log, room)) {
        outcome.closeConnection = true;
        return outcome;
    }
    outcome.closeConnection = !keepsConnection(header, framing);
    outcome.ok = true;
    return outcome;
}

} // namespace vantrel
