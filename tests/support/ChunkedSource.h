#pragma once
#include "foundation/streams/DataSource.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace vantrel::test {

// Delivers a block of memory in chunks of 1 to `maxChunk` bytes, then reports the end the way a
// file source does (an empty read that succeeds).
class ChunkedSource : public DataSource {
public:
    ChunkedSource(const std::string &data, uint32_t maxChunk, uint32_t seed)
        : m_data(data), m_maxChunk(maxChunk), m_rng(seed) {}

    bool readChunk(void *buf, uint32_t max, uint32_t *got) override {
        *got = 0;
        if (m_failAt != 0 && m_pos >= m_failAt)
            return false;
        uint32_t n = std::uniform_int_distribution<uint32_t>(1, m_maxChunk)(m_rng);
        n = std::min<uint32_t>({n, max, static_cast<uint32_t>(m_data.size() - m_pos)});
        std::memcpy(buf, m_data.data() + m_pos, n);
        m_pos += n;
        *got = n;
        return true;
    }
    bool endOfStream() override { return m_pos >= m_data.size(); }
    // Makes every read from that offset on fail.
    void failFrom(size_t offset) { m_failAt = offset; }

private:
    std::string m_data;
    uint32_t m_maxChunk;
    std::mt19937 m_rng;
    size_t m_pos = 0;
    size_t m_failAt = 0;
};

} // namespace vantrel::test
