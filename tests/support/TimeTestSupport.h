#pragma once
#include "platform/time/SysTime.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace vantrel::test {

// Sets TZ for this process while it lives and puts the old value back.
class ScopedTz {
public:
    explicit ScopedTz(const char *tz) {
        const char *old = std::getenv("TZ");
        if (old)
            m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz() {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTz(const ScopedTz &) = delete;
    ScopedTz &operator=(const ScopedTz &) = delete;

private:
    std::optional<std::string> m_old;
};

// A time record with the given fields; the day of week is left 0.
inline platform::SystemTime record(int y, int mo, int d, int h = 0, int mi = 0, int s = 0,
                                   int ms = 0) {
    platform::SystemTime t;
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(mo);
    t.wDay = static_cast<uint16_t>(d);
    t.wHour = static_cast<uint16_t>(h);
    t.wMinute = static_cast<uint16_t>(mi);
    t.wSecond = static_cast<uint16_t>(s);
    t.wMilliseconds = static_cast<uint16_t>(ms);
    return t;
}

} // namespace vantrel::test
