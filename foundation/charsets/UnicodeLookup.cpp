/*
 * Holds a code page's byte-to-unit table, with each access verifying the object's check byte
 * first.
 */
#include "foundation/charsets/UnicodeLookup.h"

#include "platform/system/Fatal.h"

namespace vantrel {

UnicodeLookup::~UnicodeLookup() {
    check();
    m_magic = 0;
}

void UnicodeLookup::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "UnicodeLookup");
}

uint16_t UnicodeLookup::lookup(unsigned char b) const {
    check();
    return m_entries[b];
}

void UnicodeLookup::setEntry(unsigned char b, uint16_t unit) {
    check();
    if (b != 0)
        m_entries[b] = unit;
}

// The pointer aims into this object, so it dies with it, shows later setEntry changes, and reads
// through it skip check().
const uint16_t *UnicodeLookup::entries() const {
    check();
    return m_entries;
}

} // namespace vantrel
