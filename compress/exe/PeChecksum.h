#pragma once
#include <cstddef>
#include <cstdint>

namespace vantrel {

// The PE optional header's CheckSum over a file fed in pieces of any size: the 16-bit
// little-endian words of the whole file (the CheckSum field itself read as 0) added with their
// carries folded back in, plus the file's length.
class PeChecksum {
public:
    void add(const unsigned char *bytes, size_t count);
    // The checksum of a file of `length` bytes, all of which were added.
    uint32_t finish(uint64_t length) const;

private:
    // A sum congruent to the words' sum modulo 0xFFFF, folded at the end.
    uint64_t m_sum = 0;
    bool m_odd = false;
    unsigned char m_pending = 0;
};

} // namespace vantrel
