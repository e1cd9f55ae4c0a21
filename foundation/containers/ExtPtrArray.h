#pragma once
#include <cstdint>

namespace vantrel {

// Growable array of pointers: the children of most engine objects. The array never deletes
// its elements by itself; an owner calls removeAllObjects (elements derived from
// VantrelObject, deleted through its virtual destructor) or deleteAll (raw blocks from
// vtAlloc) before the array goes.
class ExtPtrArray {
public:
    // Step 5, no slots until the first element.
    ExtPtrArray();
    // Allocates the slots at once; values below 1 become 5.
    ExtPtrArray(int initialCapacity, int step);
    virtual ~ExtPtrArray();
    ExtPtrArray(const ExtPtrArray &) = delete;
    ExtPtrArray &operator=(const ExtPtrArray &) = delete;

    int getSize() const { return m_count; }
    // The slots, which callers may write in place; null before the first element.
    void **getArray() { return m_items; }
    // Element i, or null outside 0..getSize()-1.
    void *elementAt(int i) const;
    // The same, typed for the caller.
    template <class T> T *elementAtT(int i) const { return static_cast<T *>(elementAt(i)); }
    void *lastElement() const;

    void append(void *p);
    // The index is clamped to 0..getSize().
    void insertAt(int i, void *p);
    // Appends nulls until index i exists, then stores p there (a replaced element is kept).
    void setAt(int i, void *p);
    // Removes and returns element i, or null when out of range.
    void *removeAt(int i);
    void *pop();
    // Empties the array without deleting anything.
    void removeAll();
    // Deletes every non-null element through VantrelObject's virtual destructor.
    void removeAllObjects();
    // Frees every non-null element with vtFree (raw blocks; no destructor runs).
    void deleteAll();
    int indexOf(const void *p) const;
    // Removes every element equal to p, keeping the order of the rest.
    void removeValue(const void *p);
    void copyTo(void **destination) const;
    // Sorts with a comparison that receives pointers to two slots (each a `void *const *`).
    void sortWith(int (*compare)(const void *, const void *));

    int getCapacity() const { return m_capacity; }
    int getGrowBy() const { return m_step; }

private:
    bool growForOneMore();

    int m_step = 5;
    int m_capacity = 0;
    int m_count = 0;
    void **m_items = nullptr;
};

} // namespace vantrel
