#pragma once
#include <cstdint>

namespace vantrel {

// The operating-system test of the file and crypto code. The library runs on Linux, which it
// describes as a current NT-family system (platform 2, version 10.0): every test for Windows
// 9x, NT 4, 2000 or XP answers false.
class WindowsVersion {
public:
    WindowsVersion();
    virtual ~WindowsVersion();

    // Windows 95, 98 or ME: platform 1 with minor version 0, 10 or 90.
    bool isWin9x() const;
    bool isWin95() const;
    bool isWin98() const;
    bool isWinMe() const;
    bool isNT4() const;
    bool isWin2000() const;
    // Major version 5, minor at least 1.
    bool isWinXP() const;

    uint32_t getMajorVersion() const { return m_major; }
    uint32_t getMinorVersion() const { return m_minor; }
    uint32_t getPlatformId() const { return m_platformId; }

private:
    uint32_t m_major;
    uint32_t m_minor;
    uint32_t m_platformId;
};

} // namespace vantrel
