#pragma once
#include "compress/pipeline/DataSink.h"
#include "compress/zip/ZipCryptParams.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class DataSource;
class LogBase;
class PwdProtect;

// One stage of a DataPipeline. The first stage pulls chunks from a DataSource into its input
// buffer; every later stage reads from its own ring (a processor is a MemoryDataSink), which
// the stage before it fills. A stage writes what it makes to its sink: the next stage or the
// final sink. The ZipCryptParams part carries the entry's encryption settings.
//
// A run is: start, pump in passes until nothing is pending, finish. The stages that encrypt
// write the 12-byte traditional encryption header before their first output byte, made from
// the settings' `crc`, and encrypt every output byte in place just before it is written.
// Counts are 64-bit; a stage fails once its input or output passes its byte limit.
class DataProcessor : public MemoryDataSink, public VantrelObject, public ZipCryptParams {
public:
    static constexpr int32_t kRingCapacity = 50000;
    static constexpr int32_t kPumpFailed = -1;

    DataProcessor();
    ~DataProcessor() override;

    // The bytes the stage took in (low 32 bits; getInputByteCount has them all).
    uint32_t getByteCount() override;
    // Ring bytes plus the bytes of the current input chunk not yet passed on.
    uint32_t pendingBytes() override;

    virtual const char *getTypeName();
    // Prepares a run: counts cleared, CRC started.
    virtual void start();
    // Takes the results of a run that went through (the CRC).
    virtual void finish();
    // One step of the stage; 0 for progress or nothing to do, kPumpFailed (logged) when a read
    // or write failed.
    virtual int32_t pump(LogBase &log);

    // The stage pulls from the source (not owned); only the first stage has one.
    void setSource(DataSource *source);
    // Where the stage writes (not owned).
    void setSink(DataSink *sink);
    // An owned input chunk buffer of `size` bytes (4 spare bytes behind it); returns it.
    unsigned char *allocInputBuffer(uint32_t size);
    // Lends the caller's buffer as the input chunk buffer; it is never freed here.
    void setInputBuffer(unsigned char *buffer, uint32_t size);
    // The stage fails once its input or output count passes this many bytes.
    void setByteLimit(uint64_t limit);

    // True when the stage has no source or its source has ended.
    bool sourceExhausted();
    uint64_t getInputByteCount() const;
    uint64_t getOutputByteCount() const;
    // Grows whenever the stage moves a byte or marks its sink finished; a pass after which no
    // stage's count grew made no progress.
    uint64_t getActivity() const;
    // "processor_<n>", numbered in order of construction.
    const char *getName() const;

protected:
    // Clears the counts and the chunk for a run; with `withCrc` the input goes into the CRC.
    void resetForRun(bool withCrc);
    // Reads the next chunk from the source when the last one is used up.
    int32_t readChunkIfDue(LogBase &log);
    // Counts bytes taken from the ring and feeds them to the CRC.
    bool takeInput(const unsigned char *p, uint32_t n, LogBase &log);
    // How many bytes the sink takes now, less the encryption header still to come.
    uint32_t sendableSpace();
    // Writes the header when due, applies the cipher in place, counts and writes the bytes.
    bool sendOutput(unsigned char *p, uint32_t n, LogBase &log);
    // Marks the sink finished once (an encrypting stage that wrote nothing writes its header).
    bool finishSink(LogBase &log);
    // The pump of the copying kinds: bytes pass unchanged but for the cipher.
    int32_t pumpPassThrough(LogBase &log);
    bool fail(LogBase &log, const char *text);

    DataSource *m_source = nullptr;
    DataSink *m_sink = nullptr;
    unsigned char *m_input = nullptr;
    uint32_t m_inputSize = 0;
    bool m_ownsInput = false;

    // The unsent part of the current input chunk.
    unsigned char *m_chunkPos = nullptr;
    uint32_t m_dataToSendSize = 0;

    uint64_t m_inputByteCount = 0;
    uint64_t m_outputByteCount = 0;
    uint64_t m_byteLimit = UINT64_MAX;
    uint64_t m_activity = 0;

    bool m_computeCrc = false;
    ZipCRC m_crcState;
    uint32_t m_crc = 0;

    // Applied to output bytes just before they are written: the encryptor also writes the
    // header first. Both are null for stages that pass bytes unchanged.
    PwdProtect *m_encryptor = nullptr;
    PwdProtect *m_decryptor = nullptr;
    bool m_headerSent = false;
    bool m_sinkFinished = false;

private:
    bool emitHeaderIfDue(LogBase &log);
    void freeInput();

    StringBuffer m_name;
};

} // namespace vantrel
