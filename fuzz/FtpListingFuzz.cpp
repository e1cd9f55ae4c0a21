// FTP LIST output from arbitrary bytes: the layout chooser, the Unix, MS-DOS and VMS line
// parsers on every line, and the XML listing of the entries, whose element texts must hold no
// markup and no character XML cannot carry.
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/files/FileInfo.h"
#include "foundation/text/StringBuffer.h"
#include "web/ftp/FtpListing.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

// Every '&' starts one of the five entities, no '<' or '>' stands in the text, and no control
// character other than TAB is there.
void checkText(const std::string &t) {
    static const char *const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (size_t i = 0; i < t.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == '<' || c == '>' || (c < 0x20 && c != '\t'))
            __builtin_trap();
        if (c != '&')
            continue;
        bool known = false;
        for (const char *e : kEntities)
            known = known || t.compare(i, std::strlen(e), e) == 0;
        if (!known)
            __builtin_trap();
    }
}

void checkElements(const std::string &xml, const char *open, const char *close) {
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        const size_t from = at + std::strlen(open);
        const size_t to = xml.find(close, from);
        if (to == std::string::npos)
            __builtin_trap();
        checkText(xml.substr(from, to - from));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> lines;
    const char *text = reinterpret_cast<const char *>(data);
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && text[end] != '\n')
            ++end;
        std::string line(text + start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    FileInfo scratch;
    for (const auto &line : lines) {
        FtpListing::parseUnixLine(line, 2026, scratch);
        FtpListing::parseDosLine(line, scratch);
        FtpListing::parseVmsLine(line, scratch);
    }
    ExtPtrArray entries;
    FtpListing::parse(lines, 2026, entries);
    if (entries.getSize() > static_cast<int>(lines.size()))
        __builtin_trap();
    StringBuffer xml;
    FtpListing::writeXml(entries, xml);
    const std::string out(xml.getString(), static_cast<size_t>(xml.getSize()));
    if (out.rfind("<remoteDir>\r\n", 0) != 0 || out.size() < 26 ||
        out.compare(out.size() - 14, 14, "</remoteDir>\r\n") != 0)
        __builtin_trap();
    checkElements(out, "<name>", "</name>");
    checkElements(out, "<dir>", "</dir>");
    entries.removeAllObjects();
    return 0;
}
