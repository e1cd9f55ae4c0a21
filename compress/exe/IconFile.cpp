/*
 * Holds an icon file in one buffer and decodes its records on demand. Loading checks the directory
 * alone; an image's range is checked in entry when that image is asked for, so one damaged record
 * does not block the others. getImageInfo and getImageData both go through entry and rely on its
 * check.
 */
#include "compress/exe/IconFile.h"

#include "foundation/core/ByteOrder.h"
#include "foundation/log/LogBase.h"

namespace vantrel {

bool IconFile::loadFile(const char *utf8Path, LogBase &log) {
    DataBuffer bytes;
    if (!bytes.loadFileUtf8(utf8Path, &log)) {
        // A failed read also drops the icon loaded before, as loadBytes does for a damaged
        // directory.
        m_bytes.clear();
        log.logData("filename", utf8Path);
        log.logError("Failed to read the icon file");
        return false;
    }
    if (!loadBytes(bytes.getData2(), bytes.getSize(), log)) {
        // The reason is already logged by loadBytes, so just the file name is added.
        log.logData("filename", utf8Path);
        return false;
    }
    return true;
}

bool IconFile::loadBytes(const void *data, uint32_t size, LogBase &log) {
    m_bytes.clear();
    const auto *p = static_cast<const unsigned char *>(data);
    // The size test must come first: it makes the count at offset 4 readable and keeps the
    // subtraction from wrapping. Three images need 6 + 3 * 16 = 54 bytes.
    if (size < kDirSize || uint64_t{load16le(p + 4)} * kEntrySize > size - kDirSize ||
        load16le(p + 4) == 0) {
        log.logError("The icon file's directory is damaged");
        return false;
    }
    m_bytes.append(data, size);
    return true;
}

int IconFile::getImageCount() const {
    return m_bytes.getSize() < kDirSize ? 0 : load16le(m_bytes.getData2() + 4);
}

const unsigned char *IconFile::entry(int index) const {
    if (index < 0 || index >= getImageCount())
        return nullptr;
    const unsigned char *e = m_bytes.getData2() + kDirSize + size_t(index) * kEntrySize;
    const uint64_t length = load32le(e + 8);
    const uint64_t offset = load32le(e + 12);
    // Testing the offset first keeps the subtraction from wrapping. In a 1000-byte file, offset
    // 900 passes with length 100 and fails with 101.
    if (offset > m_bytes.getSize() || length > m_bytes.getSize() - offset)
        return nullptr;
    return e;
}

bool IconFile::getImageInfo(int index, uint8_t &width, uint8_t &height, uint8_t &colorCount,
                            uint16_t &planes, uint16_t &bitCount, uint32_t &bytesInResource) const {
    const unsigned char *e = entry(index);
    if (e == nullptr)
        return false;
    // A width or height of 0 means 256 in this format and is passed on undecoded.
    width = e[0];
    height = e[1];
    colorCount = e[2];
    planes = load16le(e + 4);
    bitCount = load16le(e + 6);
    bytesInResource = load32le(e + 8);
    return true;
}

bool IconFile::getImageData(int index, DataBuffer &out) const {
    out.clear();
    const unsigned char *e = entry(index);
    if (e == nullptr)
        return false;
    return out.append(m_bytes.getData2() + load32le(e + 12), load32le(e + 8));
}

} // namespace vantrel
