/*
 * Encrypts and decrypts buffers and whole files under a key derived from a password, and offers
 * several digests beside that. The settings live in the object, and a fresh cipher is configured
 * from them for each operation, so no chaining state carries over between calls. Public entry
 * points open a FacadeContext and pass the work to core methods that open none, which lets the
 * file path reuse the buffer path inside its own context. Decryption looks at the first bytes to
 * choose between bare ciphertext and data with a header that names its own cipher.
 */
#include "include/crypto/ClsAesInterop.h"

#include "crypto/certs/SecretText.h"
#include "crypto/ciphers/BlowFish.h"
#include "crypto/ciphers/CipherData.h"
#include "crypto/ciphers/CryptHeader.h"
#include "crypto/ciphers/Rijndael2.h"
#include "crypto/ciphers/TwoFish.h"
#include "crypto/hashes/Haval.h"
#include "crypto/hashes/Sha2.h"
#include "crypto/provider/Hashing.h"
#include "foundation/core/Memory.h"
#include "foundation/digests/DigestMD5.h"
#include "foundation/files/FileSys.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

constexpr uint32_t kBlock = 16;
constexpr const char kMagic[] = "vantrel";
// Leaves out the terminator that kMagic carries as an eighth byte, which matches the seven bytes
// CryptHeader::hasMagic compares.
constexpr uint32_t kMagicSize = 7;

// Replaces a secret buffer's content in one allocation, so no copy is left behind in a block
// that a growing append would free unwiped.
void replaceSecret(DataBuffer &secret, const void *bytes, uint32_t n) {
    // The old content goes first, so bytes must not point into secret itself.
    wipeData(secret);
    if (n == 0)
        return;
    secret.ensureCapacity(n);
    secret.append(bytes, n);
}

// The object's settings on a fresh AES cipher: key length, mode, padding, key, the IV's first
// 16 bytes.
void configure(Rijndael2 &aes, int32_t keyLength, int32_t mode, int32_t paddingScheme,
               const DataBuffer &key, const DataBuffer &iv) {
    aes.setKeyLength(keyLength);
    if (mode != 0)
        aes.setEcbMode();
    else
        aes.setCbcMode();
    aes.setPaddingScheme(paddingScheme);
    aes.setKeyBytes(key);
    // Starting from zeros extends a short IV: 8 stored bytes fill the first half and the rest
    // stays 0. A longer IV is cut to 16 bytes.
    unsigned char block[kBlock] = {};
    if (iv.getSize() > 0)
        std::memcpy(block, iv.getData2(), std::min<uint32_t>(kBlock, iv.getSize()));
    aes.setIV(block);
    secureWipe(block, sizeof block);
}

} // namespace

// Both buffers start as 16 zero bytes, so there is a key and an IV to configure a cipher with
// before setPassword or setIv is called.
ClsAesInterop::ClsAesInterop() {
    const unsigned char zeros[kBlock] = {};
    m_key.append(zeros, sizeof zeros);
    m_iv.append(zeros, sizeof zeros);
}

ClsAesInterop::~ClsAesInterop() {
    wipeText(m_password);
    wipeData(m_key);
    wipeData(m_iv);
}

// Stores the password and derives the key from it at once. Null counts as empty, and a text of
// 0x7fffff00 bytes or more is not stored, which leaves the password empty as well. The space is
// requested in one step, terminator included, before the text is appended.
void ClsAesInterop::setPassword(const char *password) {
    checkObject();
    wipeText(m_password);
    const char *text = password ? password : "";
    const size_t n = std::strlen(text);
    if (n > 0 && n < 0x7fffff00u) {
        m_password.expectNumBytes(static_cast<int>(n) + 1);
        m_password.appendN(text, static_cast<int>(n));
    }
    deriveKey();
}

void ClsAesInterop::getPassword(StringBuffer &out) const {
    out.setSb(m_password);
}

void ClsAesInterop::getKey(DataBuffer &out) const {
    out.clear();
    out.append(m_key);
}

void ClsAesInterop::getIv(DataBuffer &out) const {
    out.clear();
    out.append(m_iv);
}

// A null pointer keeps the current IV. With a valid pointer and n of 0 or less the stored IV
// becomes empty, which configure turns into 16 zero bytes.
void ClsAesInterop::setIv(const unsigned char *iv, int32_t n) {
    if (!iv)
        return;
    replaceSecret(m_iv, iv, n > 0 ? static_cast<uint32_t>(n) : 0);
}

void ClsAesInterop::getVersion(StringBuffer &out) const {
    out.setString("1.2.0");
}

void ClsAesInterop::setDerivationOption(int32_t option) {
    // The key is derived the same way under every option, so only the setting is kept.
    m_derivationOption = option;
}

// A temporary cipher turns the password into key bytes, which are copied to m_key before the local
// copy is wiped. An empty password returns early and leaves m_key as it was. The key length
// setting plays no part here; configure applies it later, so changing it needs no new derivation.
void ClsAesInterop::deriveKey() {
    if (m_password.getSize() == 0)
        return;
    Rijndael2 aes;
    aes.setPassPhraseCString(m_password.getString());
    DataBuffer derived;
    aes.getKeyBytes(derived);
    replaceSecret(m_key, derived.getData2(), derived.getSize());
    wipeData(derived);
}

void ClsAesInterop::warnOnZeroKey() {
    const unsigned char *key = m_key.getData2();
    if (key && std::any_of(key, key + m_key.getSize(), [](unsigned char b) { return b != 0; }))
        return;
    getLog().logInfo("Warning: encrypting under the default all-zero key; no password is set");
}

bool ClsAesInterop::encryptData(const DataBuffer &in, DataBuffer &out) {
    FacadeContext ctx(*this, "encryptData");
    return encryptCore(in, out);
}

// Empty input succeeds and leaves out as it was.
bool ClsAesInterop::encryptCore(const DataBuffer &in, DataBuffer &out) {
    if (in.getSize() == 0)
        return true;
    warnOnZeroKey();
    Rijndael2 aes;
    configure(aes, m_keyLength, m_mode, m_paddingScheme, m_key, m_iv);
    if (aes.encryptData(in, out))
        return true;
    getLog().logError("Failed to encrypt: the padding scheme is not supported");
    getLog().logDataInt("paddingScheme", m_paddingScheme);
    return false;
}

bool ClsAesInterop::decryptData(const DataBuffer &in, DataBuffer &out) {
    FacadeContext ctx(*this, "decryptData");
    return decryptCore(in, out);
}

bool ClsAesInterop::decryptCore(const DataBuffer &in, DataBuffer &out) {
    const uint32_t size = in.getSize();
    if (size == 0)
        return true;
    // The size test keeps memcmp from reading beyond shorter input. Data that begins with the
    // magic is always handled as header-prefixed, where the stored mode, IV and padding scheme are
    // not used.
    if (size >= kMagicSize && std::memcmp(in.getData2(), kMagic, kMagicSize) == 0)
        return decryptHeaderCore(in, out);
    Rijndael2 aes;
    configure(aes, m_keyLength, m_mode, m_paddingScheme, m_key, m_iv);
    if (aes.decryptData(in, out))
        return true;
    // The cause is inferred from the size: 20 bytes leave a remainder of 4 and point to the
    // length, while 32 bytes leave none and point to the padding.
    if (size % kBlock != 0)
        getLog().logError("The encrypted data is not a whole number of 16-byte blocks");
    else
        getLog().logError("The padding of the decrypted data is not valid (wrong key?)");
    return false;
}

bool ClsAesInterop::decryptWithHeader(const DataBuffer &in, DataBuffer &out) {
    FacadeContext ctx(*this, "decryptWithHeader");
    return decryptHeaderCore(in, out);
}

// Takes only m_key from the object. out is filled at the very end, so a failure leaves its content
// alone.
bool ClsAesInterop::decryptHeaderCore(const DataBuffer &in, DataBuffer &out) {
    LogBase &log = getLog();
    CipherData cipherText;
    CryptHeader header;
    // Refuses data shorter than the header and a plain length beyond the ciphertext.
    if (!cipherText.loadWithHeader(in, header, &log))
        return false;
    DataBuffer body;
    // body refers to the block inside cipherText, which therefore has to stay alive and unchanged
    // until decryption is done. The padded length is used because it covers the whole ciphertext.
    if (cipherText.getPaddedLength() > 0)
        body.borrowData(cipherText.getData(), static_cast<uint32_t>(cipherText.getPaddedLength()));
    const bool empty = body.getSize() == 0;

    // Each cipher takes its key length and mode from the header and starts from its own
    // default IV; the result keeps its pad until the cut below.
    DataBuffer plain;
    bool ok = false;
    switch (header.algorithm) {
    case CryptHeader::kAlgorithmAes: {
        Rijndael2 aes;
        aes.applyHeader(header);
        aes.setKeyBytes(m_key);
        ok = empty || aes.decryptDataRaw(body, plain);
        break;
    }
    case CryptHeader::kAlgorithmBlowFish: {
        BlowFish blowfish;
        blowfish.applyHeader(header);
        blowfish.setKeyBytes(m_key);
        ok = blowfish.decryptInto(body, plain);
        break;
    }
    case CryptHeader::kAlgorithmTwoFish: {
        TwoFish twofish;
        twofish.applyHeader(header);
        twofish.setKeyBytes(m_key);
        // Success here is a positive result from decryptInto, so an empty body is accepted
        // beforehand without calling the cipher.
        ok = empty || twofish.decryptInto(body, plain) > 0;
        break;
    }
    default:
        log.logError("The header names an unknown encryption algorithm");
        log.logDataInt("algorithm", header.algorithm);
        return false;
    }
    if (!ok) {
        log.logError("The encrypted data is not a whole number of cipher blocks");
        log.logDataInt("cipherTextSize", static_cast<int>(body.getSize()));
        return false;
    }
    // Cuts the pad off by length instead of inspecting it: 32 decrypted bytes with a plainLength
    // of 20 lose their last 12.
    if (plain.getSize() > header.plainLength)
        plain.setDataSize(header.plainLength);
    out.takeBuffer(plain);
    return true;
}

bool ClsAesInterop::encryptFile(const char *inPathUtf8, const char *outPathUtf8) {
    FacadeContext ctx(*this, "encryptFile");
    return processFile(true, inPathUtf8, outPathUtf8);
}

bool ClsAesInterop::decryptFile(const char *inPathUtf8, const char *outPathUtf8) {
    FacadeContext ctx(*this, "decryptFile");
    return processFile(false, inPathUtf8, outPathUtf8);
}

// Holds the input and the result fully in memory. The output path is written only after the cipher
// has succeeded, so a failed run leaves an existing output file as it was.
bool ClsAesInterop::processFile(bool encrypt, const char *inPathUtf8, const char *outPathUtf8) {
    LogBase &log = getLog();
    if (!inPathUtf8 || !*inPathUtf8 || !outPathUtf8 || !*outPathUtf8) {
        log.logError("A file path is missing");
        return false;
    }
    DataBuffer data;
    if (!data.loadFileUtf8(inPathUtf8, &log))
        return false;
    // An empty input file counts as success, and no output file is written for it.
    if (data.getSize() == 0)
        return true;
    DataBuffer result;
    if (!(encrypt ? encryptCore(data, result) : decryptCore(data, result)))
        return false;
    return FileSys::writeFileUtf8(outPathUtf8, result.getData2(), result.getSize(), &log);
}

bool ClsAesInterop::hashSha1(const DataBuffer &in, DataBuffer &out) {
    FacadeContext ctx(*this, "hashSha1");
    Hashing hashing;
    return hashing.sha1(in, out, getLog());
}

bool ClsAesInterop::hashMd2(const DataBuffer &in, DataBuffer &out) {
    FacadeContext ctx(*this, "hashMd2");
    Hashing hashing;
    return hashing.md2(in, out, getLog());
}

void ClsAesInterop::hashSha384(const DataBuffer &in, DataBuffer &out) {
    sha384Of(in, out);
}

void ClsAesInterop::hashSha512(const DataBuffer &in, DataBuffer &out) {
    sha512Of(in, out);
}

void ClsAesInterop::hashMd5(const DataBuffer &in, DataBuffer &out) {
    unsigned char digest[16];
    // The digest is complete before out is cleared, so in and out may be the same buffer.
    DigestMD5().digestData(in, digest);
    out.clear();
    out.append(digest, sizeof digest);
}

void ClsAesInterop::hashHaval(const DataBuffer &in, DataBuffer &out, int32_t bits) {
    havalOf(bits, in, out);
}

// Hands over only the key length and the key. The object's mode, IV and padding scheme are not
// passed on, so BlowFish's own defaults apply.
bool ClsAesInterop::blowfishEncrypt(const DataBuffer &in, DataBuffer &out) {
    FacadeContext ctx(*this, "blowfishEncrypt");
    if (in.getSize() > 0)
        warnOnZeroKey();
    BlowFish blowfish;
    blowfish.setKeyLength(m_keyLength);
    blowfish.setKeyBytes(m_key);
    if (blowfish.encryptInto(in, out))
        return true;
    getLog().logError("Failed to encrypt: the data is too large");
    return false;
}

} // namespace vantrel
