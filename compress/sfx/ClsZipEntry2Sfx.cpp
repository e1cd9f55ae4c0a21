// ClsZipEntry2's record in the simple archive of WriteExe2.
#include "include/compress/ClsZipEntry2.h"

#include "compress/sfx/SimpleArchive.h"
#include "compress/zip/ZipWalkEntry.h"
#include "compress/zip/archive/FileEntrySource.h"
#include "compress/zip/entries/AltData.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/log/LogBase.h"
#include "include/compress/ClsZip2.h"
#include "platform/files/FileTime.h"

#include <string>

namespace vantrel {

// Adds one record according to the entry's kind: mapped and memory entries hand their data to
// packMemory as one block, and the remaining kind is read from disk by packFile. An entry of kind
// kNone adds nothing and counts as success, so WriteExe2 goes on.
bool ClsZipEntry2::addToSimpleArchive(SimpleArchive &archive, uint32_t, LogBase &log) {
    check();
    if (m_kind == kNone)
        return true;
    StringBuffer name;
    if (m_fileName)
        name.appendSb(*m_fileName);
    else if (m_walk)
        name.appendSb(m_walk->fileName);
    platform::FileTime time;
    getFileTime(time);
    if (m_kind == kMapped) {
        // Byte 38 of a Zip central directory record is the low byte of the external attributes,
        // where 0x10 marks a directory.
        const uint32_t attributes = m_walk ? m_walk->dirEntry[38] : 0;
        if ((attributes & 0x10) != 0 || isDirectory())
            return archive.writeDirectory(name.getString(), &time, attributes | 0x10);
        DataBuffer data;
        // An entry without compressed bytes is not inflated and gives an empty file.
        if (m_walk && m_walk->getCompressedSize() != 0 && !inflateToBuffer(data, &log))
            return false;
        return archive.packMemory(name.getString(), data.getData2(), data.getSize(), &time,
                                  attributes);
    }
    if (m_kind == kMemory) {
        DataBuffer data;
        if (m_alt)
            m_alt->appendTo(data);
        if (isDirectory())
            return archive.writeDirectory(name.getString(), &time, 0x10);
        return archive.packMemory(name.getString(), data.getData2(), data.getSize(), &time, 0x20);
    }
    // A file on disk, named as the archive writer names it.
    std::string stored = name.getString();
    // The prefix is added after the path is cut, so it survives DiscardPaths: "docs\a.txt" with
    // the prefix "app\" becomes "a.txt", then "app\a.txt" and, after the loop below, "app/a.txt".
    if (m_zip != nullptr && m_zip->get_DiscardPaths()) {
        const size_t slash = stored.find_last_of("/\\");
        if (slash != std::string::npos)
            stored.erase(0, slash + 1);
    }
    if (m_zip != nullptr && *m_zip->getPathPrefixUtf8() != '\0')
        stored.insert(0, m_zip->getPathPrefixUtf8());
    for (char &c : stored)
        if (c == '\\')
            c = '/';
    return m_file && archive.packFile(m_file->path.getString(), stored.c_str(), log);
}

} // namespace vantrel
