// Unpacks a Zip archive held in memory into a directory on disk.
#pragma once
#include <cstdint>
#include <string>

namespace vantrel::sfxstub {

// Writes every entry of the archive below `targetDir` (an absolute path, created when missing).
// Names must be relative and stay below the target: no "..", no drive, no ':' and no device
// names; no directory on the way and no file in place is a reparse point (a symlink or a
// junction). Each file is written beside its place under a temporary name, its size and CRC-32
// checked, and only then renamed into place, so that a failure never leaves a partial file
// under the entry's name. Stops at the first failure with a reason in `error`.
bool extractArchive(const unsigned char *zip, uint32_t size, const std::wstring &targetDir,
                    std::wstring &error);

// The archive name as a path relative to a target ("\\" separators, "." components dropped), or
// false when it is not relative, names a parent, holds a ':' or a control character, or has a
// component that is a device name.
bool safeRelativePath(const char *name, size_t length, std::string &relative);

// Creates the directory and its parents; false when one is not a directory or is a reparse
// point.
bool makeDirectories(const std::wstring &path);

} // namespace vantrel::sfxstub
