/*
 * Encrypts and decrypts buffers, CipherData records and chained chunks by driving the block
 * functions of the Twofish core. An operation expands the key through setupKey, works on a chain
 * value that starts from the IV, and hands whole blocks to runBlocks. One-shot operations keep the
 * expanded key on the stack. The chunk operations share m_chunkKey and m_chunkData between calls,
 * so they run in the order First, Next, Last, and Last ends the sequence. Mode and key length are
 * read when an operation runs, but a chunk key that already exists keeps the length it was made
 * with.
 */
#include "crypto/ciphers/TwoFish.h"
#include "crypto/ciphers/CipherData.h"
#include "crypto/ciphers/CryptHeader.h"
#include "crypto/ciphers/TwofishCore.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/core/Memory.h"
#include "platform/system/Fatal.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

constexpr uint32_t kBlock = 16;
// The core counts lengths in bits as int32, so data goes to it in slices of this many bytes.
constexpr uint64_t kSlice = uint64_t{1} << 20;

// A key instance on the stack, wiped when it goes out of scope.
struct ScopedKey {
    TwofishKey key;
    // The destructor runs on every return path, so an operation that gives up after keying still
    // wipes the expanded schedule.
    ~ScopedKey() { secureWipe(&key, sizeof key); }
};

// The core's block function of one direction.
using BlockFn = int (*)(TwofishCipher *, TwofishKey *, const uint8_t *, int32_t, uint8_t *);

// Whole blocks through `fn` in the mode, in slices the core can count; CBC chains from
// `chain` and leaves the last ciphertext block there.
void runBlocks(BlockFn fn, int32_t mode, TwofishKey &key, const unsigned char *in, uint64_t count,
               unsigned char *out, unsigned char chain[16]) {
    TwofishCipher cipher;
    // With a null IV text cipherInit sets only the mode, so the chain is loaded by hand below. The
    // mode number goes to the core unchanged, so the constants of this class and of the core must
    // agree.
    twofish::cipherInit(&cipher, static_cast<uint8_t>(mode), nullptr);
    // The core's CBC code chains through iv32, and blockDecrypt copies iv32 in ECB as well, so it
    // must hold defined values in both modes.
    for (int i = 0; i < 4; ++i)
        cipher.iv32[i] = load32le(chain + 4 * i);
    std::memcpy(cipher.IV, chain, sizeof cipher.IV);
    // A full slice is 8,388,608 bits, well inside int32. For 2.5 MiB the loop makes calls of 1, 1
    // and 0.5 MiB; CBC continues across them because the block functions leave the last ciphertext
    // block in iv32. The count must be a multiple of 16, since the core rounds a partial block up
    // to a whole one.
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(kSlice, count - done);
        fn(&cipher, &key, in + done, static_cast<int32_t>(n * 8), out + done);
        done += n;
    }
    if (mode == twofish::kModeCbc)
        for (int i = 0; i < 4; ++i)
            store32le(chain + 4 * i, cipher.iv32[i]);
}

} // namespace

TwoFish::TwoFish() {
    std::memcpy(m_iv, kDefaultIv, sizeof m_iv);
}

TwoFish::~TwoFish() {
    check();
    // A chunk sequence that never reached Last still owns its key instance, which is wiped and
    // freed here.
    dropChunkKey();
    wipe(m_iv, sizeof m_iv);
    // Cleared last, because the check at the top of the destructor needs the original value.
    m_magic = 0;
}

void TwoFish::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TwoFish");
}

void TwoFish::setIV(const unsigned char *iv) {
    check();
    if (iv)
        std::memcpy(m_iv, iv, sizeof m_iv);
}

void TwoFish::getIV(unsigned char out[16]) const {
    check();
    std::memcpy(out, m_iv, sizeof m_iv);
}

void TwoFish::setByteSwap(bool swap) {
    check();
    m_byteSwap = swap;
}

bool TwoFish::setEcbMode() {
    check();
    m_mode = kModeEcb;
    return true;
}

bool TwoFish::setCbcMode() {
    check();
    m_mode = kModeCbc;
    return true;
}

bool TwoFish::setMode3() {
    check();
    return false;
}

bool TwoFish::setMode4() {
    check();
    return false;
}

int32_t TwoFish::setKeyLength(int32_t bits) {
    check();
    // The result is one of three lengths whatever the input: 0 or a negative number gives 128, 129
    // gives 192, and 193 gives 256. setupKey and the header code rely on that.
    if (bits >= 193)
        m_keyLength = 256;
    else if (bits < 129)
        m_keyLength = 128;
    else
        m_keyLength = 192;
    return m_keyLength;
}

int32_t TwoFish::getKeyLength() const {
    check();
    return m_keyLength;
}

int32_t TwoFish::getMode() const {
    check();
    return m_mode;
}

int TwoFish::setupKey(TwofishKey &key, uint8_t direction) const {
    // Without key text makeKey only resets the instance and records direction and length. It also
    // zeroes key32, so it has to run before the key words are loaded.
    const int made = twofish::makeKey(&key, direction, m_keyLength, nullptr);
    if (made != twofish::kTrue)
        return made;
    unsigned char area[64];
    copyKeyInto(area, sizeof area);
    // A 192-bit key loads 6 words, which is 24 bytes of the area. Key bytes that are not there
    // read as zero, because copyKeyInto clears the area first.
    const int words = std::min(m_keyLength, twofish::kMaxKeyBits) / 32;
    for (int i = 0; i < words; ++i)
        key.key32[i] = load32le(area + 4 * i);
    // The area holds plain key bytes, so it is wiped before the schedule is built from key32.
    wipe(area, sizeof area);
    return twofish::reKey(&key);
}

void TwoFish::encryptBlocks(TwofishKey &key, const unsigned char *in, uint64_t count,
                            unsigned char *out, unsigned char chain[16]) const {
    runBlocks(twofish::blockEncrypt, m_mode, key, in, count, out, chain);
}

void TwoFish::decryptBlocks(TwofishKey &key, const unsigned char *in, uint64_t count,
                            unsigned char *out, unsigned char chain[16]) const {
    runBlocks(twofish::blockDecrypt, m_mode, key, in, count, out, chain);
}

// Only the bytes after the last whole block are padded, in a copy of their own.
DataBuffer *TwoFish::encryptNew(TwofishKey &key, const DataBuffer &in, bool pad,
                                unsigned char chain[16]) const {
    // Encrypts the whole blocks straight from the input and the padded tail separately, both on
    // the same chain. With padding, 37 bytes split into 32 whole bytes and a tail of 5. Without
    // padding the size must already be a multiple of 16, or the result is null.
    const uint32_t size = in.getSize();
    if (size == 0 && !pad)
        return new DataBuffer();
    const uint32_t whole = pad ? size / kBlock * kBlock : size;
    if (whole % kBlock != 0)
        return nullptr;
    DataBuffer tail;
    if (pad) {
        if (size > whole)
            tail.append(in.getData2() + whole, size - whole);
        // The tail is padded even when it holds no data, so an input of exactly 32 bytes still
        // gets its pad block.
        tail.appendPadding(0);
    }
    const uint64_t total = static_cast<uint64_t>(whole) + tail.getSize();
    // Checked in 64 bits before the narrowing cast. It also keeps newResult within the sizes for
    // which it returns a buffer, so its result is used without a null test.
    if (total + 32 > 0xffffffffull) {
        wipeBuffer(tail);
        return nullptr;
    }
    DataBuffer *out = newResult(static_cast<uint32_t>(total));
    unsigned char *o = out->getData2();
    encryptBlocks(key, in.getData2(), whole, o, chain);
    if (tail.getSize())
        encryptBlocks(key, tail.getData2(), tail.getSize(), o + whole, chain);
    out->setDataSize(static_cast<uint32_t>(total));
    // The tail is a copy of plaintext, so it is wiped before its buffer goes away.
    wipeBuffer(tail);
    return out;
}

DataBuffer *TwoFish::decryptNew(TwofishKey &key, const DataBuffer &in, bool finish,
                                unsigned char chain[16]) const {
    const uint32_t size = in.getSize();
    if (size == 0)
        return new DataBuffer();
    // The second condition keeps newResult from returning null, as in encryptNew.
    if (size % kBlock != 0 || static_cast<uint64_t>(size) + 32 > 0xffffffffull)
        return nullptr;
    DataBuffer *out = newResult(size);
    decryptBlocks(key, in.getData2(), size, out->getData2(), chain);
    out->setDataSize(size);
    if (!finish)
        return out;
    // The swap comes before unpadding because the pad bytes sit inside the groups that are
    // reversed.
    if (m_byteSwap)
        out->byteSwap4321();
    if (!removePad(*out, 0)) {
        // The buffer already holds decrypted data when the pad turns out bad, so it is wiped
        // before it is freed.
        wipeBuffer(*out);
        delete out;
        return nullptr;
    }
    return out;
}

DataBuffer *TwoFish::encryptBuffer(const DataBuffer &in) {
    check();
    if (in.getSize() == 0)
        return new DataBuffer();
    ScopedKey k;
    if (setupKey(k.key, twofish::kDirEncrypt) != twofish::kTrue)
        return nullptr;
    unsigned char chain[16];
    // The chain is a copy because the block functions overwrite it; m_iv stays the same for the
    // next operation.
    std::memcpy(chain, m_iv, sizeof chain);
    return encryptNew(k.key, in, true, chain);
}

DataBuffer *TwoFish::decryptBuffer(const DataBuffer &in) {
    check();
    if (in.getSize() == 0)
        return new DataBuffer();
    ScopedKey k;
    if (setupKey(k.key, twofish::kDirDecrypt) != twofish::kTrue)
        return nullptr;
    unsigned char chain[16];
    std::memcpy(chain, m_iv, sizeof chain);
    return decryptNew(k.key, in, true, chain);
}

int64_t TwoFish::decryptInto(const DataBuffer &in, DataBuffer &out) {
    check();
    const uint32_t size = in.getSize();
    if (size == 0 || size % kBlock != 0)
        return 0;
    ScopedKey k;
    const int keyed = setupKey(k.key, twofish::kDirDecrypt);
    if (keyed != twofish::kTrue)
        return keyed;
    // The output is cleared only after the size check and the keying, so those failures leave it
    // untouched. When input and output are the same object, clearing would destroy the ciphertext.
    if (&in != &out)
        out.clear();
    if (!out.ensureCapacity(size))
        return 0;
    unsigned char chain[16];
    std::memcpy(chain, m_iv, sizeof chain);
    decryptBlocks(k.key, in.getData2(), size, out.getData2(), chain);
    out.setDataSize(size);
    return static_cast<int64_t>(size) * 8;
}

bool TwoFish::cipherDataCore(const CipherData &in, CipherData &out, bool encrypt, bool allocate) {
    const int32_t length = in.getLength();
    if (length == 0) {
        if (allocate && &in != &out)
            out.clear();
        return true;
    }
    const int32_t padded = in.getPaddedLength();
    const unsigned char *src = in.getData();
    // The block functions read and write the padded length, so it must be a positive multiple of
    // 16 that covers the data length. A record of 20 bytes with a padded length of 32 is processed
    // as two blocks and keeps length 20.
    if (!src || padded <= 0 || padded % static_cast<int32_t>(kBlock) != 0 || length < 0 ||
        length > padded) {
        if (&in != &out)
            out.setLength(0);
        return false;
    }
    // Input and output may be the same object. The work is then done in place, and its block is
    // neither replaced nor measured.
    if (&in != &out) {
        if (allocate) {
            if (!out.allocate(padded))
                return false;
        } else if (!out.getData() || out.getPaddedLength() < padded) {
            out.setLength(0);
            return false;
        }
    }
    ScopedKey k;
    if (setupKey(k.key, encrypt ? twofish::kDirEncrypt : twofish::kDirDecrypt) != twofish::kTrue) {
        out.setLength(0);
        return false;
    }
    unsigned char chain[16];
    std::memcpy(chain, m_iv, sizeof chain);
    if (encrypt)
        encryptBlocks(k.key, src, static_cast<uint64_t>(padded), out.getData(), chain);
    else
        decryptBlocks(k.key, src, static_cast<uint64_t>(padded), out.getData(), chain);
    out.setLength(length);
    return true;
}

bool TwoFish::encryptCipherData(const CipherData &in, CipherData &out) {
    check();
    return cipherDataCore(in, out, true, true);
}

bool TwoFish::decryptCipherData(const CipherData &in, CipherData &out) {
    check();
    return cipherDataCore(in, out, false, true);
}

bool TwoFish::encryptCipherDataInto(const CipherData &in, CipherData &out) {
    check();
    return cipherDataCore(in, out, true, false);
}

bool TwoFish::decryptCipherDataInto(const CipherData &in, CipherData &out) {
    check();
    return cipherDataCore(in, out, false, false);
}

CryptHeader &TwoFish::fillHeader(CryptHeader &header) {
    check();
    // A fresh header: the magic, format 1, zero plain length and reserved fields.
    header = CryptHeader();
    header.algorithm = CryptHeader::kAlgorithmTwoFish;
    header.mode = m_mode == kModeEcb ? 1 : 0;
    header.keyBits = static_cast<uint32_t>(m_keyLength);
    return header;
}

void TwoFish::applyHeader(const CryptHeader &header) {
    check();
    const uint32_t bits = header.keyBits;
    // Values above the int32 range are clamped first: 0xffffffff cast directly would become -1 and
    // select 128 bits, while the clamped value selects 256.
    setKeyLength(bits > 0x7fffffffu ? 0x7fffffff : static_cast<int32_t>(bits));
    if (header.mode == 1)
        setEcbMode();
    else
        setCbcMode();
}

TwofishKey *TwoFish::chunkKey(uint8_t direction, bool first) {
    // The kept instance is returned whatever direction it was keyed for; the core's block
    // functions reorder its round subkeys when the direction differs.
    if (m_chunkKey && !first)
        return m_chunkKey;
    if (!m_chunkKey)
        m_chunkKey = new TwofishKey;
    // First rekeys an existing instance in place, so a new sequence picks up a changed key or key
    // length. On failure the instance is dropped, and no half-built key is left for a later call.
    if (setupKey(*m_chunkKey, direction) != twofish::kTrue) {
        dropChunkKey();
        return nullptr;
    }
    return m_chunkKey;
}

void TwoFish::dropChunkKey() {
    if (!m_chunkKey)
        return;
    secureWipe(m_chunkKey, sizeof *m_chunkKey);
    delete m_chunkKey;
    m_chunkKey = nullptr;
}

DataBuffer *TwoFish::encryptChunkFirst(const DataBuffer &in) {
    check();
    m_chunkData = false;
    TwofishKey *key = chunkKey(twofish::kDirEncrypt, true);
    if (!key)
        return nullptr;
    unsigned char chain[16];
    std::memcpy(chain, m_iv, sizeof chain);
    DataBuffer *out = encryptNew(*key, in, false, chain);
    // Only a chunk that produced bytes counts as data. After an empty First the next chunk still
    // starts from m_iv.
    m_chunkData = out && out->getSize() > 0;
    return out;
}

void TwoFish::nextChain(DataBuffer &iv, unsigned char chain[16]) const {
    // A 5-byte value grows to 21 bytes, and the copy below takes its first 16: the 5 given bytes
    // and 11 zeros. The caller's own buffer is extended.
    if (iv.getSize() < kBlock) {
        const unsigned char zeros[kBlock] = {};
        iv.append(zeros, sizeof zeros);
    }
    std::memcpy(chain, m_chunkData ? iv.getData2() : m_iv, kBlock);
}

DataBuffer *TwoFish::encryptChunkNext(const DataBuffer &in, DataBuffer &iv) {
    check();
    TwofishKey *key = chunkKey(twofish::kDirEncrypt, false);
    if (!key)
        return nullptr;
    unsigned char chain[16];
    nextChain(iv, chain);
    DataBuffer *out = encryptNew(*key, in, false, chain);
    if (out && out->getSize() > 0)
        m_chunkData = true;
    return out;
}

// After data an empty last chunk still carries the pad block, as one-shot encryption would.
DataBuffer *TwoFish::encryptChunkLast(const DataBuffer &in, DataBuffer &iv) {
    check();
    // A sequence without data gives an empty result and no pad block, the same answer as
    // encryptBuffer for an empty input.
    if (in.getSize() == 0 && !m_chunkData) {
        dropChunkKey();
        return new DataBuffer();
    }
    TwofishKey *key = chunkKey(twofish::kDirEncrypt, false);
    if (!key)
        return nullptr;
    unsigned char chain[16];
    nextChain(iv, chain);
    DataBuffer *out = encryptNew(*key, in, true, chain);
    dropChunkKey();
    m_chunkData = false;
    return out;
}

DataBuffer *TwoFish::decryptChunkFirst(const DataBuffer &in, unsigned char chain[16]) {
    check();
    m_chunkData = false;
    TwofishKey *key = chunkKey(twofish::kDirDecrypt, true);
    if (!key)
        return nullptr;
    if (m_mode == kModeCbc)
        std::memcpy(chain, m_iv, sizeof m_iv);
    DataBuffer *out = decryptNew(*key, in, false, chain);
    m_chunkData = out && out->getSize() > 0;
    return out;
}

DataBuffer *TwoFish::decryptChunkNext(const DataBuffer &in, unsigned char chain[16]) {
    check();
    TwofishKey *key = chunkKey(twofish::kDirDecrypt, false);
    if (!key)
        return nullptr;
    // As long as no chunk has carried data the chain restarts from the IV; afterwards it holds the
    // last ciphertext block left by runBlocks.
    if (!m_chunkData && m_mode == kModeCbc)
        std::memcpy(chain, m_iv, sizeof m_iv);
    DataBuffer *out = decryptNew(*key, in, false, chain);
    if (out && out->getSize() > 0)
        m_chunkData = true;
    return out;
}

DataBuffer *TwoFish::decryptChunkLast(const DataBuffer &in, unsigned char chain[16]) {
    check();
    if (in.getSize() == 0) {
        // The pad went out with an earlier chunk unchecked: that cannot be reported as good.
        const bool afterData = m_chunkData;
        // The flag was saved beforehand because it is reset here, which leaves the object ready
        // for a new sequence.
        dropChunkKey();
        m_chunkData = false;
        return afterData ? nullptr : new DataBuffer();
    }
    TwofishKey *key = chunkKey(twofish::kDirDecrypt, false);
    if (!key)
        return nullptr;
    if (!m_chunkData && m_mode == kModeCbc)
        std::memcpy(chain, m_iv, sizeof m_iv);
    DataBuffer *out = decryptNew(*key, in, true, chain);
    dropChunkKey();
    m_chunkData = false;
    return out;
}

} // namespace vantrel
