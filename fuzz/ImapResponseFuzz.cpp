// IMAP server answers from arbitrary bytes: the response reader over the line channel, fed whole
// and cut at random points, must give the same lines, and every parser of the result set runs
// over them. The first two bytes choose the cuts and the line cap.
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtIntArray.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "mail/imap/ImapMsgSummary.h"
#include "mail/imap/ImapReader.h"
#include "mail/imap/ImapResultSet.h"
#include "mail/imap/TextLineBuffer.h"
#include "net/LineChannel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

struct Reading {
    std::vector<std::string> lines;
    std::vector<bool> answered;
};

// Reads answers (tag aaab, then aaac ...) until the bytes end, the bytes handed out in pieces.
Reading readAll(const uint8_t *data, size_t size, const std::vector<size_t> &cuts,
                uint32_t maxLine) {
    auto next = std::make_shared<size_t>(0);
    auto at = std::make_shared<size_t>(0);
    LineChannel channel;
    channel.readFrom([=](DataBuffer &out, LogBase &) {
        if (*at >= size)
            return false;
        size_t end = *next < cuts.size() ? cuts[*next] : size;
        ++*next;
        if (end > size)
            end = size;
        if (end > *at) {
            out.append(data + *at, static_cast<uint32_t>(end - *at));
            *at = end;
        }
        return true;
    });
    ImapReader reader(channel);
    channel.setMaxLineBytes(maxLine);
    LogNull log;
    Reading r;
    const char *tags[] = {"aaab", "aaac", "aaad", "aaae"};
    for (const char *tag : tags) {
        ExtPtrArray lines;
        reader.beginResponse();
        const bool ok = reader.readResponse(tag, lines, log);
        for (int i = 0; i < lines.getSize(); ++i) {
            const StringBuffer *l = lines.elementAtT<StringBuffer>(i);
            r.lines.emplace_back(l->getString(), static_cast<size_t>(l->getSize()));
        }
        lines.removeAllObjects();
        r.answered.push_back(ok);
        if (!ok)
            break;
    }
    return r;
}

void parseAll(const std::vector<std::string> &lines, const char *command) {
    ImapResultSet rs;
    rs.setCommand(command);
    rs.setTag("aaab");
    for (const auto &l : lines)
        rs.getLines().append(new StringBuffer(l.data(), static_cast<int>(l.size()), 0));
    ExtIntArray ids;
    rs.getSearchIds(ids);
    rs.getUids(ids);
    bool s, d, f, a, r;
    rs.getFlags(s, d, f, a, r);
    StringBuffer text;
    rs.getFlagsText(text);
    LogNull log;
    rs.getMessage(text, s, d, f, a, r, &log);
    ExtPtrArray summaries;
    rs.parseSummaries(true, summaries);
    summaries.removeAllObjects();
    ImapMsgSummary one;
    rs.parseSummary(one);
    rs.isOK();
    rs.isPREAUTH();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    uint32_t seed = data[0] * 131u + 7;
    const uint32_t maxLine = data[1] & 1 ? 1u + data[1] * 8u : ImapReader::kMaxLineBytes;
    data += 2;
    size -= 2;
    std::vector<size_t> cuts;
    for (size_t at = 0; at < size;) {
        seed = seed * 1103515245u + 12345u;
        at += 1 + (seed >> 16) % 97;
        cuts.push_back(at);
    }
    const Reading whole = readAll(data, size, {}, maxLine);
    const Reading pieces = readAll(data, size, cuts, maxLine);
    if (whole.lines != pieces.lines || whole.answered != pieces.answered)
        __builtin_trap();
    parseAll(whole.lines, "FETCH");
    parseAll(whole.lines, "SEARCH");

    // The same bytes as lines cut at each CR LF, as the parsers also take them.
    TextLineBuffer buffer;
    StringBuffer text(reinterpret_cast<const char *>(data), static_cast<int>(size), 0);
    buffer.appendText(text);
    std::vector<std::string> lines;
    StringBuffer line;
    while (buffer.getLine(line, true))
        lines.emplace_back(line.getString(), static_cast<size_t>(line.getSize()));
    parseAll(lines, "FETCH");
    return 0;
}
