/*
 * Holds received bytes in one block with a read offset. Consuming moves the offset, and the block
 * is emptied once the offset reaches its end. fill() appends to that block, while take() hands out
 * buffered bytes first and calls the transport when none are left, which keeps the stream in
 * order.
 */
#include "web/httpclient/HttpInput.h"

#include <algorithm>

namespace vantrel {

HttpInput::HttpInput() = default;
HttpInput::~HttpInput() = default;

const unsigned char *HttpInput::data() const {
    return m_buffer.getData2() ? m_buffer.getData2() + m_head : nullptr;
}

uint32_t HttpInput::size() const {
    return m_buffer.getSize() - m_head;
}

void HttpInput::consume(uint32_t n) {
    m_head += std::min(n, size());
    if (m_head == m_buffer.getSize()) {
        m_buffer.clear();
        m_head = 0;
    }
}

void HttpInput::discardBuffered() {
    m_buffer.clear();
    m_head = 0;
}

void HttpInput::keepBuffered(const unsigned char *bytes, uint32_t n) {
    m_buffer.append(bytes, n);
}

HttpInput::Fill HttpInput::fill(LogBase &log) {
    // Consumed bytes leave the front once they outweigh the rest.
    if (m_head > 0 && (m_head >= 65536 || m_head * 2 >= m_buffer.getSize())) {
        m_buffer.removeHead(m_head);
        m_head = 0;
    }
    const uint32_t before = m_buffer.getSize();
    Fill result = receive(m_buffer, 0, log);
    m_received += m_buffer.getSize() - before;
    return result;
}

HttpInput::Fill HttpInput::take(DataBuffer &out, uint32_t max, LogBase &log) {
    if (size() > 0) {
        const uint32_t n = max == 0 ? size() : std::min(max, size());
        if (!out.append(data(), n))
            return Fill::Failed;
        consume(n);
        return Fill::Data;
    }
    const uint32_t before = out.getSize();
    Fill result = receive(out, max, log);
    // The buffer was empty before this receive, so size() counts just what keepBuffered stored:
    // 100 bytes in `out` and 28 kept add 128.
    m_received += out.getSize() - before + size();
    return result;
}

} // namespace vantrel
