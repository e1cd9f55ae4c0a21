#pragma once
#include <cstdint>

namespace vantrel {

// Root of most engine and value classes. Owners delete any element of a pointer array
// through this virtual destructor. Each object gets a serial number from a process-wide
// counter that starts at 100; a thread takes the numbers in blocks, so objects made one after
// another on one thread have consecutive numbers.
class VantrelObject {
public:
    VantrelObject();
    VantrelObject(const VantrelObject &);
    VantrelObject &operator=(const VantrelObject &) { return *this; }
    virtual ~VantrelObject();

    uint32_t getSerial() const { return m_serial; }

private:
    uint32_t m_serial;
};

// A boxed 32-bit integer: the element of pointer arrays that hold plain numbers.
class VantrelInt : public VantrelObject {
public:
    VantrelInt() = default;
    explicit VantrelInt(int32_t value) : m_value(value) {}

    int32_t m_value = 0;
};

} // namespace vantrel
