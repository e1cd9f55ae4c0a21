/*
 * Holds the secret of a cipher object and the helpers derived ciphers build on. A pass phrase is
 * turned into a 32-byte key, or a raw key is stored as given, and a derived class fetches it with
 * copyKeyInto. The cipher operations and mode setters here only refuse, so a derived class
 * overrides those it supports. Objects start from a process-wide default phrase, which is read and
 * replaced under one lock. Buffers that held secrets are wiped before they are refilled or freed.
 */
#include "crypto/ciphers/SymmetricAlgorithm2.h"
#include "foundation/charsets/Charset.h"
#include "foundation/core/Memory.h"
#include "foundation/digests/DigestMD5.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/system/CriticalSection.h"
#include "platform/system/Fatal.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vantrel {

namespace {

constexpr uint32_t kPadBlock = 16;
constexpr uint32_t kDerivedKeySize = 32;

// A function-local static is built on first use, so a cipher constructed during static
// initialisation of another source file still finds a working lock.
platform::CriticalSection &defaultPhraseLock() {
    static platform::CriticalSection cs;
    return cs;
}

// The process-wide default pass phrase; guarded by defaultPhraseLock().
std::string &defaultPhrase() {
    static std::string phrase = SymmetricAlgorithm2::kBuiltInPassPhrase;
    return phrase;
}

} // namespace

// Works on its own copy of the default phrase, so a later setDefaultPassPhrase does not affect
// objects that already exist.
SymmetricAlgorithm2::SymmetricAlgorithm2() {
    std::string phrase = getDefaultPassPhrase();
    setPassPhraseCString(phrase.c_str());
    wipe(phrase.data(), phrase.size());
}

// The wipes must run here, while the member buffers still own their blocks. Zeroing the check byte
// makes a later check() on the dead object see a mismatch.
SymmetricAlgorithm2::~SymmetricAlgorithm2() {
    check();
    wipeBuffer(m_passPhrase);
    wipeBuffer(m_key);
    m_magic = 0;
}

void SymmetricAlgorithm2::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "SymmetricAlgorithm2");
}

// This and the setters below are refusals for ciphers that do not override them; false means the
// mode was not taken.
bool SymmetricAlgorithm2::setEcbMode() {
    check();
    return false;
}

bool SymmetricAlgorithm2::setCbcMode() {
    check();
    return false;
}

bool SymmetricAlgorithm2::setMode3() {
    check();
    return false;
}

bool SymmetricAlgorithm2::setMode4() {
    check();
    return false;
}

int32_t SymmetricAlgorithm2::setKeyLength(int32_t) {
    check();
    return 0;
}

// The null result makes encryptBufferInto return false with an empty output unless a derived class
// overrides this.
DataBuffer *SymmetricAlgorithm2::encryptBuffer(const DataBuffer &) {
    check();
    return nullptr;
}

DataBuffer *SymmetricAlgorithm2::decryptBuffer(const DataBuffer &) {
    check();
    return nullptr;
}

namespace {

// Moves a whole-buffer result into `out`: copied when it fits the block `out` has, else the
// result's block is taken over.
bool resultInto(DataBuffer *made, DataBuffer &out) {
    // Owns the result from here on. It was computed before `out` is cleared, so the input may be
    // the same buffer as `out`.
    std::unique_ptr<DataBuffer> result(made);
    out.clear();
    if (!result)
        return false;
    // An empty result counts as success whatever append reports for it.
    if (result->getSize() <= out.getCapacity() && out.getData2())
        return out.append(*result) || result->getSize() == 0;
    out.takeBuffer(*result);
    return true;
}

} // namespace

bool SymmetricAlgorithm2::encryptBufferInto(const DataBuffer &in, DataBuffer &out) {
    return resultInto(encryptBuffer(in), out);
}

bool SymmetricAlgorithm2::decryptBufferInto(const DataBuffer &in, DataBuffer &out) {
    return resultInto(decryptBuffer(in), out);
}

bool SymmetricAlgorithm2::encryptCipherData(const CipherData &, CipherData &) {
    check();
    return false;
}

bool SymmetricAlgorithm2::decryptCipherData(const CipherData &, CipherData &) {
    check();
    return false;
}

bool SymmetricAlgorithm2::encryptCipherDataInto(const CipherData &, CipherData &) {
    check();
    return false;
}

bool SymmetricAlgorithm2::decryptCipherDataInto(const CipherData &, CipherData &) {
    check();
    return false;
}

CryptHeader &SymmetricAlgorithm2::fillHeader(CryptHeader &header) {
    check();
    return header;
}

void SymmetricAlgorithm2::applyHeader(const CryptHeader &) {
    check();
}

// MD5 of the phrase followed by MD5 of its one-line base64 text.
void SymmetricAlgorithm2::deriveKey() {
    // Appends to m_key, so the caller must have emptied it. The two 16-byte digests fill 32 bytes;
    // a cipher using only the first 16 depends on the MD5 of the raw phrase alone.
    DigestMD5 md5;
    unsigned char digest[16];
    m_key.ensureCapacity(kDerivedKeySize);
    md5.digestData(m_passPhrase, digest);
    m_key.append(digest, sizeof digest);

    StringBuffer encoded;
    ContentCoding coding;
    // The division rounds down and the 8 makes up for it: 10 bytes give 3 * 4 + 8 = 20, enough for
    // the 16 base64 characters.
    encoded.expectNumBytes(static_cast<int>(m_passPhrase.getSize() / 3 * 4 + 8));
    coding.encodeBase64NoCrLf(m_passPhrase.getData2(), m_passPhrase.getSize(), encoded);
    md5.digestString(encoded, digest);
    m_key.append(digest, sizeof digest);

    if (encoded.getSize() > 0)
        wipe(encoded.pCharAt(0), static_cast<size_t>(encoded.getSize()));
    wipe(digest, sizeof digest);
}

// The old phrase is wiped before the new one is read, so `phrase` must not refer to this object's
// own bytes.
void SymmetricAlgorithm2::setPassPhraseData(const DataBuffer &phrase) {
    check();
    wipeBuffer(m_key);
    wipeBuffer(m_passPhrase);
    m_passPhrase.ensureCapacity(phrase.getSize());
    m_passPhrase.append(phrase);
    deriveKey();
}

// Null keeps the current secret, while an empty string replaces it with a key derived from zero
// bytes.
void SymmetricAlgorithm2::setPassPhraseCString(const char *phrase) {
    check();
    if (!phrase)
        return;
    DataBuffer bytes;
    bytes.borrowData(phrase, static_cast<uint32_t>(std::strlen(phrase)));
    setPassPhraseData(bytes);
}

// False has two meanings: nothing was converted and the old secret stays, or the conversion was
// incomplete and the bytes it did give are now the phrase.
bool SymmetricAlgorithm2::setPassPhraseText(XString &text, int32_t codePage) {
    check();
    Charset charset;
    charset.setByCodePage(codePage);
    DataBuffer bytes;
    const bool converted = text.getConverted(charset, bytes);
    // A code page without conversion gives nothing at all; that is no pass phrase.
    if (!converted && bytes.getSize() == 0 && text.getSizeUtf8() > 0)
        return false;
    setPassPhraseData(bytes);
    wipeBuffer(bytes);
    return converted;
}

// Takes the key without derivation and at any length; copyKeyInto fits it to the cipher. The
// phrase is dropped because it no longer matches the key.
void SymmetricAlgorithm2::setKeyBytes(const DataBuffer &key) {
    check();
    wipeBuffer(m_key);
    wipeBuffer(m_passPhrase);
    m_key.ensureCapacity(key.getSize());
    m_key.append(key);
}

void SymmetricAlgorithm2::getKeyBytes(DataBuffer &out) const {
    check();
    out.clear();
    out.append(m_key);
}

void SymmetricAlgorithm2::getPassPhraseBytes(DataBuffer &out) const {
    check();
    out.clear();
    out.append(m_passPhrase);
}

void SymmetricAlgorithm2::clearSecret() {
    check();
    wipeBuffer(m_key);
    wipeBuffer(m_passPhrase);
}

void SymmetricAlgorithm2::setDefaultPassPhrase(const char *phrase) {
    platform::CriticalSection::Guard guard(defaultPhraseLock());
    std::string &current = defaultPhrase();
    // The old characters are wiped first, since assignment may move to another block or overwrite
    // only part of this one.
    wipe(current.data(), current.size());
    current = phrase ? phrase : kBuiltInPassPhrase;
}

std::string SymmetricAlgorithm2::getDefaultPassPhrase() {
    platform::CriticalSection::Guard guard(defaultPhraseLock());
    // The returned copy is made before the guard releases the lock, so it cannot mix old and new
    // phrases. Wiping it is up to the caller.
    return defaultPhrase();
}

bool SymmetricAlgorithm2::generateIv(unsigned char *iv, size_t count) {
    if (!iv)
        return false;
    return platform::secureRandomBytes(iv, count);
}

// A 5-byte key in a 32-byte area is followed by 27 zeros; a 32-byte key in a 16-byte area is cut
// to its first 16.
void SymmetricAlgorithm2::copyKeyInto(unsigned char *area, size_t areaSize) const {
    check();
    std::memset(area, 0, areaSize);
    const size_t n = std::min<size_t>(areaSize, m_key.getSize());
    // Skipped for an empty key, because memcpy must not get a null pointer even for zero bytes.
    if (n)
        std::memcpy(area, m_key.getData2(), n);
}

uint32_t SymmetricAlgorithm2::keySize() const {
    check();
    return m_key.getSize();
}

void SymmetricAlgorithm2::wipe(void *block, size_t count) {
    secureWipe(block, count);
}

// Covers the capacity rather than the size, as bytes of earlier, longer content may lie past the
// current end.
void SymmetricAlgorithm2::wipeBuffer(DataBuffer &buffer) {
    unsigned char *p = buffer.getData2();
    if (p)
        wipe(p, buffer.getCapacity());
    buffer.clear();
}

// Returns an empty buffer owned by the caller, with 32 bytes of room beyond `size`, or null on
// failure.
DataBuffer *SymmetricAlgorithm2::newResult(uint32_t size) {
    auto *out = new DataBuffer();
    // Summed in 64 bits: 0xfffffff0 + 32 would wrap to 16 in 32 bits and pass as a tiny request.
    const uint64_t capacity = static_cast<uint64_t>(size) + 32;
    if (capacity > 0xffffffffull || !out->ensureCapacity(static_cast<uint32_t>(capacity))) {
        delete out;
        return nullptr;
    }
    return out;
}

// False means a bad pad. Only schemes 0 and 1 can report one; the others strip what they find and
// return true.
bool SymmetricAlgorithm2::removePad(DataBuffer &data, int scheme) {
    if (scheme == 0) {
        bool ok = false;
        data.removePadding(0, &ok);
        return ok;
    }
    if (scheme == 1) {
        const uint32_t size = data.getSize();
        if (size == 0)
            return false;
        const uint32_t n = data.lastByte();
        // The last byte is the pad length, so 0, 17 or more than the data holds is refused before
        // anything is removed.
        if (n < 1 || n > kPadBlock || n > size)
            return false;
        data.removePadding(1);
        return true;
    }
    data.removePadding(scheme);
    return true;
}

} // namespace vantrel
