// The central directory record of one entry of a Zip archive (PKWARE APPNOTE.TXT section
// 4.3.12), repeating what its local header write produced.
#include "include/compress/ClsZipEntry2.h"

#include "compress/zip/ZipCryptParams.h"
#include "compress/zip/ZipWalkEntry.h"
#include "compress/zip/entries/AltData.h"
#include "compress/zip/entries/ZipEntryCache.h"
#include "compress/zipformat/ZipCentralHeader.h"
#include "compress/zipformat/ZipExtraField.h"
#include "compress/zipformat/ZipFormat.h"
#include "compress/zipformat/ZipNames.h"
#include "compress/zipformat/ZipRecordWriter.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"

namespace vantrel {

// Writes one entry's central directory record, choosing the route by the entry's kind. File and
// mapped entries check that the pieces they need exist and then share writeCentralRecord, which
// fills the record from m_cache, so the cache has to be filled before the directory is written. A
// mapped entry also passes its record from the opened archive as a base. The remaining kind hands
// the work to its data object m_alt. An entry of kind kNone writes nothing and succeeds, even with
// a null output.
bool ClsZipEntry2::writeCentral(Output *out, uint64_t &offset, LogBase &log, MemoryDataPool *,
                                int codePage) {
    check();
    if (m_kind == kNone)
        return true;
    if (out == nullptr) {
        log.logError("NULL output in zipDirEntry");
        return false;
    }
    switch (m_kind) {
    case kMapped:
        return writeCentralMapped(*out, offset, log, codePage);
    case kFile:
        return writeCentralFile(*out, offset, log, codePage);
    default:
        return writeCentralMemory(*out, offset, log, codePage);
    }
}

// Requires m_cache to be set; both callers test it first. The base is an existing central record
// that supplies defaults, or null when there is none. The offset is updated after a successful
// write, so on failure it still names the place where this record was to start.
bool ClsZipEntry2::writeCentralRecord(Output &out, uint64_t &offset, LogBase &log, int codePage,
                                      bool fromFileSystem, const unsigned char *base) {
    StringBuffer name;
    storedName(fromFileSystem, name);
    DataBuffer nameData;
    const ZipNameRule rule = nameRule(codePage);
    const bool utf8Name = ZipNames::writtenNameBytes(name, rule, nameData);

    ZipCentralHeader header;
    // A base that cannot be parsed counts as no base: the header is reset, which drops whatever
    // the failed parse left in it, and the attributes come from the name and the cache.
    if (base == nullptr || !header.parse(base)) {
        header = ZipCentralHeader{};
        header.internalFileAttr = ZipFormat::internalAttributeFor(name.getString(), fromFileSystem);
        header.externalFileAttr = m_cache->attributes;
    }
    // From here the cache overrides the parsed base, because these fields have to agree with the
    // local header. Fields not assigned below, such as both attribute fields, keep the base's
    // values.
    header.versionNeeded = m_cache->versionNeeded;
    header.bitFlags = m_cache->bitFlags;
    header.compressionMethod = m_cache->method;
    header.modTime = m_cache->time;
    header.modDate = m_cache->date;
    // A directory has no data, so its CRC is 0 whatever the cache holds.
    header.crc32 = isDirectory() ? 0 : m_cache->crc32;
    header.compressedSize = m_cache->compressedSize;
    header.uncompressedSize = m_cache->uncompressedSize;
    header.diskNumberStart = 0;
    header.relativeOffset = m_cache->localHeaderOffset;
    DataBuffer extra;
    // The AES extra field names the compression method used beneath the encryption. An entry of
    // size 0 names method 0, stored, whatever aesMethod says.
    if (m_cache->aesStrength != 0)
        ZipExtraField::appendAesField(extra, m_cache->aesStrength,
                                      m_cache->uncompressedSize == 0 ? 0 : m_cache->aesMethod);
    ZipNames::addUnicodePathField(name, nameData, rule, utf8Name, extra);
    const unsigned char *comment =
        m_comment ? reinterpret_cast<const unsigned char *>(m_comment->getString()) : nullptr;
    const uint32_t commentLength = m_comment ? static_cast<uint32_t>(m_comment->getSize()) : 0;
    ZipRecordWriter writer(out, offset);
    if (!writer.writeCentralHeader(header, nameData.getData2(), nameData.getSize(),
                                   extra.getData2(), extra.getSize(), comment, commentLength, log))
        return false;
    offset = writer.offset();
    return true;
}

bool ClsZipEntry2::writeCentralFile(Output &out, uint64_t &offset, LogBase &log, int codePage) {
    if (!m_cache) {
        log.logError("No cache setup for writing file directory entry");
        return false;
    }
    if (m_zip == nullptr) {
        log.logError("No Zip back-pointer for writing file directory entry");
        return false;
    }
    if (!m_fileName) {
        log.logError("No filename while writing Zip file directory entry");
        return false;
    }
    return writeCentralRecord(out, offset, log, codePage, true, nullptr);
}

// Passing fromFileSystem as false affects both how the name is stored and, if the base cannot be
// parsed, which internal attribute is chosen.
bool ClsZipEntry2::writeCentralMapped(Output &out, uint64_t &offset, LogBase &log, int codePage) {
    if (!m_cache) {
        log.logError("Internal error: No cache setup for writing mapped directory entry");
        return false;
    }
    if (m_zip == nullptr) {
        log.logError("Internal error: No Zip back-pointer for writing mapped directory entry");
        return false;
    }
    if (!m_walk) {
        log.logError("Internal error: NULL walk entry for writing mapped directory entry");
        return false;
    }
    // Version made by, disk and both attribute fields come from the opened archive.
    return writeCentralRecord(out, offset, log, codePage, false, m_walk->dirEntry);
}

// Tests neither m_cache nor m_zip, unlike the other two routes: m_alt builds the record from the
// name, comment and encryption settings given to it here.
bool ClsZipEntry2::writeCentralMemory(Output &out, uint64_t &offset, LogBase &log, int codePage) {
    if (!m_fileName) {
        log.logError("No filename while writing Zip data directory entry");
        return false;
    }
    if (!m_alt) {
        log.logError("No data object while writing Zip data directory entry");
        return false;
    }
    StringBuffer name;
    storedName(false, name);
    ZipCryptParams cp;
    getCryptParams(cp);
    return m_alt->writeCentral(&out, offset, name.getString(),
                               m_comment ? m_comment->getString() : nullptr, cp, log, codePage);
}

} // namespace vantrel
