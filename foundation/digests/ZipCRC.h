#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace vantrel {

namespace crc32detail {
constexpr std::array<uint32_t, 256> makeByteTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}
} // namespace crc32detail

// The byte-at-a-time table of the reflected polynomial 0xEDB88320 (entry 1 is 0x77073096),
// computed by the compiler: constant data in the program image that nothing builds at run time.
// The register step of one byte b is (c >> 8) ^ kCrc32Table[(c ^ b) & 0xFF].
inline constexpr std::array<uint32_t, 256> kCrc32Table = crc32detail::makeByteTable();
static_assert(kCrc32Table[1] == 0x77073096u);

// CRC-32 of IEEE 802.3 as Zip, gzip and PNG use it (reflected polynomial 0x04C11DB7, register
// starting at 0xFFFFFFFF, result complemented), one object per stream in progress, plus the
// PKZIP text-or-binary test. The shared tables are built once per process on first use.
class ZipCRC {
public:
    ZipCRC();
    virtual ~ZipCRC();

    // Starts a new stream: register = 0xFFFFFFFF.
    void beginStream();
    // Feeds the bytes through the register; a null pointer or a count of 0 changes nothing.
    void moreData(const unsigned char *data, uint32_t count);
    // The finished CRC of the bytes fed since beginStream; the register is not reset.
    uint32_t endStream();

    // The CRC-32 of the bytes in one call (0 for no bytes). When `binaryFlag` is given it also
    // receives 1 when the bytes look binary and 0 when they look like text: binary when the
    // count of bytes 7..127, divided by 4, is less than the count of all other bytes.
    static uint32_t calcCRC(const unsigned char *data, int32_t count, uint16_t *binaryFlag);

    // The two update methods behind every call, public so that both can be checked against
    // each other. They take and return the raw register (not complemented).
    // Table look-ups (slicing-by-16, four interleaved lanes on long inputs); runs everywhere.
    static uint32_t updatePortable(uint32_t reg, const unsigned char *data, size_t count);
    // Carry-less-multiply folding where the processor has it, else the portable method.
    static uint32_t updateFolding(uint32_t reg, const unsigned char *data, size_t count);
    // True when updateFolding really folds on this processor.
    static bool hasFolding();

private:
    uint32_t m_register = 0xFFFFFFFF;
};

} // namespace vantrel
