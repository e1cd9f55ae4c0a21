#pragma once
#include <cstdint>

namespace vantrel::platform {

// A calendar time broken into fields, as the engines keep it (the SYSTEMTIME layout).
// wDayOfWeek counts from Sunday = 0.
struct SystemTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// Milliseconds since an arbitrary start, wrapping at 2^32 like GetTickCount; monotonic.
uint32_t getTickCount();

// 64-bit monotonic milliseconds, for time limits that must not wrap.
uint64_t getTickCount64();

// The current time in UTC.
void getSystemTime(SystemTime &out);

// The current time in the process's local time zone.
void getLocalTime(SystemTime &out);

// Seconds east of UTC of the local time zone at the current moment (daylight saving included).
int localUtcOffsetSeconds();

} // namespace vantrel::platform
