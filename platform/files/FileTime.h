#pragma once
#include <cstdint>

namespace vantrel::platform {

struct SystemTime;

// A file time as the engines keep it (the FILETIME layout): 100-nanosecond intervals since
// 1601-01-01 00:00:00 UTC, split into two 32-bit halves.
struct FileTime {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;

    uint64_t value() const { return static_cast<uint64_t>(dwHighDateTime) << 32 | dwLowDateTime; }
    static FileTime fromValue(uint64_t v) {
        FileTime t;
        t.dwLowDateTime = static_cast<uint32_t>(v);
        t.dwHighDateTime = static_cast<uint32_t>(v >> 32);
        return t;
    }
};

// The file time of the Unix epoch, 1970-01-01 00:00:00 UTC.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

// A Unix time (seconds and nanoseconds) as a file time; times before 1601 give 0.
FileTime fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);

// The file time as Unix seconds and the nanoseconds within the second (floor division, so a
// time before 1970 has negative seconds and nanoseconds in 0..999999999).
void fileTimeToUnix(const FileTime &t, int64_t &seconds, uint32_t &nanoseconds);

// Calendar fields of a file time (as FileTimeToSystemTime); false when the top bit is set.
bool fileTimeToSystemTime(const FileTime &t, SystemTime &out);

// The file time of calendar fields (as SystemTimeToFileTime); the day of the week is ignored.
// False for fields out of range or a date before 1601 or after 30827.
bool systemTimeToFileTime(const SystemTime &st, FileTime &out);

} // namespace vantrel::platform
