#pragma once
#include <cstdint>

namespace vantrel {

// Growable array of 32-bit integers.
class ExtIntArray {
public:
    // Step 200, capacity 80.
    ExtIntArray();
    // A capacity below 1 becomes 2; a step below 1 still grows the array.
    ExtIntArray(int initialCapacity, int step);
    virtual ~ExtIntArray();
    ExtIntArray(const ExtIntArray &) = delete;
    ExtIntArray &operator=(const ExtIntArray &) = delete;

    void setGrowBy(int step);
    int getSize() const { return m_count; }
    int32_t *getArray() { return m_values; }
    const int32_t *getArray() const { return m_values; }
    // Count 0; the allocation stays.
    void clear();

    // Value i, or 0 outside 0..getSize()-1.
    int32_t elementAt(int i) const;
    // Adds the value at the end; returns the new count.
    int append(int32_t v);
    void insertAt(int i, int32_t v);
    // Appends zeros until index i (i >= 0) exists, then stores v.
    void setAt(int i, int32_t v);
    // As setAt, then adds delta to value i.
    void addAt(int i, int32_t delta);
    void removeAt(int i);
    int32_t lastElement() const;
    int32_t pop();
    int indexOf(int32_t v) const;
    // -1 when start >= getSize().
    int indexOfFrom(int32_t v, int start) const;
    void removeValue(int32_t v);
    int countGreaterThan(int32_t v) const;
    // Takes over the other's step, count and values.
    void copyFrom(const ExtIntArray &other);
    void copyTo(int32_t *destination) const;

    int getCapacity() const { return m_capacity; }
    int getGrowBy() const { return m_step; }

private:
    bool growForOneMore();

    int m_step = 200;
    int m_capacity = 80;
    int m_count = 0;
    int32_t *m_values = nullptr;
};

} // namespace vantrel
