/*
 * Keeps 32-bit integers in one heap block that is replaced by a larger one when full. Every
 * operation that adds a value first passes through growForOneMore, so the count stays within the
 * capacity, and a refused growth leaves the existing values in place. Removal only lowers the
 * count and keeps the block. A growth moves the values, so a pointer taken from getArray before it
 * must be fetched again.
 */
#include "foundation/containers/ExtIntArray.h"

#include "foundation/core/Memory.h"

#include <climits>
#include <cstring>

namespace vantrel {

namespace {
// The step follows the capacity until it reaches this many values.
constexpr int kMaxStep = 500000;

int32_t *newValues(int count) {
    return static_cast<int32_t *>(vtAlloc(static_cast<size_t>(count) * sizeof(int32_t)));
}
} // namespace

ExtIntArray::ExtIntArray() {
    m_values = newValues(m_capacity);
}

ExtIntArray::ExtIntArray(int initialCapacity, int step)
    : m_step(step), m_capacity(initialCapacity < 1 ? 2 : initialCapacity) {
    m_values = newValues(m_capacity);
}

ExtIntArray::~ExtIntArray() {
    vtFree(m_values);
}

// Holds only until the next growth while the step is below kMaxStep, since that growth replaces it
// with the new capacity.
void ExtIntArray::setGrowBy(int step) {
    m_step = step;
}

void ExtIntArray::clear() {
    m_count = 0;
}

// Makes room for one more value; a step below 1 counts as 1. Refuses (false) only when the
// count is already INT_MAX.
bool ExtIntArray::growForOneMore() {
    if (m_count == INT_MAX)
        return false;
    if (m_count < m_capacity)
        return true;
    // Summed in 64 bits so that the clamp below sees the true total instead of an overflowed int.
    int64_t capacity = static_cast<int64_t>(m_capacity) + (m_step < 1 ? 1 : m_step);
    if (capacity > INT_MAX)
        capacity = INT_MAX;
    int32_t *values = newValues(static_cast<int>(capacity));
    if (m_count > 0)
        std::memcpy(values, m_values, static_cast<size_t>(m_count) * sizeof(int32_t));
    vtFree(m_values);
    m_values = values;
    m_capacity = static_cast<int>(capacity);
    // Makes the next growth double the block: the defaults 80 and 200 give 280, then 560, then
    // 1120. From kMaxStep on, the growth is linear.
    if (m_step < kMaxStep)
        m_step = m_capacity < kMaxStep ? m_capacity : kMaxStep;
    return true;
}

int32_t ExtIntArray::elementAt(int i) const {
    if (i < 0 || i >= m_count)
        return 0;
    return m_values[i];
}

// An unchanged count in the result means the value was refused.
int ExtIntArray::append(int32_t v) {
    if (growForOneMore())
        m_values[m_count++] = v;
    return m_count;
}

// An index outside the content is clamped, so a negative one inserts at the front and one past the
// end appends.
void ExtIntArray::insertAt(int i, int32_t v) {
    if (i < 0)
        i = 0;
    if (i > m_count)
        i = m_count;
    if (!growForOneMore())
        return;
    std::memmove(m_values + i + 1, m_values + i,
                 static_cast<size_t>(m_count - i) * sizeof(int32_t));
    m_values[i] = v;
    ++m_count;
}

void ExtIntArray::setAt(int i, int32_t v) {
    if (i < 0)
        return;
    while (m_count <= i) {
        if (!growForOneMore())
            return;
        m_values[m_count++] = 0;
    }
    m_values[i] = v;
}

void ExtIntArray::addAt(int i, int32_t delta) {
    // Creates the element when i is past the end; an existing value is just rewritten with itself.
    setAt(i, elementAt(i));
    if (i < 0 || i >= m_count)
        return;
    // Wraps like the 32-bit machine addition instead of overflowing.
    m_values[i] =
        static_cast<int32_t>(static_cast<uint32_t>(m_values[i]) + static_cast<uint32_t>(delta));
}

void ExtIntArray::removeAt(int i) {
    if (i < 0 || i >= m_count)
        return;
    std::memmove(m_values + i, m_values + i + 1,
                 static_cast<size_t>(m_count - i - 1) * sizeof(int32_t));
    --m_count;
}

int32_t ExtIntArray::lastElement() const {
    return m_count > 0 ? m_values[m_count - 1] : 0;
}

// An empty array also gives 0, so a caller that stores zeros must check the size first.
int32_t ExtIntArray::pop() {
    if (m_count == 0)
        return 0;
    return m_values[--m_count];
}

int ExtIntArray::indexOf(int32_t v) const {
    return indexOfFrom(v, 0);
}

int ExtIntArray::indexOfFrom(int32_t v, int start) const {
    for (int i = start < 0 ? 0 : start; i < m_count; ++i) {
        if (m_values[i] == v)
            return i;
    }
    return -1;
}

// Compacts in place in one pass, keeping the order: removing 5 from 5, 7, 5, 9 leaves 7, 9. The
// write index never passes the read index, so no unread value is overwritten.
void ExtIntArray::removeValue(int32_t v) {
    int kept = 0;
    for (int i = 0; i < m_count; ++i) {
        if (m_values[i] != v)
            m_values[kept++] = m_values[i];
    }
    m_count = kept;
}

int ExtIntArray::countGreaterThan(int32_t v) const {
    int n = 0;
    for (int i = 0; i < m_count; ++i) {
        if (m_values[i] > v)
            ++n;
    }
    return n;
}

void ExtIntArray::copyFrom(const ExtIntArray &other) {
    if (&other == this)
        return;
    // A block that is already large enough is reused, so the capacity may stay above the other's.
    if (m_capacity < other.m_capacity) {
        vtFree(m_values);
        m_values = newValues(other.m_capacity);
        m_capacity = other.m_capacity;
    }
    m_step = other.m_step;
    m_count = other.m_count;
    if (m_count > 0)
        std::memcpy(m_values, other.m_values, static_cast<size_t>(m_count) * sizeof(int32_t));
}

void ExtIntArray::copyTo(int32_t *destination) const {
    if (!destination || m_count == 0)
        return;
    std::memcpy(destination, m_values, static_cast<size_t>(m_count) * sizeof(int32_t));
}

} // namespace vantrel
