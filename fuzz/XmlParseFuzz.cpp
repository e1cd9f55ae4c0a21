// libFuzzer target: XML bytes through the data entry of the parser (conversion to UTF-8, then
// the parse), the tree written back out, and that text parsed again.
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "markup/xml/TreeNode.h"
#include "markup/xml/XmlParser.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    vantrel::LogNull log;
    vantrel::DataBuffer bytes;
    bytes.append(data, static_cast<uint32_t>(size));
    vantrel::TreeNode *root = nullptr;
    // The input length picks the trim mode, so both modes are explored.
    vantrel::parseXmlData(bytes, nullptr, &log, &root, (size & 1) != 0);
    if (!root)
        return 0;
    std::unique_ptr<vantrel::TreeNode> owned(root);
    vantrel::StringBuffer out;
    owned->getXml(out, 0, &log);

    vantrel::TreeNode *again = nullptr;
    vantrel::parseXmlString(out, &log, nullptr, &again, true);
    delete again;
    return 0;
}
