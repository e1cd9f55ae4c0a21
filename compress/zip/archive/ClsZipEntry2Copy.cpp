// An entry's data in its stored form (raw, base64, hex), and turning an entry into memory data
// that can be appended to or replaced.
#include "include/compress/ClsZipEntry2.h"

#include "compress/pipeline/ZipPipeline.h"
#include "compress/zip/ZipCryptParams.h"
#include "compress/zip/ZipWalkEntry.h"
#include "compress/zip/archive/FileEntrySource.h"
#include "compress/zip/archive/StoredEntryData.h"
#include "compress/zip/entries/AltData.h"
#include "compress/zip/entries/MemoryDataPool.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/FileInfo.h"
#include "foundation/files/FileSys.h"
#include "foundation/files/MemoryData.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/streams/Output.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZip2.h"

#include <algorithm>

namespace vantrel {

namespace {

// Yields an entry's data as an archive would hold it, and turns entries into memory data that can
// be edited. Copy, CopyToBase64 and CopyToHex share copyByKind: a mapped entry's bytes are taken
// unchanged from the opened archive, while file and memory entries run through the compression
// pipeline with the entry's encryption settings. AppendData and ReplaceData first call
// convertToMemory on an entry that is not memory data yet, which decodes it and drops its link to
// the source. The constant sets how much of the archive is requested at a time, 1 MiB.
constexpr uint32_t kCopyChunk = 1u << 20;

// Runs the pipeline that compresses (and encrypts) a source as the archive would store it.
bool runCompression(ZipPipeline &pipeline, const ClsZipEntry2 &entry, uint8_t method, int32_t level,
                    Output *out, LogBase &log, uint32_t *compressedSize, uint32_t *crc) {
    pipeline.setLevel(level);
    pipeline.setSourceCompressed(false);
    // What counts here is whether the method is zero: 0 stores the data, and another value
    // switches compression on.
    pipeline.setCompressOutput(method != 0);
    ZipCryptParams cp;
    entry.getCryptParams(cp);
    pipeline.assign(cp);
    pipeline.setOutput(out);
    uint32_t c = 0;
    const bool ok = pipeline.run(c, &log);
    out->seekToEnd();
    // Both results are handed back before success is looked at, so they are also set after a
    // failed run. The size saturates instead of wrapping: 5 GiB is reported as 0xFFFFFFFF, where a
    // plain cast would give 1 GiB.
    if (crc != nullptr)
        *crc = c;
    if (compressedSize != nullptr)
        *compressedSize =
            static_cast<uint32_t>(std::min<uint64_t>(pipeline.getCompressedSize(), 0xFFFFFFFFu));
    if (!ok)
        log.logError("Failed to compress the entry's data");
    return ok;
}

} // namespace

// Compresses a file on disk into out with the archive's settings. The optional results are zeroed
// before the first check, so an early return leaves them defined. Log and result pointers may be
// null; a null out or path is an error.
bool ClsZipEntry2::compressFile(const char *utf8Path, Output *out, LogBase *logArg,
                                uint32_t *compressedSize, uint32_t *crc, bool *directory) {
    check();
    if (compressedSize != nullptr)
        *compressedSize = 0;
    if (crc != nullptr)
        *crc = 0;
    if (directory != nullptr)
        *directory = false;
    LogNull discard;
    LogBase &log = logArg != nullptr ? *logArg : discard;
    if (out == nullptr) {
        log.logError("Output pointer is null for compressing file.");
        return false;
    }
    FileInfo info;
    if (utf8Path == nullptr || !info.loadFileInfoUtf8(utf8Path, &log)) {
        log.logError("Failed to get file information for compressing file.");
        log.logData("filename", utf8Path != nullptr ? utf8Path : "");
        return false;
    }
    if (m_zip == nullptr) {
        log.logError("No zip back pointer for compressing file.");
        return false;
    }
    // 0x10 is the DOS directory attribute. A directory succeeds with nothing written, and the
    // directory flag is how a caller tells it from an empty file.
    if (info.m_isDirectory || (info.m_attributes & 0x10) != 0) {
        if (directory != nullptr)
            *directory = true;
        return true;
    }
    // Encryption forces method 8, Deflate: an entry set to method 0 is still compressed when the
    // archive encrypts.
    const uint8_t method = m_zip->get_Encryption() != 0 ? 8 : m_method;
    XString path;
    path.setFromUtf8(utf8Path);
    // The file is opened and closed once as a trial, so an unreadable file is reported as an open
    // failure before the pipeline is set up.
    platform::File probe = FileSys::openForReading(path, &log);
    if (!probe.isOpen()) {
        log.logError("Open failure #2");
        return false;
    }
    probe.close();
    ZipPipeline pipeline;
    pipeline.setSourceFile(utf8Path);
    return runCompression(pipeline, *this, method, m_level, out, log, compressedSize, crc);
}

// The counterpart of compressFile for bytes in memory, with the same zeroed results and the same
// switch to Deflate under encryption.
bool ClsZipEntry2::compressData(const void *data, uint32_t length, Output *out, LogBase *logArg,
                                uint32_t *compressedSize, uint32_t *crc) {
    check();
    if (compressedSize != nullptr)
        *compressedSize = 0;
    if (crc != nullptr)
        *crc = 0;
    LogNull discard;
    LogBase &log = logArg != nullptr ? *logArg : discard;
    if (out == nullptr) {
        log.logError("Output pointer is null for compressing data.");
        return false;
    }
    if (m_zip == nullptr) {
        log.logError("No zip back pointer for compressing data.");
        return false;
    }
    const uint8_t method = m_zip->get_Encryption() != 0 ? 8 : m_method;
    ZipPipeline pipeline;
    pipeline.setSourceData(data, length);
    return runCompression(pipeline, *this, method, m_level, out, log, compressedSize, crc);
}

// Copies the stored bytes as they lie in the archive, so data that is compressed or encrypted
// there stays so. The pool is declared before the view because the view may come from it and is
// used until the end of the copy.
bool ClsZipEntry2::copyCompressedMapped(DataBuffer &out, LogBase &log) {
    out.clear();
    if (m_zip == nullptr) {
        log.logError("No zip back pointer for copying compressed data.");
        return false;
    }
    MemoryDataPool pool;
    MemoryData *view = m_walk ? archiveView(pool, log) : nullptr;
    if (view == nullptr) {
        log.logError("Failed to access Zip contents for copying compressed");
        return false;
    }
    if (!storedRecordsAgree(*m_walk, log))
        return false;
    uint64_t left = m_walk->getCompressedSize();
    uint64_t pos = m_walk->dataPos;
    // Equality passes, since the data may end at the archive's last byte. Checking before the
    // reservation keeps an overstated size from asking for more memory than the archive has bytes.
    if (pos + left > view->getSize()) {
        log.logError("The entry's data runs past the end of the archive");
        return false;
    }
    out.ensureCapacity(static_cast<uint32_t>(left));
    // Moves at most kCopyChunk bytes per turn: 2,500,000 bytes take two turns of 1,048,576 and one
    // of 402,848. A failure empties out, so no partial copy is handed back.
    while (left > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, kCopyChunk));
        const unsigned char *bytes = view->getData(static_cast<uint32_t>(pos), n);
        if (bytes == nullptr || !out.append(bytes, n)) {
            log.logError("Failed to access compressed data");
            out.clear();
            return false;
        }
        pos += n;
        left -= n;
    }
    return true;
}

// Reads from m_file->path, not from the entry's name, which is just required to be non-empty. A
// directory gives success with an empty buffer.
bool ClsZipEntry2::copyFileEntry(DataBuffer &out, LogBase &log) {
    out.clear();
    if (!m_fileName || m_fileName->getSize() == 0 || !m_file) {
        log.logError("File entry is missing filename for inflate.");
        return false;
    }
    OutputDataBuffer sink(&out);
    uint32_t compressed = 0;
    uint32_t crc = 0;
    bool directory = false;
    return compressFile(m_file->path.getString(), &sink, &log, &compressed, &crc, &directory);
}

bool ClsZipEntry2::copyMemoryEntry(DataBuffer &out, LogBase &log) {
    out.clear();
    if (!m_alt) {
        log.logError("Data object missing for compressing data.");
        return false;
    }
    OutputDataBuffer sink(&out);
    uint32_t compressed = 0;
    uint32_t crc = 0;
    return compressData(m_alt->getData(), m_alt->getDataSize(), &sink, &log, &compressed, &crc);
}

// The default also receives kind kNone, which fails in copyMemoryEntry when there is no data
// object.
bool ClsZipEntry2::copyByKind(DataBuffer &out, LogBase &log) {
    switch (m_kind) {
    case kMapped:
        return copyCompressedMapped(out, log);
    case kFile:
        return copyFileEntry(out, log);
    default:
        return copyMemoryEntry(out, log);
    }
}

bool ClsZipEntry2::Copy(DataBuffer &out) {
    check();
    LogNull discard;
    LogBase &log = m_zip != nullptr ? static_cast<LogBase &>(m_zip->getLog()) : discard;
    LogContextExitor ctx(log, "Copy");
    return copyByKind(out, log);
}

// Clearing out before the copy means a failed copy leaves it empty rather than holding earlier
// text. CopyToHex does the same.
bool ClsZipEntry2::CopyToBase64(StringBuffer &out) {
    check();
    LogNull discard;
    LogBase &log = m_zip != nullptr ? static_cast<LogBase &>(m_zip->getLog()) : discard;
    LogContextExitor ctx(log, "CopyToBase64");
    out.clear();
    DataBuffer data;
    if (!copyByKind(data, log))
        return false;
    ContentCoding coding;
    return coding.encodeBase64NoCrLf(data.getData2(), data.getSize(), out, &log);
}

bool ClsZipEntry2::CopyToHex(StringBuffer &out) {
    check();
    LogNull discard;
    LogBase &log = m_zip != nullptr ? static_cast<LogBase &>(m_zip->getLog()) : discard;
    LogContextExitor ctx(log, "CopyToHex");
    out.clear();
    DataBuffer data;
    if (!copyByKind(data, log))
        return false;
    data.toHexString(out);
    return true;
}

// Decodes first and changes the entry last, so when decoding or filling the new object fails the
// entry keeps its kind and source.
bool ClsZipEntry2::convertToMemory() {
    check();
    DataBuffer plain;
    if (!inflateToBuffer(plain, nullptr))
        return false;
    // A mapped entry may have its name in the walk record alone. The name must be taken over
    // before m_walk is reset below, or it would be lost; backslashes become slashes on the way.
    if (m_kind == kMapped && !m_fileName && m_walk) {
        m_fileName = std::make_unique<StringBuffer>(m_walk->fileName);
        m_fileName->replaceChar('\\', '/');
    }
    auto alt = std::make_unique<AltData>();
    if (plain.getSize() > 0 && !alt->appendData(plain.getData2(), plain.getSize()))
        return false;
    m_walk.reset();
    m_file.reset();
    m_alt = std::move(alt);
    m_kind = kMemory;
    setWritten(true);
    return true;
}

// Converts the entry even when there is nothing to append, so after success it is memory data in
// either case.
bool ClsZipEntry2::AppendData(const DataBuffer &data) {
    check();
    LogNull discard;
    LogBase &log = m_zip != nullptr ? static_cast<LogBase &>(m_zip->getLog()) : discard;
    LogContextExitor ctx(log, "AppendData");
    if ((m_kind != kMemory && !convertToMemory()) || !m_alt)
        return false;
    if (data.getSize() == 0)
        return true;
    if (!m_alt->appendData(data.getData2(), data.getSize())) {
        log.logError("Failed to append the data");
        return false;
    }
    return true;
}

// An entry that is not memory data is decoded in full before its content is replaced, so a failure
// to decode the old data fails the call and leaves the entry as it was.
bool ClsZipEntry2::ReplaceData(const DataBuffer &data) {
    check();
    LogNull discard;
    LogBase &log = m_zip != nullptr ? static_cast<LogBase &>(m_zip->getLog()) : discard;
    LogContextExitor ctx(log, "ReplaceData");
    if ((m_kind != kMemory && !convertToMemory()) || !m_alt)
        return false;
    m_alt->setData(data.getData2(), data.getSize());
    return true;
}

} // namespace vantrel
