/*
 * Runs a zip walk over an archive in memory or in a file and copies what it found into plain
 * values that a test can compare and print. Both walk functions start with empty outputs, run the
 * walker and pass everything to one shared copying step. That step reads some fields from the
 * walker's entry objects and others straight from the raw header bytes, then empties the entry
 * array. The result holds its own strings and numbers, so it stays usable after the entries are
 * gone.
 */
#pragma once
#include "compress/zip/ZipWalk.h"
#include "compress/zip/ZipWalkEntry.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel::test {

// What a walk found, in a form that tests compare and print.
struct WalkedEntry {
    std::string name;
    uint32_t localHeaderPos = 0;
    uint32_t dataPos = 0;
    uint32_t dirEntryPos = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    // The descriptor's CRC for an entry with one, else the local header's.
    uint32_t crc = 0;
    uint16_t method = 0;
    uint16_t localFlags = 0;
    uint16_t centralFlags = 0;
    int32_t encryption = 0;
    int32_t keyLength = 0;
    bool hasEncHeader = false;
    std::string comment;
    std::string localExtra;
    std::string centralExtra;

    // Positions take part in the comparison too, so the same content at another offset in the
    // archive compares unequal.
    bool operator==(const WalkedEntry &) const = default;
};

struct WalkResult {
    bool ok = false;
    std::vector<WalkedEntry> entries;
    std::string comment;
    std::string endRecord;
    std::string log;
};

// Leaves out the encryption header, the comment and the extra fields, so two entries can print
// alike and still compare unequal. Only the CRC is in hex.
inline std::string describe(const WalkedEntry &e) {
    std::ostringstream s;
    s << e.name << " local " << e.localHeaderPos << " data " << e.dataPos << " dir "
      << e.dirEntryPos << " sizes " << e.compressedSize << "/" << e.uncompressedSize << " crc "
      << std::hex << e.crc << std::dec << " method " << e.method << " flags " << e.localFlags << "/"
      << e.centralFlags << " enc " << e.encryption << "/" << e.keyLength;
    return s.str();
}

// Takes the contents of `entries`: the array is empty afterwards. `endRecord` must point to at
// least 22 readable bytes, whether or not the walk succeeded.
inline WalkResult summarise(bool ok, ExtPtrArray &entries, const StringBuffer &comment,
                            const unsigned char *endRecord, Logger &log) {
    WalkResult r;
    r.ok = ok;
    for (int i = 0; i < entries.getSize(); ++i) {
        const auto *e = entries.elementAtT<ZipWalkEntry>(i);
        WalkedEntry w;
        w.name = bytesOf(e->fileName);
        w.localHeaderPos = e->localHeaderPos;
        w.dataPos = e->dataPos;
        w.dirEntryPos = e->dirEntryPos;
        w.compressedSize = e->getCompressedSize();
        w.uncompressedSize = e->getUncompressedSize();
        // Fixed offsets of the zip records: a local header has its flags at 6, method at 8 and CRC
        // at 14. The central record has one more two-byte version field in front, which puts its
        // flags at 8.
        w.crc = e->descriptor ? e->descriptor->crc32 : load32le(e->localHeader + 14);
        w.method = load16le(e->localHeader + 8);
        w.localFlags = load16le(e->localHeader + 6);
        w.centralFlags = load16le(e->dirEntry + 8);
        w.encryption = e->encryption;
        w.keyLength = e->keyLength;
        w.hasEncHeader = e->encHeader != nullptr;
        if (e->comment)
            w.comment = bytesOf(*e->comment);
        if (e->localExtra)
            w.localExtra = bytesOf(*e->localExtra);
        if (e->dirExtra)
            w.centralExtra = bytesOf(*e->dirExtra);
        r.entries.push_back(w);
    }
    entries.removeAllObjects();
    r.comment = bytesOf(comment);
    // The length is passed because the record is binary and a zero byte would end a C string
    // early; 22 bytes is an end record without its comment.
    r.endRecord.assign(reinterpret_cast<const char *>(endRecord), 22);
    r.log = logText(log);
    return r;
}

inline WalkResult walkMemory(const std::string &archive, int codePage = 437) {
    ExtPtrArray entries;
    StringBuffer comment;
    // Zero-filled because the bytes are copied into the result even when the walk fails before it
    // has written them.
    unsigned char end[22] = {};
    Logger log;
    const bool ok = ZipWalk().walkZipMemory(archive.data(), static_cast<uint32_t>(archive.size()),
                                            log, entries, comment, end, codePage);
    return summarise(ok, entries, comment, end, log);
}

inline WalkResult walkFile(const std::string &path, int codePage = 437) {
    ExtPtrArray entries;
    StringBuffer comment;
    unsigned char end[22] = {};
    Logger log;
    const bool ok = ZipWalk().walkZipFile(path.c_str(), log, entries, comment, end, codePage);
    return summarise(ok, entries, comment, end, log);
}

} // namespace vantrel::test
