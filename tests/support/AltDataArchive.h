/*
 * Builds a complete one-entry zip archive in memory, so that tests can read back or inspect what
 * the AltData writer produces. altDataArchive turns an AltDataEntry into crypt parameters, writes
 * the local part, the central record and the end record into one buffer, and returns the bytes
 * with the log.
 */
#pragma once
#include "compress/zip/ZipCryptParams.h"
#include "compress/zip/entries/AltData.h"
#include "compress/zipformat/ZipEndRecord.h"
#include "compress/zipformat/ZipFormat.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"

#include <cstdint>
#include <string>

namespace vantrel::test {

// How a memory entry is written into a one-entry archive.
struct AltDataEntry {
    const char *what = "";
    std::string name = "entry.bin";
    std::string data;
    uint32_t method = 8;
    int32_t encryption = 0;
    int32_t keyLength = 0;
    bool traditional = false;
    std::string password = "zip password";
    std::string comment;
};

// The bytes and log are filled in even when ok is false, and then show how far the writing got.
struct AltDataArchive {
    bool ok = false;
    std::string bytes;
    std::string log;
};

inline void fillCryptParams(const AltDataEntry &e, ZipCryptParams &cp) {
    cp.encryption = e.encryption;
    cp.keyLength = e.keyLength;
    cp.passwordProtect = e.traditional ? 1 : 0;
    cp.password.setString(e.password.c_str());
}

// The entry's local header and data, its central record and the end record, as the archive
// writer puts them one after the other.
inline AltDataArchive altDataArchive(const AltDataEntry &e, int codePage = 437) {
    AltDataArchive r;
    AltData alt;
    alt.setData(e.data.data(), static_cast<uint32_t>(e.data.size()));
    ZipCryptParams cp;
    fillCryptParams(e, cp);
    DataBuffer archive;
    OutputDataBuffer out(&archive);
    Logger log;
    uint64_t offset = 0;
    r.ok = alt.writeLocal(&out, offset, e.name.c_str(), e.method, 6, nullptr, &log, cp, codePage);
    // writeLocal has moved offset past the local part, where the directory begins. If offset is
    // 100 here and 160 after writeCentral, the directory size is 60.
    const uint64_t directoryStart = offset;
    // Skipped once the local part has failed. An empty comment is passed as null.
    r.ok = r.ok &&
           alt.writeCentral(&out, offset, e.name.c_str(),
                            e.comment.empty() ? nullptr : e.comment.c_str(), cp, log, codePage);
    if (r.ok) {
        ZipEndRecord end;
        end.entriesOnDisk = 1;
        end.totalEntries = 1;
        end.directorySize = offset - directoryStart;
        end.directoryOffset = directoryStart;
        unsigned char bytes[ZipFormat::kEndRecordSize];
        r.ok = end.serialize(bytes, log) && archive.append(bytes, sizeof bytes);
    }
    r.bytes = bytesOf(archive);
    r.log = logText(log);
    return r;
}

} // namespace vantrel::test
