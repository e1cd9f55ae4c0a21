#pragma once
#include "compress/zip/ZipCryptParams.h"
#include "platform/files/File.h"

#include <cstdint>

namespace vantrel {

class DataProcessor;
class DataSink;
class DataSource;
class FileDataSink;
class LogBase;
class Output;
class ProgressMonitor;
class PwdProtect;

// Builds and runs the one-stage pipelines that move a Zip entry's bytes from an open file, a
// memory block or a DataSource into an Output: deflating with CRC-32, copying with CRC-32,
// removing traditional encryption, and inflating. The settings (this object's ZipCryptParams
// part) are copied into each deflating or copying stage: with traditional encryption on, the
// deflating and copying builders write the 12-byte header made from `crc` and encrypt the rest.
//
// Each builder returns a success flag; the stages and the file layer log why a run failed.
// Counts are those of the stage: the CRC-32 of the bytes read, the bytes written (encryption
// header included) and the bytes read; all are 0 after a failure. An entry of 4 GiB or more,
// read or written, fails, since the 32-bit Zip records cannot hold its size. File handles,
// sources and outputs are lent and never closed here.
class PipelineHelp : public ZipCryptParams {
public:
    // Input chunk of the pipeline runs.
    static constexpr uint32_t kChunkSize = 60000;
    // Compressed files larger than this are inflated from the file in chunks, smaller ones are
    // loaded whole.
    static constexpr uint64_t kStreamingThreshold = 4000000;
    // The largest entry the 32-bit Zip records hold.
    static constexpr uint64_t kMaxEntryBytes = 0xFFFFFFFFu;

    PipelineHelp();
    ~PipelineHelp() override;

    // Lent to the sources of the pipeline runs and the sinks of the inflating builders.
    void setProgressMonitor(ProgressMonitor *monitor);

    // Deflates from the file's current position.
    bool deflateFileToOutput(platform::File *file, Output *output, uint32_t &crc,
                             uint64_t &compressedCount, uint64_t &uncompressedCount, int32_t level,
                             LogBase &log);
    bool deflateMemoryToOutput(const void *data, uint32_t length, Output *output, uint32_t &crc,
                               uint64_t &compressedCount, uint64_t &uncompressedCount,
                               int32_t level, LogBase &log);
    bool deflateSourceToOutput(DataSource *source, Output *output, uint32_t &crc,
                               uint64_t &compressedCount, uint64_t &uncompressedCount,
                               int32_t level, LogBase &log);
    // Deflates into a discarding sink only to learn the CRC-32 of the bytes.
    bool deflateFileCrc(platform::File *file, uint32_t &crc, int32_t level, LogBase &log);
    bool deflateMemoryCrc(const void *data, uint32_t length, uint32_t &crc, int32_t level,
                          LogBase &log);

    // Copies the bytes with their CRC-32; `count` is the bytes written.
    bool copyFileToOutput(platform::File *file, Output *output, uint32_t &crc, uint64_t &count,
                          LogBase &log);
    bool copyMemoryToOutput(const void *data, uint32_t length, Output *output, uint32_t &crc,
                            uint64_t &count, LogBase &log);
    bool copySourceToOutput(DataSource *source, Output *output, uint32_t &crc, uint64_t &count,
                            LogBase &log);

    // Removes traditional encryption with a decryptor that has consumed the entry's header;
    // the data given starts after the header.
    bool decryptSourceToOutput(DataSource *source, Output *output, PwdProtect *decryptor,
                               LogBase &log);
    bool decryptMemoryToOutput(const void *data, uint32_t length, Output *output,
                               PwdProtect *decryptor, LogBase &log);

    // Inflates a whole file of raw deflate data: in chunks when it is larger than
    // kStreamingThreshold bytes, else loaded whole.
    bool inflateFileToOutput(const char *utf8Path, Output *output, LogBase &log);
    bool inflateSourceToOutput(DataSource *source, Output *output, LogBase &log);
    // An empty block inflates to nothing and succeeds.
    bool inflateMemoryToOutput(const void *data, uint32_t length, Output *output, LogBase &log);

    // Whether the last inflateFileToOutput read its file in chunks (true) or loaded it whole.
    bool lastInflateStreamed() const { return m_lastInflateStreamed; }

private:
    // Links the stage between source and sink, runs it and checks the file sink.
    bool runStage(DataProcessor &stage, DataSource &source, DataSink &sink, FileDataSink *fileSink,
                  unsigned char *lentBuffer, LogBase &log);
    bool deflateFrom(DataSource &source, Output *output, uint32_t &crc, uint64_t &compressedCount,
                     uint64_t &uncompressedCount, int32_t level, LogBase &log);
    bool deflateCrcFrom(DataSource &source, uint32_t &crc, int32_t level, LogBase &log);
    bool copyFrom(DataSource &source, Output *output, uint32_t &crc, uint64_t &count, LogBase &log);
    bool decryptFrom(DataSource &source, Output *output, PwdProtect *decryptor, LogBase &log);

    ProgressMonitor *m_progress = nullptr;
    bool m_lastInflateStreamed = false;
};

} // namespace vantrel
