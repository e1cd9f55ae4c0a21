// libFuzzer target: MIME text through the parser (line-end repair on or off), the tree written
// back as MIME text and parsed again, and its XML form written and read back.
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "mime/message/MimeMessage2.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    vantrel::LogNull log;
    vantrel::MimeMessage2 node;
    // The input length picks the repair mode, so both are explored.
    node.loadMime(reinterpret_cast<const char *>(data), static_cast<uint32_t>(size),
                  (size & 1) != 0, &log);

    vantrel::DataBuffer written;
    node.getMimeDb(written);
    vantrel::MimeMessage2 again;
    again.loadMime(reinterpret_cast<const char *>(written.getData2()), written.getSize(), true,
                   &log);

    vantrel::StringBuffer xml;
    node.getXml(xml, &log);
    std::unique_ptr<vantrel::MimeMessage2> fromXml(
        vantrel::MimeMessage2::loadOneFromXml(xml, nullptr, true, &log));
    if (fromXml) {
        written.clear();
        fromXml->getMimeDb(written);
    }
    return 0;
}
