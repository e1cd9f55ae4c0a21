// The simple archive that WriteExe2 appends to a caller's stub program, and its reader.
#pragma once
#include "crypto/ciphers/Rijndael2.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/HashMap.h"
#include "foundation/text/StringBuffer.h"
#include "platform/files/FileTime.h"

#include <cstdint>
#include <memory>

namespace vantrel {

class LogBase;
class Output;
namespace platform {
class BeneathDir;
class File;
} // namespace platform

// The reader's progress: bytes of the current file written so far and the record's number.
class SaProgress {
public:
    virtual ~SaProgress();
    virtual void progress(uint32_t done, uint32_t total);
};

// Where the reader reads.
class SaInput {
public:
    virtual ~SaInput();
    // Up to `n` bytes into `buffer`; `got` says how many came (0 at the end).
    virtual bool read(void *buffer, uint32_t n, uint32_t &got) = 0;
    // Moves to just after the next occurrence of the value's four little-endian bytes; false
    // when there is none.
    virtual bool skipPast(uint32_t value) = 0;
};

// A block in memory (not owned).
class SaMemoryInput : public SaInput {
public:
    SaMemoryInput(const void *data, uint64_t size);
    bool read(void *buffer, uint32_t n, uint32_t &got) override;
    bool skipPast(uint32_t value) override;

private:
    const unsigned char *m_data;
    uint64_t m_size;
    uint64_t m_pos = 0;
};

// An open file (not owned), read from its current position through a buffer.
class SaFileInput : public SaInput {
public:
    explicit SaFileInput(platform::File &file);
    bool read(void *buffer, uint32_t n, uint32_t &got) override;
    bool skipPast(uint32_t value) override;

private:
    bool fill();

    platform::File &m_file;
    DataBuffer m_buffer;
    uint32_t m_pos = 0;
    uint32_t m_end = 0;
    bool m_eof = false;
};

// The format, all integers little-endian: the stub's bytes; a start marker of two 32-bit
// words; a header (u32 format 1, u8 encrypted, u8 key-size code: 1 for 192-bit keys, 2 for
// 256, read 0 as 128); settings as pairs of u16-length texts ending with a u16 0, never
// encrypted; when encrypted a u8 length and the check text encrypted; then records (tag
// 0x6D27E59B, u8 type 1 directory or 2 file, u16-length name, FILETIME, u32 attributes, and
// for files chunks of a u32 header and its bytes ending with a header of 0: bit 31 stored, else
// raw deflate (RFC 1951), the low bits the count); and an end record (the tag, type 0).
// Encrypted names and chunks are AES-CBC under the archive key: MD5 of the password, for
// 192-bit keys followed by 8 and for 256-bit keys by 16 bytes of MD5 of the password and a
// suffix character; zero IV, padded.
//
// The reader unpacks beneath a directory: names must be relative without "..", nothing is made
// through a symlink, and each file takes its name only once it is whole; a damaged chunk
// stream (a count over the work buffer, a short read, data that does not decrypt or inflate
// or inflates past a writer's piece) fails with nothing left of that file.
class SimpleArchive {
public:
    static constexpr uint32_t kRecordTag = 0x6D27E59B;
    static constexpr uint32_t kStoredBit = 0x80000000u;
    static constexpr uint32_t kWorkBufferSize = 2048576;
    static constexpr uint32_t kSmallPiece = 90000;
    static constexpr uint32_t kLargePiece = 1048576;
    static constexpr int kSmallPieces = 5;
    static constexpr int kMaxSettings = 200;

    SimpleArchive();
    virtual ~SimpleArchive();
    SimpleArchive(const SimpleArchive &) = delete;
    SimpleArchive &operator=(const SimpleArchive &) = delete;

    void setOutput(Output *output) { m_output = output; }
    void setInput(SaInput *input) { m_input = input; }
    // The password is trimmed of blanks, tabs, CR and LF at both ends.
    void setEncryption(bool encrypted, uint32_t keyLength, const char *password);
    void setPassword(const char *password);
    bool isEncrypted() const { return m_encrypted; }
    uint32_t getKeyLength() const { return m_keyLength; }

    // Writer. Each is false without an output or when the output refuses bytes.
    bool writeStart();
    // Also settles the key length: 129 to 255 is 192, anything else 256. False when encrypted
    // with an empty password.
    bool writeHeader();
    bool writeSetting(const char *name, const char *value);
    bool endSettings();
    bool writePasswordCheck();
    // A file or directory on disk; false when it cannot be examined, opened or read whole.
    bool packFile(const char *utf8Path, const char *utf8Name, LogBase &log);
    bool packMemory(const char *utf8Name, const unsigned char *data, uint32_t size,
                    const platform::FileTime *time, uint32_t attributes);
    bool packMemoryNow(const char *utf8Name, const unsigned char *data, uint32_t size);
    bool writeDirectory(const char *utf8Name, const platform::FileTime *time, uint32_t attributes);
    bool addDirectoryNow(const char *utf8Name);
    bool writeEnd();

    // Reader.
    bool findStart();
    bool readHeader();
    bool readSettings();
    // The out text is cleared first; false when absent.
    bool getSetting(const char *name, StringBuffer &out) const;
    bool checkPassword();
    // Unpacks the next record beneath `target`; `finished` is set at the end record. False,
    // with the reason logged, for a damaged or refused record.
    bool unpackNext(const platform::BeneathDir &target, bool &finished, SaProgress *progress,
                    LogBase &log);

    // Whether a name is worth deflating: not for .zip, .gz, .gif and .jpg (any case).
    static bool isCompressible(const char *name);
    // The archive key of the password for the key length.
    static void deriveKey(const char *password, uint32_t keyLength, DataBuffer &out);

private:
    bool put(const void *data, uint32_t n);
    bool putU16(uint32_t v);
    bool putU32(uint32_t v);
    bool get(void *data, uint32_t n);
    bool getU16(uint32_t &v);
    bool getU32(uint32_t &v);
    void prepareCipher();
    bool writeRecordHead(uint8_t type, const char *utf8Name, const platform::FileTime &time,
                         uint32_t attributes);
    // One piece of file data as a chunk: deflated while `compress` holds and it shrinks the
    // piece below 90 %, else stored (and `compress` is switched off).
    bool writeChunk(const unsigned char *data, uint32_t n, bool &compress);
    // Reads a file's chunks into the open file; false for a damaged stream.
    bool readChunks(platform::File &file, SaProgress *progress, uint32_t record, LogBase &log);

    Rijndael2 m_cipher;
    HashMap m_settings;
    Output *m_output = nullptr;
    SaInput *m_input = nullptr;
    bool m_encrypted = false;
    uint32_t m_keyLength = 128;
    StringBuffer m_password;
    std::unique_ptr<unsigned char[]> m_work;
    uint32_t m_records = 0;
};

} // namespace vantrel
