#pragma once
#include <cstdint>

namespace vantrel {

// Fields of up to 32 bits taken least significant bit first from a block of bytes, as the
// legacy zip methods store them. A field the block cannot fill fails and takes nothing.
class LsbBitReader {
public:
    LsbBitReader() = default;
    LsbBitReader(const unsigned char *data, uint32_t length) { reset(data, length); }

    void reset(const unsigned char *data, uint32_t length) {
        m_in = data;
        m_size = data ? length : 0;
        m_pos = 0;
        m_buf = 0;
        m_count = 0;
    }
    bool get(uint32_t n, uint32_t &value) {
        while (m_count < n && m_pos < m_size) {
            m_buf |= static_cast<uint64_t>(m_in[m_pos++]) << m_count;
            m_count += 8;
        }
        if (m_count < n)
            return false;
        value = static_cast<uint32_t>(m_buf & ((uint64_t{1} << n) - 1));
        m_buf >>= n;
        m_count -= n;
        return true;
    }
    // Bytes loaded so far.
    uint32_t position() const { return m_pos; }

private:
    const unsigned char *m_in = nullptr;
    uint32_t m_size = 0;
    uint32_t m_pos = 0;
    uint64_t m_buf = 0;
    uint32_t m_count = 0;
};

} // namespace vantrel
