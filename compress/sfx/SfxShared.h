// Constants that the self-extractor writers of this library share with the programs that read
// what they write: the stub carried in the library and any stub built on SimpleArchive. The
// header holds no library type, so the stub's own sources include it as they are.
#pragma once
#include <cstdint>

namespace vantrel::sfx {

// The check text of the "encrypted" record of an executable with an embedded Zip: the writer
// stores the first 32 bytes of its EasyCrypt buffer form (AES, 256-bit key, the password as the
// pass phrase); the stub computes them again from the password it is given and compares.
inline constexpr char kExeCheckText[] = "Vantrel self-extractor check!!";
inline constexpr uint32_t kExeCheckTextLength = 30;
static_assert(sizeof kExeCheckText - 1 == kExeCheckTextLength);
// The record: the archive's key length in bits (u32 little-endian), then the 32 check bytes.
inline constexpr uint32_t kExeCheckBytes = 32;
inline constexpr uint32_t kExeCheckRecordSize = 4 + kExeCheckBytes;

// The password check of a simple archive: these 4 bytes encrypted under the archive key.
inline constexpr char kSimpleCheckText[] = "VtOk";
inline constexpr uint32_t kSimpleCheckTextLength = 4;
static_assert(sizeof kSimpleCheckText - 1 == kSimpleCheckTextLength);
// Appended to the password for the second digest of 192- and 256-bit archive keys.
inline constexpr char kSimpleKeySuffix = '~';

// The two words of a simple archive's start marker. Each is made at run time from a stored word
// and a constant (the volatile read keeps the compiler from folding them), so that neither word
// appears whole in a program that carries this code: a stub scanning its own file for the
// marker finds only the one written behind it.
inline uint32_t simpleStartWord1() {
    static const volatile uint32_t stored = 0xA0C5D000u;
    return stored | 0x0300071Eu;
}
inline uint32_t simpleStartWord2() {
    static const volatile uint32_t stored = 0x4B00E000u;
    return stored | 0x0096002Du;
}

} // namespace vantrel::sfx
