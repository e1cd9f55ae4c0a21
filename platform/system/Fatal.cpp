/*
 * Prints the class name, or "?" for null, to stderr, flushes it and ends the process with abort.
 */
#include "platform/system/Fatal.h"

#include <cstdio>
#include <cstdlib>

namespace vantrel::platform {

void fatalCheckByte(const char *className) {
    std::fprintf(stderr, "vantrel: check byte mismatch in a %s object (destroyed or overwritten)\n",
                 className ? className : "?");
    std::fflush(stderr);
    std::abort();
}

} // namespace vantrel::platform
