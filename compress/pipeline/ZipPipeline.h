#pragma once
#include "compress/pipeline/PipelineHelp.h"
#include "compress/zip/ZipCryptParams.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "platform/files/File.h"

#include <cstdint>
#include <functional>

namespace vantrel {

class DataSource;
class LogBase;
class Output;
class ProgressMonitor;

// Moves the data of one Zip entry (or gzip member) from a file, a memory block or a source to
// an Output, removing encryption (WinZip AES, the library's own ciphers, traditional PKZIP) and
// inflating, deflating and encrypting on the way; it reports the CRC-32 and both sizes of what
// it wrote. The ZipCryptParams part is the encryption of the output.
//
// The work runs as a chain of stages; a stage that is not the last writes a temporary file
// (created exclusively, mode 0600) that becomes the next stage's source. Every temporary file
// is removed by the time run returns, failures included, so decrypted data never stays on
// disk. The own-cipher output is always three layers, deflate(encrypt(deflate(data))), which
// the entry records describe as deflated (method 8) with the CRC-32 and plain size of the
// encrypted middle layer; the decryption stage reads exactly that. An entry of 4 GiB or more
// fails instead of wrapping the 32-bit sizes of the Zip records.
//
// One pipeline serves one entry: set it up, call run once, read the sizes.
class ZipPipeline : public ZipCryptParams {
public:
    // The WinZip AES kind of `encryption` and `sourceEncryption`.
    static constexpr int32_t kWinZipAes = 4;
    // Base names of the temporary files: the inflate, deflate and traditional decryption steps
    // (in the temporary directory set here), the own-cipher encryption and decryption steps
    // (in the system's temporary directory).
    static constexpr const char *kStageTempName = "vtZ.dat";
    static constexpr const char *kCipherTempName = "vtAes.dat";
    static constexpr const char *kDecryptedTempName = "vtFile.dat";

    ZipPipeline();
    // Removes a temporary source that is still there.
    ~ZipPipeline() override;

    // Where the stage files go; empty means the system's temporary directory.
    void setTempDir(const char *utf8Dir);
    void setLevel(int32_t level);
    // Lent, never owned; may be null.
    void setProgressMonitor(ProgressMonitor *monitor);

    // The caller's file (never deleted here).
    void setSourceFile(const char *utf8Path);
    // The source file already open for reading at its start: the first read of the source takes
    // it instead of opening the path again (a second pass opens the path).
    void setSourceOpenFile(platform::File &&file);
    // A copy of the bytes becomes the source.
    void setSourceData(const void *data, uint32_t length);
    // A lent source read once from its current position; used when no memory source is set.
    void setSourceStream(DataSource *stream);
    // The source file holds no data.
    void setSourceEmpty();
    // The source is raw deflate data.
    void setSourceCompressed(bool compressed);
    // The output is to be deflated.
    void setCompressOutput(bool compress);
    // The source carries WinZip AES or an own cipher, of the kind given next.
    void setSourceEncrypted(bool encrypted);
    void setSourceEncryption(int32_t kind, int32_t keyLength);
    void setSourcePassword(const char *password);
    // The source carries traditional encryption with its 12-byte header first, checked against
    // the CRC's high byte (or the DOS time's with `useTime`).
    void setSourcePwdProtect(bool on, uint32_t crc, uint32_t dosDateTime, bool useTime);
    // Lent, never owned.
    void setOutput(Output *output);

    // Runs the stages. `crc` receives the CRC-32 the final stage computed over the bytes it
    // deflated or copied (0 for WinZip AES output; the inflate stage leaves it alone). A null
    // log discards the messages.
    bool run(uint32_t &crc, LogBase *log);

    // Bytes before compression of what was written, and bytes written.
    uint64_t getUncompressedSize() const { return m_uncompressedSize; }
    uint64_t getCompressedSize() const { return m_compressedSize; }

private:
    enum class SourceKind { File, Memory, Stream };
    SourceKind sourceKind() const;

    bool cipherDecryptStage(LogBase &log);
    bool aesDecryptSource(LogBase &log);
    bool pwdDecryptStage(LogBase &log);
    bool compressStage(uint32_t &crc, LogBase &log);
    bool storeStage(uint32_t &crc, LogBase &log);
    bool inflateStage(LogBase &log);
    bool recompressStage(uint32_t &crc, LogBase &log);

    // Deflates (or copies, with `store`) the source to the output. With traditional encryption
    // the header needs the CRC before the first byte: a first pass computes it, and the
    // second, which encrypts, must read the same bytes.
    bool deflateOrCopyToOutput(bool store, uint32_t &crc, const char *openFailure, LogBase &log);
    bool crcOfSource(uint32_t &crc, LogBase &log);
    bool inflateToTemp(LogBase &log);
    bool deflateToTemp(LogBase &log);
    bool cipherEncryptToTemp(LogBase &log);
    // The own-cipher output: deflate, encrypt, deflate to the output.
    bool ownCipherToOutput(uint32_t &crc, LogBase &log);
    // WinZip AES over the source; `compressedSize` becomes the plain bytes plus the overhead,
    // and `uncompressedSize` the plain bytes unless it is to be kept (from the deflate step).
    bool aesEncryptToOutput(bool keepUncompressedSize, LogBase &log);

    // Runs `work` into a new stage file (from kStageTempName), which becomes the source when it
    // succeeds and is removed when it fails; `failure` is logged when no file can be made.
    bool writeTempSource(const char *failure, LogBase &log,
                         const std::function<bool(PipelineHelp &, Output &)> &work);
    // A new empty temporary file, kept open in `file`; logs `failure` with the value
    // "tempFilename" when none can be made.
    bool newTempFile(const char *baseName, bool inTempDir, StringBuffer &path, platform::File &file,
                     const char *failure, LogBase &log);
    // The temporary file becomes the source; a previous temporary source is removed.
    void becomeSource(const StringBuffer &tempPath);
    void removeTempSource();
    // Opens the source file for reading, logging `failure` when it does not open.
    bool openSource(platform::File &file, const char *failure, LogBase &log);
    // Refuses sizes that the 32-bit Zip records cannot hold.
    bool checkEntrySize(uint64_t size, LogBase &log);

    bool m_sourceIsFile = false;
    bool m_sourceEmpty = false;
    bool m_sourcePwdProtected = false;
    int32_t m_sourceEncryption = 0;
    int32_t m_sourceKeyLength = 0;
    StringBuffer m_sourcePassword;
    bool m_sourceCompressed = false;
    bool m_compressOutput = false;
    bool m_sourceEncrypted = false;
    bool m_sourceIsTemp = false;
    StringBuffer m_sourcePath;
    platform::File m_openSource;
    Output *m_output = nullptr;
    DataSource *m_sourceStream = nullptr;
    DataBuffer m_sourceData;
    uint32_t m_sourceCrc = 0;
    uint32_t m_sourceDosTime = 0;
    bool m_sourceUseTime = false;
    int32_t m_level = 6;
    uint64_t m_uncompressedSize = 0;
    uint64_t m_compressedSize = 0;
    ProgressMonitor *m_progress = nullptr;
    StringBuffer m_tempDir;
    PipelineHelp m_help;
};

} // namespace vantrel
