// Reading one entry's plain data (PKWARE APPNOTE.TXT; WinZip AES per the AE-1/AE-2 note): to a
// buffer, as text, or as a file below a directory held open by descriptor.
#include "include/compress/ClsZipEntry2.h"

#include "compress/codecs/Implode.h"
#include "compress/codecs/Unshrink.h"
#include "compress/pipeline/ZipPipeline.h"
#include "compress/zip/WinZipAes.h"
#include "compress/zip/ZipWalkEntry.h"
#include "compress/zip/archive/FileEntrySource.h"
#include "compress/zip/archive/StoredEntryData.h"
#include "compress/zip/entries/AltData.h"
#include "compress/zip/entries/MemoryDataPool.h"
#include "compress/zipformat/ZipFormat.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/files/FileInfo.h"
#include "foundation/files/FileSys.h"
#include "foundation/files/MemoryData.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/streams/MemDataObjSource.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "foundation/streams/OutputFile.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZip2.h"
#include "platform/files/BeneathDir.h"
#include "platform/files/File.h"
#include "platform/system/OsError.h"
#include "platform/time/SysTime.h"
#include "platform/time/TimeZone.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace vantrel {

namespace {

// Above this many bytes a WinZip AES entry is decrypted to a temporary file and a deflated
// entry is read from the archive as a stream.
constexpr uint64_t kWholeInMemoryLimit = 4000000;
// Reservations made from stored sizes, which an archive may overstate, stop here.
constexpr uint64_t kReserveCap = 64u << 20;
// Copies move 1,048,576 bytes at a time; the buffer for copying a source file has this size too.
constexpr uint32_t kCopyChunk = 1u << 20;
constexpr const char *kAesTempName = "wz.dat";

// Maps a key length in bits to the WinZip AES strength code: 128 gives 1, 192 gives 2 and 256
// gives 3. Another length falls back to 1.
int aesMode(int32_t keyLength) {
    return keyLength == 192 ? 2 : keyLength == 256 ? 3 : 1;
}

// Pads to eight digits, so 0x1F is logged as 0000001F and two CRCs can be compared digit by digit.
void logHex(LogBase &log, const char *name, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    log.logData(name, text);
}

// Takes the reason from the system's last error at the moment of the call, so system calls made
// between the failure and this one can change what is logged.
void logSystemError(LogBase &log, const char *prefix) {
    const std::string text = prefix + platform::errorText(platform::getLastError());
    log.logError(text.c_str());
}

// Logs a directory of the target name `rel` that could not be made.
void logDirFailure(LogBase &log, const std::string &rel) {
    log.logError("Dir cannot be created.");
    logSystemError(log, "mkdir: ");
    log.logData("dirPath", rel.c_str());
}

// Makes the directory `rel` and those above it beneath the target; a failure is logged.
bool makeDirsLogged(const platform::BeneathDir &target, const std::string &rel, LogBase &log) {
    if (target.makeDirs(rel))
        return true;
    logDirFailure(log, rel);
    return false;
}

// Makes the directories above the file name `rel`; a failure is logged under that name.
bool makeParentDirs(const platform::BeneathDir &target, const std::string &rel, LogBase &log) {
    // Makes what stands before the last slash: "a/b/c.txt" needs "a/b". A name without a slash
    // lies in the target itself and needs no directory.
    const size_t slash = rel.rfind('/');
    if (slash == std::string::npos || target.makeDirs(rel.substr(0, slash)))
        return true;
    logDirFailure(log, rel);
    return false;
}

// Removes a temporary file on every path out of the scope.
struct TempFileGuard {
    // Empty as long as no temporary file was made, in which case the destructor deletes nothing.
    StringBuffer path;
    ~TempFileGuard() {
        if (path.getSize() > 0)
            FileSys::deleteFileUtf8(path.getString(), nullptr);
    }
};

// Writes in pieces of at most kCopyChunk and reports each one, so progress moves during a large
// write. A length of 0 succeeds without touching p, which lets callers pass an empty buffer.
bool writeBytes(Output &out, const unsigned char *p, uint64_t n, ProgressMonitor *monitor) {
    while (n > 0) {
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(n, kCopyChunk));
        // The element size is 1, so the returned element count is a byte count.
        if (out.write(p, 1, piece) != piece)
            return false;
        if (monitor != nullptr) {
            bool abort = false;
            monitor->consumeProgress64(piece, &abort);
        }
        p += piece;
        n -= piece;
    }
    return true;
}

// Passes writes on to a file and keeps the system's reason for the first one that failed (a
// full disk, a file-size limit), which the decoders writing through it cannot see.
class ReasonKeepingOutput : public Output {
public:
    explicit ReasonKeepingOutput(Output &inner) : m_inner(inner) {}

    bool seekToEnd() override { return m_inner.seekToEnd(); }
    bool seek(uint32_t offset) override { return m_inner.seek(offset); }
    uint32_t tell() override { return m_inner.tell(); }
    uint32_t write(const void *data, uint32_t size, uint32_t count) override {
        // Cleared before the write so that a code left by an earlier call is not taken for the
        // reason of this one.
        platform::setLastError(platform::kErrorSuccess);
        const uint32_t written = m_inner.write(data, size, count);
        // Keeps the first reason, since later failed writes may only follow from it. If the system
        // gave no code, m_error stays at success and writeTargetFile logs no system reason.
        if (written != count && m_error == platform::kErrorSuccess)
            m_error = platform::getLastError();
        return written;
    }
    bool seek64(uint32_t low, uint32_t high) override { return m_inner.seek64(low, high); }
    uint64_t tell64() override { return m_inner.tell64(); }

    uint32_t error() const { return m_error; }

private:
    // Held by reference and not owned, so the wrapped output has to outlive this object.
    Output &m_inner;
    uint32_t m_error = platform::kErrorSuccess;
};

// Writes the data of one file below the target: a temporary file beside the name, renamed over
// it once `produce` succeeded.
template <typename Produce>
bool writeTargetFile(const platform::BeneathDir &target, const std::string &rel, bool readOnly,
                     const platform::FileTime *time, LogBase &log, Produce produce) {
    platform::BeneathFile file;
    if (!file.create(target, rel)) {
        log.logError("Failed to open file for write");
        logSystemError(log, "open: ");
        log.logData("filename", rel.c_str());
        return false;
    }
    OutputFile fileOut(&file.file());
    ReasonKeepingOutput out(fileOut);
    if (!produce(static_cast<Output &>(out))) {
        // Nothing has been renamed at this point, so an existing file of this name keeps its
        // content.
        file.abandon();
        // A kept error means that writing failed rather than decoding. Without one, the cause is
        // left to the messages of produce, and just the file name is added.
        if (out.error() != platform::kErrorSuccess) {
            log.logError("Failed to write the extracted file");
            log.logData("osErrorInfo", platform::errorText(out.error()).c_str());
            log.logDataInt("osErrorCode", static_cast<int>(out.error()));
        }
        log.logData("filename", rel.c_str());
        return false;
    }
    // The read-only state and the time are handed over here, once the data is complete, because
    // further writes would change the time again.
    if (!file.commit(readOnly, time)) {
        log.logError("Failed to finish the extracted file");
        logSystemError(log, "rename: ");
        log.logData("filename", rel.c_str());
        return false;
    }
    return true;
}

} // namespace

// Prefers the archive image already held in memory and otherwise maps the opened path through the
// pool. Returns null when there is no Zip object, or neither an image nor a path. Callers keep the
// pool alive for as long as they use the view.
MemoryData *ClsZipEntry2::archiveView(MemoryDataPool &pool, LogBase &log) const {
    if (m_zip == nullptr)
        return nullptr;
    MemoryData *view = m_zip->getMemoryImage();
    if (view == nullptr && *m_zip->getOpenedPathUtf8() != '\0')
        view = pool.getMemoryData(m_zip->getOpenedPathUtf8(), &log);
    return view;
}

// Gives the entry's stored modification time in UTC. Returns false without a walk entry or when
// the conversion fails, and callers then do without the time or take another.
bool ClsZipEntry2::storedFileTime(platform::FileTime &out) const {
    if (!m_walk)
        return false;
    // The central record is used if it was read, which shows in a position or in non-zero leading
    // bytes; otherwise the local header serves. Time and date are at offsets 12 and 14 in the
    // former and at 10 and 12 in the latter.
    const bool central = m_walk->dirEntryPos != 0 || load32le(m_walk->dirEntry) != 0;
    const uint16_t time =
        central ? load16le(m_walk->dirEntry + 12) : load16le(m_walk->localHeader + 10);
    const uint16_t date =
        central ? load16le(m_walk->dirEntry + 14) : load16le(m_walk->localHeader + 12);
    // DOS stamps carry no time zone and are taken as local time. Date 0x5821 with time 0x6000
    // reads as 1 January 2024, 12:00:00, and is then converted to UTC.
    platform::SystemTime local;
    FileInfo::dosDateTimeToSystemTime(date, time, local);
    platform::SystemTime utc;
    return platform::localTimeToUtc(local, utc) && platform::systemTimeToFileTime(utc, out);
}

// Turns the entry's name into a cleaned relative path and tells whether it means a directory. The
// order matters: NULs are refused first, backslashes become slashes next, and the safety test runs
// on the name in the form that will be used.
bool ClsZipEntry2::targetName(bool withoutPaths, std::string &rel, bool &isDir,
                              LogBase &log) const {
    const StringBuffer *name = m_fileName.get();
    if (name == nullptr && m_walk)
        name = &m_walk->fileName;
    std::string full;
    if (name != nullptr)
        full.assign(name->getString(), static_cast<size_t>(name->getSize()));
    // A NUL would end the name early on disk, where it could replace another entry's file.
    if (full.find('\0') != std::string::npos) {
        // Makes the NULs visible in the log, where a raw one could cut the name short. Each
        // becomes the two characters \0, so the search moves on by 2.
        std::string shown = full;
        for (size_t at = 0; (at = shown.find('\0', at)) != std::string::npos; at += 2)
            shown.replace(at, 1, "\\0");
        log.logError("Refused an entry whose name holds a NUL character");
        log.logData("entryName", shown.c_str());
        return false;
    }
    std::replace(full.begin(), full.end(), '\\', '/');
    // Decided on the full name, before the path is stripped, because stripping removes the
    // trailing slash that marks a directory.
    isDir = isDirectory() || (!full.empty() && full.back() == '/');
    std::string candidate = full;
    // Keeps the last component: "a/b/" gives "b" and "../x.txt" gives "x.txt". A bare ".." has no
    // slash to cut at and goes to the safety test as it is.
    if (withoutPaths) {
        while (!candidate.empty() && candidate.back() == '/')
            candidate.pop_back();
        const size_t slash = candidate.rfind('/');
        if (slash != std::string::npos)
            candidate.erase(0, slash + 1);
    }
    // Runs after backslashes were replaced, so "..\x" is judged as "../x".
    if (!FileSys::isSafeRelativePath(candidate.c_str(), candidate.size(), &log)) {
        log.logError("Refused an entry whose name would leave the target directory");
        log.logData("entryName", full.c_str());
        return false;
    }
    // Empty and "." components add nothing.
    rel.clear();
    // Rebuilds the name from its useful components: "a//./b/" becomes "a/b". The loop runs once
    // even for an empty name, which leaves rel empty.
    size_t start = 0;
    while (start <= candidate.size()) {
        size_t end = candidate.find('/', start);
        if (end == std::string::npos)
            end = candidate.size();
        const std::string comp = candidate.substr(start, end - start);
        if (!comp.empty() && comp != ".") {
            if (!rel.empty())
                rel += '/';
            rel += comp;
        }
        start = end + 1;
    }
    // An empty result is accepted just for a directory extracted with its path, where "./" means
    // the target itself. A file needs a name, and so does an entry extracted without paths.
    if (rel.empty() && !(isDir && !withoutPaths)) {
        log.logError("The entry has no usable name");
        log.logData("entryName", full.c_str());
        return false;
    }
    return true;
}

// Resolves the name and makes the directories it needs. The results are kept apart because callers
// treat them differently: File means that data is still to be written, Directory that the entry is
// done, and the others that it failed before any data was written.
ClsZipEntry2::Placed ClsZipEntry2::prepareTarget(const platform::BeneathDir &target,
                                                 bool withoutPaths,
                                                 const platform::FileTime *dirTime,
                                                 std::string &rel, LogBase &log) const {
    bool isDir = false;
    if (!targetName(withoutPaths, rel, isDir, log))
        return Placed::Refused;
    if (isDir) {
        // Without paths, files go straight into the target, so a directory entry has nothing to
        // make and counts as done.
        if (withoutPaths)
            return Placed::Directory;
        if (!makeDirsLogged(target, rel, log))
            return Placed::DirectoryFailed;
        if (dirTime != nullptr)
            target.setDirTimes(rel, *dirTime);
        return Placed::Directory;
    }
    return makeParentDirs(target, rel, log) ? Placed::File : Placed::ParentsFailed;
}

// Tells whether the entry should replace what lies on disk. An unusable name, a directory and a
// file that is missing below the target all answer true, and the name's problems go to a
// discarding log.
bool ClsZipEntry2::isNewerThanFileBelow(const platform::BeneathDir &target) const {
    check();
    LogNull discard;
    std::string rel;
    bool isDir = false;
    platform::FileTime onDisk;
    if (!targetName(false, rel, isDir, discard) || isDir || !target.lastWriteTime(rel, onDisk))
        return true;
    platform::FileTime mine;
    // Entries without a usable stored time, such as those with no walk entry, fall back to
    // getFileTime.
    if (!storedFileTime(mine))
        getFileTime(mine);
    // Strictly older on disk is required, so equal times answer false.
    return onDisk.value() < mine.value();
}

// Decrypts the entry in memory; the result is still compressed if the entry was. Both flags are
// optional and are set after the decryption has run, whether it succeeded or not, so a caller can
// tell a wrong password from damaged data.
bool ClsZipEntry2::aesDecryptToBuffer(MemoryData &view, DataBuffer &out, bool *wrongPassword,
                                      bool *authenticationFailed, LogBase &log) {
    if (!m_walk || m_zip == nullptr)
        return false;
    const StoredData d = describeStoredData(*m_walk);
    // No bytes at all is an error even for an empty entry, since WinZip AES data holds at least a
    // salt, a password check value and an authentication code.
    const unsigned char *bytes =
        d.compressedSize > 0
            ? view.getData(m_walk->dataPos, static_cast<uint32_t>(d.compressedSize))
            : nullptr;
    if (bytes == nullptr) {
        log.logError("Failed to access the WinZip AES data");
        return false;
    }
    StringBuffer password(m_zip->getPasswordUtf8());
    bool badPassword = false;
    bool authFailed = false;
    WinZipAes aes;
    const bool ok = aes.decryptMemory(bytes, static_cast<uint32_t>(d.compressedSize), password,
                                      aesMode(d.keyLength), out, log, badPassword, authFailed);
    if (wrongPassword != nullptr)
        *wrongPassword = badPassword;
    if (authenticationFailed != nullptr)
        *authenticationFailed = authFailed;
    return ok;
}

// The streaming counterpart for large entries: it reads the archive piece by piece and writes to
// out. Output may already have been written when authentication fails at the end, so the result
// has to be checked before that output is used.
bool ClsZipEntry2::aesDecryptToOutput(MemoryData &view, Output *out, bool *wrongPassword,
                                      bool *authenticationFailed, LogBase &log) {
    if (!m_walk || m_zip == nullptr || out == nullptr)
        return false;
    const StoredData d = describeStoredData(*m_walk);
    MemDataObjSource source;
    source.setSource(&view, m_walk->dataPos, static_cast<uint32_t>(d.compressedSize));
    StringBuffer password(m_zip->getPasswordUtf8());
    bool badPassword = false;
    bool authFailed = false;
    WinZipAes aes;
    const bool ok = aes.decryptStream(source, password, aesMode(d.keyLength), *out, log,
                                      badPassword, authFailed);
    if (wrongPassword != nullptr)
        *wrongPassword = badPassword;
    if (authenticationFailed != nullptr)
        *authenticationFailed = authFailed;
    return ok;
}

// Decodes a mapped entry into out and checks size and CRC on the way. It relies on m_walk and
// m_zip being set: the callers test m_walk, and a view from archiveView implies a Zip object. Any
// encryption is removed first, then either a legacy decoder or the pipeline runs.
bool ClsZipEntry2::decodeMapped(MemoryData &view, Output &out, bool refuseImploded,
                                ProgressMonitor *monitor, const char *tempDir, LogBase &log) {
    // Repeated here although extraction tests it earlier, because inflateToBuffer arrives without
    // a test of its own.
    if (!storedRecordsAgree(*m_walk, log))
        return false;
    const StoredData d = describeStoredData(*m_walk);
    // The AE extra field holds the key strength and the real compression method, so without it the
    // data can be neither decrypted nor decoded.
    if (d.storedMethod == ZipFormat::kMethodWinZipAes && !d.aes) {
        log.logError("A WinZip AES entry has no AE extra field");
        return false;
    }
    if (const char *name = undecodableMethodName(d.method)) {
        const std::string text = std::string("Cannot decode entry data compressed with ") + name;
        log.logError(text.c_str());
        log.logDataInt("compressionMethod", d.method);
        return false;
    }
    // inflateToBuffer sets refuseImploded and the extraction methods do not, so imploded data can
    // be extracted to disk but not inflated to a buffer.
    if (refuseImploded && d.method == ZipFormat::kMethodImploded) {
        log.logError("Cannot extract Imploded data. (5)");
        return false;
    }
    // The offset is widened first, because a sum in 32 bits could wrap and slip under the
    // archive's size.
    if (uint64_t{m_walk->dataPos} + d.compressedSize > view.getSize()) {
        log.logError("The entry's data runs past the end of the archive");
        log.logDataInt("dataOffset", static_cast<int>(m_walk->dataPos));
        return false;
    }
    // Counts and checksums the plain bytes on their way to out. A known size is the limit, so an
    // entry declared as 100 bytes is caught at the 101st; an unknown size sets no limit.
    CrcCountingOutput checked(out, d.sizeKnown() ? d.uncompressedSize : UINT64_MAX);
    const unsigned char *stored = nullptr;
    // Loads the stored bytes on demand, since the AES and streaming routes do not need them. An
    // empty entry succeeds with stored left null.
    auto fetchStored = [&]() {
        if (d.compressedSize == 0)
            return true;
        stored = view.getData(m_walk->dataPos, static_cast<uint32_t>(d.compressedSize));
        if (stored == nullptr)
            log.logError("Failed to access compressed data");
        return stored != nullptr;
    };

    // WinZip AES: decrypted first, in memory or, when large, through a temporary file.
    DataBuffer plainStored;
    // Lives until the function returns, because the pipeline further down still reads the file by
    // its path.
    TempFileGuard aesTemp;
    bool fromTempFile = false;
    if (d.aes) {
        bool badPassword = false;
        bool authFailed = false;
        bool ok = false;
        // The declared plain size decides: 4,000,000 bytes are still decrypted in memory,
        // 4,000,001 go through the file.
        if (d.uncompressedSize > kWholeInMemoryLimit) {
            platform::File file;
            if (!FileSys::createTempFileUtf8(kAesTempName, tempDir != nullptr ? tempDir : "",
                                             aesTemp.path, file)) {
                log.logError("Failed to create a temporary file for WinZip AES data");
                return false;
            }
            OutputFile tempOut(&file);
            ok = aesDecryptToOutput(view, &tempOut, &badPassword, &authFailed, log);
            // Closed here because the file is opened again by path for the next step.
            file.close();
            fromTempFile = true;
        } else {
            ok = aesDecryptToBuffer(view, plainStored, &badPassword, &authFailed, log);
        }
        if (!ok) {
            if (badPassword)
                log.logError("Invalid password for the WinZip AES entry");
            return false;
        }
        if (fromTempFile && d.method == ZipFormat::kMethodImploded) {
            log.logError("Cannot extract Imploded data. (6)");
            return false;
        }
        // The unshrinker takes its input from memory, so the decrypted file is read back and the
        // entry then counts as decrypted in memory.
        if (fromTempFile && d.method == ZipFormat::kMethodShrunk) {
            if (!plainStored.loadFileUtf8(aesTemp.path.getString(), &log))
                return false;
            fromTempFile = false;
        }
    }

    bool ok = false;
    if (d.method == ZipFormat::kMethodShrunk || d.method == ZipFormat::kMethodImploded) {
        // The legacy decoders want the raw bytes whole; traditional encryption comes off first.
        DataBuffer raw;
        if (d.aes) {
            raw.takeBuffer(plainStored);
        } else {
            if (!fetchStored())
                return false;
            if (d.traditional) {
                ZipPipeline decrypt;
                decrypt.setSourceData(stored, static_cast<uint32_t>(d.compressedSize));
                decrypt.setSourcePassword(m_zip->getPasswordUtf8());
                // Offset 10 of the local header holds the DOS time and date. Traditional
                // encryption checks the password against a byte of the CRC, or of the time when a
                // data descriptor follows, as the CRC was not known yet when the header was
                // written. Hence both values are passed along with that flag.
                decrypt.setSourcePwdProtect(true, d.crc, load32le(m_walk->localHeader + 10),
                                            m_walk->hasDataDescriptor());
                decrypt.setTempDir(tempDir != nullptr ? tempDir : "");
                OutputDataBuffer rawOut(&raw);
                decrypt.setOutput(&rawOut);
                uint32_t ignored = 0;
                if (!decrypt.run(ignored, &log))
                    return false;
            } else {
                raw.borrowData(stored, static_cast<uint32_t>(d.compressedSize));
            }
        }
        DataBuffer plain;
        // A size of 0 needs no decoder: plain stays empty and writeBytes succeeds without writing.
        if (d.uncompressedSize > 0) {
            // These are the general purpose flags. For imploded data, bit 1 selects the 8K
            // dictionary and bit 2 a third Shannon-Fano tree for literals, so a value of 6 sets
            // both.
            const uint16_t flags = load16le(m_walk->localHeader + 6);
            if (d.method == ZipFormat::kMethodShrunk) {
                Unshrink codec;
                ok = codec.unshrink(raw.getData2(), raw.getSize(), d.uncompressedSize, plain, log);
            } else {
                Implode codec;
                codec.setInput(raw.getData2(), raw.getSize());
                ok = codec.explode((flags & 2) != 0, (flags & 4) != 0, d.uncompressedSize, plain,
                                   log);
            }
            if (!ok) {
                log.logError(d.method == ZipFormat::kMethodShrunk ? "Failed to unshrink the entry"
                                                                  : "Failed to explode the entry");
                return false;
            }
        }
        ok = writeBytes(checked, plain.getData2(), plain.getSize(), monitor);
    } else {
        // Handles the remaining methods. The output side is told neither to compress nor to
        // encrypt, so plain bytes arrive at checked.
        ZipPipeline pipeline;
        pipeline.setLevel(m_level);
        pipeline.setProgressMonitor(monitor);
        pipeline.setTempDir(tempDir != nullptr ? tempDir : "");
        pipeline.setSourcePassword(m_zip->getPasswordUtf8());
        pipeline.setCompressOutput(false);
        pipeline.encryption = ZipCryptParams::kNone;
        pipeline.passwordProtect = 0;
        MemDataObjSource stream;
        if (d.aes) {
            // AES data was decrypted above, so the source is that copy and not the bytes in the
            // archive.
            if (fromTempFile)
                pipeline.setSourceFile(aesTemp.path.getString());
            else
                pipeline.setSourceData(plainStored.getData2(), plainStored.getSize());
        } else if (d.method == ZipFormat::kMethodDeflated && !d.ownCipher &&
                   d.compressedSize > kWholeInMemoryLimit) {
            // Here the compressed size decides, unlike for AES: a deflated entry of 5,000,000
            // stored bytes is streamed, while smaller ones, and those with ownCipher set, are
            // fetched in one piece.
            stream.setSource(&view, m_walk->dataPos, static_cast<uint32_t>(d.compressedSize));
            pipeline.setSourceStream(&stream);
        } else {
            if (!fetchStored())
                return false;
            pipeline.setSourceData(stored, static_cast<uint32_t>(d.compressedSize));
        }
        // Data with ownCipher set is declared compressed whatever its method field says.
        pipeline.setSourceCompressed(d.method == ZipFormat::kMethodDeflated || d.ownCipher);
        if (d.ownCipher) {
            pipeline.setSourceEncrypted(true);
            pipeline.setSourceEncryption(d.ownKind, d.keyLength);
        }
        if (d.traditional)
            pipeline.setSourcePwdProtect(true, d.crc, load32le(m_walk->localHeader + 10),
                                         m_walk->hasDataDescriptor());
        pipeline.setOutput(&checked);
        uint32_t ignored = 0;
        ok = pipeline.run(ignored, &log);
    }
    // Tested before ok, because stopping at the limit can also make the decoder fail, and the
    // overrun is the more exact reason.
    if (checked.overran()) {
        log.logError("The entry's data is longer than its stored size");
        log.logData("storedSize", std::to_string(d.uncompressedSize).c_str());
        return false;
    }
    if (!ok)
        return false;
    // Longer data was caught above, so a difference here means that bytes are missing.
    if (d.sizeKnown() && checked.count() != d.uncompressedSize) {
        log.logError("The entry's data is shorter than its stored size");
        log.logData("storedSize", std::to_string(d.uncompressedSize).c_str());
        log.logData("dataSize", std::to_string(checked.count()).c_str());
        return false;
    }
    const uint32_t crc = checked.crc();
    // The bytes have already gone to out by now, so false has to make the caller drop them;
    // writeTargetFile does this by abandoning its temporary file.
    if (d.crcKnown() && crc != d.crc) {
        log.logError("The entry's data does not match its stored CRC-32");
        logHex(log, "storedCrc", d.crc);
        logHex(log, "dataCrc", crc);
        return false;
    }
    return true;
}

// Produces the plain data of an entry of any kind, up to maxSize bytes; exactly maxSize is still
// accepted. The buffer is emptied first, a null log discards the messages, and kind kNone fails.
bool ClsZipEntry2::inflateToBuffer(DataBuffer &out, LogBase *logArg, uint64_t maxSize) {
    check();
    LogNull discard;
    LogBase &log = logArg != nullptr ? *logArg : discard;
    out.clear();
    bool ok = false;
    // Set when the data is known to pass maxSize before or while it is produced.
    bool passed = false;
    switch (m_kind) {
    case kFile: {
        // The data is the source file's, wherever the entry's name points.
        if (!m_fileName || m_fileName->getSize() == 0 || !m_file) {
            log.logError("File entry is missing filename for inflate.");
            return false;
        }
        if (isDirectory())
            return true;
        // Looking up the size first avoids loading a file already known to be too large. If the
        // lookup fails, or the file grows in between, the test after the switch still finds the
        // excess.
        bool sized = false;
        const uint32_t size = FileSys::fileSizeUtf8(m_file->path.getString(), nullptr, &sized);
        passed = sized && size > maxSize;
        ok = !passed && out.loadFileUtf8(m_file->path.getString(), &log);
        break;
    }
    case kMemory:
        if (!m_alt) {
            log.logError("Data object missing for inflate");
            return false;
        }
        passed = m_alt->getDataSize() > maxSize;
        ok = !passed && m_alt->appendTo(out);
        break;
    case kMapped: {
        if (!m_walk) {
            log.logError("Internal error: Object is missing for inflating mapped entry");
            return false;
        }
        if (m_zip == nullptr) {
            log.logError("Internal error: Zip object missing for inflate");
            return false;
        }
        MemoryDataPool pool;
        MemoryData *view = archiveView(pool, log);
        if (view == nullptr) {
            log.logError("Failed to access Zip contents for inflate");
            return false;
        }
        const uint64_t size = m_walk->getUncompressedSize();
        // The reservation takes the smallest of three values. With a large maxSize, a stored size
        // of 1,000 reserves 1,200 bytes, while a claimed 10 GiB reserves 64 MiB and the buffer
        // grows only as data really arrives.
        out.ensureCapacity(
            static_cast<uint32_t>(std::min<uint64_t>({size + 200, kReserveCap, maxSize})));
        OutputDataBuffer sink(&out);
        // The limit stops the decoder at maxSize bytes whatever the records claim.
        CrcCountingOutput capped(sink, maxSize);
        ok = decodeMapped(*view, capped, true, nullptr, m_zip->get_TempDir(), log);
        passed = capped.overran();
        break;
    }
    default:
        return false;
    }
    // Handled apart from other failures so that the log names the limit, and the buffer is emptied
    // so that a cut-off beginning is not taken for the whole.
    if (passed || (ok && out.getSize() > maxSize)) {
        out.clear();
        log.logError("The entry's data passes the size limit");
        log.logData("sizeLimit", std::to_string(maxSize).c_str());
        return false;
    }
    return ok;
}

// Wraps inflateToBuffer with the archive's log and a closing message. An entry without a Zip
// object logs to a discarding log instead.
bool ClsZipEntry2::Inflate(DataBuffer &out, uint64_t maxSize) {
    check();
    LogNull discard;
    LogBase &log = m_zip != nullptr ? static_cast<LogBase &>(m_zip->getLog()) : discard;
    LogContextExitor ctx(log, "Inflate");
    if (inflateToBuffer(out, &log, maxSize))
        return true;
    log.logError("Invalid compressed data to inflate");
    return false;
}

// Returns the bytes as text with uniform line ends. With crlf set, a lone line feed gains a
// carriage return; without it, carriage returns are dropped, including those not followed by a
// line feed.
bool ClsZipEntry2::InflateToStringAnsi(bool crlf, StringBuffer &out) {
    check();
    LogNull discard;
    LogBase &log = m_zip != nullptr ? static_cast<LogBase &>(m_zip->getLog()) : discard;
    LogContextExitor ctx(log, "InflateToStringAnsi");
    DataBuffer data;
    if (!inflateToBuffer(data, &log)) {
        log.logError("Invalid compressed data to inflate (A)");
        return false;
    }
    std::string text;
    // The extra sixteenth leaves room for added carriage returns: 1,600 bytes reserve 1,700. Text
    // with more short lines just makes the string grow.
    text.reserve(data.getSize() + data.getSize() / 16);
    const unsigned char *p = data.getData2();
    for (uint32_t i = 0; i < data.getSize(); ++i) {
        const char c = static_cast<char>(p[i]);
        if (c == '\r' && !crlf)
            continue;
        // Looks at the previous input byte, so an existing pair is not doubled: "a\nb\r\nc"
        // becomes "a\r\nb\r\nc". The index test keeps a line feed at the very start from reading
        // before the buffer.
        if (c == '\n' && crlf && (i == 0 || p[i - 1] != '\r'))
            text += '\r';
        text += c;
    }
    // Replaced at the very end, so out keeps its earlier text when inflating fails.
    out.clear();
    out.appendN(text.data(), static_cast<int>(text.size()));
    return true;
}

// Hands over the bytes with their line ends as stored. They are appended, and out is not cleared
// first, so text already in it stays in front.
bool ClsZipEntry2::InflateToStringAnsi2(StringBuffer &out) {
    check();
    LogNull discard;
    LogBase &log = m_zip != nullptr ? static_cast<LogBase &>(m_zip->getLog()) : discard;
    LogContextExitor ctx(log, "InflateToStringAnsi2");
    DataBuffer data;
    if (!inflateToBuffer(data, &log)) {
        log.logError("Invalid compressed data to inflate (B)");
        return false;
    }
    out.appendDb(data);
    return true;
}

// Decodes the data from the named charset. It goes through Inflate, so the size default and log
// context of that method apply, and out is left alone on failure.
bool ClsZipEntry2::InflateToUnicode(const char *charsetName, XString &out) {
    check();
    DataBuffer data;
    if (!Inflate(data))
        return false;
    EncodingConvert convert;
    DataBuffer utf16;
    // 1200 is the code page of little-endian UTF-16. Empty data skips the conversion and yields an
    // empty string whatever charset was named.
    if (data.getSize() > 0 &&
        !convert.convertFromName(charsetName != nullptr ? charsetName : "", 1200, data.getData2(),
                                 data.getSize(), utf16)) {
        if (m_zip != nullptr)
            m_zip->getLog().logError("Failed to convert the entry's text from its charset");
        return false;
    }
    // Joins each pair of bytes explicitly, so the result does not depend on the machine's byte
    // order: 41 00 gives U+0041.
    std::u16string units(utf16.getSize() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(load16le(utf16.getData2() + 2 * i));
    out.setFromUnicode2(units.data(), static_cast<int>(units.size()));
    return true;
}

// Keeps the directories of the entry's name, so "a/b.txt" is written as a/b.txt below dir.
bool ClsZipEntry2::Extract(XString &dir) {
    return extractBelow(dir, false, "Extract");
}

// Drops the directories of the entry's name, so "a/b.txt" is written as b.txt in dir, and entries
// that differ just in their directories share one target.
bool ClsZipEntry2::ExtractInto(XString &dir) {
    return extractBelow(dir, true, "ExtractInto");
}

// Makes and opens the target directory, then passes it to the method for the entry's kind. Those
// methods name files relative to the open directory rather than building full paths.
bool ClsZipEntry2::extractBelow(XString &dir, bool withoutPaths, const char *context) {
    check();
    LogNull discard;
    LogBase &log = m_zip != nullptr ? static_cast<LogBase &>(m_zip->getLog()) : discard;
    LogContextExitor ctx(log, context);
    // Returns before the directory is made, so an entry of kind kNone leaves the disk untouched.
    if (m_kind == kNone)
        return true;
    const char *dirUtf8 = dir.getUtf8();
    // An empty name means the current directory.
    const char *where = *dirUtf8 != '\0' ? dirUtf8 : ".";
    platform::BeneathDir target;
    if (!createDirectoryTree(where, &log) || !target.open(where)) {
        log.logError("Cannot open the target directory");
        log.logData("directory", where);
        return false;
    }
    switch (m_kind) {
    case kFile:
        if (!m_fileName || m_fileName->getSize() == 0) {
            log.logError("File entry is missing filename for inflate.");
            return false;
        }
        return extractFileEntry(target, withoutPaths, log);
    case kMemory:
        if (!m_alt) {
            log.logError("Data object missing for inflate");
            return false;
        }
        return extractMemoryEntry(target, withoutPaths, log);
    // Kind kNone has returned above, which leaves the mapped kind here. No pool is passed, so the
    // method uses one of its own.
    default:
        return extractMappedEntry(target, withoutPaths, log, nullptr);
    }
}

// Copies the file at m_file->path to the place given by the entry's name; the two need not match.
bool ClsZipEntry2::extractFileEntry(const platform::BeneathDir &target, bool withoutPaths,
                                    LogBase &log) {
    if (!m_file || m_file->path.getSize() == 0) {
        log.logError("Filename is missing");
        return false;
    }
    std::string rel;
    const Placed placed = prepareTarget(target, withoutPaths, nullptr, rel, log);
    // A directory is complete once it is placed. The other results besides File are failures that
    // prepareTarget has logged.
    if (placed != Placed::File)
        return placed == Placed::Directory;
    // Opened before the target file is created, so a missing source leaves no temporary file,
    // though parent directories may have been made by then.
    platform::File source;
    if (!source.openForRead(m_file->path.getString())) {
        log.logError("Failed to copy file");
        logSystemError(log, "CopyFile: ");
        log.logData("copy_from", m_file->path.getString());
        log.logData("copy_to", rel.c_str());
        return false;
    }
    platform::FileTime modified;
    const bool haveTime = source.getTimes(nullptr, nullptr, &modified);
    // The copy gets the source's modification time, or none if it could not be read. The lambda
    // may capture locals by reference because it runs before writeTargetFile returns.
    return writeTargetFile(target, rel, false, haveTime ? &modified : nullptr, log,
                           [&](Output &out) {
                               DataBuffer chunk;
                               chunk.ensureCapacity(kCopyChunk);
                               for (;;) {
                                   // Zero marks the end of the file and a negative value an error.
                                   // A read returns at most kCopyChunk bytes, so the casts to 32
                                   // bits below lose nothing.
                                   const int64_t n = source.read(chunk.getData2(), kCopyChunk);
                                   if (n < 0) {
                                       log.logError("Failed to copy file");
                                       logSystemError(log, "CopyFile: ");
                                       log.logData("copy_from", m_file->path.getString());
                                       return false;
                                   }
                                   if (n == 0)
                                       return true;
                                   if (out.write(chunk.getData2(), 1, static_cast<uint32_t>(n)) !=
                                       static_cast<uint32_t>(n)) {
                                       log.logError("Failed to copy file");
                                       log.logData("copy_to", rel.c_str());
                                       return false;
                                   }
                               }
                           });
}

// Writes the bytes held in m_alt under the entry's name and stamps the file with the data object's
// own time.
bool ClsZipEntry2::extractMemoryEntry(const platform::BeneathDir &target, bool withoutPaths,
                                      LogBase &log) {
    if (!m_alt) {
        log.logError("Missing data object for extract");
        return false;
    }
    std::string rel;
    const Placed placed = prepareTarget(target, withoutPaths, nullptr, rel, log);
    if (placed != Placed::File)
        return placed == Placed::Directory;
    platform::FileTime time;
    m_alt->getFileTime(time);
    return writeTargetFile(target, rel, false, &time, log, [&](Output &out) {
        if (!writeBytes(out, m_alt->getData(), m_alt->getDataSize(), nullptr)) {
            log.logError("Failed to write the entry's data");
            return false;
        }
        return true;
    });
}

// Serves Extract and ExtractInto. Unlike extractMappedToDisk it applies neither the stored time
// nor the read-only attribute, and it leaves the entry's directory flag alone.
bool ClsZipEntry2::extractMappedEntry(const platform::BeneathDir &target, bool withoutPaths,
                                      LogBase &log, MemoryDataPool *poolArg) {
    if (!m_walk) {
        log.logError("Internal error: Object is missing for extracting mapped entry");
        return false;
    }
    if (m_zip == nullptr) {
        log.logError("Internal error: Zip object missing for extract");
        return false;
    }
    MemoryDataPool ownPool;
    // ownPool belongs to the whole function because the view is still read inside the lambda at
    // its end.
    MemoryData *view = archiveView(poolArg != nullptr ? *poolArg : ownPool, log);
    if (view == nullptr) {
        log.logError("Failed to access Zip contents for inflate");
        return false;
    }
    // Nothing is made for an entry whose data cannot be trusted.
    if (!isDirectory() && !storedRecordsAgree(*m_walk, log))
        return false;
    std::string rel;
    const Placed placed = prepareTarget(target, withoutPaths, nullptr, rel, log);
    if (placed != Placed::File)
        return placed == Placed::Directory;
    return writeTargetFile(target, rel, false, nullptr, log, [&](Output &out) {
        return decodeMapped(*view, out, false, nullptr, m_zip->get_TempDir(), log);
    });
}

// Extracts into a target the caller has already opened, with optional progress. The pool is needed
// for mapped entries alone. Kind kNone fails here, whereas extractBelow accepts it.
bool ClsZipEntry2::extractToDisk(const platform::BeneathDir &target, bool withoutPaths,
                                 LogBase &log, ProgressMonitor *monitor, const char *tempDir,
                                 MemoryDataPool *pool) {
    check();
    auto countAsDone = [&]() {
        if (monitor != nullptr) {
            bool abort = false;
            monitor->consumeProgress64(getSourceSize(), &abort);
        }
    };
    switch (m_kind) {
    case kFile: {
        if (!m_fileName || m_fileName->getSize() == 0) {
            log.logError("File entry is missing filename for inflate.");
            return false;
        }
        if (!m_file || m_file->path.getSize() == 0) {
            log.logError("Full filename missing for inflate.");
            return false;
        }
        const bool ok = extractFileEntry(target, withoutPaths, log);
        if (!ok)
            countAsDone();
        return ok;
    }
    case kMemory: {
        if (!m_fileName || m_fileName->getSize() == 0) {
            log.logError("Data entry is missing filename for inflate.");
            return false;
        }
        if (!m_alt) {
            log.logError("Data object missing for inflate");
            return false;
        }
        const bool ok = extractMemoryEntry(target, withoutPaths, log);
        // Writing a memory entry reports no progress of its own, so its size is counted once
        // afterwards, on success and failure alike.
        countAsDone();
        return ok;
    }
    case kMapped:
        return extractMappedToDisk(target, withoutPaths, log, monitor, tempDir, pool);
    default:
        return false;
    }
}

// Extracts a mapped entry with its stored time and read-only state, and sets the entry's directory
// flag to match what was found. The caller has to supply the pool; there is no local one to fall
// back on.
bool ClsZipEntry2::extractMappedToDisk(const platform::BeneathDir &target, bool withoutPaths,
                                       LogBase &log, ProgressMonitor *monitor, const char *tempDir,
                                       MemoryDataPool *pool) {
    if (m_kind != kMapped || !m_walk) {
        log.logError("Not a mapped Zip entry!");
        return false;
    }
    if (pool == nullptr) {
        log.logError("Internal error: missing memory data pool");
        return false;
    }
    MemoryData *view = archiveView(*pool, log);
    if (view == nullptr) {
        log.logError("Failed to access Zip contents for inflate");
        return false;
    }
    auto countAsDone = [&]() {
        if (monitor != nullptr) {
            bool abort = false;
            monitor->consumeProgress64(getSourceSize(), &abort);
        }
    };
    // Offset 38 of a central record holds the external attributes. Their meaning depends on the
    // system that wrote the entry, which is why the version made by field at offset 4 is passed
    // with them below.
    const uint32_t attributes = load32le(m_walk->dirEntry + 38);
    // A directory has the attribute or a name ending in '/'. An empty entry with a data
    // descriptor is an empty file, as streaming writers make them.
    const bool dirByRecord =
        ZipFormat::isDirectoryAttribute(load16le(m_walk->dirEntry + 4), attributes);
    // Combined with the present flag, so an entry already known as a directory stays one when its
    // attributes do not say so.
    setDirectory(dirByRecord || isDirectory());
    // Nothing is made for an entry whose data cannot be trusted.
    if (!isDirectory() && !storedRecordsAgree(*m_walk, log)) {
        countAsDone();
        return false;
    }
    platform::FileTime time;
    const bool haveTime = storedFileTime(time);
    std::string rel;
    const Placed placed = prepareTarget(target, withoutPaths, haveTime ? &time : nullptr, rel, log);
    // The name can show a directory that the attributes did not, so the flag follows the outcome.
    // A refused name settles nothing and leaves the flag as it was.
    if (placed != Placed::Refused)
        setDirectory(placed == Placed::Directory || placed == Placed::DirectoryFailed);
    switch (placed) {
    case Placed::File:
        break;
    case Placed::Directory:
        return true;
    case Placed::DirectoryFailed:
        return false;
    case Placed::Refused:
    case Placed::ParentsFailed:
        // No data was written for this entry, so nothing has been reported for it and its size is
        // counted here.
        countAsDone();
        return false;
    }
    // The DOS read-only attribute leaves no write bits; hidden has no meaning here.
    const bool readOnly = (attributes & 0xFF) != 0x20 && (attributes & 0x01) != 0;
    // decodeMapped receives the monitor and reports while it produces data, so success adds
    // nothing more here. As for readOnly above, attribute byte 0x21 gives a read-only file and
    // 0x20 a writable one.
    const bool ok =
        writeTargetFile(target, rel, readOnly, haveTime ? &time : nullptr, log, [&](Output &out) {
            if (decodeMapped(*view, out, false, monitor, tempDir, log))
                return true;
            log.logError("Unzip failed");
            return false;
        });
    if (!ok)
        countAsDone();
    return ok;
}

} // namespace vantrel
