// The named RCDATA resources of the running program, read from its own mapped image.
#pragma once
#include <cstdint>
#include <string>

namespace vantrel::sfxstub {

// One resource's bytes inside the mapped image (they live as long as the program).
struct ResourceBytes {
    const unsigned char *data = nullptr;
    uint32_t size = 0;
};

// Finds the first language of the RCDATA resource named `name` by walking the program's own
// resource directory. FindResource would upper-case a string name, and the writer stores the
// names as given, so they are compared here exactly. False when there is none or the directory
// points outside the image.
bool findOwnRcData(const char *name, ResourceBytes &out);

// A text resource (bytes and a zero byte, UTF-8) as UTF-16; empty when absent.
std::wstring ownTextResource(const char *name);
// Whether the resource exists at all.
bool hasOwnResource(const char *name);

} // namespace vantrel::sfxstub
