// FTP replies from arbitrary bytes: lines (split at LF as the control connection delivers them)
// assembled into replies by the multi-line rules, and the PASV, RETR size and quoted-path scans
// of each reply's text.
#include "foundation/text/StringBuffer.h"
#include "web/ftp/FtpReply.h"

#include <cstddef>
#include <cstdint>

using namespace vantrel;

// A single FtpReply serves the whole input: addLine takes one line at a time, and any step other
// than More ends the current reply, so begin must run before the next line is added.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    FtpReply reply;
    reply.begin();
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && text[end] != '\n')
            ++end;
        // The LF stays in the piece handed to addLine, so an empty line still has length 1 and
        // start moves on; only a last line without LF arrives bare.
        if (end < size)
            ++end;
        const FtpReply::Step step = reply.addLine(text + start, static_cast<int>(end - start));
        start = end;
        if (reply.lineCount() > FtpReply::kMaxLines)
            __builtin_trap();
        if (step == FtpReply::Step::More)
            continue;
        if (step == FtpReply::Step::Done) {
            if (reply.positive() != (reply.status() < 400))
                __builtin_trap();
            // The upper-casing works on a copy, since the scans below need the reply's text
            // unchanged.
            StringBuffer upper(reply.text());
            upper.toUpperCase();
            StringBuffer host;
            int port = -1;
            if (FtpReply::parsePasv(upper.getString(), host, port) &&
                (port < 0 || port > 65535 || host.getSize() < 7 || host.getSize() > 15))
                __builtin_trap();
            const FtpReply::RetrSize r = FtpReply::parseRetrSize(reply.text().getString());
            if ((r.zeroLength || r.approximate || r.size != 0) && !r.recognised)
                __builtin_trap();
            if (r.zeroLength && r.size != 0)
                __builtin_trap();
            StringBuffer out;
            // Leaving out the quotes must make the result strictly shorter than the text.
            if (FtpReply::quotedText(reply.text().getString(), out) &&
                out.getSize() >= reply.text().getSize())
                __builtin_trap();
            FtpReply::textAfterFirstBlank(reply.text().getString(), out);
        }
        reply.begin();
    }
    return 0;
}
