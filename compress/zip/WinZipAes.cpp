/*
 * Turns plain data into a WinZip AES entry and back, working on memory, a stream or a file.
 * Encryption emits salt, verifier, encrypted bytes and code in that order, and decryption takes
 * them apart in the same order. The keys, the key-stream position and the running HMAC of an entry
 * live in one ZipAesContext local to the call, so the data must pass through it once, in order,
 * before the code is taken. Memory decryption checks the code before it decrypts, whereas stream
 * decryption hands out plain data first and gives its verdict at the end.
 */
#include "compress/zip/WinZipAes.h"

#include "compress/zip/ZipAesContext.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/FileDataSource.h"
#include "foundation/log/LogBase.h"
#include "foundation/streams/DataSource.h"
#include "foundation/streams/Output.h"
#include "foundation/text/StringBuffer.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/crypto/SecureZero.h"

#include <cstring>
#include <memory>

namespace vantrel {

namespace {

constexpr uint32_t kCode = kZipAesCodeLength;
// Stream decryption holds back the last bytes read: they may be the code.
constexpr uint32_t kStreamBuffer = WinZipAes::kPieceSize + 30;

bool validMode(int mode) {
    return mode >= 1 && mode <= 3;
}

bool writeAll(Output &out, const unsigned char *data, uint32_t n, LogBase &log) {
    // An empty piece counts as written without calling the output, which covers a final piece of
    // zero bytes.
    if (n == 0 || out.write(data, 1, n) == n)
        return true;
    log.logError("Failed to write WinZip AES data");
    return false;
}

// Reads until `want` bytes arrived or the source has ended; a short read is not the end.
// False on a read error.
bool readFully(DataSource &source, unsigned char *buf, uint32_t want, uint32_t &got) {
    got = 0;
    while (got < want && !source.endOfStream()) {
        uint32_t n = 0;
        if (!source.readChunk(buf + got, want - got, &n)) {
            // Memory sources answer false at their end.
            if (source.endOfStream())
                break;
            return false;
        }
        // A successful read of zero bytes is taken as the end, since otherwise the loop could spin
        // forever.
        if (n == 0)
            break;
        got += n;
    }
    return true;
}

// Compares without stopping at the first difference.
bool sameCode(const unsigned char *a, const unsigned char *b) {
    // Differences are gathered over all ten bytes, so the running time does not show where the
    // first one lies.
    unsigned char diff = 0;
    for (uint32_t i = 0; i < kCode; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

const unsigned char *passwordBytes(const StringBuffer &password) {
    return reinterpret_cast<const unsigned char *>(password.getString());
}

// Makes the salt and sets up the context; false (logged) when the salt cannot be made or the
// mode or password is unusable.
bool beginEncryption(const StringBuffer &password, int mode, ZipAesContext &ctx,
                     unsigned char salt[16], unsigned char verifier[2], LogBase &log) {
    // All 16 bytes are filled whatever the mode; writeHeader then emits just the 8, 12 or 16 that
    // the mode uses.
    if (!platform::secureRandomBytes(salt, 16)) {
        log.logError("Failed to generate a WinZip AES salt");
        return false;
    }
    // The mode is checked here because zipAesInit also accepts key lengths such as 128, while
    // these operations take 1 to 3 only. It runs before the cast, so a negative mode never gets
    // through.
    if (!validMode(mode) ||
        zipAesInit(static_cast<uint32_t>(mode), passwordBytes(password),
                   static_cast<uint32_t>(password.getSize()), salt, verifier, ctx) != 0) {
        log.logError("WinZip AES encrypt initialization failed");
        return false;
    }
    return true;
}

bool writeHeader(Output &out, const ZipAesContext &ctx, const unsigned char *salt,
                 const unsigned char *verifier, LogBase &log) {
    return writeAll(out, salt, zipAesSaltLength(ctx.mode), log) && writeAll(out, verifier, 2, log);
}

bool writeCode(Output &out, ZipAesContext &ctx, LogBase &log) {
    unsigned char code[kCode];
    // Finishing closes the HMAC, so this must come once, after the last encrypted byte.
    zipAesFinish(code, ctx);
    return writeAll(out, code, kCode, log);
}

// Computes the verifier that the password should give; comparing it with the stored one is left to
// the caller, which sets badPassword.
bool beginDecryption(const StringBuffer &password, int mode, const unsigned char *salt,
                     ZipAesContext &ctx, unsigned char verifier[2], LogBase &log) {
    if (!validMode(mode) ||
        zipAesInit(static_cast<uint32_t>(mode), passwordBytes(password),
                   static_cast<uint32_t>(password.getSize()), salt, verifier, ctx) != 0) {
        log.logError("WinZip AES decrypt initialization failed");
        return false;
    }
    return true;
}

void reportMismatch(LogBase &log, bool &authenticationFailed) {
    log.logError("WinZip AES authentication code mismatch");
    authenticationFailed = true;
}

} // namespace

WinZipAes::~WinZipAes() = default;

// The sum is a salt of 4 * mode + 4 bytes, 2 verifier bytes and 10 code bytes; mode 3 gives 16 + 2
// + 10 = 28.
uint32_t WinZipAes::overheadSize(int mode) {
    if (mode == 2)
        return 24;
    if (mode == 3)
        return 28;
    return 20;
}

bool WinZipAes::encryptMemory(const void *data, uint32_t length, const StringBuffer &password,
                              int mode, Output &out, LogBase &log) {
    // A null pointer is accepted with length zero: the entry then consists of salt, verifier and
    // code alone.
    if (!data && length != 0) {
        log.logError("No data to encrypt");
        return false;
    }
    ZipAesContext ctx;
    unsigned char salt[16];
    unsigned char verifier[2];
    if (!beginEncryption(password, mode, ctx, salt, verifier, log) ||
        !writeHeader(out, ctx, salt, verifier, log))
        return false;
    const auto *in = static_cast<const unsigned char *>(data);
    unsigned char work[kPieceSize];
    for (uint32_t done = 0; done < length;) {
        // Comparing the remainder avoids adding to done, which could overflow near 4 GiB. A length
        // of 20000 gives pieces of 8096, 8096 and 3808.
        const uint32_t n = length - done < kPieceSize ? length - done : kPieceSize;
        // The result goes to a work buffer because the caller's data is const, and the HMAC then
        // runs over the encrypted bytes, as the format requires.
        zipAesCtrXorInto(in + done, work, n, ctx);
        hmacSha1Data(ctx.authentication, work, n);
        if (!writeAll(out, work, n, log))
            return false;
        done += n;
    }
    platform::secureWipe(work, sizeof work);
    return writeCode(out, ctx, log);
}

bool WinZipAes::encryptStream(DataSource &source, const StringBuffer &password, int mode,
                              Output &out, LogBase &log, uint32_t &counter) {
    counter = 0;
    ZipAesContext ctx;
    unsigned char salt[16];
    unsigned char verifier[2];
    if (!beginEncryption(password, mode, ctx, salt, verifier, log) ||
        !writeHeader(out, ctx, salt, verifier, log))
        return false;
    unsigned char work[kPieceSize];
    uint64_t total = 0;
    for (;;) {
        uint32_t n = 0;
        if (!readFully(source, work, kPieceSize, n)) {
            log.logError("Failed to read data for WinZip AES encryption");
            return false;
        }
        total += n;
        // The 64-bit total cannot wrap before this test. The limit is 0xFFFFFFFF bytes; on
        // failure, counter keeps the count before this piece, and earlier pieces have already been
        // written.
        if (total > UINT32_MAX) {
            log.logError("Entry data reaches 4 GiB");
            return false;
        }
        counter = static_cast<uint32_t>(total);
        zipAesEncrypt(work, n, ctx);
        if (!writeAll(out, work, n, log))
            return false;
        // readFully returns a short piece only at the end of the source. Data of exactly 8096
        // bytes therefore takes a second round with n of zero.
        if (n < kPieceSize)
            break;
    }
    platform::secureWipe(work, sizeof work);
    return writeCode(out, ctx, log);
}

bool WinZipAes::encryptFile(const char *utf8Path, const StringBuffer &password, int mode,
                            Output &out, LogBase &log, uint32_t &counter) {
    counter = 0;
    std::unique_ptr<FileDataSource> source(FileDataSource::openFileUtf8(utf8Path, nullptr));
    if (!source)
        return false;
    return encryptStream(*source, password, mode, out, log, counter);
}

bool WinZipAes::decryptMemory(const void *data, uint32_t length, const StringBuffer &password,
                              int mode, DataBuffer &out, LogBase &log, bool &badPassword,
                              bool &authenticationFailed) {
    badPassword = false;
    authenticationFailed = false;
    // This minimum also keeps the subtraction for n below from wrapping. An invalid mode is tested
    // against 20 here and then refused by beginDecryption.
    if (!data || length < overheadSize(mode)) {
        log.logError("Not enough data for a WinZip AES entry");
        return false;
    }
    // The input may lie inside the output, which is about to be replaced.
    const auto *in = static_cast<const unsigned char *>(data);
    const unsigned char *block = out.getData2();
    DataBuffer copy;
    // The test uses the capacity rather than the size, because input anywhere in the output's
    // allocation could be lost when that is cleared or grown.
    if (block && in < block + out.getCapacity() && in + length > block) {
        if (!copy.append(in, length)) {
            log.logError("Out of memory for WinZip AES decryption");
            return false;
        }
        in = copy.getData2();
    }

    ZipAesContext ctx;
    unsigned char verifier[2];
    if (!beginDecryption(password, mode, in, ctx, verifier, log))
        return false;
    const uint32_t saltLength = zipAesSaltLength(ctx.mode);
    // Two bytes let a wrong password through about once in 65536; the code check then fails and
    // sets authenticationFailed instead. On a mismatch here the output keeps its old content.
    if (std::memcmp(verifier, in + saltLength, 2) != 0) {
        log.logError("Invalid password for WinZip AES decryption");
        badPassword = true;
        return false;
    }
    const unsigned char *encrypted = in + saltLength + 2;
    // With mode 3 and a length of 120, n is 120 - 16 - 2 - 10 = 92.
    const uint32_t n = length - saltLength - 2 - kCode;
    // The code covers the encrypted bytes, so nothing is decrypted before it matches.
    hmacSha1Data(ctx.authentication, encrypted, n);
    unsigned char code[kCode];
    zipAesFinish(code, ctx);
    if (!sameCode(code, encrypted + n)) {
        out.clear();
        reportMismatch(log, authenticationFailed);
        return false;
    }
    out.clear();
    if (n == 0)
        return true;
    if (!out.ensureCapacity(n)) {
        log.logError("Out of memory for WinZip AES decryption");
        return false;
    }
    // The HMAC pass did not touch the key stream, so decryption starts at its first byte.
    zipAesCtrXorInto(encrypted, out.getData2(), n, ctx);
    out.setDataSize(n);
    return true;
}

bool WinZipAes::decryptBuffer(const DataBuffer &in, const StringBuffer &password, int mode,
                              DataBuffer &out, LogBase &log, bool &badPassword,
                              bool &authenticationFailed) {
    return decryptMemory(in.getData2(), in.getSize(), password, mode, out, log, badPassword,
                         authenticationFailed);
}

bool WinZipAes::decryptStream(DataSource &source, const StringBuffer &password, int mode,
                              Output &out, LogBase &log, bool &badPassword,
                              bool &authenticationFailed) {
    badPassword = false;
    authenticationFailed = false;
    // An invalid mode gives a salt length of zero, so nothing is read from the source before
    // beginDecryption refuses it.
    const uint32_t saltLength = validMode(mode) ? zipAesSaltLength(static_cast<uint32_t>(mode)) : 0;
    unsigned char salt[16] = {};
    uint32_t got = 0;
    if (!readFully(source, salt, saltLength, got) || got < saltLength) {
        log.logError("Failed to read salt value for AES decryption");
        return false;
    }
    ZipAesContext ctx;
    unsigned char verifier[2];
    if (!beginDecryption(password, mode, salt, ctx, verifier, log))
        return false;
    unsigned char stored[2];
    if (!readFully(source, stored, 2, got) || got < 2) {
        log.logError("Failed to read pwd verification for AES decryption");
        return false;
    }
    if (std::memcmp(stored, verifier, 2) != 0) {
        log.logError("Invalid password for WinZip AES decryption;");
        badPassword = true;
        return false;
    }

    unsigned char work[kStreamBuffer];
    // Counts the bytes at the front of work that are still encrypted and not yet fed to the HMAC.
    uint32_t held = 0;
    for (;;) {
        uint32_t n = 0;
        if (!readFully(source, work + held, kStreamBuffer - held, n)) {
            log.logError("Failed to read WinZip AES data");
            return false;
        }
        held += n;
        if (held < kStreamBuffer)
            break;
        // The buffer is full, so more may follow: everything but the last bytes is data.
        const uint32_t ready = held - kCode;
        // Decrypting also authenticates, so bytes that may belong to the code must stay out of
        // this call. If exactly 8126 bytes remain, this round releases 8116, the next read adds
        // none, and the ten held bytes are the code.
        zipAesDecrypt(work, ready, ctx);
        if (!writeAll(out, work, ready, log))
            return false;
        std::memmove(work, work + ready, kCode);
        held = kCode;
    }
    // Only a short first read gets here, as later rounds start with ten bytes held.
    if (held < kCode) {
        // No room for a stored code: the entry cannot be authentic.
        reportMismatch(log, authenticationFailed);
        return false;
    }
    const uint32_t ready = held - kCode;
    zipAesDecrypt(work, ready, ctx);
    if (!writeAll(out, work, ready, log))
        return false;
    unsigned char code[kCode];
    zipAesFinish(code, ctx);
    // Only the plain part is wiped: the stored code sits right behind it and is still needed for
    // the comparison.
    platform::secureWipe(work, ready);
    if (!sameCode(code, work + ready)) {
        reportMismatch(log, authenticationFailed);
        return false;
    }
    return true;
}

} // namespace vantrel
