// WinZip AES entry data (the AE-1/AE-2 format of the WinZip "AES Encryption Information"
// note): salt, password verifier, AES-CTR data, 10-byte HMAC-SHA1 authentication code.
#pragma once
#include <cstdint>

namespace vantrel {

class DataBuffer;
class DataSource;
class LogBase;
class Output;
class StringBuffer;

// The whole-entry operations. `mode` 1, 2 or 3 selects a 128-, 192- or 256-bit key; the
// password is the byte content of the StringBuffer. Salts come from the kernel's generator.
// Make one on the stack per call; it holds nothing.
class WinZipAes {
public:
    // Plain bytes encrypted per piece.
    static constexpr uint32_t kPieceSize = 8096;

    virtual ~WinZipAes();

    // Writes salt, verifier, encrypted data and authentication code. False with nothing
    // written when the mode or password is unusable; false when a write fails.
    bool encryptMemory(const void *data, uint32_t length, const StringBuffer &password, int mode,
                       Output &out, LogBase &log);
    // As encryptMemory, reading the source until it reports its end; `counter` receives the
    // number of plain bytes read.
    bool encryptStream(DataSource &source, const StringBuffer &password, int mode, Output &out,
                       LogBase &log, uint32_t &counter);
    // Runs encryptStream over the file; false when it does not open.
    bool encryptFile(const char *utf8Path, const StringBuffer &password, int mode, Output &out,
                     LogBase &log, uint32_t &counter);

    // Replaces the output's content with the plain data. The authentication code is checked
    // before anything is decrypted: on a mismatch the output is left empty and
    // `authenticationFailed` is set. A wrong verifier sets `badPassword`.
    bool decryptMemory(const void *data, uint32_t length, const StringBuffer &password, int mode,
                       DataBuffer &out, LogBase &log, bool &badPassword,
                       bool &authenticationFailed);
    // decryptMemory over the input's bytes; the input may be the output.
    bool decryptBuffer(const DataBuffer &in, const StringBuffer &password, int mode,
                       DataBuffer &out, LogBase &log, bool &badPassword,
                       bool &authenticationFailed);
    // Reads one entry's encrypted data until the source reports its end and writes the plain
    // data as it goes. The code is checked at the end: on a mismatch the flag is set and the
    // result is false, and the caller discards what was written.
    bool decryptStream(DataSource &source, const StringBuffer &password, int mode, Output &out,
                       LogBase &log, bool &badPassword, bool &authenticationFailed);

    // Salt, verifier and code together: 20, 24 or 28 bytes (20 for any other mode).
    static uint32_t overheadSize(int mode);
};

} // namespace vantrel
