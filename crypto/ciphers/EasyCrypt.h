#pragma once
#include "foundation/containers/DataBuffer.h"

#include <cstdint>

namespace vantrel {

class BlowFish;
class LogBase;
class Rijndael2;
class StringBuffer;
class SymmetricAlgorithm2;
class TwoFish;

// Encrypts and decrypts buffers, base64 texts and whole files under a password in one call.
// Algorithm numbers: 1 AES, 2 Twofish, 3 Blowfish (for the buffer operations any other number
// is Blowfish, and decryptData takes 0 as a plain copy). The key is the cipher's pass-phrase
// key, MD5(password) followed by MD5(base64(password)); the key bits go to the cipher's key
// length; CBC from the cipher's default IV (Blowfish has no chaining: block by block). Pads
// are those of DataBuffer::appendPadding scheme 0, to 16 bytes for every cipher.
//
// Layouts: the buffer form pads twice (here and again in the cipher), so it is 17 to 32 bytes
// longer than the plaintext; the file form pads once and is one run of the cipher over the
// whole file, with nothing else written. Nothing authenticates the data: a wrong password is
// noticed only when it spoils a pad.
//
// Each operation makes its own cipher; the object holds nothing.
class EasyCrypt {
public:
    // Files are read, encrypted and written in chunks of this many bytes (a multiple of 16,
    // so the chunked result equals one run over the whole file).
    static constexpr uint32_t kFileChunkSize = 800000;

    EasyCrypt() = default;
    virtual ~EasyCrypt();

    // The buffer form of the bytes into `out` (its content replaced). Length 0 empties `out`
    // and succeeds; a null password or data pointer fails.
    bool encryptData(int32_t algorithm, int32_t keyBits, const char *password, const void *data,
                     uint32_t length, DataBuffer &out);
    // Strips both pads; a pad that is not right (a wrong password, as a rule) fails with `out`
    // unchanged. Algorithm 0 copies the bytes and drops as many trailing bytes as the last one
    // says when that is 1 to 16, checking nothing.
    bool decryptData(int32_t algorithm, int32_t keyBits, const char *password, const void *data,
                     uint32_t length, DataBuffer &out);

    // Replaces a non-empty text by the one-line base64 of its AES-128 buffer form.
    void encryptToBase64(const char *password, StringBuffer &text);
    // Replaces the text by the AES-128 decryption of its base64; a text that decodes to nothing
    // stays as it is, one that does not decrypt becomes empty.
    void decryptFromBase64(const char *password, StringBuffer &text);

    // The file form of the input file written to the output path, or back. The output is
    // written beside its target and renamed over it when the whole run succeeded, so a failure
    // leaves no partial output and an existing file as it was; a symlink at the output path is
    // replaced, never followed. Only algorithms 1 to 3 are accepted. Reasons go to `log`.
    bool encryptFile(int32_t algorithm, int32_t keyBits, const char *password,
                     const char *inPathUtf8, const char *outPathUtf8, LogBase &log);
    bool decryptFile(int32_t algorithm, int32_t keyBits, const char *password,
                     const char *inPathUtf8, const char *outPathUtf8, LogBase &log);

private:
    // The cipher of one file run (exactly one member set) and the CBC chain carried from one
    // chunk to the next: `iv` holds the last 16 bytes encrypted, `chain` the decryption chain.
    struct FileCiphers {
        Rijndael2 *aes = nullptr;
        TwoFish *twofish = nullptr;
        BlowFish *blowfish = nullptr;
        DataBuffer iv;
        unsigned char chain[16] = {};
        SymmetricAlgorithm2 *cipher() const;
    };

    // A new cipher keyed from the password with the key bits and CBC; any algorithm number
    // other than 1 and 2 gives Blowfish.
    static SymmetricAlgorithm2 *newCipher(int32_t algorithm, int32_t keyBits, const char *password);
    bool runFile(bool encrypt, int32_t algorithm, int32_t keyBits, const char *password,
                 const char *inPathUtf8, const char *outPathUtf8, LogBase &log);

    // The steps of a file run, each returning a new buffer (null on failure). Whole: the only
    // chunk, through the cipher's buffer operations. First, Next, Last: one chain over several
    // chunks; Last pads or unpads.
    DataBuffer *encryptWhole(FileCiphers &c, const DataBuffer &chunk);
    DataBuffer *decryptWhole(FileCiphers &c, const DataBuffer &chunk);
    DataBuffer *encryptFirstChunk(FileCiphers &c, const DataBuffer &chunk);
    DataBuffer *encryptNextChunk(FileCiphers &c, const DataBuffer &chunk);
    DataBuffer *encryptLastChunk(FileCiphers &c, const DataBuffer &chunk);
    DataBuffer *decryptFirstChunk(FileCiphers &c, const DataBuffer &chunk);
    DataBuffer *decryptNextChunk(FileCiphers &c, const DataBuffer &chunk);
    DataBuffer *decryptLastChunk(FileCiphers &c, const DataBuffer &chunk);
};

} // namespace vantrel
