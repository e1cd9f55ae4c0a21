/*
 * Converts between the bytes of a DCF and the fields of an object; the content stays encrypted
 * throughout. loadFile reads the bytes and hands them to loadData, which checks each length
 * against the bytes that remain before it assigns the first field. writeDcfFile goes the other
 * way: it checks the field sizes, builds everything ahead of the ciphertext in one buffer, with
 * encodeUintvar for the two variable lengths, and writes both through a replacing output file. The
 * IV counts as part of the data length in both directions.
 */
#include "mime/drm/OmaDrm.h"

#include "foundation/log/LogBase.h"
#include "foundation/streams/ReplacingOutputFile.h"

namespace vantrel {

namespace {

// Reads a uintvar at `pos`; false when it runs past the data, takes more than 5 bytes or names
// more bytes than follow it.
bool readUintvar(const unsigned char *p, size_t n, size_t &pos, uint32_t &value) {
    uint64_t v = 0;
    for (int i = 0; i < OmaDrm::kMaxUintvarBytes; ++i) {
        if (pos >= n)
            return false;
        const unsigned char b = p[pos++];
        // The bytes 0x81 0x00 give (1 << 7) | 0 = 128. Five groups can fill 35 bits, hence the
        // 64-bit accumulator.
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            if (v > n - pos)
                return false;
            value = static_cast<uint32_t>(v);
            return true;
        }
    }
    return false;
}

} // namespace

void OmaDrm::encodeUintvar(uint32_t value, DataBuffer &out) {
    unsigned char groups[kMaxUintvarBytes];
    int count = 0;
    do {
        // Groups come out lowest first, so they are stored and written in reverse: 300 yields
        // 0x2C, then 0x02, and goes out as 0x82 0x2C. The do loop gives zero its single 0x00 byte.
        groups[count++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 0) {
        --count;
        out.appendChar(static_cast<unsigned char>(groups[count] | (count > 0 ? 0x80 : 0)));
    }
}

bool OmaDrm::loadData(const DataBuffer &data) {
    const unsigned char *p = data.getData2();
    const size_t n = data.getSize();
    if (n < 3)
        return false;
    const size_t typeLen = p[1];
    const size_t uriLen = p[2];
    size_t pos = 3;
    if (typeLen + uriLen > n - pos)
        return false;
    const size_t typeAt = pos;
    const size_t uriAt = typeAt + typeLen;
    pos = uriAt + uriLen;
    uint32_t headersLen = 0;
    uint32_t dataLen = 0;
    if (!readUintvar(p, n, pos, headersLen) || !readUintvar(p, n, pos, dataLen))
        return false;
    // readUintvar measured this length while the DataLen bytes still lay ahead, so it is checked
    // again behind both numbers.
    if (headersLen > n - pos)
        return false;
    const size_t headersAt = pos;
    pos += headersLen;
    // The minimum also keeps dataLen - kIvSize below from wrapping.
    if (dataLen < kIvSize || dataLen > n - pos)
        return false;

    version = p[0];
    contentType.clear();
    contentType.appendN(p + typeAt, static_cast<int>(typeLen));
    contentUri.clear();
    contentUri.appendN(p + uriAt, static_cast<int>(uriLen));
    headers.clear();
    headers.appendN(p + headersAt, static_cast<int>(headersLen));
    iv.clear();
    iv.append(p + pos, kIvSize);
    encryptedData.clear();
    encryptedData.append(p + pos + kIvSize, dataLen - kIvSize);
    return true;
}

bool OmaDrm::loadFile(const char *utf8Path) {
    DataBuffer data;
    if (!data.loadFileUtf8(utf8Path, nullptr))
        return false;
    return loadData(data);
}

bool OmaDrm::writeDcfFile(const char *utf8Path, LogBase &log) const {
    if (contentType.getSize() > 255 || contentUri.getSize() > 255) {
        log.logError("The content type and the content URI may hold at most 255 bytes.");
        return false;
    }
    if (iv.getSize() != kIvSize) {
        log.logError("The IV must be 16 bytes.");
        return false;
    }
    // The length written includes the IV, and the sum must fit in 32 bits.
    if (encryptedData.getSize() > UINT32_MAX - kIvSize) {
        log.logError("The encrypted data is too large for a DCF.");
        return false;
    }
    DataBuffer head;
    head.appendChar(1);
    head.appendChar(static_cast<unsigned char>(contentType.getSize()));
    head.appendChar(static_cast<unsigned char>(contentUri.getSize()));
    head.append(contentType.getString(), static_cast<uint32_t>(contentType.getSize()));
    head.append(contentUri.getString(), static_cast<uint32_t>(contentUri.getSize()));
    encodeUintvar(static_cast<uint32_t>(headers.getSize()), head);
    encodeUintvar(encryptedData.getSize() + kIvSize, head);
    head.append(headers.getString(), static_cast<uint32_t>(headers.getSize()));
    head.append(iv);

    ReplacingOutputFile out;
    if (!out.begin(utf8Path, true, &log))
        return false;
    const auto put = [&out](const DataBuffer &db) {
        // An empty buffer counts as written without a call to write.
        return db.getSize() == 0 || out.write(db.getData2(), 1, db.getSize()) == db.getSize();
    };
    if (!put(head) || !put(encryptedData)) {
        log.logError("Failed to write the DCF file.");
        return false;
    }
    return out.commit(&log);
}

} // namespace vantrel
