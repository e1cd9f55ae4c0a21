// libFuzzer target: DCF parsing. A load that fails leaves the fields as they were; one that
// succeeds gives fields that written again (as a DCF of version 1) load to the same values, and
// decrypting the content under a fixed key either fails or gives bytes.
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsOmaDrm.h"
#include "mime/drm/OmaDrm.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool same(const vantrel::DataBuffer &a, const vantrel::DataBuffer &b) {
    return a.getSize() == b.getSize() &&
           (a.getSize() == 0 || std::memcmp(a.getData2(), b.getData2(), a.getSize()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    vantrel::DataBuffer input;
    input.append(data, static_cast<uint32_t>(size));
    vantrel::OmaDrm drm;
    drm.contentType.setString("before");
    if (!drm.loadData(input)) {
        if (!drm.contentType.equals("before") || drm.encryptedData.getSize() != 0)
            std::abort();
        return 0;
    }
    vantrel::DataBuffer again;
    again.appendChar(static_cast<unsigned char>(drm.version));
    again.appendChar(static_cast<unsigned char>(drm.contentType.getSize()));
    again.appendChar(static_cast<unsigned char>(drm.contentUri.getSize()));
    again.append(drm.contentType.getString(), static_cast<uint32_t>(drm.contentType.getSize()));
    again.append(drm.contentUri.getString(), static_cast<uint32_t>(drm.contentUri.getSize()));
    vantrel::OmaDrm::encodeUintvar(static_cast<uint32_t>(drm.headers.getSize()), again);
    vantrel::OmaDrm::encodeUintvar(drm.encryptedData.getSize() + 16, again);
    again.append(drm.headers.getString(), static_cast<uint32_t>(drm.headers.getSize()));
    again.append(drm.iv);
    again.append(drm.encryptedData);
    vantrel::OmaDrm back;
    if (!back.loadData(again) || back.version != drm.version ||
        !back.contentType.equalsSb(drm.contentType) || !back.headers.equalsSb(drm.headers) ||
        !same(back.iv, drm.iv) || !same(back.encryptedData, drm.encryptedData))
        std::abort();

    vantrel::ClsOmaDrm facade;
    if (!facade.LoadData(input))
        std::abort();
    vantrel::XString key;
    key.setFromUtf8("AAECAwQFBgcICQoLDA0ODw==");
    facade.put_Base64Key(key);
    vantrel::DataBuffer plain;
    if (!facade.get_DecryptedData(plain) && plain.getSize() != 0)
        std::abort();
    return 0;
}
