#include "foundation/core/VantrelObject.h"

#include <atomic>

namespace vantrel {

namespace {
std::atomic<uint32_t> g_nextSerial{100};
// A thread takes serials from the process-wide counter this many at a time: objects are made
// by the million (a parsed tree, a request's header fields), and an atomic operation on a
// shared counter for each cost more than the rest of their construction.
constexpr uint32_t kSerialBlock = 256;
thread_local uint32_t t_nextSerial = 0;
thread_local uint32_t t_serialsEnd = 0;

uint32_t nextSerial() {
    if (t_nextSerial == t_serialsEnd) {
        t_nextSerial = g_nextSerial.fetch_add(kSerialBlock, std::memory_order_relaxed);
        t_serialsEnd = t_nextSerial + kSerialBlock;
    }
    return t_nextSerial++;
}
} // namespace

VantrelObject::VantrelObject() : m_serial(nextSerial()) {}

VantrelObject::VantrelObject(const VantrelObject &) : m_serial(nextSerial()) {}

VantrelObject::~VantrelObject() = default;

} // namespace vantrel
