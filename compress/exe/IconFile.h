// The icon file format (.ico): ICONDIR (u16 reserved, u16 type, u16 count), count 16-byte
// ICONDIRENTRY records (u8 width, height, colour count, reserved; u16 planes, bit count; u32
// bytes in resource, image offset from the start of the file), then the images.
#pragma once
#include "foundation/containers/DataBuffer.h"

#include <cstdint>

namespace vantrel {

class LogBase;

// A whole .ico file in memory.
class IconFile {
public:
    // True when the whole file was read and its directory lies inside it; false, logged,
    // otherwise (the buffer is then empty).
    bool loadFile(const char *utf8Path, LogBase &log);
    // The same for bytes already in memory.
    bool loadBytes(const void *data, uint32_t size, LogBase &log);

    // The ICONDIR count; 0 when nothing is loaded.
    int getImageCount() const;
    // False when nothing is loaded, the index is not below the count or the image it describes
    // does not lie inside the file.
    bool getImageInfo(int index, uint8_t &width, uint8_t &height, uint8_t &colorCount,
                      uint16_t &planes, uint16_t &bitCount, uint32_t &bytesInResource) const;
    // `out` is cleared and gets the image's bytes; false as getImageInfo.
    bool getImageData(int index, DataBuffer &out) const;

private:
    static constexpr uint32_t kDirSize = 6;
    static constexpr uint32_t kEntrySize = 16;

    const unsigned char *entry(int index) const;

    DataBuffer m_bytes;
};

} // namespace vantrel
