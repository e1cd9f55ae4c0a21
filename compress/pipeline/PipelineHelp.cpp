/*
 * Runs one complete deflate, copy, decrypt or inflate job per call, from a file, a memory block or
 * a data source. The entry methods check their arguments and wrap the input in a source where
 * needed. Deflating, copying and decrypting then go through runStage, which runs a single stage in
 * a pipeline; the CRC-only methods do so with a sink that discards the output. Inflating uses no
 * pipeline: an InflateState2 writes straight into a size-limited sink. CRC and count arguments are
 * zeroed first and filled in only after success.
 */
#include "compress/pipeline/PipelineHelp.h"

#include "compress/codecs/InflateState2.h"
#include "compress/pipeline/CrcProcessor.h"
#include "compress/pipeline/DataPipeline.h"
#include "compress/pipeline/DataSink.h"
#include "compress/pipeline/DeflateProcessor.h"
#include "compress/pipeline/ZipCrcProcessor.h"
#include "compress/pipeline/ZipDecodeProcessor.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/FileDataSource.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/streams/MemoryDataSource.h"

#include <algorithm>
#include <vector>

namespace vantrel {

namespace {

// A file sink that takes no more than `limit` bytes in all: the inflate decoder asks for room
// before each flush and stops when there is not enough.
class LimitedFileSink : public FileDataSink {
public:
    explicit LimitedFileSink(uint64_t limit) : m_limit(limit) {}

    // Gives the smaller of the base's answer and what is left below the limit: with a limit of
    // 1000 and 900 bytes written the room is 100, and at 1000 it is 0 and the result false. write
    // is not overridden, so the limit depends on the producer asking here first.
    bool freeSpace(uint32_t *space) override {
        uint32_t room = 0;
        FileDataSink::freeSpace(&room);
        const uint64_t used = getByteCount64();
        // Compared before subtracting, because the unsigned difference would wrap if the count had
        // passed the limit.
        const uint64_t left = used < m_limit ? m_limit - used : 0;
        room = static_cast<uint32_t>(std::min<uint64_t>(room, left));
        if (space != nullptr)
            *space = room;
        return room > 0;
    }
    bool limitReached() const { return getByteCount64() >= m_limit; }

private:
    uint64_t m_limit;
};

// Judges a run that is already over and inflates nothing itself. The sink is asked as well as the
// decoder, because a short write to the output is recorded there.
bool inflateInto(InflateState2 &inflater, LimitedFileSink &sink, bool ok, LogBase &log) {
    if (ok && !inflater.failed() && !sink.hasError())
        return true;
    // Reached only after a failure, so a run that ends well exactly at the limit logs nothing.
    if (sink.limitReached())
        log.logError("The inflated data reaches 4 GiB, more than a Zip entry can hold.");
    return false;
}

} // namespace

PipelineHelp::PipelineHelp() = default;

PipelineHelp::~PipelineHelp() {
    m_progress = nullptr;
}

// The pointer is kept and used by each later job, so the monitor must outlive them or be replaced
// with null.
void PipelineHelp::setProgressMonitor(ProgressMonitor *monitor) {
    m_progress = monitor;
}

bool PipelineHelp::runStage(DataProcessor &stage, DataSource &source, DataSink &sink,
                            FileDataSink *fileSink, unsigned char *lentBuffer, LogBase &log) {
    // The settings have to be in place before the run, since DeflateProcessor::start looks up the
    // encryption choice in them.
    stage.assign(*this);
    stage.setSource(&source);
    stage.setSink(&sink);
    // A lent buffer must hold at least kChunkSize bytes and stay alive for the whole run.
    if (lentBuffer != nullptr)
        stage.setInputBuffer(lentBuffer, kChunkSize);
    else
        stage.allocInputBuffer(kChunkSize);
    stage.setByteLimit(kMaxEntryBytes);
    DataPipeline pipeline;
    pipeline.addProcessor(&stage);
    const bool ok = pipeline.run(m_progress, log);
    // Callers pass the same object as sink and fileSink, because hasError does not exist on
    // DataSink. A failed write makes the job fail even if the pipeline reported success.
    return ok && (fileSink == nullptr || !fileSink->hasError());
}

// Common end of the three methods that deflate to an output. On failure the zeros set by those
// callers stay, though the output may already have received some bytes.
bool PipelineHelp::deflateFrom(DataSource &source, Output *output, uint32_t &crc,
                               uint64_t &compressedCount, uint64_t &uncompressedCount,
                               int32_t level, LogBase &log) {
    DeflateProcessor stage(level);
    FileDataSink sink;
    sink.setOutput(output);
    if (!runStage(stage, source, sink, &sink, nullptr, log))
        return false;
    crc = stage.getCrc();
    compressedCount = stage.getOutputByteCount();
    uncompressedCount = stage.getInputByteCount();
    return true;
}

bool PipelineHelp::deflateFileToOutput(platform::File *file, Output *output, uint32_t &crc,
                                       uint64_t &compressedCount, uint64_t &uncompressedCount,
                                       int32_t level, LogBase &log) {
    crc = 0;
    compressedCount = 0;
    uncompressedCount = 0;
    if (file == nullptr || !file->isOpen() || output == nullptr)
        return false;
    FileDataSource source;
    // The handle stays with the caller; inflateFileToOutput, in contrast, passes its own handle
    // over to the source.
    source.setHandleNotOwned(file);
    source.setProgressMonitor(m_progress);
    return deflateFrom(source, output, crc, compressedCount, uncompressedCount, level, log);
}

bool PipelineHelp::deflateMemoryToOutput(const void *data, uint32_t length, Output *output,
                                         uint32_t &crc, uint64_t &compressedCount,
                                         uint64_t &uncompressedCount, int32_t level, LogBase &log) {
    crc = 0;
    compressedCount = 0;
    uncompressedCount = 0;
    // Null data fails here even with length 0, whereas inflateMemoryToOutput looks at the length
    // first.
    if (data == nullptr || output == nullptr)
        return false;
    MemoryDataSource source;
    source.initializeMemSource(data, length);
    source.setProgressMonitor(m_progress);
    return deflateFrom(source, output, crc, compressedCount, uncompressedCount, level, log);
}

bool PipelineHelp::deflateSourceToOutput(DataSource *source, Output *output, uint32_t &crc,
                                         uint64_t &compressedCount, uint64_t &uncompressedCount,
                                         int32_t level, LogBase &log) {
    crc = 0;
    compressedCount = 0;
    uncompressedCount = 0;
    if (source == nullptr || output == nullptr)
        return false;
    // A monitor the caller gave the source stays unless this builder has one.
    if (m_progress != nullptr)
        source->setProgressMonitor(m_progress);
    return deflateFrom(*source, output, crc, compressedCount, uncompressedCount, level, log);
}

// Goes through the whole compression but keeps only the CRC, which covers the uncompressed input.
bool PipelineHelp::deflateCrcFrom(DataSource &source, uint32_t &crc, int32_t level, LogBase &log) {
    // Declared before the stage that borrows it, so it is destroyed after that stage.
    std::vector<unsigned char> buffer(kChunkSize + 4);
    DeflateProcessor stage(level);
    NullDataSink sink;
    if (!runStage(stage, source, sink, nullptr, buffer.data(), log))
        return false;
    crc = stage.getCrc();
    return true;
}

// The source gets no monitor here, but runStage still hands m_progress to the pipeline.
bool PipelineHelp::deflateFileCrc(platform::File *file, uint32_t &crc, int32_t level,
                                  LogBase &log) {
    crc = 0;
    if (file == nullptr || !file->isOpen())
        return false;
    FileDataSource source;
    source.setHandleNotOwned(file);
    return deflateCrcFrom(source, crc, level, log);
}

bool PipelineHelp::deflateMemoryCrc(const void *data, uint32_t length, uint32_t &crc, int32_t level,
                                    LogBase &log) {
    crc = 0;
    if (data == nullptr)
        return false;
    MemoryDataSource source;
    source.initializeMemSource(data, length);
    return deflateCrcFrom(source, crc, level, log);
}

bool PipelineHelp::copyFrom(DataSource &source, Output *output, uint32_t &crc, uint64_t &count,
                            LogBase &log) {
    FileDataSink sink;
    sink.setOutput(output);
    // A generic lambda, so that getCrc is called on the concrete stage type while runStage sees
    // only a DataProcessor.
    auto run = [&](auto &stage) {
        if (!runStage(stage, source, sink, &sink, nullptr, log))
            return false;
        crc = stage.getCrc();
        // Counts what the stage sent out, not what it read.
        count = stage.getOutputByteCount();
        return true;
    };
    // Traditional encryption goes through the stage that encrypts; the plain copy never does.
    if (traditionalEncryption()) {
        ZipCrcProcessor stage;
        return run(stage);
    }
    CrcProcessor stage;
    return run(stage);
}

bool PipelineHelp::copyFileToOutput(platform::File *file, Output *output, uint32_t &crc,
                                    uint64_t &count, LogBase &log) {
    crc = 0;
    count = 0;
    if (file == nullptr || !file->isOpen() || output == nullptr)
        return false;
    FileDataSource source;
    source.setHandleNotOwned(file);
    source.setProgressMonitor(m_progress);
    return copyFrom(source, output, crc, count, log);
}

bool PipelineHelp::copyMemoryToOutput(const void *data, uint32_t length, Output *output,
                                      uint32_t &crc, uint64_t &count, LogBase &log) {
    crc = 0;
    count = 0;
    if (data == nullptr || output == nullptr)
        return false;
    MemoryDataSource source;
    source.initializeMemSource(data, length);
    source.setProgressMonitor(m_progress);
    return copyFrom(source, output, crc, count, log);
}

bool PipelineHelp::copySourceToOutput(DataSource *source, Output *output, uint32_t &crc,
                                      uint64_t &count, LogBase &log) {
    crc = 0;
    count = 0;
    if (source == nullptr || output == nullptr)
        return false;
    // Without a monitor of its own this object leaves the source's monitor in place, as in
    // deflateSourceToOutput.
    if (m_progress != nullptr)
        source->setProgressMonitor(m_progress);
    return copyFrom(*source, output, crc, count, log);
}

// Gives back neither a CRC nor counts; true says only that the run and its writes went through.
bool PipelineHelp::decryptFrom(DataSource &source, Output *output, PwdProtect *decryptor,
                               LogBase &log) {
    ZipDecodeProcessor stage;
    stage.setDecryptor(decryptor);
    FileDataSink sink;
    sink.setOutput(output);
    return runStage(stage, source, sink, &sink, nullptr, log);
}

// Leaves the source's monitor as the caller set it, even when m_progress is set; the memory
// variant below does pass m_progress to its source.
bool PipelineHelp::decryptSourceToOutput(DataSource *source, Output *output, PwdProtect *decryptor,
                                         LogBase &log) {
    if (source == nullptr || output == nullptr || decryptor == nullptr)
        return false;
    return decryptFrom(*source, output, decryptor, log);
}

bool PipelineHelp::decryptMemoryToOutput(const void *data, uint32_t length, Output *output,
                                         PwdProtect *decryptor, LogBase &log) {
    if (data == nullptr || output == nullptr || decryptor == nullptr)
        return false;
    MemoryDataSource source;
    source.initializeMemSource(data, length);
    source.setProgressMonitor(m_progress);
    return decryptFrom(source, output, decryptor, log);
}

bool PipelineHelp::inflateMemoryToOutput(const void *data, uint32_t length, Output *output,
                                         LogBase &log) {
    if (output == nullptr)
        return false;
    // Comes before the null test on data, so an empty input succeeds with nothing written,
    // whatever its pointer. An empty file loaded by inflateFileToOutput relies on this.
    if (length == 0)
        return true;
    if (data == nullptr)
        return false;
    // Declared before the decoder that keeps its address, so it outlives that decoder.
    LimitedFileSink sink(kMaxEntryBytes);
    sink.setOutput(output);
    // The monitor sits on the sink, so progress is measured in inflated bytes; the deflate methods
    // put it on the source and measure input.
    sink.setProgressMonitor(m_progress);
    InflateState2 inflater;
    inflater.setSink(&sink);
    const bool ok = inflater.inflateMemory(data, length, log);
    return inflateInto(inflater, sink, ok, log);
}

bool PipelineHelp::inflateSourceToOutput(DataSource *source, Output *output, LogBase &log) {
    if (source == nullptr || output == nullptr)
        return false;
    LimitedFileSink sink(kMaxEntryBytes);
    sink.setOutput(output);
    sink.setProgressMonitor(m_progress);
    InflateState2 inflater;
    inflater.setSink(&sink);
    const bool ok = inflater.inflateSource(source, log);
    return inflateInto(inflater, sink, ok, log);
}

bool PipelineHelp::inflateFileToOutput(const char *utf8Path, Output *output, LogBase &log) {
    // Cleared up front, so a call that fails early does not leave the answer of the previous one.
    m_lastInflateStreamed = false;
    if (utf8Path == nullptr || output == nullptr)
        return false;
    {
        // The inner block ends the life of this handle before the path is opened a second time
        // below.
        platform::File file = FileSys::openForReadingUtf8(utf8Path, nullptr);
        uint64_t size = 0;
        // A size equal to the threshold still goes through memory. A file that cannot be opened or
        // measured takes that way too, and loadFileUtf8, which gets the log, then decides the
        // result.
        if (file.isOpen() && file.getSize(size) && size > kStreamingThreshold) {
            m_lastInflateStreamed = true;
            FileDataSource source;
            // The source takes over the handle and lives until the inflate call in the return
            // statement is done.
            source.setHandleOwned(std::move(file));
            return inflateSourceToOutput(&source, output, log);
        }
    }
    // Holds the entire compressed file in memory until the inflate call returns, which the
    // threshold keeps to smaller files.
    DataBuffer whole;
    if (!whole.loadFileUtf8(utf8Path, &log))
        return false;
    return inflateMemoryToOutput(whole.getData2(), whole.getSize(), output, log);
}

} // namespace vantrel
