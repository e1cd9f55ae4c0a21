/*
 * Keeps untyped pointers in one zeroed block of slots. append, insertAt and setAt ask
 * growForOneMore for room before they write, and leave quietly when it refuses. The removing
 * methods close gaps and null the slots they vacate, so slots past the count stay null. Growth
 * replaces the block, which makes a pointer taken earlier from getArray stale.
 */
#include "foundation/containers/ExtPtrArray.h"

#include "foundation/core/Memory.h"
#include "foundation/core/VantrelObject.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace vantrel {

namespace {
// The step follows the capacity until it reaches this many slots.
constexpr int kMaxStep = 100000;
// Slots allocated by the first element of a default-built array.
constexpr int kFirstBlock = 5;

void **newSlots(int count) {
    return static_cast<void **>(vtAllocZeroed(static_cast<size_t>(count) * sizeof(void *)));
}
} // namespace

ExtPtrArray::ExtPtrArray() = default;

ExtPtrArray::ExtPtrArray(int initialCapacity, int step)
    : m_step(step < 1 ? 5 : step), m_capacity(initialCapacity < 1 ? 5 : initialCapacity) {
    m_items = newSlots(m_capacity);
}

ExtPtrArray::~ExtPtrArray() {
    vtFree(m_items);
}

// Makes room for one more element. Refuses (false) only when the count is already INT_MAX.
bool ExtPtrArray::growForOneMore() {
    // A default-built array gets its first block here, which leaves the step at 5.
    if (!m_items) {
        m_items = newSlots(kFirstBlock);
        m_capacity = kFirstBlock;
    }
    if (m_count == INT_MAX)
        return false;
    // 64-bit arithmetic keeps the sums below from overflowing near INT_MAX.
    int64_t needed = static_cast<int64_t>(m_count) + 1;
    if (needed <= m_capacity)
        return true;
    // Since the step follows the capacity, growth doubles at first: 5, 10, 20 and on to 163840.
    // The step is then held at 100000, so the next size is 263840.
    int64_t capacity = static_cast<int64_t>(m_capacity) + m_step;
    // Matters for a step of 1: a full array of 3 needs 4, gets 4 from the step, and is raised to
    // 5.
    if (capacity <= needed)
        capacity = needed + 1;
    if (capacity > INT_MAX)
        capacity = INT_MAX;
    void **items = newSlots(static_cast<int>(capacity));
    if (m_count > 0)
        std::memcpy(items, m_items, static_cast<size_t>(m_count) * sizeof(void *));
    vtFree(m_items);
    m_items = items;
    m_capacity = static_cast<int>(capacity);
    if (m_step < kMaxStep)
        m_step = m_capacity < kMaxStep ? m_capacity : kMaxStep;
    return true;
}

void *ExtPtrArray::elementAt(int i) const {
    if (i < 0 || i >= m_count)
        return nullptr;
    return m_items[i];
}

void *ExtPtrArray::lastElement() const {
    return m_count > 0 ? m_items[m_count - 1] : nullptr;
}

void ExtPtrArray::append(void *p) {
    if (!growForOneMore())
        return;
    m_items[m_count++] = p;
}

void ExtPtrArray::insertAt(int i, void *p) {
    if (i < 0)
        i = 0;
    if (i > m_count)
        i = m_count;
    if (!growForOneMore())
        return;
    // The ranges overlap, hence memmove. The addresses must be computed after growth, which may
    // have replaced m_items.
    std::memmove(m_items + i + 1, m_items + i, static_cast<size_t>(m_count - i) * sizeof(void *));
    m_items[i] = p;
    ++m_count;
}

void ExtPtrArray::setAt(int i, void *p) {
    if (i < 0)
        return;
    // With 2 elements, setAt(4, p) appends nulls at 2, 3 and 4, then overwrites slot 4.
    while (m_count <= i) {
        if (!growForOneMore())
            return;
        m_items[m_count++] = nullptr;
    }
    m_items[i] = p;
}

void *ExtPtrArray::removeAt(int i) {
    if (i < 0 || i >= m_count)
        return nullptr;
    void *p = m_items[i];
    std::memmove(m_items + i, m_items + i + 1,
                 static_cast<size_t>(m_count - i - 1) * sizeof(void *));
    // The shift leaves a second copy of the last pointer behind; this clears it.
    m_items[--m_count] = nullptr;
    return p;
}

void *ExtPtrArray::pop() {
    // An empty array passes -1, which removeAt answers with null.
    return removeAt(m_count - 1);
}

void ExtPtrArray::removeAll() {
    if (m_items && m_count > 0)
        std::memset(m_items, 0, static_cast<size_t>(m_count) * sizeof(void *));
    m_count = 0;
}

void ExtPtrArray::removeAllObjects() {
    for (int i = 0; i < m_count; ++i) {
        VantrelObject *obj = static_cast<VantrelObject *>(m_items[i]);
        // Nulled before the delete, so a destructor that looks into this array doesn't find the
        // dying object.
        m_items[i] = nullptr;
        delete obj;
    }
    m_count = 0;
}

void ExtPtrArray::deleteAll() {
    for (int i = 0; i < m_count; ++i) {
        void *block = m_items[i];
        m_items[i] = nullptr;
        vtFree(block);
    }
    m_count = 0;
}

int ExtPtrArray::indexOf(const void *p) const {
    for (int i = 0; i < m_count; ++i) {
        if (m_items[i] == p)
            return i;
    }
    return -1;
}

void ExtPtrArray::removeValue(const void *p) {
    // Compacts in place, as kept never passes i: A, p, B, p becomes A, B, and slots 2 and 3 are
    // nulled.
    int kept = 0;
    for (int i = 0; i < m_count; ++i) {
        if (m_items[i] != p)
            m_items[kept++] = m_items[i];
    }
    for (int i = kept; i < m_count; ++i)
        m_items[i] = nullptr;
    m_count = kept;
}

void ExtPtrArray::copyTo(void **destination) const {
    if (!destination || m_count == 0)
        return;
    std::memcpy(destination, m_items, static_cast<size_t>(m_count) * sizeof(void *));
}

void ExtPtrArray::sortWith(int (*compare)(const void *, const void *)) {
    if (!compare || m_count < 2)
        return;
    // qsort promises no order among elements that compare equal.
    std::qsort(m_items, static_cast<size_t>(m_count), sizeof(void *), compare);
}

} // namespace vantrel
