// Writing Zip archives (PKWARE APPNOTE.TXT, 32-bit form): every entry's local header and data,
// the central directory and the end record, to a file that replaces the target, onto the end
// of a file, or into memory.
#include "include/compress/ClsZip2.h"

#include "compress/zip/ZipCallback.h"
#include "compress/zip/ZipSystem.h"
#include "compress/zip/archive/BufferedArchiveOutput.h"
#include "compress/zip/archive/ZipPasswordMarker.h"
#include "compress/zip/entries/MemoryDataPool.h"
#include "compress/zip/entries/ZippedFileInfo.h"
#include "compress/zipformat/ZipEndRecord.h"
#include "compress/zipformat/ZipFormat.h"
#include "crypto/ciphers/EasyCrypt.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/files/FileSys.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "foundation/streams/OutputFile.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZipEntry2.h"
#include "platform/files/File.h"
#include "platform/time/TimeZone.h"

#include <memory>
#include <string>
#include <vector>

namespace vantrel {

namespace {

// Base names of the temporary archive and of its second try.
constexpr const char *kTempBaseName = "vtz";
// Tried once, after creating a file under the first name has failed; a second failure ends the
// write.
constexpr const char *kRetryTempBaseName = "vtz2";

// Passes the monitor's reports to the zip sink and keeps an abort answer, which the monitor
// itself forgets at its next report.
class AbortLatch : public ProgressEvent {
public:
    // The sink is held by reference and has to outlive the latch; a sink call is passed straight
    // through on the caller's thread.
    explicit AbortLatch(ProgressEvent &sink) : m_sink(sink) {}

    // The sink answers first and note() then reads the same flag, so the order of the two calls
    // matters.
    void percentDone(int32_t percent, bool *abort) override {
        m_sink.percentDone(percent, abort);
        note(abort);
    }
    void abortCheck(bool *abort) override {
        m_sink.abortCheck(abort);
        note(abort);
    }
    void heartbeat(uint32_t value, bool *abort) override {
        m_sink.heartbeat(value, abort);
        note(abort);
    }

    bool aborted() const { return m_aborted; }

private:
    // Only ever sets the latch: a later report answered with false does not undo an earlier abort.
    // The pointer may be null when the reporter does not ask for an answer.
    void note(const bool *abort) {
        if (abort != nullptr && *abort)
            m_aborted = true;
    }

    ProgressEvent &m_sink;
    bool m_aborted = false;
};

// Passes everything on and notes a write or seek that did not go through: the output itself
// failing (a full disk, a size limit) fails the whole archive, not only the entry being written.
class WatchedOutput : public Output {
public:
    // Holds a reference only, so the wrapped output has to live longer than the wrapper.
    explicit WatchedOutput(Output &inner) : m_inner(inner) {}

    bool seekToEnd() override { return note(m_inner.seekToEnd()); }
    bool seek(uint32_t offset) override { return note(m_inner.seek(offset)); }
    uint32_t tell() override { return m_inner.tell(); }
    // A short count is a failure as well: 60 items taken out of 100 marks the output as failed,
    // while the caller still gets the true count of 60.
    uint32_t write(const void *data, uint32_t size, uint32_t count) override {
        const uint32_t written = m_inner.write(data, size, count);
        note(written == count);
        return written;
    }
    bool seek64(uint32_t low, uint32_t high) override { return note(m_inner.seek64(low, high)); }
    uint64_t tell64() override { return m_inner.tell64(); }

    // Stays true once set, whatever succeeds later, so writeArchive can test it after a whole run
    // of writes instead of after each one.
    bool failed() const { return m_failed; }

private:
    bool note(bool ok) {
        if (!ok)
            m_failed = true;
        return ok;
    }

    Output &m_inner;
    bool m_failed = false;
};

// Clamps instead of dropping the high bits: 0x100000005 is reported as 0xFFFFFFFF, where a plain
// cast would report 5. Used for the sizes given to the sink's 32-bit events.
uint32_t saturate32(uint64_t v) {
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Cuts an open file at `length`.
bool cutFile(platform::File &file, uint64_t length) {
    // setEndOfFile cuts at the current position, so the seek has to come first, and the cut is not
    // tried when the seek fails.
    return file.seek(static_cast<int64_t>(length), platform::SeekFrom::Begin) &&
           file.setEndOfFile();
}

// Reads the last system error, which a later system call can overwrite, so call it as close to the
// failed operation as possible.
void logOsError(LogBase &log) {
    StringBuffer err;
    err.appendLastWindowsError();
    log.logData("osErrorInfo", err.getString());
}

// Runs one write of a public operation between the sink's WriteZipBegin and WriteZipEnd.
template <typename Write> bool betweenWriteEvents(ZipCallback *sink, Write &&write) {
    // The sink may be null. WriteZipEnd is sent after a failed write too, so the sink sees each
    // begin matched by an end.
    if (sink != nullptr)
        sink->WriteZipBegin();
    const bool ok = write();
    if (sink != nullptr)
        sink->WriteZipEnd();
    return ok;
}

} // namespace

// Replaces the target and then opens the new file again, so the object stays usable as an archive
// afterwards.
bool ClsZip2::WriteZip(ZipCallback *sink) {
    FacadeContext ctx(*this, "WriteZip");
    return betweenWriteEvents(
        sink, [&] { return writeZipCommon(true, false, false, nullptr, sink, nullptr); });
}

// Leaves the object empty once the target has been replaced. If the write fails before that, the
// entries are still there.
bool ClsZip2::WriteZipAndClose(ZipCallback *sink) {
    FacadeContext ctx(*this, "WriteZip");
    return betweenWriteEvents(
        sink, [&] { return writeZipCommon(false, false, false, nullptr, sink, nullptr); });
}

// No sink is given, so there are no events and no way to abort, and the file name is not looked at
// because nothing goes to disk.
bool ClsZip2::WriteToMemory(DataBuffer &out) {
    FacadeContext ctx(*this, "WriteToMemory");
    return writeZipCommon(true, false, false, nullptr, nullptr, &out);
}

// The target is `path`, not the object's own file name, and the archive object is neither cleared
// nor reopened afterwards.
bool ClsZip2::WriteAppend(XString &path, ZipCallback *sink) {
    FacadeContext ctx(*this, "WriteAppend");
    return betweenWriteEvents(
        sink, [&] { return writeZipCommon(false, false, true, &path, sink, nullptr); });
}

// The archive that a file ends with is cut off first, so that appending replaces it.
bool ClsZip2::RewriteAppend(XString &path, ZipCallback *sink) {
    // The cut happens before the begin event, so a file that cannot be cut returns false without
    // sending the sink either event.
    FacadeContext ctx(*this, "RewriteAppend");
    if (!chopZipFile(path))
        return false;
    return betweenWriteEvents(
        sink, [&] { return writeZipCommon(false, false, true, &path, sink, nullptr); });
}

// writeZipCommon hands this case to writeExecutable before its own checks of file name, key length
// and password are reached.
bool ClsZip2::WriteExe(XString &path, ZipCallback *sink) {
    FacadeContext ctx(*this, "WriteExe");
    return betweenWriteEvents(
        sink, [&] { return writeZipCommon(true, true, false, &path, sink, nullptr); });
}

// Splits the entries over numbered archives. Five entries with perArchive 2 and base name "out"
// give out1.zip and out2.zip with two entries each and out3.zip with the last one.
bool ClsZip2::WriteNZip(XString &baseName, int perArchive) {
    FacadeContext ctx(*this, "WriteNZip");
    LogBase &log = getLog();
    // With zero or less, the size test in the loop below would never match and every entry would
    // land in one archive.
    if (perArchive < 1) {
        log.logDataInt("entriesPerArchive", perArchive);
        log.logError("Each archive must hold at least one entry");
        return false;
    }
    // A failed archive does not stop the ones after it; it only turns the final result to false.
    bool allOk = true;
    int number = 1;
    std::vector<ClsZipEntry2 *> group;
    auto writeGroup = [&] {
        // A further archive object on the same registry shares the entries for its write.
        auto part = std::make_unique<ClsZip2>(m_zipSystem);
        // The temporary directory and the code page settings are copied so that the part follows
        // this object's choices when it writes.
        part->m_tempDir.setSb(m_tempDir);
        part->m_oemCodePage = m_oemCodePage;
        part->m_oemCodePageChosen = m_oemCodePageChosen;
        for (ClsZipEntry2 *e : group)
            part->addEntryObject(e);
        StringBuffer name(baseName.getUtf8());
        // The number goes up for a failed archive too, so a name always matches the position of
        // its group.
        name.appendInt(number++);
        name.append(".zip");
        part->m_fileName.setSb(name);
        if (!part->WriteZipAndClose(nullptr)) {
            log.logData("failedArchive", name.getString());
            allOk = false;
        }
        // A successful write has already cleared the part, but a failed one still lists the shared
        // entries, and they have to be dropped before the part is passed on or destroyed.
        part->clearArchive();
        group.clear();
        // release() hands the part over to the registry; without a registry the unique_ptr
        // destroys it when the lambda returns.
        if (m_zipSystem != nullptr)
            m_zipSystem->addZip(part.release());
    };
    for (int i = 0; i < m_entries.getSize(); ++i) {
        ClsZipEntry2 *e = entryAt(i);
        // Empty slots are skipped before counting, so perArchive counts real entries only.
        if (e == nullptr || e->isKindNone())
            continue;
        group.push_back(e);
        if (static_cast<int>(group.size()) == perArchive)
            writeGroup();
    }
    // Writes the remainder. When the entries divide evenly, or there are none, no empty archive is
    // made; with no entries at all the result is true.
    if (!group.empty())
        writeGroup();
    return allOk;
}

// Replaces m_comment with the marker, two spaces and, in square brackets, the base64 form of a
// fixed text encrypted under the password. The previous comment is lost. It has to run before
// checkLimits, which measures the comment that will really be written.
bool ClsZip2::makeMarkedComment(LogBase &log) {
    EasyCrypt crypt;
    DataBuffer value;
    if (!crypt.encryptData(ZipPasswordMarker::kCheckAlgorithm, ZipPasswordMarker::kCheckKeyBits,
                           m_password.getString(), ZipPasswordMarker::kCheckText,
                           ZipPasswordMarker::kCheckTextLength, value)) {
        log.logError("Failed to make the password check value");
        return false;
    }
    StringBuffer encoded;
    // The variant without line breaks keeps the bracketed value in one piece.
    ContentCoding().encodeBase64NoCrLf(value.getData2(), value.getSize(), encoded);
    m_comment.setString(ZipPasswordMarker::kMarker);
    m_comment.append("  [");
    m_comment.appendSb(encoded);
    m_comment.appendChar(']');
    return true;
}

// Runs before any archive byte is written, so a refusal leaves nothing to undo in the output. The
// count is an upper bound, since the sink may still exclude entries during the write.
bool ClsZip2::checkLimits(uint64_t startOffset, LogBase &log) {
    uint64_t count = 0;
    for (int i = 0; i < m_entries.getSize(); ++i) {
        const ClsZipEntry2 *e = entryAt(i);
        // The same skip rule as in both loops of writeArchive; if they differ, the count checked
        // here no longer covers the count written.
        if (e == nullptr || e->isKindNone() || (e->isDirectory() && m_discardPaths))
            continue;
        ++count;
        // Only entries read from disk are measured here, through getSourceSize, which keeps the
        // full 64-bit size so that a file beyond the 32-bit range is noticed.
        if (e->get_EntryType() == ClsZipEntry2::kFile &&
            !ZipFormat::checkSize(e->getSourceSize(), "uncompressedSize", log))
            return false;
    }
    // startOffset is the lowest value the directory offset can take: appending to a file of 3 GB
    // puts the directory at 3 GB or later.
    return ZipFormat::checkEntryCount(count, log) &&
           ZipFormat::checkLength(static_cast<uint64_t>(m_comment.getSize()), "comment", log) &&
           ZipFormat::checkSize(startOffset, "directoryOffset", log);
}

// Checks the request and then picks one of three ways to write; `output` takes precedence over
// `append`, and `reopen` matters only when the target file is replaced.
bool ClsZip2::writeZipCommon(bool reopen, bool forExecutable, bool append, XString *path,
                             ZipCallback *sink, DataBuffer *output) {
    LogBase &log = getLog();
    if (sink != nullptr)
        sink->setWriting(true);
    bool allWritten = true;
    if (forExecutable)
        return writeExecutable(path, sink);
    // Writing to memory needs no target, so the name checks apply to files only.
    if (output == nullptr) {
        if (append && path == nullptr) {
            log.logError("Cannot write zip, fileName is null");
            return false;
        }
        const char *target = append ? path->getUtf8() : m_fileName.getString();
        if (*target == '\0') {
            log.logError("Cannot write zip,fileName is empty");
            return false;
        }
        if (!FileSys::isValidFilename(target, &log))
            return false;
    }
    // Every encryption value except 0 and 4 needs one of the three key lengths and a password that
    // is not empty.
    if (m_encryption != 0 && m_encryption != 4) {
        if (m_encryptKeyLength != 128 && m_encryptKeyLength != 192 && m_encryptKeyLength != 256) {
            log.logError("The key length for encrypted Zips must be 128, 192, or 256");
            return false;
        }
        if (m_password.getSize() == 0) {
            log.logError("A password must be specified for encrypted Zips.");
            return false;
        }
        // Comes after the other checks so that a refused request leaves the archive comment as it
        // was.
        if (!makeMarkedComment(log))
            return false;
    }
    bool ok = false;
    if (output != nullptr)
        ok = writeToBuffer(*output, allWritten);
    else if (append)
        ok = appendToFile(*path, sink, allWritten);
    else
        ok = writeToFile(reopen, sink, allWritten);
    // These are two separate results: the archive may be complete and in place while an entry
    // failed, and the caller then gets false although the file was written.
    return ok && allWritten;
}

// Writes the archive to a new temporary file in TempDir, named in `tempPath`; false (and no
// file left) when it cannot be written whole. `targetPath` is the file the archive will replace,
// or null.
bool ClsZip2::writeTempArchive(const char *targetPath, ZipCallback *sink, bool &allWritten,
                               bool &lostOnlyCopy, StringBuffer &tempPath) {
    LogBase &log = getLog();
    // Checked before the temporary file exists, so this return has nothing to delete.
    if (!checkLimits(0, log))
        return false;
    platform::File file;
    if (!FileSys::createTempFileUtf8(kTempBaseName, m_tempDir.getString(), tempPath, file)) {
        log.logInfo("Retrying with a new temp filename");
        if (!FileSys::createTempFileUtf8(kRetryTempBaseName, m_tempDir.getString(), tempPath,
                                         file)) {
            log.logData("tempFileName", m_tempDir.getString());
            logOsError(log);
            log.logError("Cannot open temporary file");
            return false;
        }
    }
    log.logData("tempFile", tempPath.getString());
    uint64_t end = 0;
    int rc = 0;
    {
        // The two outputs refer to the file and to each other, so the block ends their life before
        // the file is cut and closed.
        OutputFile raw(&file);
        BufferedArchiveOutput out(raw);
        rc = writeArchive(out, 0, sink, allWritten, lostOnlyCopy, targetPath, end);
        // finish() is part of the write: buffered data that cannot be delivered makes the whole
        // archive fail, even though writeArchive returned 0.
        if (rc == 0 && !out.finish())
            rc = -1;
    }
    // Anything beyond `end` does not belong to the archive. Readers look for the end record at the
    // tail of the file, so it and its comment have to come last.
    if (rc == 0 && !cutFile(file, end))
        rc = -1;
    // Closed before the delete below and before the caller's move, since an open handle can block
    // either one on Windows.
    file.close();
    if (rc != 0) {
        FileSys::deleteFileUtf8(tempPath.getString(), nullptr);
        log.logData("tempFileName", tempPath.getString());
        log.logError("Cannot write temporary zip.");
        return false;
    }
    return true;
}

bool ClsZip2::writeToFile(bool reopen, ZipCallback *sink, bool &allWritten) {
    LogBase &log = getLog();
    const std::string target = m_fileName.getString();
    StringBuffer tempPath;
    bool lostOnlyCopy = false;
    // On failure the temporary file is already gone and the target has not been touched.
    if (!writeTempArchive(target.c_str(), sink, allWritten, lostOnlyCopy, tempPath))
        return false;
    if (lostOnlyCopy) {
        // The failed entry exists nowhere but in the archive about to be replaced.
        FileSys::deleteFileUtf8(tempPath.getString(), nullptr);
        log.logError("An entry of the archive being replaced could not be written: the archive "
                     "is left as it was");
        return false;
    }
    // A missing target passes this test. An existing read-only file is refused here, before
    // anything is moved over it.
    const uint32_t attributes = platform::getFileAttributes(target.c_str());
    if (attributes != platform::kInvalidFileAttributes &&
        (attributes & platform::kFileAttributeReadonly) != 0 &&
        (attributes & platform::kFileAttributeDirectory) == 0) {
        FileSys::deleteFileUtf8(tempPath.getString(), nullptr);
        log.logData("filename", target.c_str());
        log.logError("Failed to delete existing Zip file");
        return false;
    }
    // A failure is only logged, because the move below decides whether the write succeeds.
    if (!ensureDirectoryForFile(target.c_str(), &log)) {
        log.logError("Unable to create Zip file");
        log.logData("filename", target.c_str());
    }
    if (!platform::replaceFileWith(tempPath.getString(), target.c_str())) {
        // Logged before the delete, whose own system calls could replace the error.
        logOsError(log);
        FileSys::deleteFileUtf8(tempPath.getString(), nullptr);
        log.logData("from_filename", tempPath.getString());
        log.logData("to_filename", target.c_str());
        log.logError("Failed to move Zip file");
        return false;
    }
    // Done only after the move has succeeded, so that each earlier return leaves the entries in
    // the object.
    clearArchive();
    if (!reopen)
        return true;
    // A failed reopen makes the result false even though the new archive is already in place.
    const bool reopened = openZipFile();
    // The entries now read the new file, written with the current settings.
    if (reopened)
        rememberOpenedWith();
    return reopened;
}

bool ClsZip2::appendToFile(XString &path, ZipCallback *sink, bool &allWritten) {
    LogBase &log = getLog();
    const std::string target = path.getUtf8();
    platform::FileStatus before;
    // Asked before the open, which can create the file; afterwards a new file could not be told
    // from an old empty one.
    const bool existed = platform::getFileStatus(target.c_str(), before);
    bool opened = false;
    platform::File file = OutputFile::openForAppendUtf8(target.c_str(), &opened, &log);
    if (!opened) {
        log.logError("Failed to open output file");
        log.logData("filename", target.c_str());
        return false;
    }
    // The old length serves twice: as the offset of the first new byte and as the length to return
    // to on failure. With 1000 bytes already present, the first local header is recorded at offset
    // 1000.
    uint64_t start = 0;
    if (!file.getSize(start)) {
        log.logData("filename", target.c_str());
        return false;
    }
    // Starts as a failure so that an exceeded limit takes the same clean-up path as a failed
    // write.
    int rc = -1;
    uint64_t end = 0;
    if (checkLimits(start, log)) {
        bool lostOnlyCopy = false;
        OutputFile raw(&file, true);
        BufferedArchiveOutput out(raw);
        // Null is passed as the target path because appending replaces no archive, so lostOnlyCopy
        // stays false here.
        rc = writeArchive(out, start, sink, allWritten, lostOnlyCopy, nullptr, end);
        if (rc == 0 && !out.finish())
            rc = -1;
    }
    if (rc == 0 && cutFile(file, end)) {
        file.close();
        return true;
    }
    // The file gets its old length back: an archive that was not completed is not left behind.
    const bool restored = cutFile(file, start);
    file.close();
    // A file that this call created is removed again; one that was there before stays.
    if (!existed)
        FileSys::deleteFileUtf8(target.c_str(), nullptr);
    log.logData("filename", target.c_str());
    if (!restored)
        log.logError("Failed to cut the file back to its old length");
    log.logError("Cannot write temporary zip.");
    return false;
}

bool ClsZip2::writeToBuffer(DataBuffer &out, bool &allWritten) {
    LogBase &log = getLog();
    if (!checkLimits(0, log))
        return false;
    // Archive offsets count from the archive's first byte, so it is made apart from what the
    // buffer already holds.
    DataBuffer separate;
    // An empty `out` is filled directly, which saves a copy. If it already holds 10 bytes, the
    // archive is built separately with offsets from 0 and then placed after them.
    DataBuffer &target = out.getSize() == 0 ? out : separate;
    bool lostOnlyCopy = false;
    uint64_t end = 0;
    int rc = 0;
    {
        OutputDataBuffer o(&target);
        rc = writeArchive(o, 0, nullptr, allWritten, lostOnlyCopy, nullptr, end);
    }
    if (rc != 0) {
        // On failure the caller's data is unchanged: `target` is either `out`, which was empty, or
        // the separate buffer.
        target.clear();
        log.logError("Cannot write temporary zip.");
        return false;
    }
    // Drops whatever lies beyond the archive's end, as cutFile does for files.
    target.setDataSize(static_cast<uint32_t>(end));
    if (&target == &separate && !out.append(separate)) {
        log.logError("The archive does not fit in memory");
        return false;
    }
    return true;
}

// Returns 0 or -1. A failed entry does not give -1 but clears `allWritten`; an abort, a failing
// output or a failing directory does. `endOffset` is set only on success.
int ClsZip2::writeArchive(Output &target, uint64_t startOffset, ZipCallback *sink, bool &allWritten,
                          bool &lostOnlyCopy, const char *targetPath, uint64_t &endOffset) {
    LogBase &log = getLog();
    WatchedOutput out(target);
    allWritten = true;
    lostOnlyCopy = false;
    // The monitor keeps a pointer to the latch, so the latch is declared first and therefore
    // destroyed last.
    std::unique_ptr<AbortLatch> latch;
    std::unique_ptr<ProgressMonitor> monitor;
    if (sink != nullptr) {
        latch = std::make_unique<AbortLatch>(*sink);
        monitor = std::make_unique<ProgressMonitor>(latch.get(), 0);
        // The 64-bit total is handed over as its low and high halves.
        const uint64_t total = totalSourceSize();
        monitor->beginCount64(static_cast<uint32_t>(total), static_cast<uint32_t>(total >> 32));
    }
    MemoryDataPool pool;
    // Runs through both passes; it includes startOffset, so recorded positions count from the
    // first byte of the output.
    uint64_t offset = startOffset;
    bool aborted = false;
    ZippedFileInfo info;
    // Every entry's time is converted with the zone settings read once here.
    const platform::TimeZoneHold zone;
    for (int i = 0; i < m_entries.getSize() && !aborted; ++i) {
        ClsZipEntry2 *e = entryAt(i);
        if (e == nullptr || e->isKindNone() || (e->isDirectory() && m_discardPaths))
            continue;
        // Removes the mark of an earlier write, so an entry excluded then is offered again now.
        e->setExcluded(false);
        info.name.clear();
        e->get_FileName(info.name);
        // Only the events report it, and for a file it costs a look at the file.
        info.uncompressedSize = sink != nullptr ? e->get_UncompressedLength() : 0;
        info.flag = 0;
        if (!e->isDirectory() && sink != nullptr) {
            bool exclude = false;
            sink->ToBeZipped(info.name.getString(), saturate32(info.uncompressedSize), &exclude);
            if (exclude) {
                e->setExcluded(true);
                // No byte is written for an excluded entry, and its mark keeps it out of the
                // directory pass.
                continue;
            }
        }
        uint64_t compressed = 0;
        uint32_t crc = 0;
        bool sourceMissing = false;
        // One failed entry does not stop the loop; the remaining entries are still written.
        if (!e->writeLocal(&out, offset, monitor.get(), log, compressed, crc, &pool, m_oemCodePage,
                           sourceMissing)) {
            log.logData("FailedFile", info.name.getString());
            allWritten = false;
            // Tells writeToFile that replacing the target would destroy the data this entry was to
            // be read from.
            if (targetPath != nullptr && e->readsFromFile(targetPath))
                lostOnlyCopy = true;
        }
        info.compressedSize = compressed;
        // Picks up an abort given while the entry was being written; FileZipped is then not sent
        // for it.
        if (latch && latch->aborted())
            aborted = true;
        if (!aborted && !e->isDirectory() && sink != nullptr) {
            bool abort = false;
            sink->FileZipped(info.name.getString(), saturate32(info.uncompressedSize),
                             saturate32(info.compressedSize), &abort);
            aborted = abort;
        }
    }
    if (aborted) {
        log.logError("Zip aborted.");
        return -1;
    }
    // Tested before the directory is begun, since entries recorded over a broken output would be
    // worthless.
    if (out.failed()) {
        log.logError("Failed to write Zip archive data");
        return -1;
    }

    // The directory's size is the distance the offset moves from here. If the entries end at 1500
    // and the directory records take 240 bytes, directoryOffset is 1500, directorySize 240, and
    // the end record starts at 1740.
    const uint64_t directoryStart = offset;
    uint32_t count = 0;
    for (int i = 0; i < m_entries.getSize(); ++i) {
        ClsZipEntry2 *e = entryAt(i);
        // On top of the first pass's rule, only entries whose local part was written and not
        // excluded are listed, so the directory never names an excluded entry.
        if (e == nullptr || e->isKindNone() || (e->isDirectory() && m_discardPaths) ||
            !e->isWritten() || e->isExcluded())
            continue;
        // Unlike a failed local entry this ends the archive, because a directory with a broken
        // record cannot be read reliably.
        if (!e->writeCentral(&out, offset, log, &pool, m_oemCodePage))
            return -1;
        ++count;
    }
    ZipEndRecord end;
    // Both counts are the same because the archive is not split over several disks.
    end.entriesOnDisk = count;
    end.totalEntries = count;
    end.directorySize = offset - directoryStart;
    end.directoryOffset = directoryStart;
    end.commentLen = static_cast<uint32_t>(m_comment.getSize());
    unsigned char record[ZipFormat::kEndRecordSize];
    if (!end.serialize(record, log))
        return -1;
    // The comment must follow the record directly, and commentLen has to match its bytes exactly;
    // an empty comment needs no second write.
    if (out.write(record, 1, sizeof record) != sizeof record ||
        (end.commentLen > 0 &&
         out.write(m_comment.getString(), 1, end.commentLen) != end.commentLen)) {
        log.logError("Failed to write Zip archive data");
        return -1;
    }
    offset += sizeof record + end.commentLen;
    // Also catches a seek or write that failed during the directory pass without being returned as
    // an error.
    if (out.failed()) {
        log.logError("Failed to write Zip archive data");
        return -1;
    }
    // Excluded and failed entries may not have used up their share of the total, so the rest is
    // counted off here.
    if (monitor)
        monitor->consumeRemaining();
    endOffset = offset;
    return 0;
}

} // namespace vantrel
