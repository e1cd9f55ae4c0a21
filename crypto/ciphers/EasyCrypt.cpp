/*
 * Runs a password-keyed cipher over a buffer, a base64 text or a whole file. The buffer calls pad
 * the plaintext themselves, pass it through the cipher's one-shot operation and move the result to
 * the caller at the end; the base64 calls wrap them with AES-128. Both file calls share one loop,
 * which reads a chunk, picks the step for its place in the file (only, first, middle or last),
 * writes the result to a replacement file and commits after the last chunk. The steps carry the
 * AES or Twofish chaining value in one FileCiphers, so they must run in file order on one cipher.
 */
#include "crypto/ciphers/EasyCrypt.h"

#include "crypto/ciphers/BlowFish.h"
#include "crypto/ciphers/Rijndael2.h"
#include "crypto/ciphers/TwoFish.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"
#include "platform/files/File.h"

#include <memory>

namespace vantrel {

namespace {

// One AES or Twofish block. The Blowfish branches return before keepChain is reached, so this size
// need not suit them.
constexpr uint32_t kChainBytes = 16;

// The last 16 bytes of an encrypted chunk: the chaining value of the next one.
void keepChain(const DataBuffer &out, DataBuffer &iv) {
    // A shorter output leaves the old chaining value in place. For a full chunk of 800000 bytes
    // the copy starts at offset 799984.
    if (out.getSize() >= kChainBytes)
        iv.assign(out.getData2() + out.getSize() - kChainBytes, kChainBytes);
}

void logOsFailure(LogBase &log, const char *message, const char *path) {
    // The system error is read before anything is logged, since writing the log may itself make
    // system calls that replace it.
    StringBuffer err;
    err.appendLastWindowsError();
    log.logError(message);
    log.logData("filename", path);
    log.logData("osErrorInfo", err.getString());
}

} // namespace

EasyCrypt::~EasyCrypt() = default;

SymmetricAlgorithm2 *EasyCrypt::FileCiphers::cipher() const {
    // With no member set this returns null, so runFile fills one in before the first step.
    if (aes != nullptr)
        return aes;
    if (twofish != nullptr)
        return twofish;
    return blowfish;
}

SymmetricAlgorithm2 *EasyCrypt::newCipher(int32_t algorithm, int32_t keyBits,
                                          const char *password) {
    SymmetricAlgorithm2 *cipher = nullptr;
    if (algorithm == 1)
        cipher = new Rijndael2();
    else if (algorithm == 2)
        cipher = new TwoFish();
    else
        cipher = new BlowFish();
    // Rijndael2 rounds the bits up to a length it has: up to 128 gives 128, 129 to 192 gives 192,
    // more gives 256. AES data encrypted with 200 bits therefore also decrypts with 256.
    cipher->setKeyLength(keyBits);
    cipher->setCbcMode();
    cipher->setPassPhraseCString(password);
    return cipher;
}

bool EasyCrypt::encryptData(int32_t algorithm, int32_t keyBits, const char *password,
                            const void *data, uint32_t length, DataBuffer &out) {
    // Tested before the pointers, so a null password or null data with length 0 still succeeds.
    if (length == 0) {
        out.clear();
        return true;
    }
    if (password == nullptr || data == nullptr)
        return false;
    std::unique_ptr<SymmetricAlgorithm2> cipher(newCipher(algorithm, keyBits, password));
    DataBuffer work;
    // The first of the two pads; encryptBuffer adds the second. 15 bytes become 16 here and 32 in
    // the cipher, while 16 bytes become 32 and then 48.
    if (!work.append(data, length) || !work.appendPadding(0))
        return false;
    std::unique_ptr<DataBuffer> result(cipher->encryptBuffer(work));
    if (!result)
        return false;
    // For non-empty input `out` is first touched here, so a failure above leaves its old content.
    out.moveFrom(result.get());
    return true;
}

bool EasyCrypt::decryptData(int32_t algorithm, int32_t keyBits, const char *password,
                            const void *data, uint32_t length, DataBuffer &out) {
    if (length == 0) {
        out.clear();
        return true;
    }
    if (data == nullptr || password == nullptr)
        return false;
    if (algorithm == 0) {
        DataBuffer copy;
        if (!copy.append(data, length))
            return false;
        // The plain copy keeps its lenient strip: the last byte alone says how much to drop.
        const uint32_t n = copy.lastByte();
        // A last byte of 4 in 20 bytes leaves 16; a last byte of 65 drops nothing. The size test
        // covers short input: 3 bytes ending in 5 stay whole.
        if (n >= 1 && n <= 16 && n <= copy.getSize())
            copy.shorten(n);
        out.moveFrom(&copy);
        return true;
    }
    std::unique_ptr<SymmetricAlgorithm2> cipher(newCipher(algorithm, keyBits, password));
    // The caller's bytes are lent for the one call, never copied or freed.
    DataBuffer lent;
    lent.borrowData(data, length);
    std::unique_ptr<DataBuffer> result(cipher->decryptBuffer(lent));
    // The loan ends before the failure return below, so no path destroys `lent` while it still
    // refers to the caller's bytes.
    lent.forgetData();
    if (!result)
        return false;
    // The cipher has already taken off its own pad, which leaves the one encryptData added. A
    // plaintext of 5 bytes was stored as 32; the cipher returns 16 of them and this step leaves 5.
    bool padOk = false;
    result->removePadding(0, &padOk);
    if (!padOk)
        return false;
    out.moveFrom(result.get());
    return true;
}

void EasyCrypt::encryptToBase64(const char *password, StringBuffer &text) {
    if (text.getSize() == 0)
        return;
    DataBuffer encrypted;
    encryptData(1, 128, password, text.getString(), static_cast<uint32_t>(text.getSize()),
                encrypted);
    // Cleared only after encryptData has read the bytes, because getString points into the text
    // itself. A text of 5 bytes encrypts to 32 and ends as 44 base64 characters.
    text.clear();
    ContentCoding coder;
    coder.encodeBase64NoCrLf(encrypted.getData2(), encrypted.getSize(), text);
}

void EasyCrypt::decryptFromBase64(const char *password, StringBuffer &text) {
    if (text.getSize() == 0)
        return;
    uint32_t decodedLength = 0;
    unsigned char *decoded = ContentCoding::decodeBase64(
        text.getString(), static_cast<uint32_t>(text.getSize()), &decodedLength);
    if (decoded == nullptr)
        return;
    DataBuffer owned(decoded, decodedLength);
    if (decodedLength == 0)
        return;
    DataBuffer plain;
    // The result needs no test: on failure `plain` is still empty, and so the text ends up empty.
    decryptData(1, 128, password, owned.getData2(), owned.getSize(), plain);
    text.clear();
    text.appendN(plain.getData2(), static_cast<int>(plain.getSize()));
}

bool EasyCrypt::encryptFile(int32_t algorithm, int32_t keyBits, const char *password,
                            const char *inPathUtf8, const char *outPathUtf8, LogBase &log) {
    return runFile(true, algorithm, keyBits, password, inPathUtf8, outPathUtf8, log);
}

bool EasyCrypt::decryptFile(int32_t algorithm, int32_t keyBits, const char *password,
                            const char *inPathUtf8, const char *outPathUtf8, LogBase &log) {
    return runFile(false, algorithm, keyBits, password, inPathUtf8, outPathUtf8, log);
}

bool EasyCrypt::runFile(bool encrypt, int32_t algorithm, int32_t keyBits, const char *password,
                        const char *inPathUtf8, const char *outPathUtf8, LogBase &log) {
    if (password == nullptr || inPathUtf8 == nullptr || outPathUtf8 == nullptr ||
        *outPathUtf8 == '\0') {
        log.logError("A password, an input file and an output file are needed");
        return false;
    }
    // One rule for every file size: only the three ciphers, never a silent substitute.
    if (algorithm < 1 || algorithm > 3) {
        log.logError("The encryption algorithm must be 1 (AES), 2 (Twofish) or 3 (Blowfish)");
        log.logDataInt("algorithm", algorithm);
        return false;
    }
    // The input is opened and measured before the output is begun, so an unreadable input starts
    // no replacement file.
    platform::File in = FileSys::openForReadingUtf8(inPathUtf8, &log);
    if (!in.isOpen())
        return false;
    uint64_t size = 0;
    if (!in.getSize(size)) {
        logOsFailure(log, "Failed to get file size", inPathUtf8);
        return false;
    }
    platform::FileReplacer out;
    if (!out.begin(outPathUtf8, -1, platform::FileReplacer::kReplaceStrict)) {
        logOsFailure(log, "Failed to create output file", outPathUtf8);
        return false;
    }

    std::unique_ptr<SymmetricAlgorithm2> cipher(newCipher(algorithm, keyBits, password));
    FileCiphers ciphers;
    // The casts rely on newCipher having chosen the class from the same number. `cipher` keeps
    // ownership; `ciphers` only borrows the pointer for the loop.
    if (algorithm == 1)
        ciphers.aes = static_cast<Rijndael2 *>(cipher.get());
    else if (algorithm == 2)
        ciphers.twofish = static_cast<TwoFish *>(cipher.get());
    else
        ciphers.blowfish = static_cast<BlowFish *>(cipher.get());

    DataBuffer chunk;
    // One allocation serves the whole run: the loop reads straight into this storage and sets the
    // size afterwards.
    if (!chunk.ensureCapacity(kFileChunkSize + 64)) {
        log.logError("Out of memory");
        return false;
    }
    uint64_t remaining = size;
    bool first = true;
    for (;;) {
        // An exact multiple ends on a full chunk, not an empty one: 1600000 bytes are a first and
        // a last chunk of 800000, and 1600001 leave 1 byte for the last. The last decryption step
        // thus gets the block that holds the pad.
        const bool last = remaining <= kFileChunkSize;
        const uint32_t want = last ? static_cast<uint32_t>(remaining) : kFileChunkSize;
        const int64_t got = want > 0 ? in.read(chunk.getData2(), want) : 0;
        // A short read is a failure, so a file that shrinks during the run is not taken as
        // complete. Bytes added after getSize are not read.
        if (got != static_cast<int64_t>(want)) {
            logOsFailure(log, "Failed to read the input file", inPathUtf8);
            return false;
        }
        chunk.setDataSize(want);
        DataBuffer *result = nullptr;
        if (encrypt)
            result = first && last ? encryptWhole(ciphers, chunk)
                     : first       ? encryptFirstChunk(ciphers, chunk)
                     : last        ? encryptLastChunk(ciphers, chunk)
                                   : encryptNextChunk(ciphers, chunk);
        else
            result = first && last ? decryptWhole(ciphers, chunk)
                     : first       ? decryptFirstChunk(ciphers, chunk)
                     : last        ? decryptLastChunk(ciphers, chunk)
                                   : decryptNextChunk(ciphers, chunk);
        std::unique_ptr<DataBuffer> owned(result);
        if (!owned) {
            log.logError(encrypt ? "Failed to encrypt file data"
                                 : "Failed to decrypt file data: wrong password or damaged data");
            log.logData("filename", inPathUtf8);
            return false;
        }
        // When decrypting, earlier chunks are written before the pad in the last one has been
        // checked; they reach the target only through the commit below.
        if (!out.write(owned->getData2(), owned->getSize())) {
            logOsFailure(log, "Failed to write the output file", outPathUtf8);
            return false;
        }
        if (last)
            break;
        remaining -= want;
        first = false;
    }
    if (!out.commit()) {
        logOsFailure(log, "Failed to put the output file in place", outPathUtf8);
        return false;
    }
    return true;
}

// The one-shot call does its own key setup and padding, so the chain members stay unused.
DataBuffer *EasyCrypt::encryptWhole(FileCiphers &c, const DataBuffer &chunk) {
    return c.cipher()->encryptBuffer(chunk);
}

DataBuffer *EasyCrypt::decryptWhole(FileCiphers &c, const DataBuffer &chunk) {
    return c.cipher()->decryptBuffer(chunk);
}

DataBuffer *EasyCrypt::encryptFirstChunk(FileCiphers &c, const DataBuffer &chunk) {
    c.iv.clear();
    DataBuffer *out = nullptr;
    if (c.aes != nullptr)
        out = c.aes->encryptChunkFirst(chunk);
    else if (c.twofish != nullptr)
        out = c.twofish->encryptChunkFirst(chunk);
    else
        return c.blowfish->encryptChunkFirst(chunk);
    // The AES and Twofish steps do not hand their chaining value back, so it is taken from the end
    // of the ciphertext for the next step.
    if (out != nullptr)
        keepChain(*out, c.iv);
    return out;
}

DataBuffer *EasyCrypt::encryptNextChunk(FileCiphers &c, const DataBuffer &chunk) {
    DataBuffer *out = nullptr;
    if (c.aes != nullptr)
        out = c.aes->encryptChunkNext(chunk, c.iv);
    else if (c.twofish != nullptr)
        out = c.twofish->encryptChunkNext(chunk, c.iv);
    else
        return c.blowfish->encryptChunkNext(chunk);
    if (out != nullptr)
        keepChain(*out, c.iv);
    return out;
}

// Adds the pad and keeps no chaining value, as nothing follows in the run.
DataBuffer *EasyCrypt::encryptLastChunk(FileCiphers &c, const DataBuffer &chunk) {
    if (c.aes != nullptr)
        return c.aes->encryptChunkLast(chunk, c.iv);
    if (c.twofish != nullptr)
        return c.twofish->encryptChunkLast(chunk, c.iv);
    return c.blowfish->encryptChunkLast(chunk);
}

// Here the cipher itself writes `chain`: it must save the last ciphertext block, which the
// plaintext it returns no longer shows.
DataBuffer *EasyCrypt::decryptFirstChunk(FileCiphers &c, const DataBuffer &chunk) {
    if (c.aes != nullptr)
        return c.aes->decryptChunkFirst(chunk, c.chain);
    if (c.twofish != nullptr)
        return c.twofish->decryptChunkFirst(chunk, c.chain);
    return c.blowfish->decryptChunkFirst(chunk);
}

DataBuffer *EasyCrypt::decryptNextChunk(FileCiphers &c, const DataBuffer &chunk) {
    if (c.aes != nullptr)
        return c.aes->decryptChunkNext(chunk, c.chain);
    if (c.twofish != nullptr)
        return c.twofish->decryptChunkNext(chunk, c.chain);
    return c.blowfish->decryptChunkNext(chunk);
}

// A null from here also covers a bad pad, which is why runFile's message names a wrong password.
DataBuffer *EasyCrypt::decryptLastChunk(FileCiphers &c, const DataBuffer &chunk) {
    if (c.aes != nullptr)
        return c.aes->decryptChunkLast(chunk, c.chain);
    if (c.twofish != nullptr)
        return c.twofish->decryptChunkLast(chunk, c.chain);
    return c.blowfish->decryptChunkLast(chunk);
}

} // namespace vantrel
