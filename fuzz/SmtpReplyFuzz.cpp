// SMTP reply lines and EHLO keywords from arbitrary bytes, fed in pieces as receives bring them.
#include "foundation/text/StringBuffer.h"
#include "mail/smtp/SmtpConnImpl.h"
#include "mail/smtp/SmtpReplyParser.h"

#include <cstddef>
#include <cstdint>

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses the piece size, as receives and TLS records cut the stream.
    size_t piece = 1 + data[0] % 64;
    ++data;
    --size;
    SmtpReplyParser parser;
    SmtpCapabilities caps;
    StringBuffer line;
    parser.beginReply();
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        if (!parser.feed(data + at, static_cast<uint32_t>(n)))
            break;
        bool over = false;
        while (parser.nextLine(line, over)) {
            int code = 0;
            SmtpReplyParser::parseCode(line.getString(), line.getSize(), code);
            SmtpReplyParser::applyEhloLine(line.getString(), line.getSize(), caps);
            if (SmtpReplyParser::isFinalLine(line.getString(), line.getSize()))
                parser.beginReply();
        }
        if (over)
            break;
    }
    // The DATA form of the same bytes: every line end must come out as CR LF.
    StringBuffer out;
    SmtpConnImpl::toDataForm(reinterpret_cast<const char *>(data), static_cast<int>(size), out);
    const char *p = out.getString();
    for (int i = 0; i < out.getSize(); ++i) {
        if (p[i] == '\n' && (i == 0 || p[i - 1] != '\r'))
            __builtin_trap();
        if (p[i] == '\r' && (i + 1 >= out.getSize() || p[i + 1] != '\n'))
            __builtin_trap();
    }
    return 0;
}
