#pragma once
// An HttpInput over bytes in memory, delivered in pieces of chosen sizes, for the response
// reader's tests and fuzz target.
#include "foundation/containers/DataBuffer.h"
#include "web/httpclient/HttpInput.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

class ScriptedHttpInput : public HttpInput {
public:
    // `pieces` gives the size of each receive in turn (the last one repeats; 0 or none: all at
    // once). After the bytes every receive reports `end`.
    ScriptedHttpInput(std::string bytes, std::vector<size_t> pieces, Fill end = Fill::End)
        : m_bytes(std::move(bytes)), m_pieces(std::move(pieces)), m_end(end) {}

    // The buffered bytes and those not delivered yet: what a next read would see.
    std::string unread() const {
        return std::string(reinterpret_cast<const char *>(data()), size()) + m_bytes.substr(m_at);
    }

protected:
    Fill receive(DataBuffer &out, uint32_t max, LogBase &) override {
        if (m_at >= m_bytes.size())
            return m_end;
        size_t n = m_bytes.size() - m_at;
        if (!m_pieces.empty()) {
            const size_t piece = m_pieces[std::min(m_next, m_pieces.size() - 1)];
            ++m_next;
            if (piece > 0)
                n = std::min(n, piece);
        }
        if (max > 0 && n > max) {
            // A transport may take more than asked; the rest waits in the buffer.
            out.append(m_bytes.data() + m_at, max);
            keepBuffered(reinterpret_cast<const unsigned char *>(m_bytes.data()) + m_at + max,
                         static_cast<uint32_t>(n - max));
        } else {
            out.append(m_bytes.data() + m_at, static_cast<uint32_t>(n));
        }
        m_at += n;
        return Fill::Data;
    }

private:
    std::string m_bytes;
    std::vector<size_t> m_pieces;
    Fill m_end;
    size_t m_at = 0;
    size_t m_next = 0;
};

} // namespace vantrel::test
