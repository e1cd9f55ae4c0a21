#pragma once
#include "foundation/streams/Output.h"
#include "tests/support/ChunkedSource.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace vantrel::test {

// An output that takes at most `limit` bytes in all, like a full disk.
class LimitedOutput : public Output {
public:
    explicit LimitedOutput(uint32_t limit) : m_limit(limit) {}
    uint32_t write(const void *data, uint32_t size, uint32_t count) override {
        const uint32_t want = size * count;
        const uint32_t n = std::min(want, m_limit - static_cast<uint32_t>(bytes.size()));
        bytes.append(static_cast<const char *>(data), n);
        return size == 0 ? 0 : n / size;
    }
    void setLimit(uint32_t limit) {
        m_limit = limit;
        bytes.clear();
    }
    std::string bytes;

private:
    uint32_t m_limit;
};

} // namespace vantrel::test
