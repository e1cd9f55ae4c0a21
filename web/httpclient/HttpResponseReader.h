// Reading HTTP/1.1 responses: header block, message body length and chunked coding
// (RFC 9112 sections 2.2, 4, 6.3, 7.1 and 9.8; RFC 9110 section 8.4).
#pragma once
#include "web/httpclient/HttpInput.h"

#include <cstdint>

namespace vantrel {

class BodyRoom;
class DataBuffer;
class HttpResponseHeader;
class LogBase;
class StringBuffer;

// Reads responses from an HttpInput the same way whatever the transport: the header block,
// then the body framed as RFC 9112 section 6.3 says for every status, chunked bodies decoded as
// they arrive. Stateless.
class HttpResponseReader {
public:
    // Caps on what one response may make the reader hold.
    static constexpr uint32_t kMaxHeaderBytes = 262144;
    static constexpr uint32_t kMaxLineBytes = 8192;
    static constexpr uint32_t kMaxTrailerBytes = 65536;
    // Largest body: a DataBuffer's size is 32-bit and the settings count in int32.
    static constexpr int64_t kMaxBodyBytes = 0x7FFFFFFF;
    // How far into a response without status line the reader looks for HTML.
    static constexpr uint32_t kHtmlProbeBytes = 500;

    // How the body of a response is delimited.
    struct Framing {
        enum class Kind { None, Length, Chunked, UntilClose };
        Kind kind = Kind::None;
        int64_t length = 0;
        // The framing leaves the connection unusable for a further request.
        bool closeAfter = false;
    };

    // The end of readResponse.
    struct Outcome {
        bool ok = false;
        // Not one byte of a response arrived before the connection ended or failed.
        bool nothingReceived = false;
        HttpInput::Fill endReason = HttpInput::Fill::Data;
        // The response began with neither a status line nor HTML.
        bool invalidHeader = false;
        // The connection cannot carry another request.
        bool closeConnection = false;
    };

    // Reads one final response; interim (1xx) responses other than 101 are skipped. A header
    // block holding a NUL byte fails. A response
    // without status line whose first 500 bytes begin with "<!---" or hold "<html" (any case)
    // counts as status 200 without fields, its bytes up to the connection's end the body. For a
    // HEAD request no body is read. `maxBodySize` 0 means no limit. `room`, when given, may
    // place a body of known length (see readBody).
    static Outcome readResponse(HttpInput &in, bool headRequest, int64_t maxBodySize,
                                HttpResponseHeader &header, DataBuffer &body, LogBase &log,
                                BodyRoom *room = nullptr);

    // RFC 9112 section 6.3: no body for HEAD, 1xx, 204 and 304; Transfer-Encoding ending in
    // chunked wins over Content-Length (and closes the connection afterwards when both came);
    // another transfer coding or no length at all reads to the connection's end; Content-Length
    // values that differ or are not numbers fail.
    static bool chooseFraming(const HttpResponseHeader &header, bool headRequest, Framing &out,
                              LogBase &log);
    // Appends the body to `body`. A body that ends early, a length or a chunked body past
    // `maxBodySize` (0: none) or kMaxBodyBytes, a malformed chunk and, over TLS, a connection
    // end without close notification where the end delimits the body, fail. A failed chunked
    // body leaves `body` as it was before the call. A body of known length up to 64 MiB going
    // into an empty `body` is first offered to `room`.
    static bool readBody(HttpInput &in, const Framing &framing, int64_t maxBodySize,
                         DataBuffer &body, LogBase &log, BodyRoom *room = nullptr);
    // Whether the connection may carry the next request after this response: not when the
    // framing forbids it, the server says "Connection: close", or an HTTP/1.0 server did not
    // ask for keep-alive.
    static bool keepsConnection(const HttpResponseHeader &header, const Framing &framing);
    // Undoes a Content-Encoding of gzip (or x-gzip) in place, holding the decoded size to
    // `maxBodySize` (0: none); other codings are left as they are. False, logged, when a
    // gzip-labelled body does not decode.
    static bool decodeContent(const HttpResponseHeader &header, DataBuffer &body,
                              int64_t maxBodySize, LogBase &log);

private:
    enum class HeaderStatus { Ok, NoStatusLine, NothingReceived, Failed };
    static HeaderStatus readHeaderBlock(HttpInput &in, StringBuffer &text, bool &anyByte,
                                        HttpInput::Fill &endReason, LogBase &log);
    static bool readChunked(HttpInput &in, int64_t maxBodySize, DataBuffer &body, LogBase &log);
    // One line without its CR LF (or LF). `ended` tells that the input ended before any byte of
    // the line.
    static bool readLine(HttpInput &in, StringBuffer &line, uint32_t cap, bool &ended,
                         LogBase &log);
};

} // namespace vantrel
