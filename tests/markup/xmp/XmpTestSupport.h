/*
 * Converts between std::string bytes and the library's buffers, and drives an image container
 * through its life in a test. LoadedImage loads the bytes in its constructor, after which a test
 * lists the packets, replaces one by index and saves the result back to a string. Load, replace
 * and save write to one shared log, so its text covers the steps taken so far.
 */
#pragma once
// An XmpContainer loaded from bytes, with its log, for the JPEG, TIFF and container tests.
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "markup/xmp/XmpContainer.h"
#include "tests/support/LogText.h"

#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

inline DataBuffer bufferOf(const std::string &bytes) {
    DataBuffer db;
    db.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return db;
}

inline std::string textOf(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

inline std::string bytesOf(const DataBuffer &db) {
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

struct LoadedImage {
    XmpContainer container;
    Logger log;
    bool loaded = false;

    // A constructor has no return value, so the outcome of the load is left in `loaded` for the
    // test to check.
    LoadedImage(const std::string &bytes, const char *kind) {
        loaded = container.loadFromBuffer(bufferOf(bytes), kind, log);
    }
    std::vector<std::string> packets() const {
        std::vector<std::string> out;
        StringBuffer sb;
        // No packet count is asked for: the first index that getPacket refuses ends the list.
        for (int i = 0; container.getPacket(i, sb); ++i)
            out.push_back(textOf(sb));
        return out;
    }
    bool replace(int index, const std::string &document) {
        StringBuffer sb;
        sb.appendN(document.data(), static_cast<int>(document.size()));
        return container.replaceXml(index, sb, log);
    }
    // The rewritten image; nullopt when the save fails.
    std::optional<std::string> save() {
        DataBuffer out;
        if (!container.saveToBuffer(out, log))
            return std::nullopt;
        return bytesOf(out);
    }
    std::string logged() { return logText(log); }
};

} // namespace vantrel::test
