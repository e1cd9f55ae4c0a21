// Memory entries in Zip archives (PKWARE APPNOTE.TXT, 32-bit form).
#include "compress/zip/entries/AltData.h"

#include "compress/pipeline/ZipPipeline.h"
#include "compress/zip/ZipCryptParams.h"
#include "compress/zip/archive/StoredEntryData.h"
#include "compress/zipformat/ZipCentralHeader.h"
#include "compress/zipformat/ZipExtraField.h"
#include "compress/zipformat/ZipFormat.h"
#include "compress/zipformat/ZipLocalHeader.h"
#include "compress/zipformat/ZipNames.h"
#include "compress/zipformat/ZipRecordWriter.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/files/FileInfo.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "platform/files/File.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vantrel {

namespace {

// Bounds only the memory reserved up front; the limit on the output itself is maxSize.
constexpr uint32_t kInflateReserveCap = 100000000;

// The abort answer is dropped: callers use this when no work is left to stop.
void reportDone(ProgressMonitor *progress, uint64_t size) {
    if (progress != nullptr) {
        bool abort = false;
        progress->consumeProgress64(size, &abort);
    }
}

bool isWinZipAes(const ZipCryptParams &cp) {
    return cp.encryption == ZipPipeline::kWinZipAes;
}

// The method the headers carry: 99 for WinZip AES, stored for no data, else the method.
uint16_t headerMethod(bool aes, uint64_t size, uint32_t method) {
    return aes         ? ZipFormat::kMethodWinZipAes
           : size == 0 ? ZipFormat::kMethodStored
                       : static_cast<uint16_t>(method);
}

// The AE field of a WinZip AES entry, with the method of the data under the encryption.
void appendAesField(DataBuffer &extra, const ZipCryptParams &cp, uint64_t size, uint32_t method) {
    ZipExtraField::appendAesField(extra, ZipFormat::aesStrengthForKeyLength(cp.keyLength),
                                  size == 0 ? 0 : static_cast<uint16_t>(method));
}

bool isOwnCipher(const ZipCryptParams &cp) {
    return cp.encryption != ZipCryptParams::kNone && !isWinZipAes(cp);
}

// The name in the archive's code page, or in UTF-8 with flag bit 11 when the code page cannot
// hold it; gives the flag bits the name needs.
uint16_t nameBytes(const char *utf8Name, int codePage, DataBuffer &out) {
    return ZipNames::storedNameBytes(StringBuffer(utf8Name), codePage, out) ? ZipFormat::kFlagUtf8
                                                                            : 0;
}

} // namespace

AltData::AltData() = default;

AltData::~AltData() = default;

bool AltData::appendData(const void *data, uint32_t length) {
    if (data == nullptr || length == 0)
        return true;
    return m_data.append(data, length);
}

// The old data goes first, so a null pointer or zero length leaves the object empty, unlike
// appendData, which then changes nothing.
void AltData::setData(const void *data, uint32_t length) {
    m_data.freeData();
    if (data != nullptr && length > 0)
        m_data.assign(data, length);
}

// Inflates into a separate buffer that replaces m_data only on success, so a failed run leaves the
// old data in place. Empty input succeeds and changes nothing.
bool AltData::inflateFrom(const void *data, uint32_t length, LogBase &log, uint64_t maxSize) {
    if (data == nullptr || length == 0)
        return true;
    DataBuffer inflated;
    // The size of data already held serves as a guess at the new size, else three times the input.
    // For 2000 input bytes, no held data and maxSize 5000, the guess is 6000 and 5000 is reserved.
    // The 64-bit sums cannot wrap, and the cap makes the narrowing cast exact.
    const uint64_t reserve =
        m_data.getSize() > 0 ? uint64_t{m_data.getSize()} + 1000 : uint64_t{length} * 3;
    inflated.ensureCapacity(
        static_cast<uint32_t>(std::min<uint64_t>({reserve, kInflateReserveCap, maxSize})));
    OutputDataBuffer buffer(&inflated);
    // The count's limit stops the inflater at maxSize, whatever the stream holds.
    CrcCountingOutput out(buffer, maxSize);
    ZipPipeline pipeline;
    pipeline.setSourceCompressed(true);
    pipeline.setCompressOutput(false);
    pipeline.setSourceData(data, length);
    pipeline.setOutput(&out);
    uint32_t crc = 0;
    if (!pipeline.run(crc, &log)) {
        if (out.overran()) {
            log.logError("The inflated data passes the size limit");
            log.logData("sizeLimit", std::to_string(maxSize).c_str());
        }
        log.logError("Failed to inflate data");
        return false;
    }
    m_data.takeBuffer(inflated);
    m_compressedSize = length;
    return true;
}

// Fixes the time on first need, so that later headers repeat it. A failed conversion leaves
// m_timeSet false, and the next call tries again.
void AltData::ensureTime() {
    if (m_timeSet)
        return;
    platform::SystemTime now;
    platform::getLocalTime(now);
    m_timeSet = FileInfo::systemTimeToDosDateTime(now, &m_dosDate, &m_dosTime);
}

// Converts into locals first, so a time that cannot be converted leaves the earlier one standing.
bool AltData::setFileTime(const platform::SystemTime &localTime) {
    uint16_t date = 0;
    uint16_t time = 0;
    if (!FileInfo::systemTimeToDosDateTime(localTime, &date, &time))
        return false;
    m_dosDate = date;
    m_dosTime = time;
    m_timeSet = true;
    return true;
}

// The answer is rebuilt from the stored DOS pair, which counts seconds in steps of two, so it can
// differ slightly from the time given to setFileTime. A failed conversion gives a zero FileTime.
void AltData::getFileTime(platform::FileTime &out) {
    ensureTime();
    platform::SystemTime fields;
    FileInfo::dosDateTimeToSystemTime(m_dosDate, m_dosTime, fields);
    if (!platform::systemTimeToFileTime(fields, out))
        out = platform::FileTime{};
}

// An empty entry under traditional encryption is not flagged, as writeLocal then writes no data;
// an empty WinZip AES entry is, since it is still run through the pipeline.
uint16_t AltData::flagsFor(const ZipCryptParams &cp, uint64_t size) const {
    const bool encrypted = isWinZipAes(cp) || (cp.traditionalEncryption() && size != 0);
    return encrypted ? ZipFormat::kFlagEncrypted : 0;
}

// Writes the header with provisional values, streams the data, then goes back and rewrites the
// header with the real CRC and sizes, so the output must allow seeking when there is data. The
// members set here are what writeCentral later reads, so this has to run first and succeed.
bool AltData::writeLocal(Output *output, uint64_t &offset, const char *utf8Name, uint32_t method,
                         uint32_t level, ProgressMonitor *progress, LogBase *logPtr,
                         ZipCryptParams &cryptParams, int codePage) {
    LogNull discard;
    LogBase &log = logPtr != nullptr ? *logPtr : discard;
    if (output == nullptr)
        return false;
    const bool aes = isWinZipAes(cryptParams);
    const bool own = isOwnCipher(cryptParams);
    // Any encryption set here overrides the caller's method and level, so the method check below
    // can fail only when encryption is kNone.
    if (cryptParams.encryption != ZipCryptParams::kNone) {
        method = ZipFormat::kMethodDeflated;
        level = 6;
    }
    if (utf8Name == nullptr || *utf8Name == '\0') {
        reportDone(progress, m_data.getSize());
        return false;
    }
    if (method != ZipFormat::kMethodStored && method != ZipFormat::kMethodDeflated) {
        // Only stored and deflated data can be written; anything else would be mislabelled.
        log.logError(method == ZipFormat::kMethodImploded ? "Cannot extract Imploded data. (3)"
                                                          : "Unsupported compression method");
        log.logDataInt("method", static_cast<int>(method));
        return false;
    }
    DataBuffer name;
    const uint16_t nameFlags = nameBytes(utf8Name, codePage, name);
    // The time must be fixed before the headers are filled; writeCentral uses the same members and
    // does not set them.
    ensureTime();

    const uint64_t size = m_data.getSize();
    m_localHeaderOffset = offset;
    m_internalAttributes = 0;
    m_crc = 0;
    ZipLocalHeader header;
    header.versionNeeded = ZipFormat::kVersionNeeded;
    header.bitFlags = flagsFor(cryptParams, size) | nameFlags;
    header.compressionMethod = headerMethod(aes, size, method);
    header.modTime = m_dosTime;
    header.modDate = m_dosDate;
    // Provisional when data follows; for an empty entry other than WinZip AES the zeros are final
    // and no rewrite takes place.
    header.compressedSize = size;
    header.uncompressedSize = size;
    DataBuffer extra;
    // The own-cipher field's values are written by the rewrite, so zeros hold its place now. An
    // empty own-cipher entry has no such field and gets the name field like a plain one.
    if (aes)
        appendAesField(extra, cryptParams, size, method);
    else if (own && size != 0)
        extra.append(std::string(ZipFormat::kOwnCipherExtraSize, '\0'));
    else
        ZipNames::addUnicodePathField(StringBuffer(utf8Name), name, ZipNameRule{}, nameFlags != 0,
                                      extra);

    ZipRecordWriter writer(*output, offset);
    uint64_t headerOffset = 0;
    if (!writer.writeLocalHeader(header, name.getData2(), name.getSize(), extra.getData2(),
                                 extra.getSize(), headerOffset, log))
        return false;
    m_method = method;
    m_level = level;
    // writeCentral goes by this size, not by m_data, so that its flag and method match the local
    // header even if the data is changed in between.
    m_writtenSize = size;
    m_headerUncompressedSize = size;

    if (size > 0 || aes) {
        ZipPipeline pipeline;
        pipeline.setLevel(static_cast<int32_t>(level));
        pipeline.setProgressMonitor(progress);
        pipeline.setOutput(output);
        pipeline.setSourceData(m_data.getDataSafe(), m_data.getSize());
        pipeline.setSourceCompressed(false);
        pipeline.setSourceEncrypted(false);
        pipeline.setCompressOutput(method != ZipFormat::kMethodStored);
        pipeline.assign(cryptParams);
        uint32_t crc = 0;
        if (!pipeline.run(crc, &log)) {
            log.logError("Failed to write the entry data");
            return false;
        }
        // The pipeline writes straight to the output, past the writer, which has to be told the
        // byte count to keep its offset right.
        if (!writer.noteDataWritten(pipeline.getCompressedSize(), log))
            return false;
        m_crc = aes ? 0 : crc;
        header.crc32 = m_crc;
        header.compressedSize = pipeline.getCompressedSize();
        // An own-cipher entry describes its encrypted middle layer.
        if (own)
            header.uncompressedSize = pipeline.getUncompressedSize();
        DataBuffer ownField;
        if (own)
            ZipExtraField::appendOwnCipherField(ownField,
                                                static_cast<uint32_t>(cryptParams.encryption),
                                                static_cast<uint32_t>(cryptParams.keyLength));
        // These are the lengths written the first time; they must not change, since the data
        // already lies behind the name and extra bytes.
        header.fileNameLen = name.getSize();
        header.extraFieldLen = extra.getSize();
        if (!writer.rewriteLocalHeader(headerOffset, header, own ? ownField.getData2() : nullptr,
                                       ownField.getSize(), log))
            return false;
    }
    // Copied back from the header so that the central record repeats the local one's sizes,
    // whether or not the pipeline ran.
    m_compressedSize = header.compressedSize;
    m_headerUncompressedSize = header.uncompressedSize;
    offset = writer.offset();
    return true;
}

// Builds the central record from what writeLocal left in the members. The name, code page and
// encryption have to be those given to writeLocal, since name bytes, flags and method are worked
// out afresh here.
bool AltData::writeCentral(Output *output, uint64_t &offset, const char *utf8Name,
                           const char *comment, ZipCryptParams &cryptParams, LogBase &log,
                           int codePage) {
    if (output == nullptr) {
        log.logError("Failed to write AltData dir entry (1)");
        return false;
    }
    if (utf8Name == nullptr || *utf8Name == '\0') {
        log.logError("Failed to write AltData dir entry (2)");
        return false;
    }
    DataBuffer name;
    const uint16_t nameFlags = nameBytes(utf8Name, codePage, name);
    const bool aes = isWinZipAes(cryptParams);
    ZipCentralHeader header;
    header.versionMadeBy = 0;
    header.versionNeeded = ZipFormat::kVersionNeeded;
    header.bitFlags = flagsFor(cryptParams, m_writtenSize) | nameFlags;
    header.compressionMethod = headerMethod(aes, m_writtenSize, m_method);
    header.modTime = m_dosTime;
    header.modDate = m_dosDate;
    header.crc32 = aes ? 0 : m_crc;
    header.compressedSize = m_compressedSize;
    header.uncompressedSize = m_headerUncompressedSize;
    header.internalFileAttr = m_internalAttributes;
    header.externalFileAttr = ZipFormat::kAttributeNormal;
    header.relativeOffset = m_localHeaderOffset;
    DataBuffer extra;
    if (aes)
        appendAesField(extra, cryptParams, m_writtenSize, m_method);
    // The record says made by MS-DOS, and the name is the entry's own.
    ZipNames::addUnicodePathField(StringBuffer(utf8Name), name, ZipNameRule{}, nameFlags != 0,
                                  extra);
    // The comment's bytes go in as they are, with no conversion to the code page; null gives
    // length 0.
    const uint32_t commentLength =
        comment != nullptr ? static_cast<uint32_t>(std::strlen(comment)) : 0;
    ZipRecordWriter writer(*output, offset);
    if (!writer.writeCentralHeader(
            header, name.getData2(), name.getSize(), extra.getData2(), extra.getSize(),
            reinterpret_cast<const unsigned char *>(comment), commentLength, log))
        return false;
    offset = writer.offset();
    return true;
}

// With nothing held, out is not touched and the result is success.
bool AltData::appendTo(DataBuffer &out) const {
    return m_data.getSize() == 0 || out.append(m_data);
}

bool AltData::saveToFile(LogBase *logPtr, const char *utf8Path, bool dropDirectories,
                         ProgressMonitor *progress) {
    LogNull discard;
    LogBase &log = logPtr != nullptr ? *logPtr : discard;
    const uint64_t size = m_data.getSize();
    if (utf8Path == nullptr) {
        reportDone(progress, size);
        return true;
    }
    StringBuffer path(utf8Path);
    if (dropDirectories)
        path.stripDirectory();
    platform::FileReplacer file;
    bool ok = file.begin(path.getString(), -1, platform::FileReplacer::kReplaceStrict);
    if (!ok) {
        // The system error text is fetched before logging, because the log calls may themselves
        // change the last error.
        StringBuffer err;
        err.appendLastWindowsError();
        log.logError("Failed to create file");
        log.logData("filename", path.getString());
        log.logData("osErrorInfo", err.getString());
    } else if (!file.write(m_data.getData2(), size) || !file.commit()) {
        // Reached when either the write or the commit fails; commit is tried only after a
        // successful write.
        StringBuffer err;
        err.appendLastWindowsError();
        log.logError("Failed to write data to file");
        log.logData("filename", path.getString());
        log.logData("data_size", std::to_string(size).c_str());
        log.logData("osErrorInfo", err.getString());
        ok = false;
    }
    // Reported on failure too, so that a running total over several entries still adds up.
    reportDone(progress, size);
    return ok;
}

} // namespace vantrel
