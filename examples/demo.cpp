// A short tour of the library's core: strings, byte buffers and the error log.
#include "DataBuffer.h"
#include "ExtPtrArray.h"
#include "Logger.h"
#include "StringBuffer.h"

#include <cstdio>

using namespace vantrel;

// Loads a file the way every component does: failures go into the log, not to stderr.
static bool loadConfig(const char *path, DataBuffer &out, LogBase &log) {
    LogContextExitor ctx(log, "loadConfig");
    if (!out.loadFileUtf8(path, &log)) {
        log.logError("Could not load the configuration.");
        return false;
    }
    return true;
}

int main() {
    StringBuffer text("To: alice@example.com, bob@example.com,  carol@example.com");
    text.removeBeforeFirstChar(':', true);
    ExtPtrArray parts;
    text.split(parts, ',', false, false);
    std::printf("%d recipients:\n", parts.getSize());
    for (int i = 0; i < parts.getSize(); ++i) {
        StringBuffer *p = parts.elementAtT<StringBuffer>(i);
        p->trim();
        std::printf("  %s\n", p->getString());
    }
    parts.removeAllObjects();

    StringBuffer name("fox");
    name.pluralize();
    StringBuffer sentence("The quick brown fox jumps over the lazy dog.");
    int n = sentence.replaceAllOccurances("fox", name.getString());
    std::printf("%d replacement: %s\n", n, sentence.getString());

    DataBuffer bytes;
    bytes.append("Vantrel", 7);
    bytes.appendPadding(0);
    StringBuffer hex;
    bytes.toHexString(hex);
    std::printf("padded to %u bytes: %s\n", bytes.getSize(), hex.getString());

    Logger log;
    DataBuffer config;
    if (!loadConfig("/nonexistent/vantrel.conf", config, log)) {
        StringBuffer report;
        log.getTextLog(report);
        std::printf("The log of the failed load:\n%s", report.getString());
    }
    return 0;
}
