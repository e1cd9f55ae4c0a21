/*
 * Counts owners atomically and deletes the object on the step from one to zero.
 */
#include "foundation/core/RefCountedObject.h"

namespace vantrel {

RefCountedObject::~RefCountedObject() = default;

void RefCountedObject::incRefCount(int) {
    m_refCount.fetch_add(1);
}

int RefCountedObject::decRefCount() {
    int before = m_refCount.load();
    int after;
    // A failed exchange reloads before, so each retry recomputes after from the current count.
    do {
        after = before >= 1 ? before - 1 : 0;
    } while (!m_refCount.compare_exchange_weak(before, after));
    if (before == 1) {
        delete this;
        return 0;
    }
    return after;
}

} // namespace vantrel
