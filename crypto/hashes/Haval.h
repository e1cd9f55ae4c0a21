#pragma once
#include <cstdint>

namespace vantrel {

class DataBuffer;

// The state of one HAVAL digest in progress; it lives on the caller's stack.
struct HavalState {
    // Number of message bits, low word first.
    uint32_t count[2];
    uint32_t fingerprint[8];
    // Input not yet compressed (128 bytes, read as little-endian words).
    uint32_t block[32];
    // Scratch area, only cleared.
    unsigned char remainder[128];
};

// HAVAL (version 1) with 3 passes and an output of `fptlen` bits: 128, 160, 192, 224 or 256.
// Any other `fptlen` is refused: no digest is written (and hashFile returns 1).
class Haval {
public:
    Haval() = default;
    virtual ~Haval();

    // Count 0 and the initial chaining values; a null state is ignored.
    void start(HavalState *state) const;
    // Absorbs the bytes; nothing for a null state or pointer or a length of 0.
    void hash(HavalState *state, const unsigned char *data, uint32_t length) const;
    // Pads, folds to `fptlen` bits, writes fptlen / 8 bytes and clears the whole state;
    // nothing for a null state or output.
    void end(HavalState *state, unsigned char *out) const;

    // The digest of `length` bytes; nothing when `data` is null.
    void hashBuffer(const unsigned char *data, uint32_t length, unsigned char *out) const;
    // The digest of the text's bytes without the terminator; nothing when `text` is null.
    void hashString(const char *text, unsigned char *out) const;
    // The digest of a file's bytes. Returns 1, writing nothing, when the file cannot be opened
    // or read, else 0.
    int hashFile(const char *pathAnsi, unsigned char *out) const;
    // Writes fptlen / 8 bytes as upper-case hexadecimal, no separators, to standard output.
    void print(const unsigned char *fingerprint) const;

    // Output length in bits.
    int32_t fptlen = 256;

private:
    bool validLength() const;
    // Folds the eight chaining words into `fptlen` bits.
    void tailor(HavalState *state) const;
    // Runs the three passes over the block and adds the result to the chaining words.
    static void hashBlock(HavalState *state);
};

// The HAVAL digest of `in` in `out` (replaced): the output length is the largest of 256, 224,
// 192 and 160 bits not above `bits`, else 128. False when `out` cannot hold it.
bool havalOf(int32_t bits, const DataBuffer &in, DataBuffer &out);

} // namespace vantrel
