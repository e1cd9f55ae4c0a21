#pragma once
// Keys that the disk cache puts into one file: with one root and one file per directory
// (HttpCache::setFilesPerDirectory(1)) a key's file is root/d[1]/d[2]/0.caf, d being its MD5
// digest, and these keys share d[1] = 225 and d[2] = 52. kCrcTwin also has the CRC-32 of
// kSameFileKeys[0] (four bytes of it chosen to make it so).
namespace vantrel::test {

inline const char *const kSameFileKeys[11] = {
    "http://cache.test/page/0",      "http://cache.test/page/54493",
    "http://cache.test/page/55271",  "http://cache.test/page/115191",
    "http://cache.test/page/127535", "http://cache.test/page/129090",
    "http://cache.test/page/307685", "http://cache.test/page/343754",
    "http://cache.test/page/359531", "http://cache.test/page/425130",
    "http://cache.test/page/540707",
};
inline const char *const kCrcTwin = "http://cache.test/twin/19376/&\xf8t\xaa";

} // namespace vantrel::test
