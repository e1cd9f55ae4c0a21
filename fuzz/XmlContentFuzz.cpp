// libFuzzer target: the Xml facade's content decoders on arbitrary content. The first byte
// picks the member (its low three bits) and, with bit 3, has the rest base64-encoded first so
// that raw deflate and cipher bytes reach the inflater and the cipher; bits 4 and 5 are
// GetBinaryContent's unzip and decrypt flags. Nothing may crash; a member that fails leaves
// the node as it was, an unzipped content zips and unzips back to itself, and an encoded word
// decodes back to its bytes. Inflation is limited to 1 MiB so that each run stays cheap.
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/markup/ClsXml.h"
#include "markup/xml/TreeNode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace vantrel;

std::string xmlOf(ClsXml &h) {
    StringBuffer sb;
    h.GetXml(sb);
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

std::string contentOf(ClsXml &h) {
    StringBuffer sb;
    h.get_Content(sb);
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

bool same(const DataBuffer &db, const std::string &bytes) {
    return db.getSize() == bytes.size() &&
           (bytes.empty() || std::memcmp(db.getData2(), bytes.data(), bytes.size()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    if (selector & 0x08) {
        StringBuffer b64;
        ContentCoding().encodeBase64(rest.data(), static_cast<uint32_t>(rest.size()), b64);
        rest.assign(b64.getString(), static_cast<size_t>(b64.getSize()));
    }

    ClsXml h;
    h.setInflateLimit(1u << 20);
    h.NewChild2("kept", "child");
    h.getCurrentNode()->setContentBytes(rest.data(), static_cast<int>(rest.size()));
    const std::string before = xmlOf(h);
    XString password;
    password.setFromUtf8("fuzz");
    bool ok = true;
    switch (selector & 0x07) {
    case 0:
        ok = h.UnzipContent();
        if (ok && h.getCurrentNode()->hasContent()) {
            const std::string plain = contentOf(h);
            if (!h.ZipContent() || !h.UnzipContent() || contentOf(h) != plain)
                std::abort();
        }
        break;
    case 1:
        ok = h.UnzipTree();
        break;
    case 2:
        ok = h.DecryptContentX(password);
        break;
    case 3: {
        DataBuffer out;
        ok = h.GetBinaryContentX(selector & 0x10, selector & 0x20, password, out);
        if (!ok && out.getSize() != 0)
            std::abort();
        break;
    }
    case 4: {
        DataBuffer out;
        h.DecodeContent(out);
        break;
    }
    case 5: {
        XString text;
        text.setFromUtf8N(rest.data(), static_cast<int>(rest.size()));
        XString out;
        h.DecodeEntitiesX(text, out);
        break;
    }
    default: {
        // A charset up to the first zero byte, the bytes after it.
        const size_t zero = rest.find('\0');
        XString charset;
        charset.setFromUtf8N(rest.data(), static_cast<int>(std::min(zero, rest.size())));
        const std::string payload = zero == std::string::npos ? "" : rest.substr(zero + 1);
        DataBuffer bytes;
        bytes.append(payload);
        const bool q = (selector & 0x07) == 6;
        ok = q ? h.QEncodeContentX(charset, bytes) : h.BEncodeContentX(charset, bytes);
        if (ok) {
            DataBuffer decoded;
            h.DecodeContent(decoded);
            if (!same(decoded, payload))
                std::abort();
        }
        break;
    }
    }
    if (!ok && xmlOf(h) != before)
        std::abort();
    return 0;
}
