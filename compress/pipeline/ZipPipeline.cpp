/*
 * Turns a file, a memory block or a stream into the data of a Zip entry, or an entry's data back
 * into plain bytes. run() first strips encryption from the source, then picks a final stage by
 * whether the source is deflated and whether the output shall be. The stages pass data on through
 * the source fields: an intermediate result becomes the new source, as a temp file or a memory
 * block. The setters must therefore come before run(), which can leave those fields changed. Temp
 * files are owned and deleted here; the output, stream and progress monitor are lent.
 */
#include "compress/pipeline/ZipPipeline.h"

#include "compress/zip/PwdProtect.h"
#include "compress/zip/WinZipAes.h"
#include "compress/zipformat/ZipFormat.h"
#include "crypto/ciphers/EasyCrypt.h"
#include "foundation/files/FileDataSource.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/streams/DataSource.h"
#include "foundation/streams/OutputFile.h"

#include <functional>
#include <utility>

namespace vantrel {

namespace {

// Reads exactly `count` bytes from the source, over as many chunks as it takes.
bool readExactly(DataSource &source, unsigned char *buffer, uint32_t count) {
    uint32_t have = 0;
    while (have < count) {
        uint32_t got = 0;
        // A chunk of 0 bytes counts as failure, so a source that has ended cannot keep the loop
        // running. A request for 12 bytes may be met by chunks of 5 and 7.
        if (!source.readChunk(buffer + have, count - have, &got) || got == 0)
            return false;
        have += got;
    }
    return true;
}

// The WinZip AES mode of a key length: its strength, 3 for 256 bits, 2 for 192, else 1.
int aesMode(int32_t keyLengthBits) {
    return ZipFormat::aesStrengthForKeyLength(keyLengthBits);
}

// Passes another source's chunks on and fails once more than `limit` bytes came through.
class LimitedSource : public DataSource {
public:
    LimitedSource(DataSource &inner, uint64_t limit) : m_inner(inner), m_limit(limit) {}

    bool readChunk(void *buf, uint32_t max, uint32_t *got) override {
        if (!m_inner.readChunk(buf, max, got))
            return false;
        // The count is taken after the read, so `got` must not be null here. With a limit of 10,
        // chunks of 6 and 4 pass, and one more byte makes 11 and fails.
        m_count += *got;
        if (m_count > m_limit) {
            // Lets the caller tell a source that is too long from one whose read failed, as
            // readChunk() returns false for both.
            m_exceeded = true;
            return false;
        }
        return true;
    }
    bool endOfStream() override { return m_inner.endOfStream(); }

    uint64_t count() const { return m_count; }
    bool exceeded() const { return m_exceeded; }

private:
    DataSource &m_inner;
    uint64_t m_limit;
    uint64_t m_count = 0;
    bool m_exceeded = false;
};

} // namespace

ZipPipeline::ZipPipeline() = default;

ZipPipeline::~ZipPipeline() {
    // Only a temp file is deleted; the pointers below are lent and are dropped without being
    // freed.
    removeTempSource();
    m_output = nullptr;
    m_sourceStream = nullptr;
    m_progress = nullptr;
}

void ZipPipeline::setTempDir(const char *utf8Dir) {
    m_tempDir.setString(utf8Dir);
}

void ZipPipeline::setLevel(int32_t level) {
    m_level = level;
}

void ZipPipeline::setProgressMonitor(ProgressMonitor *monitor) {
    m_progress = monitor;
}

void ZipPipeline::setSourceFile(const char *utf8Path) {
    m_sourcePath.setString(utf8Path);
    // A file takes precedence over memory and stream in sourceKind(), until setSourceData() clears
    // this flag.
    m_sourceIsFile = true;
}

void ZipPipeline::setSourceOpenFile(platform::File &&file) {
    // Takes over the handle but does not make the source a file: setSourceFile() must be called
    // too. The inflating steps open by path and do not use this handle.
    m_openSource = std::move(file);
}

void ZipPipeline::setSourceData(const void *data, uint32_t length) {
    m_sourceData.clear();
    // Spare bytes, so that even an empty copy has storage.
    m_sourceData.ensureCapacity(length + 4);
    m_sourceData.append(data, length);
    m_sourceIsFile = false;
}

void ZipPipeline::setSourceStream(DataSource *stream) {
    // The stream counts only while no file is set and the memory block is empty, see sourceKind().
    m_sourceStream = stream;
}

void ZipPipeline::setSourceEmpty() {
    m_sourceEmpty = true;
}

void ZipPipeline::setSourceCompressed(bool compressed) {
    m_sourceCompressed = compressed;
}

void ZipPipeline::setCompressOutput(bool compress) {
    m_compressOutput = compress;
}

void ZipPipeline::setSourceEncrypted(bool encrypted) {
    m_sourceEncrypted = encrypted;
}

void ZipPipeline::setSourceEncryption(int32_t kind, int32_t keyLength) {
    m_sourceEncryption = kind;
    m_sourceKeyLength = keyLength;
}

void ZipPipeline::setSourcePassword(const char *password) {
    m_sourcePassword.setString(password);
}

void ZipPipeline::setSourcePwdProtect(bool on, uint32_t crc, uint32_t dosDateTime, bool useTime) {
    m_sourcePwdProtected = on;
    m_sourceCrc = crc;
    m_sourceDosTime = dosDateTime;
    m_sourceUseTime = useTime;
}

void ZipPipeline::setOutput(Output *output) {
    m_output = output;
}

// The order of the tests sets the precedence: file, then a block that holds bytes, then a stream.
// With nothing set, the source is an empty memory block.
ZipPipeline::SourceKind ZipPipeline::sourceKind() const {
    if (m_sourceIsFile)
        return SourceKind::File;
    if (m_sourceData.getSize() == 0 && m_sourceStream != nullptr)
        return SourceKind::Stream;
    return SourceKind::Memory;
}

bool ZipPipeline::run(uint32_t &crc, LogBase *log) {
    LogNull discard;
    // With a null log the messages go to a discarding one, so the stages can log without testing
    // the pointer.
    LogBase &lg = log != nullptr ? *log : discard;
    // Must be read before the decryption stages run, because aesDecryptSource() clears
    // m_sourceEncrypted.
    const bool sourceWasAes = m_sourceEncrypted && m_sourceEncryption == kWinZipAes;
    // Either stage may change the source and its flags, so the choice below is made on what they
    // leave behind, not on what the caller set.
    bool ok = cipherDecryptStage(lg) && pwdDecryptStage(lg);
    if (ok) {
        if (!m_sourceCompressed) {
            ok = m_compressOutput ? compressStage(crc, lg) : storeStage(crc, lg);
        } else if (!m_compressOutput) {
            ok = inflateStage(lg);
        } else if (sourceWasAes) {
            // A source that was AES encrypted is inflated and deflated anew even when the output
            // has no encryption, a case in which recompressStage() would copy the deflate data as
            // it stands.
            ok = inflateToTemp(lg);
            m_sourceCompressed = false;
            ok = ok && compressStage(crc, lg);
        } else {
            ok = recompressStage(crc, lg);
        }
    }
    // Runs after success and failure alike, so the last temp source does not outlive the run.
    removeTempSource();
    return ok;
}

// Stages that take the source apart.

bool ZipPipeline::cipherDecryptStage(LogBase &log) {
    if (!m_sourceEncrypted)
        return true;
    // WinZip AES is undone in memory; the other kinds go through files below.
    if (m_sourceEncryption == kWinZipAes)
        return aesDecryptSource(log);

    // deflate(encrypt(deflate(data))): inflate, decrypt, inflate.
    if (!inflateToTemp(log)) {
        log.logError("Failed to inflate to temp for AES decryption");
        return false;
    }
    StringBuffer plainPath;
    platform::File plainFile;
    if (!newTempFile(kDecryptedTempName, false, plainPath, plainFile,
                     "Failed to create temporary output file", log))
        return false;
    // The temp file was opened only to create it; decryptFile() is given its path.
    plainFile.close();
    EasyCrypt crypt;
    if (!crypt.decryptFile(m_sourceEncryption, m_sourceKeyLength, m_sourcePassword.getString(),
                           m_sourcePath.getString(), plainPath.getString(), log)) {
        log.logError("Failed to AES decrypt file");
        log.logData("encryptedFile", m_sourcePath.getString());
        // This file has not become the source yet, so removeTempSource() would not delete it.
        FileSys::deleteFileUtf8(plainPath.getString(), nullptr);
        return false;
    }
    // Also deletes the inflated but still encrypted temp file, which was the source up to here.
    becomeSource(plainPath);
    m_sourceEncrypted = false;
    // Undoes the innermost deflate, so the final stages get plain bytes and m_sourceCompressed is
    // cleared to match.
    const bool ok = inflateToTemp(log);
    m_sourceCompressed = false;
    return ok;
}

bool ZipPipeline::aesDecryptSource(LogBase &log) {
    // The entry must be in memory; anything else is too short to be one.
    DataBuffer none;
    const DataBuffer &in = sourceKind() == SourceKind::Memory ? m_sourceData : none;
    WinZipAes aes;
    DataBuffer plain;
    bool badPassword = false;
    bool authenticationFailed = false;
    if (!aes.decryptBuffer(in, m_sourcePassword, aesMode(m_sourceKeyLength), plain, log,
                           badPassword, authenticationFailed))
        return false;
    // m_sourceCompressed stays as the caller set it: the decrypted bytes can still be deflate
    // data, which run() then handles.
    m_sourceData.takeBuffer(plain);
    m_sourceEncrypted = false;
    return true;
}

bool ZipPipeline::pwdDecryptStage(LogBase &log) {
    if (!m_sourcePwdProtected)
        return true;
    // Kept in a variable because the header is about to be stored in m_sourceData, after which
    // sourceKind() reports memory although the rest of the data is still in the stream.
    const bool headerFromStream = !m_sourceIsFile && m_sourceStream != nullptr;
    if (headerFromStream) {
        unsigned char header[PwdProtect::kHeaderSize];
        if (!readExactly(*m_sourceStream, header, PwdProtect::kHeaderSize)) {
            log.logError("Failed to get encryption header for pwd-protect");
            return false;
        }
        m_sourceData.assign(header, PwdProtect::kHeaderSize);
    }
    if (m_sourceIsFile || m_sourceData.getSize() < PwdProtect::kHeaderSize) {
        log.logError(m_sourcePath.getSize() == 0
                         ? "Source is password-protected, but less than 12 bytes"
                         : "Source is password-protected, but not in memory");
        return false;
    }
    PwdProtect keys;
    // The password must be set before the keys are derived from it, and both must happen before
    // the header is checked.
    keys.setPassword(m_sourcePassword.getString());
    keys.initKeys();
    // The check runs the 12 header bytes through the keys. The same object then decrypts the data,
    // which has to start from exactly that key state.
    if (!keys.checkEncryptionHeader(m_sourceData.getData2(), m_sourceDosTime, m_sourceCrc,
                                    m_sourceUseTime)) {
        log.logError("Password incorrect for password-protected Zip");
        return false;
    }

    const bool ok =
        writeTempSource("Failed to open temp file (1)", log, [&](PipelineHelp &help, Output &out) {
            // The header is skipped in memory: a block of 112 bytes gives 100 bytes of data. A
            // stream already stands behind its header.
            if (!headerFromStream)
                return help.decryptMemoryToOutput(m_sourceData.getData2() + PwdProtect::kHeaderSize,
                                                  m_sourceData.getSize() - PwdProtect::kHeaderSize,
                                                  &out, &keys, log);
            DataSource *stream = m_sourceStream;
            // The stream can be read only once, so it is dropped before the run and no later stage
            // takes it for a source.
            m_sourceStream = nullptr;
            return help.decryptSourceToOutput(stream, &out, &keys, log);
        });
    if (!ok) {
        log.logError("Failed to password-decode data");
        return false;
    }
    m_sourcePwdProtected = false;
    // The encryption lay over the deflate data, so inflating is possible only now. The final
    // stages then see a plain source.
    if (m_sourceCompressed) {
        if (!inflateToTemp(log))
            return false;
        m_sourceCompressed = false;
    }
    return true;
}

// Final stages.

bool ZipPipeline::compressStage(uint32_t &crc, LogBase &log) {
    // Traditional encryption comes this way too: it is held apart from `encryption` and applied by
    // deflateOrCopyToOutput().
    if (encryption == kNone)
        return deflateOrCopyToOutput(false, crc, "Failed to open file for reading (5)", log);
    if (encryption == kWinZipAes) {
        // Deflating has to come before encrypting, since encrypted bytes hardly shrink.
        if (!deflateToTemp(log))
            return false;
        // For WinZip AES the caller gets 0 in place of a CRC-32.
        crc = 0;
        // Passing true keeps the uncompressed size that deflateToTemp() recorded; the AES step
        // sees only the deflated length.
        return aesEncryptToOutput(true, log);
    }
    return ownCipherToOutput(crc, log);
}

bool ZipPipeline::storeStage(uint32_t &crc, LogBase &log) {
    if (encryption == kNone)
        return deflateOrCopyToOutput(true, crc, "Failed to open file for reading (4)", log);
    if (encryption == kWinZipAes) {
        crc = 0;
        // Nothing was deflated, so the byte count of the AES step is also the uncompressed size.
        return aesEncryptToOutput(false, log);
    }
    // Stored under an own cipher is written in the one form the decryption stage reads.
    return ownCipherToOutput(crc, log);
}

bool ZipPipeline::inflateStage(LogBase &log) {
    if (m_output == nullptr) {
        log.logError("Internal error: missing output object!");
        return false;
    }
    // A fresh helper is enough, as inflating needs none of the encryption settings that m_help is
    // given elsewhere.
    PipelineHelp help;
    help.setProgressMonitor(m_progress);
    bool ok = false;
    switch (sourceKind()) {
    case SourceKind::Stream:
        ok = help.inflateSourceToOutput(m_sourceStream, m_output, log);
        break;
    case SourceKind::Memory:
        ok = help.inflateMemoryToOutput(m_sourceData.getDataSafe(), m_sourceData.getSize(),
                                        m_output, log);
        break;
    case SourceKind::File:
        ok = help.inflateFileToOutput(m_sourcePath.getString(), m_output, log);
        break;
    }
    if (!ok)
        log.logError("Failed to inflate the entry data");
    return ok;
}

bool ZipPipeline::recompressStage(uint32_t &crc, LogBase &log) {
    // With no encryption of either kind the deflate data is copied as it is, without inflating it.
    if (encryption == kNone && passwordProtect == 0)
        return deflateOrCopyToOutput(true, crc, "Failed to open file for reading (4)", log);
    if (encryption == kWinZipAes) {
        // These tests come before the inflating, so a run that cannot succeed makes no temp file.
        if (m_sourceIsFile) {
            log.logError("Internal Error: source should not be a file (24)");
            return false;
        }
        if (m_output == nullptr) {
            log.logError("Internal Error: dest output is NULL (25)");
            return false;
        }
    }
    // Every encrypted form is made from the plain bytes.
    if (!inflateToTemp(log))
        return false;
    m_sourceCompressed = false;
    m_sourceEncrypted = false;
    return compressStage(crc, log);
}

// Steps shared by the stages.

bool ZipPipeline::openSource(platform::File &file, const char *failure, LogBase &log) {
    // A handle given by the caller is used before the path is tried.
    if (m_openSource.isOpen())
        file = std::move(m_openSource);
    else
        file = FileSys::openForReadingUtf8(m_sourcePath.getString(), &log);
    if (file.isOpen())
        return true;
    log.logError(failure);
    return false;
}

bool ZipPipeline::checkEntrySize(uint64_t size, LogBase &log) {
    // A size of 4294967295 passes and 4294967296 fails.
    if (size <= PipelineHelp::kMaxEntryBytes)
        return true;
    log.logError("The entry reaches 4 GiB, more than a Zip entry can hold");
    return false;
}

bool ZipPipeline::deflateOrCopyToOutput(bool store, uint32_t &crc, const char *openFailure,
                                        LogBase &log) {
    if (m_output == nullptr) {
        log.logError("Internal error: missing output object!");
        return false;
    }
    const bool traditional = traditionalEncryption();
    uint32_t first = 0;
    if (traditional) {
        // Traditional encryption reads the source twice, and a stream can be read only once.
        if (sourceKind() == SourceKind::Stream) {
            log.logError("A password-protected entry needs its data in a file or in memory");
            return false;
        }
        // The header needs the CRC before the first byte: a first pass computes it.
        if (!crcOfSource(first, log))
            return false;
        // Stores the value in the settings, not in the parameter of the same name. It must be
        // there before assign() copies the settings, because the header is made from it.
        this->crc = first;
        openFailure = "Failed to open file for reading (7)";
    }
    m_help.assign(*this);
    m_help.setProgressMonitor(m_progress);
    uint32_t c = 0;
    uint64_t written = 0;
    uint64_t read = 0;
    bool ok = false;
    switch (sourceKind()) {
    case SourceKind::File: {
        platform::File file;
        if (!openSource(file, openFailure, log))
            return false;
        ok = store ? m_help.copyFileToOutput(&file, m_output, c, written, log)
                   : m_help.deflateFileToOutput(&file, m_output, c, written, read, m_level, log);
        break;
    }
    case SourceKind::Memory:
        ok = store
                 ? m_help.copyMemoryToOutput(m_sourceData.getDataSafe(), m_sourceData.getSize(),
                                             m_output, c, written, log)
                 : m_help.deflateMemoryToOutput(m_sourceData.getDataSafe(), m_sourceData.getSize(),
                                                m_output, c, written, read, m_level, log);
        break;
    case SourceKind::Stream:
        ok = store ? m_help.copySourceToOutput(m_sourceStream, m_output, c, written, log)
                   : m_help.deflateSourceToOutput(m_sourceStream, m_output, c, written, read,
                                                  m_level, log);
        // The stream is used up and must not be taken for a source again.
        m_sourceStream = nullptr;
        break;
    }
    if (!ok)
        return false;
    // The header was made from the first pass: the second must have read the same bytes.
    if (traditional && c != first) {
        log.logError("The source changed while it was read: its CRC-32 differs between the two "
                     "passes");
        return false;
    }
    // The caller's CRC and the sizes are set here only after the whole copy succeeded; bytes may
    // have reached the output even when it failed.
    crc = c;
    m_compressedSize = written;
    const uint64_t header = traditional ? PwdProtect::kHeaderSize : 0;
    // A stored entry's plain size is what was written less the header: 112 bytes written with
    // traditional encryption are 100 plain bytes. The compressed size keeps the header and stays
    // 112.
    m_uncompressedSize = store ? written - header : read;
    return true;
}

bool ZipPipeline::crcOfSource(uint32_t &crc, LogBase &log) {
    // The output of this pass is thrown away, so the cheapest level does.
    PipelineHelp help;
    // Streams were refused by deflateOrCopyToOutput(), so whatever is not a file is in memory.
    const bool isFile = sourceKind() == SourceKind::File;
    bool ok = false;
    if (isFile) {
        platform::File file;
        if (!openSource(file, "Failed to open file for reading (7)", log))
            return false;
        // This helper has no progress monitor, so only the second pass over the data is reported.
        ok = help.deflateFileCrc(&file, crc, 0, log);
    } else {
        ok = help.deflateMemoryCrc(m_sourceData.getDataSafe(), m_sourceData.getSize(), crc, 0, log);
    }
    if (!ok)
        log.logError(isFile ? "Failed to deflate to find CRC for password-protected Zip"
                            : "Failed to deflate from memory to find CRC for password-protected "
                              "Zip");
    return ok;
}

bool ZipPipeline::inflateToTemp(LogBase &log) {
    // The old source is read while the new temp file is written; writeTempSource() replaces it
    // only once that has succeeded.
    return writeTempSource(
        "Failed to create temporary output file", log, [&](PipelineHelp &help, Output &out) {
            switch (sourceKind()) {
            case SourceKind::File:
                return help.inflateFileToOutput(m_sourcePath.getString(), &out, log);
            case SourceKind::Memory:
                return help.inflateMemoryToOutput(m_sourceData.getDataSafe(),
                                                  m_sourceData.getSize(), &out, log);
            case SourceKind::Stream:
                break;
            }
            return help.inflateSourceToOutput(m_sourceStream, &out, log);
        });
}

bool ZipPipeline::deflateToTemp(LogBase &log) {
    const SourceKind kind = sourceKind();
    // An empty source is not deflated, so what the next step encrypts is 0 bytes long and not a
    // short deflate stream.
    if ((kind == SourceKind::File && m_sourceEmpty) ||
        (kind == SourceKind::Memory && m_sourceData.getSize() == 0)) {
        m_uncompressedSize = 0;
        m_compressedSize = 0;
        if (kind == SourceKind::File) {
            // The file source turns into an empty memory block, so a temp file behind it is
            // deleted first.
            removeTempSource();
            m_sourceIsFile = false;
            m_sourceData.clear();
        }
        return true;
    }
    uint64_t written = 0;
    uint64_t read = 0;
    const bool ok =
        writeTempSource("Failed to open temp file (2)", log, [&](PipelineHelp &help, Output &out) {
            // This CRC is dropped; the stages that follow set the one the caller gets.
            uint32_t c = 0;
            if (kind == SourceKind::Memory)
                return help.deflateMemoryToOutput(m_sourceData.getDataSafe(),
                                                  m_sourceData.getSize(), &out, c, written, read,
                                                  m_level, log);
            if (kind == SourceKind::Stream)
                return help.deflateSourceToOutput(m_sourceStream, &out, c, written, read, m_level,
                                                  log);
            platform::File in;
            return openSource(in, "Failed to open file for reading (6)", log) &&
                   help.deflateFileToOutput(&in, &out, c, written, read, m_level, log);
        });
    if (!ok)
        return false;
    // Recorded only after success, from the counts the helper wrote through the captured
    // references.
    m_uncompressedSize = read;
    m_compressedSize = written;
    return true;
}

bool ZipPipeline::cipherEncryptToTemp(LogBase &log) {
    EasyCrypt crypt;
    // deflateToTemp() ran before this: it left a temp file, or an empty block when there was
    // nothing to deflate.
    if (sourceKind() != SourceKind::File) {
        DataBuffer encrypted;
        if (!crypt.encryptData(encryption, keyLength, password.getString(),
                               m_sourceData.getDataSafe(), m_sourceData.getSize(), encrypted)) {
            log.logError("Failed to AES encrypt source data");
            return false;
        }
        m_sourceData.takeBuffer(encrypted);
        return true;
    }
    StringBuffer path;
    platform::File file;
    if (!newTempFile(kCipherTempName, false, path, file, "Failed to create temporary output file",
                     log))
        return false;
    // Created to claim the name, then closed, as encryptFile() is given the path.
    file.close();
    if (!crypt.encryptFile(encryption, keyLength, password.getString(), m_sourcePath.getString(),
                           path.getString(), log)) {
        FileSys::deleteFileUtf8(path.getString(), nullptr);
        log.logError("Failed to AES encrypt source file data");
        return false;
    }
    becomeSource(path);
    return true;
}

bool ZipPipeline::ownCipherToOutput(uint32_t &crc, LogBase &log) {
    // Builds deflate(encrypt(deflate(data))), the form cipherDecryptStage() takes apart. Each step
    // works on the source the one before it left, and the first failure ends the chain.
    return deflateToTemp(log) && cipherEncryptToTemp(log) &&
           deflateOrCopyToOutput(false, crc, "Failed to open file for reading (5)", log);
}

bool ZipPipeline::aesEncryptToOutput(bool keepUncompressedSize, LogBase &log) {
    if (m_output == nullptr) {
        log.logError("Internal error: missing output object!");
        return false;
    }
    const int mode = aesMode(keyLength);
    const uint64_t overhead = WinZipAes::overheadSize(mode);
    WinZipAes aes;
    uint64_t plainBytes = 0;
    bool ok = false;
    if (sourceKind() == SourceKind::Memory) {
        plainBytes = m_sourceData.getSize();
        // Encryption adds a fixed number of bytes, so for a block in memory the final size is
        // known and tested before anything is written.
        if (!checkEntrySize(plainBytes + overhead, log))
            return false;
        ok = aes.encryptMemory(m_sourceData.getDataSafe(), m_sourceData.getSize(), password, mode,
                               *m_output, log);
    } else {
        platform::File file;
        FileDataSource fileSource;
        // Stays in use for a stream; for a file it is replaced below. Both file objects are
        // declared out here because they must live until the encryption ends.
        DataSource *inner = m_sourceStream;
        if (sourceKind() == SourceKind::File) {
            if (!openSource(file, "Failed to open file for reading (4)", log))
                return false;
            fileSource.setHandleNotOwned(&file);
            inner = &fileSource;
        }
        m_sourceStream = nullptr;
        if (m_progress != nullptr)
            inner->setProgressMonitor(m_progress);
        // The length is not known beforehand, so the limit leaves room for the overhead. If that
        // were 28 bytes, 4294967267 bytes of data would still pass.
        LimitedSource limited(*inner, PipelineHelp::kMaxEntryBytes - overhead);
        uint32_t counter = 0;
        ok = aes.encryptStream(limited, password, mode, *m_output, log, counter);
        // The count is now above the limit, so adding the overhead always exceeds the maximum:
        // checkEntrySize() logs the reason and returns false.
        if (limited.exceeded())
            return checkEntrySize(limited.count() + overhead, log);
        plainBytes = limited.count();
    }
    if (!ok)
        return false;
    if (!keepUncompressedSize)
        m_uncompressedSize = plainBytes;
    // With an overhead of 28, 100 bytes give a compressed size of 128.
    m_compressedSize = plainBytes + overhead;
    return true;
}

bool ZipPipeline::writeTempSource(const char *failure, LogBase &log,
                                  const std::function<bool(PipelineHelp &, Output &)> &work) {
    StringBuffer path;
    platform::File file;
    if (!newTempFile(kStageTempName, true, path, file, failure, log))
        return false;
    bool ok = false;
    {
        // The inner scope ends the OutputFile before the file it writes to is closed.
        OutputFile out(&file);
        PipelineHelp help;
        help.setProgressMonitor(m_progress);
        ok = work(help, out);
    }
    file.close();
    // The new file is deleted here because it never became the source.
    if (!ok) {
        FileSys::deleteFileUtf8(path.getString(), nullptr);
        return false;
    }
    becomeSource(path);
    return true;
}

bool ZipPipeline::newTempFile(const char *baseName, bool inTempDir, StringBuffer &path,
                              platform::File &file, const char *failure, LogBase &log) {
    // An empty directory name selects the system's temporary directory, as the log text below
    // says.
    const char *dir = inTempDir ? m_tempDir.getString() : "";
    if (FileSys::createTempFileUtf8(baseName, dir, path, file))
        return true;
    StringBuffer err;
    // Fetched before the logging calls, which could change the system's last error.
    err.appendLastWindowsError();
    log.logError(failure);
    log.logData("tempFilename", baseName);
    log.logData("tempDir", *dir != '\0' ? dir : "(system temporary directory)");
    log.logData("osErrorInfo", err.getString());
    return false;
}

void ZipPipeline::becomeSource(const StringBuffer &tempPath) {
    // Must come before the path is overwritten, or the previous temp file could no longer be found
    // and deleted.
    removeTempSource();
    // openSource() prefers an open handle, so one left open would be read in place of the new
    // file.
    m_openSource.close();
    m_sourcePath.setSb(tempPath);
    m_sourceIsFile = true;
    m_sourceIsTemp = true;
    m_sourceData.clear();
    m_sourceStream = nullptr;
}

void ZipPipeline::removeTempSource() {
    // The flag protects the caller's own file: only a path set by becomeSource() is deleted.
    if (m_sourceIsTemp && m_sourcePath.getSize() > 0)
        FileSys::deleteFileUtf8(m_sourcePath.getString(), nullptr);
    // Cleared so that a second call, such as the one in the destructor, does nothing.
    m_sourceIsTemp = false;
}

} // namespace vantrel
