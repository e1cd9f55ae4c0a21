// Reads the structure of a Zip archive (PKWARE APPNOTE.TXT, 32-bit form) into entries.
#pragma once
#include <cstdint>

namespace vantrel {

class ExtPtrArray;
class LogBase;
class MemoryData;
class StringBuffer;

// Walks an archive held in a file or in memory without reading entry data, into one
// ZipWalkEntry per entry in file order, appended to the caller's list (the caller owns them,
// also after a failed walk). The end record's 22 bytes go to `endRecord` and its comment is
// appended to `comment`. Names are converted to UTF-8 from `codePage` unless flag bit 11 or a
// Unicode Path field says they are UTF-8 already.
//
// The central directory decides the entries when the end record (searched back from the end
// over a comment of up to 65535 bytes) leads to one that reads cleanly: every record inside the
// archive, every local header at its recorded offset (shifted when a prefix was put in front
// without adjusting them) and carrying its central record's name, entries in increasing order
// without overlap. The directory holds every record its size covers, whatever the end record's
// 16-bit count says (it wraps past 65535 entries); a count that disagrees is noted in the log,
// and a central record right behind the covered bytes makes the directory unusable. Otherwise
// the local headers are walked forwards from the start, and the central records that follow
// them are matched by name.
//
// All positions are computed in 64 bits and checked against the archive's size; an archive of
// 4 GiB or more is refused. Lists that will hold many entries should have a large growth step.
class ZipWalk {
public:
    virtual ~ZipWalk();

    // False when the file cannot be opened for reading or the walk fails.
    bool walkZipFile(const char *utf8Path, LogBase &log, ExtPtrArray &entries,
                     StringBuffer &comment, unsigned char endRecord[22], int codePage);
    // The block is read in place, neither copied nor owned.
    bool walkZipMemory(const void *data, uint32_t length, LogBase &log, ExtPtrArray &entries,
                       StringBuffer &comment, unsigned char endRecord[22], int codePage);

private:
    bool walk(MemoryData &view, bool fileMode, LogBase &log, ExtPtrArray &entries,
              StringBuffer &comment, unsigned char endRecord[22], int codePage);
};

} // namespace vantrel
