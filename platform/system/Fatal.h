#pragma once

namespace vantrel::platform {

// A check byte did not hold its value: the object was destroyed or overwritten. This is a
// programming error, never a reported failure: prints the class name and aborts.
[[noreturn]] void fatalCheckByte(const char *className);

// Verifies an object's check byte on entry to a member.
inline void verifyCheckByte(unsigned char actual, unsigned char expected, const char *className) {
    if (actual != expected)
        fatalCheckByte(className);
}

} // namespace vantrel::platform
