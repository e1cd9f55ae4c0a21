#pragma once
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class DataBuffer;

// A CR LF line splitter over received bytes: bytes go in at the end, complete lines come out
// at the front. NUL is data; a line is everything up to the next CR LF.
class TextLineBuffer {
public:
    // Handed-out bytes are dropped once this many have piled up in front of the rest.
    static constexpr uint32_t kCompactAfter = 20001;

    TextLineBuffer() = default;
    virtual ~TextLineBuffer();
    TextLineBuffer(const TextLineBuffer &) = delete;
    TextLineBuffer &operator=(const TextLineBuffer &) = delete;

    void appendData(const DataBuffer &data);
    void appendText(const StringBuffer &text);
    // Puts the next complete line into `out` (cleared first), with its CR LF when `withCrlf` is
    // set. False, nothing handed out, when no CR LF follows the read position.
    bool getLine(StringBuffer &out, bool withCrlf);
    // Bytes not yet handed out.
    uint32_t getUnreadCount() const;
    uint32_t getReadPosition() const { return m_readPos; }

private:
    uint32_t m_readPos = 0;
    StringBuffer m_text;
};

} // namespace vantrel
