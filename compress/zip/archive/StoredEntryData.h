#pragma once
#include "foundation/digests/ZipCRC.h"
#include "foundation/streams/Output.h"

#include <cstdint>

namespace vantrel {

class LogBase;
class ZipWalkEntry;

// What a mapped entry's stored data is: its method under any encryption, which encryption, and
// the CRC and sizes that go with it.
struct StoredData {
    uint16_t storedMethod = 0;
    // The method of the data inside the encryption: a WinZip AES entry's from its AE field.
    uint16_t method = 0;
    bool traditional = false;
    bool aes = false;
    // The AE field's vendor version: 2 (AE-2) stores CRC 0 and relies on the authentication code.
    uint16_t aesVersion = 0;
    bool ownCipher = false;
    int32_t ownKind = 0;
    int32_t keyLength = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;

    bool encrypted() const { return traditional || aes || ownCipher; }
    // Whether the plain data's CRC-32 and size can be checked against the stored ones: not for
    // the library's own ciphers (the records describe the encrypted middle layer) nor for AE-2.
    bool crcKnown() const { return !ownCipher && !(aes && crc == 0); }
    bool sizeKnown() const { return !ownCipher; }
};

StoredData describeStoredData(const ZipWalkEntry &walk);

// Whether the local header and the central record give the same CRC-32 and sizes; logged when
// they do not, for the entry's data cannot be told apart from a damaged one. An entry with flag
// bit 3 (its local header carries zeros) and one without a central record pass.
bool storedRecordsAgree(const ZipWalkEntry &walk, LogBase &log);

// Methods the pipeline decodes and encodes.
inline bool pipelineDecodable(uint16_t method) {
    return method == 0 || method == 8;
}

// The name of a compression method the library cannot decode, for the log; null for the ones
// it can (stored, shrunk, imploded, deflated).
const char *undecodableMethodName(uint16_t method);

// Passes writes on and keeps the CRC-32 and count of what went through: the inflate stage of
// the pipeline reports neither. With a limit, a write that would pass it writes nothing and
// fails, so a decoder stops once its output is longer than the entry's stored size.
class CrcCountingOutput : public Output {
public:
    explicit CrcCountingOutput(Output &inner, uint64_t limit = UINT64_MAX);

    bool seekToEnd() override { return m_inner.seekToEnd(); }
    bool seek(uint32_t offset) override { return m_inner.seek(offset); }
    uint32_t tell() override { return m_inner.tell(); }
    uint32_t write(const void *data, uint32_t size, uint32_t count) override;
    bool seek64(uint32_t low, uint32_t high) override { return m_inner.seek64(low, high); }
    uint64_t tell64() override { return m_inner.tell64(); }

    uint32_t crc() { return m_crc.endStream(); }
    uint64_t count() const { return m_count; }
    bool overran() const { return m_overran; }

private:
    Output &m_inner;
    ZipCRC m_crc;
    uint64_t m_count = 0;
    uint64_t m_limit;
    bool m_overran = false;
};

} // namespace vantrel
