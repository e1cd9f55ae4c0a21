#pragma once
#include "foundation/core/VantrelObject.h"

#include <cstdint>

namespace vantrel {

class StringBuffer;

// A name/value pair of texts (attribute lists, form fields). Either part may be absent and then
// reads as "".
class StringPair : public VantrelObject {
public:
    static constexpr uint8_t kCheckByte = 0x5C;

    StringPair() = default;
    // A buffer is made only for a non-empty string.
    StringPair(const char *name, const char *value);
    ~StringPair() override;
    StringPair(const StringPair &) = delete;
    StringPair &operator=(const StringPair &) = delete;

    const char *getKey() const;
    const char *getValue() const;
    // The buffers, created empty on first request.
    StringBuffer *getKeyBuf();
    StringBuffer *getValueBuf();
    // An absent value buffer is created only for a non-empty text.
    void setValue(const char *text);

private:
    uint8_t m_magic = kCheckByte;
    StringBuffer *m_name = nullptr;
    StringBuffer *m_value = nullptr;
};

} // namespace vantrel
