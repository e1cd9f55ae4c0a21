// libFuzzer target: XML text through the reader of "mime_message" elements, each tree found
// written back as MIME text and as XML, and that XML read again.
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "mime/message/MimeMessage2.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    vantrel::LogNull log;
    vantrel::StringBuffer text;
    text.appendN(data, static_cast<int>(size));
    vantrel::ExtPtrArray nodes;
    // The input length picks the preamble flag, so both are explored.
    vantrel::MimeMessage2::loadAllFromXml(text, nullptr, nodes, (size & 1) != 0, &log);
    for (int i = 0; i < nodes.getSize(); ++i) {
        auto *node = nodes.elementAtT<vantrel::MimeMessage2>(i);
        vantrel::DataBuffer mime;
        node->getMimeDb(mime);
        vantrel::StringBuffer xml;
        node->getXml(xml, &log);
        vantrel::ExtPtrArray again;
        vantrel::MimeMessage2::loadAllFromXml(xml, nullptr, again, false, &log);
        again.removeAllObjects();
    }
    nodes.removeAllObjects();
    return 0;
}
