/*
 * Encrypts, decrypts and compresses buffers, text and files under the settings held by the object.
 * Buffer calls meet in encryptDataInto and decryptDataInto, which copy the bytes through, run a
 * newly prepared symmetric cipher, or use a certificate-based message. Text calls convert to bytes
 * on the way in and back on the way out, and the ENC variants add the encoding chosen by setting.
 * cryptFile uses the same buffer path when the input fits in one chunk; for longer input it calls
 * cryptChunk with one cipher kept from chunk to chunk.
 */
#include "include/crypto/ClsCrypt.h"

#include "crypto/certs/Certificate.h"
#include "crypto/certs/VT_Crypt.h"
#include "crypto/ciphers/BlowFish.h"
#include "crypto/ciphers/BlowFish2.h"
#include "crypto/ciphers/CryptoPtr.h"
#include "crypto/ciphers/Rijndael2.h"
#include "crypto/ciphers/TwoFish.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/files/FileDataSource.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/streams/ReplacingOutputFile.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCert.h"
#include "platform/crypto/SecureZero.h"

#include <memory>

namespace vantrel {

namespace {

const char kNoKey[] =
    "No secret key has been set.  Need a secret key for symmetric encryption algorithms";

// kAlgNone and kAlgPki are outside this set, so callers handle them separately. A code added here
// also needs a case in newCipher, because callers use that result without a null test.
bool isSymmetric(int32_t code) {
    return code == ClsCrypt::kAlgAes || code == ClsCrypt::kAlgBlowfish ||
           code == ClsCrypt::kAlgTwofish || code == ClsCrypt::kAlgBlowfish2;
}

} // namespace

// The casts are unchecked, so the cipher must really be of the class that belongs to the code.
// Mode 1 selects ECB and every other value CBC, for the ciphers whose mode is set here. An IV is
// passed on only when one has been set; otherwise the cipher keeps its own.
void ClsCrypt::prepareCipher(int32_t code, SymmetricAlgorithm2 &cipher) {
    const bool ecb = m_cipherMode == 1;
    cipher.setKeyLength(m_keyLength);
    cipher.setKeyBytes(m_secretKey);
    unsigned char iv[16];
    switch (code) {
    case kAlgAes: {
        auto &aes = static_cast<Rijndael2 &>(cipher);
        ecb ? aes.setEcbMode() : aes.setCbcMode();
        if (m_hasIV) {
            ivBlock(iv, 16);
            aes.setIV(iv);
        }
        aes.setPaddingScheme(m_paddingScheme);
        break;
    }
    case kAlgBlowfish:
        static_cast<BlowFish &>(cipher).setPaddingScheme(m_paddingScheme);
        break;
    case kAlgBlowfish2: {
        auto &bf = static_cast<BlowFish2 &>(cipher);
        bf.setPaddingScheme(m_paddingScheme);
        ecb ? bf.setEcbMode() : bf.setCbcMode();
        if (m_hasIV) {
            // Blowfish works on 64-bit blocks, so 8 bytes are asked for here, against 16 for AES
            // and Twofish.
            ivBlock(iv, 8);
            bf.setIV(iv);
        }
        break;
    }
    case kAlgTwofish: {
        auto &tf = static_cast<TwoFish &>(cipher);
        ecb ? tf.setEcbMode() : tf.setCbcMode();
        if (m_hasIV) {
            ivBlock(iv, 16);
            tf.setIV(iv);
        }
        break;
    }
    default:
        break;
    }
    // Every case breaks to this point, so the stack copy of the IV is cleared on each path. An
    // ordinary memset on a local about to go out of scope could be optimised away.
    platform::secureWipe(iv, sizeof iv);
}

// Gives back a keyed, ready cipher that the caller owns, or null for a code outside the four
// symmetric ones.
SymmetricAlgorithm2 *ClsCrypt::newCipher(int32_t code) {
    SymmetricAlgorithm2 *cipher = nullptr;
    switch (code) {
    case kAlgAes:
        cipher = new Rijndael2();
        break;
    case kAlgBlowfish:
        cipher = new BlowFish();
        break;
    case kAlgBlowfish2:
        cipher = new BlowFish2();
        break;
    case kAlgTwofish:
        cipher = new TwoFish();
        break;
    default:
        return nullptr;
    }
    prepareCipher(code, *cipher);
    return cipher;
}

// The caller owns the result. Null means failure, while an empty output is still a valid, non-null
// buffer.
DataBuffer *ClsCrypt::encryptData(const DataBuffer &in, LogBase &log) {
    auto out = std::make_unique<DataBuffer>();
    if (!encryptDataInto(in, *out, log))
        return nullptr;
    return out.release();
}

// The input and output must be different buffers, since the output is cleared before the input is
// read. The order of the tests matters: pass-through needs no key, a missing key fails even for
// empty input, and only then does empty input succeed with empty output.
bool ClsCrypt::encryptDataInto(const DataBuffer &in, DataBuffer &out, LogBase &log) {
    out.clear();
    // The size test makes empty input succeed whatever append returns for zero bytes.
    if (m_cryptAlgorithm == kAlgNone)
        return out.append(in) || in.getSize() == 0;
    if (m_cryptAlgorithm != kAlgPki && m_secretKey.getSize() == 0) {
        log.logError(kNoKey);
        return false;
    }
    // Nothing is padded or wrapped for empty input: 0 bytes in give 0 bytes out, and with kAlgPki
    // no certificate is looked up.
    if (in.getSize() == 0)
        return true;
    if (isSymmetric(m_cryptAlgorithm)) {
        m_lastCertSubject.clear();
        m_lastAlgorithm.setString(algorithmName(m_cryptAlgorithm));
        std::unique_ptr<SymmetricAlgorithm2> cipher(newCipher(m_cryptAlgorithm));
        return cipher->encryptBufferInto(in, out);
    }
    if (m_cryptAlgorithm == kAlgPki) {
        std::unique_ptr<DataBuffer> result(encryptPki(in, log));
        if (!result)
            return false;
        out.takeBuffer(*result);
        return true;
    }
    log.logError("Unrecognized encryption method");
    return false;
}

// A certificate object that has been set takes precedence over the subject name. If that object
// yields no certificate the call fails; it does not fall back to the subject search.
DataBuffer *ClsCrypt::encryptPki(const DataBuffer &in, LogBase &log) {
    std::unique_ptr<Certificate> found;
    Certificate *cert = nullptr;
    if (m_encryptCert) {
        cert = m_encryptCert->getCertificate();
        if (!cert)
            return nullptr;
    } else {
        // A certificate found by subject belongs to this call and is freed on return, whereas the
        // one from m_encryptCert is only borrowed. The plain pointer lets the code below treat
        // both alike.
        found.reset(findCertBySubject(m_encryptCertSubject.getString(), log));
        if (!found) {
            logCertNotFound(m_encryptCertSubject.getString(), log);
            return nullptr;
        }
        cert = found.get();
    }
    // This runs before the encryption, so it takes effect even if encrypt then fails; decryptPki
    // makes the same call only after success.
    noteCertificate(*cert);
    VT_Crypt msg;
    applyPreferences(msg, log);
    auto out = std::make_unique<DataBuffer>();
    if (!msg.encrypt(in.getData2(), in.getSize(), *out, cert, &log))
        return nullptr;
    return out.release();
}

DataBuffer *ClsCrypt::decryptData(const DataBuffer &in, LogBase &log) {
    auto out = std::make_unique<DataBuffer>();
    if (!decryptDataInto(in, *out, log))
        return nullptr;
    return out.release();
}

// As in encryptDataInto, the output is cleared first and must not be the input buffer. Empty input
// has no shortcut here except under kAlgNone: it goes on to the cipher or the message decoder,
// whose result decides.
bool ClsCrypt::decryptDataInto(const DataBuffer &in, DataBuffer &out, LogBase &log) {
    out.clear();
    if (m_cryptAlgorithm == kAlgNone)
        return out.append(in) || in.getSize() == 0;
    if (isSymmetric(m_cryptAlgorithm)) {
        m_lastCertSubject.clear();
        m_lastAlgorithm.setString(algorithmName(m_cryptAlgorithm));
        std::unique_ptr<SymmetricAlgorithm2> cipher(newCipher(m_cryptAlgorithm));
        return cipher->decryptBufferInto(in, out);
    }
    if (m_cryptAlgorithm == kAlgPki) {
        std::unique_ptr<DataBuffer> result(decryptPki(in, log));
        if (!result)
            return false;
        out.takeBuffer(*result);
        return true;
    }
    log.logError("Algorithm ID is unrecognized");
    return false;
}

// The last certificate subject is cleared at the start, so a failed call does not leave the one
// from an earlier message behind.
DataBuffer *ClsCrypt::decryptPki(const DataBuffer &in, LogBase &log) {
    m_lastCertSubject.clear();
    m_lastAlgorithm.setString("pki");
    ExtPtrArray &stores = searchStores(log);
    VT_Crypt msg;
    applyPreferences(msg, log);
    auto out = std::make_unique<DataBuffer>();
    Certificate *certOut = nullptr;
    bool wasSigned = false;
    bool ok = msg.decrypt(in.getData2(), in.getSize(), *out, &stores, &certOut, &log, &wasSigned);
    // Takes ownership at once, so the certificate is freed on every path that does not pass it on.
    std::unique_ptr<Certificate> cert(certOut);
    if (ok && wasSigned) {
        // A signed message carries its content in the clear: handing it back as decrypted
        // would pass unprotected data off as confidential.
        log.logError("The message is not encrypted");
        ok = false;
    }
    if (!ok)
        return nullptr;
    // Decryption can succeed without handing back a certificate. The certificate is noted before
    // release, because ownership then passes to setLastCert.
    if (cert) {
        noteCertificate(*cert);
        setLastCert(cert.release());
    }
    return out.release();
}

// Works in a separate buffer and moves it to the output only on success, so after a failure the
// output still holds its old contents. encryptDataInto and decryptDataInto differ here, as they
// clear it first.
bool ClsCrypt::cryptInto(const DataBuffer &in, DataBuffer &out, bool encrypt) {
    LogBase &log = getLog();
    std::unique_ptr<DataBuffer> result(encrypt ? encryptData(in, log) : decryptData(in, log));
    if (!result) {
        log.logError(encrypt ? "Failed to encrypt data" : "Failed to decrypt data");
        return false;
    }
    // Logged before the move, so the input size is right even if the caller passed the same buffer
    // for both.
    log.logDataInt("originalDataSize", static_cast<int>(in.getSize()));
    out.moveFrom(result.get());
    log.logDataInt(encrypt ? "encryptedDataSize" : "decryptedDataSize",
                   static_cast<int>(out.getSize()));
    return true;
}

bool ClsCrypt::Encrypt(const DataBuffer &in, DataBuffer &out) {
    FacadeContext ctx(*this, "Encrypt");
    return cryptInto(in, out, true);
}

bool ClsCrypt::Decrypt(const DataBuffer &in, DataBuffer &out) {
    FacadeContext ctx(*this, "Decrypt");
    return cryptInto(in, out, false);
}

// The caller owns the returned buffer, and null means failure. Unlike Encrypt, this adds no
// general failure line or sizes to the log.
DataBuffer *ClsCrypt::EncryptBytes(const DataBuffer &in) {
    FacadeContext ctx(*this, "EncryptBytes");
    return encryptData(in, getLog());
}

DataBuffer *ClsCrypt::DecryptBytes(const DataBuffer &in) {
    FacadeContext ctx(*this, "DecryptBytes");
    return decryptData(in, getLog());
}

// Writes straight into the caller's buffer, so the contents are gone once the call starts, even if
// it fails.
bool ClsCrypt::EncryptBytesInto(const DataBuffer &in, DataBuffer &out) {
    FacadeContext ctx(*this, "EncryptBytes");
    return encryptDataInto(in, out, getLog());
}

bool ClsCrypt::DecryptBytesInto(const DataBuffer &in, DataBuffer &out) {
    FacadeContext ctx(*this, "DecryptBytes");
    return decryptDataInto(in, out, getLog());
}

// The output is cleared first, so a failed encryption leaves it empty. The encoder runs only when
// there is a result to encode.
bool ClsCrypt::EncryptBytesENC(const DataBuffer &in, XString &out) {
    FacadeContext ctx(*this, "EncryptBytesENC");
    out.clear();
    std::unique_ptr<DataBuffer> result(encryptData(in, getLog()));
    return result && encodeBySetting(*result, out);
}

// Text that cannot be decoded returns null before any cipher is set up.
DataBuffer *ClsCrypt::DecryptBytesENC(XString &in) {
    FacadeContext ctx(*this, "DecryptBytesENC");
    DataBuffer bytes;
    if (!decodeBySetting(in, bytes))
        return nullptr;
    return decryptData(bytes, getLog());
}

// The converted bytes are a plaintext copy, so they are wiped whether or not the encryption
// worked. The result must therefore be held in a variable until after the wipe.
DataBuffer *ClsCrypt::EncryptX(XString &text) {
    FacadeContext ctx(*this, "EncryptString");
    DataBuffer bytes;
    textToBytes(text, bytes);
    DataBuffer *result = encryptData(bytes, getLog());
    wipe(bytes);
    return result;
}

bool ClsCrypt::EncryptXENC(XString &text, XString &out) {
    FacadeContext ctx(*this, "EncryptStringENC");
    out.clear();
    DataBuffer bytes;
    textToBytes(text, bytes);
    std::unique_ptr<DataBuffer> result(encryptData(bytes, getLog()));
    wipe(bytes);
    return result && encodeBySetting(*result, out);
}

bool ClsCrypt::DecryptX(const DataBuffer &in, XString &out) {
    FacadeContext ctx(*this, "DecryptBytesENC");
    out.clear();
    std::unique_ptr<DataBuffer> result(decryptData(in, getLog()));
    if (!result)
        return false;
    // The decrypted bytes are wiped once converted, which leaves the caller's text as the copy to
    // look after.
    bytesToText(*result, out);
    wipe(*result);
    return true;
}

bool ClsCrypt::DecryptXENC(XString &in, XString &out) {
    FacadeContext ctx(*this, "DecryptStringENC");
    LogBase &log = getLog();
    out.clear();
    DataBuffer bytes;
    if (!decodeBySetting(in, bytes))
        return false;
    std::unique_ptr<DataBuffer> result(decryptData(bytes, log));
    if (!result) {
        log.logError("Failed to decrypt data.");
        return false;
    }
    bytesToText(*result, out);
    // Falls back to reading the bytes as ANSI when the conversion gave no text although there was
    // data. For example, 5 decrypted bytes that convert to an empty string are taken as 5 ANSI
    // characters, while 0 decrypted bytes stay an empty text.
    if (out.getSizeUtf8() == 0 && result->getSize() != 0)
        out.setFromAnsiN(reinterpret_cast<const char *>(result->getData2()),
                         static_cast<int>(result->getSize()));
    wipe(*result);
    return true;
}

// Goes through cryptInto, so a failure leaves the output unchanged. The plaintext bytes are wiped
// in both cases.
bool ClsCrypt::EncryptStringX(XString &text, DataBuffer &out) {
    FacadeContext ctx(*this, "EncryptString");
    DataBuffer bytes;
    textToBytes(text, bytes);
    bool ok = cryptInto(bytes, out, true);
    wipe(bytes);
    return ok;
}

void ClsCrypt::bytesToTextZ(const DataBuffer &in, XString &out) {
    // The text ends at its first zero character, as a C string would.
    DataBuffer utf8;
    EncodingConvert conv;
    conv.EncConvert(m_charset.getCodePage(), 65001, in.getData2(), in.getSize(), utf8);
    // The added zero guarantees an end for setFromUtf8, which is given no length; empty input thus
    // gives an empty string. The bytes "ab", zero, "cd" give the text "ab".
    utf8.appendChar(0);
    out.setFromUtf8(reinterpret_cast<const char *>(utf8.getData2()));
    wipe(utf8);
}

// The text is cleared first and filled only after a successful decryption, so a failure leaves it
// empty. Data with an embedded zero is cut there by bytesToTextZ.
bool ClsCrypt::DecryptToStringX(const DataBuffer &in, XString &out) {
    out.clear();
    DataBuffer bytes;
    bool ok = Decrypt(in, bytes);
    if (ok)
        bytesToTextZ(bytes, out);
    wipe(bytes);
    return ok;
}

// Uses bzip2 whatever the algorithm setting is, and needs no key. The caller owns the result; null
// means failure.
DataBuffer *ClsCrypt::CompressBytes(const DataBuffer &in) {
    auto out = std::make_unique<DataBuffer>();
    if (!VantrelBzip2::compressBuffer(in, *out, getLog()))
        return nullptr;
    return out.release();
}

DataBuffer *ClsCrypt::InflateBytes(const DataBuffer &in) {
    auto out = std::make_unique<DataBuffer>();
    if (!VantrelBzip2::uncompressBuffer(in, *out, getLog()))
        return nullptr;
    return out.release();
}

bool ClsCrypt::CompressBytesENC(const DataBuffer &in, XString &out) {
    out.clear();
    std::unique_ptr<DataBuffer> result(CompressBytes(in));
    return result && encodeBySetting(*result, out);
}

// Reverses CompressBytesENC, provided the encoding setting is the same as it was then.
DataBuffer *ClsCrypt::InflateBytesENC(XString &in) {
    DataBuffer bytes;
    if (!decodeBySetting(in, bytes))
        return nullptr;
    return InflateBytes(bytes);
}

DataBuffer *ClsCrypt::CompressX(XString &text) {
    DataBuffer bytes;
    textToBytes(text, bytes);
    return CompressBytes(bytes);
}

bool ClsCrypt::InflateX(const DataBuffer &in, XString &out) {
    out.clear();
    std::unique_ptr<DataBuffer> result(InflateBytes(in));
    if (!result)
        return false;
    bytesToText(*result, out);
    return true;
}

// There is no return value, so an empty output is the only sign a caller gets that compression or
// encoding failed.
void ClsCrypt::CompressXENC(XString &text, XString &out) {
    out.clear();
    DataBuffer bytes;
    textToBytes(text, bytes);
    std::unique_ptr<DataBuffer> result(CompressBytes(bytes));
    if (result)
        encodeBySetting(*result, out);
}

bool ClsCrypt::InflateXENC(XString &in, XString &out) {
    out.clear();
    DataBuffer bytes;
    if (!decodeBySetting(in, bytes))
        return false;
    return InflateX(bytes, out);
}

// Compression comes first because encrypted bytes have little redundancy left to remove.
// DecryptAndUnzip undoes the two steps in the opposite order. If compression fails, the output is
// not touched.
bool ClsCrypt::ZipAndEncrypt(const DataBuffer &in, DataBuffer &out) {
    FacadeContext ctx(*this, "ZipAndEncrypt");
    DataBuffer deflated;
    if (!zipDeflate(in, deflated, getLog()))
        return false;
    LogContextExitor nested(getLog(), "Encrypt");
    return cryptInto(deflated, out, true);
}

bool ClsCrypt::ZipAndEncryptStrX(XString &text, DataBuffer &out) {
    DataBuffer bytes;
    textToBytes(text, bytes);
    bool ok = ZipAndEncrypt(bytes, out);
    wipe(bytes);
    return ok;
}

// The output is cleared before the input is read, so the two must be different buffers.
bool ClsCrypt::DecryptAndUnzip(const DataBuffer &in, DataBuffer &out) {
    FacadeContext ctx(*this, "DecryptAndUnzip");
    LogBase &log = getLog();
    out.clear();
    DataBuffer plain;
    bool decrypted;
    {
        // The inner scope closes the nested log context as soon as decryption ends, so the
        // messages below belong to the outer one.
        LogContextExitor nested(log, "Decrypt");
        decrypted = cryptInto(in, plain, false);
    }
    if (!decrypted) {
        log.logError("Decrypt failed");
        return false;
    }
    bool ok = zipInflate(plain, out, log);
    // The decrypted but still compressed bytes reveal the content as much as the plain ones, so
    // they are wiped too, even when expansion failed.
    wipe(plain);
    return ok;
}

bool ClsCrypt::DecryptAndUnzipStrX(const DataBuffer &in, XString &out) {
    DataBuffer bytes;
    bool ok = DecryptAndUnzip(in, bytes);
    // Runs after a failure as well: a failed decryption leaves the bytes empty, and the text then
    // becomes empty too.
    bytesToTextZ(bytes, out);
    wipe(bytes);
    return ok;
}

bool ClsCrypt::VT_EncryptFile(XString &inPath, XString &outPath) {
    FacadeContext ctx(*this, "EncryptFile");
    return cryptFile(inPath, outPath, true);
}

bool ClsCrypt::VT_DecryptFile(XString &inPath, XString &outPath) {
    FacadeContext ctx(*this, "DecryptFile");
    return cryptFile(inPath, outPath, false);
}

namespace {

// Fills `chunk` with up to `max` bytes from the source; false on a read error.
bool readChunk(DataSource &src, DataBuffer &chunk, uint32_t max) {
    chunk.clear();
    // Room for the whole chunk is reserved up front, because the loop writes directly behind the
    // current end of the data and only afterwards raises the size.
    if (!chunk.ensureCapacity(max + 32))
        return false;
    // One read may deliver less than was asked for, so reading goes on until the chunk is full:
    // with a maximum of 100, reads of 60 and 40 make one chunk. cryptFile relies on this, as it
    // takes a short chunk for the end of the data.
    while (chunk.getSize() < max && !src.endOfStream()) {
        uint32_t got = 0;
        if (!src.readChunk(chunk.getData2() + chunk.getSize(), max - chunk.getSize(), &got))
            return false;
        // A read that succeeds with no bytes ends the loop, which could otherwise spin forever.
        if (got == 0)
            break;
        chunk.setDataSize(chunk.getSize() + got);
    }
    return true;
}

} // namespace

// Reads, transforms and writes one chunk at a time, and commits the output file only when every
// chunk went through. An error at any point returns false without the commit.
bool ClsCrypt::cryptFile(XString &inPath, XString &outPath, bool encrypt) {
    LogBase &log = getLog();
    std::unique_ptr<FileDataSource> src(FileDataSource::openFileUtf8(inPath.getUtf8(), &log));
    if (!src)
        return false;
    ReplacingOutputFile out;
    if (!out.begin(outPath.getUtf8(), true, &log))
        return false;
    const char *failed = encrypt ? "Failed to encrypt data" : "Failed to decrypt data";

    // One chunk is read ahead, so the last chunk is known by the data itself.
    DataBuffer current;
    DataBuffer next;
    if (!readChunk(*src, current, kFileChunk)) {
        log.logError("Failed to read next chunk from input file");
        return false;
    }
    // One cipher object serves the whole file, since its key setup is made for the first chunk
    // only. When encrypting, ivChain carries the chaining block between chunks; when decrypting,
    // chain does.
    CryptoPtr cp(m_cryptAlgorithm);
    DataBuffer ivChain;
    unsigned char chain[16] = {};
    bool first = true;
    bool ok = true;
    while (ok) {
        // A short chunk is last at once; a full one is last only if nothing follows. With a chunk
        // size of K, a file of 2K bytes gives a first chunk that is not last and a second that is,
        // because the read after it returns 0 bytes. An empty file is one chunk, both first and
        // last.
        bool last = current.getSize() < kFileChunk;
        if (!last) {
            if (!readChunk(*src, next, kFileChunk)) {
                log.logError("Failed to read next chunk from input file");
                ok = false;
                break;
            }
            last = next.getSize() == 0;
        }
        std::unique_ptr<DataBuffer> result;
        // Input that fits in one chunk takes the same path as an in-memory buffer. This is why
        // kAlgPki works for such files, while cryptChunk refuses it for longer ones.
        if (first && last) {
            result.reset(encrypt ? encryptData(current, log) : decryptData(current, log));
        } else {
            // cryptChunk does not test for a key, so the test that encryptDataInto makes is
            // repeated here, once, before anything is written.
            if (first && encrypt && m_cryptAlgorithm != kAlgPki && m_cryptAlgorithm != kAlgNone &&
                m_secretKey.getSize() == 0) {
                log.logError(kNoKey);
                ok = false;
                break;
            }
            result.reset(cryptChunk(cp, current, encrypt, first, last, ivChain, chain, log));
        }
        if (!result) {
            log.logError(failed);
            ok = false;
            break;
        }
        // An empty result is valid and has nothing to write. A failed write sets the flag instead
        // of leaving the loop, so the result is still wiped below.
        if (result->getSize() != 0 && out.write(result->getData2(), result->getSize(), 1) != 1) {
            log.logError("Failed to write the output file");
            ok = false;
        }
        wipe(*result);
        if (last)
            break;
        first = false;
        // The chunk read ahead becomes the current one; readChunk clears the other buffer before
        // refilling it.
        current.takeBuffer(next);
    }
    // The loop is left only by break or by its condition, so these wipes run after errors too. A
    // return added inside the loop would skip them.
    wipe(current);
    wipe(next);
    platform::secureWipe(chain, sizeof chain);
    if (!ok)
        return false;
    return out.commit(&log);
}

DataBuffer *ClsCrypt::cryptChunk(CryptoPtr &cp, const DataBuffer &chunk, bool encrypt, bool first,
                                 bool last, DataBuffer &ivChain, unsigned char chain[16],
                                 LogBase &log) {
    // The chunks must arrive in file order with the same cipher, ivChain and chain each time. A
    // chunk that is both first and last does not come here from cryptFile, so testing first before
    // last loses nothing. The caller owns the returned buffer.
    const int32_t code = cp.getAlgorithm();
    // Returns a copy, because the caller wipes and frees the result separately from the chunk.
    if (code == kAlgNone)
        return new DataBuffer(chunk);
    if (code == kAlgPki) {
        log.logError(encrypt ? "Cannot do public-key encryption in chunks."
                             : "Algorithm ID is unrecognized");
        return nullptr;
    }
    SymmetricAlgorithm2 *cipher = cp.getCipher();
    if (!cipher) {
        log.logError(encrypt ? "Unrecognized encryption method" : "Algorithm ID is unrecognized");
        return nullptr;
    }
    // The key, mode and IV are set for the first chunk only. Later chunks continue from the block
    // before them, not from the configured IV.
    if (first) {
        m_lastCertSubject.clear();
        m_lastAlgorithm.setString(algorithmName(code));
        prepareCipher(code, *cipher);
    }
    switch (code) {
    case kAlgAes: {
        Rijndael2 *aes = cp.getRijndael();
        DataBuffer *r;
        if (encrypt)
            r = first  ? aes->encryptChunkFirst(chunk)
                : last ? aes->encryptChunkLast(chunk, ivChain)
                       : aes->encryptChunkNext(chunk, ivChain);
        else
            r = first  ? aes->decryptChunkFirst(chunk, chain)
                : last ? aes->decryptChunkLast(chunk, chain)
                       : aes->decryptChunkNext(chunk, chain);
        // In CBC mode each block is combined with the ciphertext block before it, so the last 16
        // bytes of output are kept for the next chunk: from a 64-byte result, bytes 48 to 63. The
        // size test keeps the subtraction from going below the start of the buffer, and after the
        // last chunk nothing more is needed.
        if (r && encrypt && !last && r->getSize() >= 16) {
            ivChain.clear();
            ivChain.append(r->getData2() + r->getSize() - 16, 16);
        }
        return r;
    }
    case kAlgTwofish: {
        TwoFish *tf = cp.getTwoFish();
        DataBuffer *r;
        if (encrypt)
            r = first  ? tf->encryptChunkFirst(chunk)
                : last ? tf->encryptChunkLast(chunk, ivChain)
                       : tf->encryptChunkNext(chunk, ivChain);
        else
            r = first  ? tf->decryptChunkFirst(chunk, chain)
                : last ? tf->decryptChunkLast(chunk, chain)
                       : tf->decryptChunkNext(chunk, chain);
        // Twofish also has 16-byte blocks, so its last ciphertext block is carried over in the
        // same way.
        if (r && encrypt && !last && r->getSize() >= 16) {
            ivChain.clear();
            ivChain.append(r->getData2() + r->getSize() - 16, 16);
        }
        return r;
    }
    case kAlgBlowfish: {
        // These calls take no chaining buffer, so any state carried between chunks has to live in
        // the cipher object that cp holds.
        BlowFish *bf = cp.getBlowFish();
        if (encrypt)
            return first  ? bf->encryptChunkFirst(chunk)
                   : last ? bf->encryptChunkLast(chunk)
                          : bf->encryptChunkNext(chunk);
        return first  ? bf->decryptChunkFirst(chunk)
               : last ? bf->decryptChunkLast(chunk)
                      : bf->decryptChunkNext(chunk);
    }
    case kAlgBlowfish2: {
        // Here the chaining buffers go to every call, the first included, and no block is copied
        // out afterwards as it is for AES and Twofish.
        BlowFish2 *bf = cp.getBlowFish2();
        if (encrypt)
            return first  ? bf->encryptChunkFirst(chunk, ivChain)
                   : last ? bf->encryptChunkLast(chunk, ivChain)
                          : bf->encryptChunkNext(chunk, ivChain);
        return first  ? bf->decryptChunkFirst(chunk, chain)
               : last ? bf->decryptChunkLast(chunk, chain)
                      : bf->decryptChunkNext(chunk, chain);
    }
    default:
        return nullptr;
    }
}

bool ClsCrypt::ReadFileX(XString &path, DataBuffer &out) {
    FacadeContext ctx(*this, "ReadFile");
    LogBase &log = getLog();
    // Cleared before loading, so old contents are not mistaken for the file's after a failure.
    out.clear();
    if (!out.loadFileUtf8(path.getUtf8(), &log)) {
        log.logError("Failed to read file");
        return false;
    }
    return true;
}

bool ClsCrypt::WriteFileX(XString &path, const DataBuffer &data) {
    FacadeContext ctx(*this, "WriteFile");
    return FileSys::writeFileUtf8(path.getUtf8(), data.getData2(), data.getSize(), &getLog());
}

} // namespace vantrel
