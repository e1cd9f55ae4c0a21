/*
 * Describes one fixed system, set in the constructor, and answers version questions by comparing
 * its platform, major and minor numbers. Nothing here asks the operating system, and no method
 * changes the numbers. The tests combine the platform with the version because a minor number of 0
 * alone fits both Windows 95 and Windows 2000.
 */
#include "foundation/core/WindowsVersion.h"

namespace vantrel {

namespace {

constexpr uint32_t kPlatformWindows = 1;
constexpr uint32_t kPlatformNT = 2;

} // namespace

WindowsVersion::WindowsVersion() : m_major(10), m_minor(0), m_platformId(kPlatformNT) {}

WindowsVersion::~WindowsVersion() = default;

bool WindowsVersion::isWin9x() const {
    return isWin95() || isWin98() || isWinMe();
}

bool WindowsVersion::isWin95() const {
    return m_platformId == kPlatformWindows && m_minor == 0;
}

bool WindowsVersion::isWin98() const {
    return m_platformId == kPlatformWindows && m_minor == 10;
}

bool WindowsVersion::isWinMe() const {
    return m_platformId == kPlatformWindows && m_minor == 90;
}

bool WindowsVersion::isNT4() const {
    return m_platformId == kPlatformNT && m_major == 4;
}

bool WindowsVersion::isWin2000() const {
    return m_platformId == kPlatformNT && m_major == 5 && m_minor == 0;
}

bool WindowsVersion::isWinXP() const {
    return m_platformId == kPlatformNT && m_major == 5 && m_minor >= 1;
}

} // namespace vantrel
