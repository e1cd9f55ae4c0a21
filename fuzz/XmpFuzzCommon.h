#pragma once
// The body of the JPEG and TIFF fuzz targets: image bytes loaded into an XmpContainer, one
// edit chosen by the input's length (none, a document replaced, the first packet removed, a
// packet added), the image saved to memory, and a saved image loaded again: it must load and
// hold the packets the container held before the save.
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "markup/xmp/XmpContainer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace vantrel::fuzz {

inline std::vector<std::string> packetsOf(const XmpContainer &container) {
    std::vector<std::string> out;
    StringBuffer sb;
    for (int i = 0; container.getPacket(i, sb); ++i)
        out.emplace_back(sb.getString(), static_cast<size_t>(sb.getSize()));
    return out;
}

inline int runXmpTarget(const uint8_t *data, size_t size, const char *kind) {
    if (size > (1u << 20))
        return 0;
    LogNull log;
    DataBuffer bytes;
    bytes.append(data, static_cast<uint32_t>(size));
    XmpContainer container;
    if (!container.loadFromBuffer(bytes, kind, log))
        return 0;
    const bool full = container.getNumEmbeddedInFile() == 256;
    StringBuffer doc("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>");
    switch (size % 4) {
    case 1:
        container.replaceXml(0, doc, log);
        break;
    case 2:
        container.removeEmbedded(0);
        break;
    case 3:
        container.replaceXml(container.getNumEmbedded(), doc, log);
        break;
    default:
        break;
    }
    const std::vector<std::string> before = packetsOf(container);
    DataBuffer saved;
    if (!container.saveToBuffer(saved, log))
        return 0;
    XmpContainer again;
    if (!again.loadFromBuffer(saved, kind, log))
        std::abort();
    // Packets past the 256th of the source are copied unread; they may show up once others
    // were removed.
    const std::vector<std::string> after = packetsOf(again);
    if (after.size() < before.size() || (after.size() > before.size() && !full))
        std::abort();
    for (size_t i = 0; i < before.size(); ++i)
        if (after[i] != before[i])
            std::abort();
    return 0;
}

} // namespace vantrel::fuzz
