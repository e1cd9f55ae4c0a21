#include "foundation/core/VantrelObject.h"

#include <atomic>

namespace vantrel {

namespace {
std::atomic<uint32_t> g_nextSerial{100};
} // namespace

VantrelObject::VantrelObject() : m_serial(g_nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

VantrelObject::VantrelObject(const VantrelObject &)
    : m_serial(g_nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

VantrelObject::~VantrelObject() = default;

} // namespace vantrel
