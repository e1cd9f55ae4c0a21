#pragma once
#include "foundation/containers/DataBuffer.h"

namespace vantrel {

// Collects output bytes in a local block so that the target buffer grows in steps rather
// than one byte at a time.
class ChunkedOutput {
public:
    explicit ChunkedOutput(DataBuffer &out) : m_out(out) {}
    ChunkedOutput(const ChunkedOutput &) = delete;
    ChunkedOutput &operator=(const ChunkedOutput &) = delete;

    void put(unsigned char b) {
        if (m_used == sizeof m_chunk)
            flush();
        m_chunk[m_used++] = b;
    }
    void put(const char *text) {
        while (*text != 0)
            put(static_cast<unsigned char>(*text++));
    }
    // Hands over what is held; false once any append failed.
    bool flush() {
        if (m_used > 0 && !m_out.append(m_chunk, m_used))
            m_ok = false;
        m_used = 0;
        return m_ok;
    }

private:
    DataBuffer &m_out;
    unsigned char m_chunk[200];
    uint32_t m_used = 0;
    bool m_ok = true;
};

} // namespace vantrel
