/*
 * Reads the system clocks: tick counts come from the monotonic clock, so setting the wall time
 * does not move them, while calendar times split the realtime clock into fields through one shared
 * conversion.
 */
#include "platform/time/SysTime.h"

#include <ctime>

namespace vantrel::platform {

void systemTimeFromTm(const struct tm &t, long nanoseconds, SystemTime &out) {
    out.wYear = static_cast<uint16_t>(t.tm_year + 1900);
    out.wMonth = static_cast<uint16_t>(t.tm_mon + 1);
    out.wDayOfWeek = static_cast<uint16_t>(t.tm_wday);
    out.wDay = static_cast<uint16_t>(t.tm_mday);
    out.wHour = static_cast<uint16_t>(t.tm_hour);
    out.wMinute = static_cast<uint16_t>(t.tm_min);
    // tm_sec is 60 in a leap second and becomes 59 here.
    out.wSecond = static_cast<uint16_t>(t.tm_sec > 59 ? 59 : t.tm_sec);
    out.wMilliseconds = static_cast<uint16_t>(nanoseconds / 1000000);
}

uint64_t getTickCount64() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

uint32_t getTickCount() {
    // Keeps the low 32 bits, so the count restarts at 0 about every 49.7 days.
    return static_cast<uint32_t>(getTickCount64());
}

void getSystemTime(SystemTime &out) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t {};
    gmtime_r(&ts.tv_sec, &t);
    systemTimeFromTm(t, ts.tv_nsec, out);
}

void getLocalTime(SystemTime &out) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t {};
    localtime_r(&ts.tv_sec, &t);
    systemTimeFromTm(t, ts.tv_nsec, out);
}

int localUtcOffsetSeconds() {
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    // Zones west of Greenwich give a negative result, such as -18000 for UTC-5.
    return static_cast<int>(t.tm_gmtoff);
}

} // namespace vantrel::platform
