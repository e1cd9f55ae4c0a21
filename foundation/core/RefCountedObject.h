#pragma once
#include <atomic>

namespace vantrel {

// Root of shared objects that delete themselves when their count falls from one to zero.
// A new object starts at 0: its first owner calls incRefCount.
class RefCountedObject {
public:
    RefCountedObject() = default;
    RefCountedObject(const RefCountedObject &) = delete;
    RefCountedObject &operator=(const RefCountedObject &) = delete;

    // Lowers the count (never below 0); deletes the object when the count was exactly 1.
    // Returns the new count.
    virtual int decRefCount();
    virtual ~RefCountedObject();

    // Adds one; the argument is ignored.
    void incRefCount(int ignored = 0);

    int getRefCount() const { return m_refCount.load(); }

private:
    std::atomic<int> m_refCount{0};
};

} // namespace vantrel
