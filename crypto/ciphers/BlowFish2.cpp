// Blowfish, as defined in "Description of a New Variable-Length Key, 64-Bit Block Cipher
// (Blowfish)" (Schneier, Fast Software Encryption 1993).
#include "crypto/ciphers/BlowFish2.h"
#include "platform/system/Fatal.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

// Encrypts and decrypts Blowfish data in ECB or CBC, either as one whole buffer or as a First,
// Next, Last sequence of chunks. Both routes meet in encryptNew and decryptNew, which check sizes,
// handle the pad and pass whole blocks to the key schedule object. Whole-buffer calls build the
// schedule and wipe it on return, while chunk calls keep it between calls. In CBC the caller
// carries the chaining block from chunk to chunk, and m_chunkData decides whether that block or
// the stored IV is used.
constexpr uint32_t kBlock = 8;

} // namespace

BlowFish2::BlowFish2() = default;

BlowFish2::~BlowFish2() {
    check();
    wipe(m_iv, sizeof m_iv);
    m_magic = 0;
}

void BlowFish2::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "BlowFish2");
}

bool BlowFish2::setEcbMode() {
    check();
    m_mode = kModeEcb;
    return true;
}

bool BlowFish2::setCbcMode() {
    check();
    m_mode = kModeCbc;
    return true;
}

// Answers true but leaves m_mode alone, so the mode chosen earlier stays in force.
bool BlowFish2::setMode3() {
    check();
    return true;
}

bool BlowFish2::setMode4() {
    check();
    return true;
}

int32_t BlowFish2::setKeyLength(int32_t bits) {
    check();
    bits = std::min(bits, 448);
    // Rounds down to whole bytes before the lower limit applies: 100 becomes 96, while 20 becomes
    // 16 and is then raised to 32.
    bits -= bits % 8;
    m_keyLength = std::max(bits, 32);
    return m_keyLength;
}

int32_t BlowFish2::getKeyLength() const {
    check();
    return m_keyLength;
}

int32_t BlowFish2::getMode() const {
    check();
    return m_mode;
}

// Accepts any value; a scheme outside 0 to 4 only shows up later, when a padding encryption
// returns null.
void BlowFish2::setPaddingScheme(int32_t scheme) {
    check();
    m_paddingScheme = scheme;
}

int32_t BlowFish2::getPaddingScheme() const {
    check();
    return m_paddingScheme;
}

// Null keeps the current IV. Once a chunk sequence has carried data, a new IV no longer affects
// it, because chaining then continues from the caller's block.
void BlowFish2::setIV(const unsigned char *iv) {
    check();
    if (iv)
        std::memcpy(m_iv, iv, sizeof m_iv);
}

void BlowFish2::getIV(unsigned char out[8]) const {
    check();
    std::memcpy(out, m_iv, sizeof m_iv);
}

void BlowFish2::keySchedule() {
    unsigned char area[64];
    copyKeyInto(area, sizeof area);
    // The longest length setKeyLength allows, 448 bits, takes 56 bytes and so fits the 64-byte
    // area. A length changed later has no effect until the schedule is built again.
    m_schedule.expandKey(area, static_cast<uint32_t>(m_keyLength / 8));
    wipe(area, sizeof area);
    m_scheduled = true;
}

// The count must be a multiple of 8, since the division drops any remainder. ECB leaves the chain
// untouched; CBC advances it, so consecutive calls continue one stream.
void BlowFish2::encryptBlocks(const unsigned char *in, uint64_t count, unsigned char *out,
                              unsigned char chain[8]) const {
    if (m_mode == kModeEcb)
        m_schedule.ecbEncrypt(in, count / kBlock, out, true);
    else
        m_schedule.cbcEncrypt(in, count / kBlock, out, chain);
}

void BlowFish2::decryptBlocks(const unsigned char *in, uint64_t count, unsigned char *out,
                              unsigned char chain[8]) const {
    if (m_mode == kModeEcb)
        m_schedule.ecbDecrypt(in, count / kBlock, out, true);
    else
        m_schedule.cbcDecrypt(in, count / kBlock, out, chain);
}

// Only the bytes after the last whole 16-byte block are padded, in a copy of their own.
DataBuffer *BlowFish2::encryptNew(const DataBuffer &in, bool pad, unsigned char chain[8]) {
    const uint32_t size = in.getSize();
    if (pad && (m_paddingScheme < 0 || m_paddingScheme > 4))
        return nullptr;
    // With 20 bytes and padding, 16 are encrypted straight from the input and 4 go to the tail.
    // Without padding the whole input must already consist of full 8-byte blocks, so 20 bytes
    // fail.
    const uint32_t whole = pad ? size / 16 * 16 : size;
    if (whole % kBlock != 0)
        return nullptr;
    DataBuffer tail;
    if (pad) {
        if (size > whole)
            tail.append(in.getData2() + whole, size - whole);
        // Runs even when the tail is empty, so an input of exact 16-byte multiples still goes
        // through the padding scheme.
        if (!tail.appendPadding(m_paddingScheme) || tail.getSize() % kBlock != 0) {
            wipeBuffer(tail);
            return nullptr;
        }
    }
    const uint64_t total = static_cast<uint64_t>(whole) + tail.getSize();
    if (total == 0)
        return new DataBuffer();
    // Sizes are 32-bit, so the sum is formed in 64 bits and refused near the limit before the cast
    // below could truncate it.
    if (total + 32 > 0xffffffffull) {
        wipeBuffer(tail);
        return nullptr;
    }
    DataBuffer *out = newResult(static_cast<uint32_t>(total));
    unsigned char *o = out->getData2();
    if (whole)
        encryptBlocks(in.getData2(), whole, o, chain);
    // Must follow the call for the whole part: in CBC the chain now holds that part's last
    // ciphertext block, which links the tail to it.
    if (tail.getSize())
        encryptBlocks(tail.getData2(), tail.getSize(), o + whole, chain);
    out->setDataSize(static_cast<uint32_t>(total));
    wipeBuffer(tail);
    return out;
}

// Ciphertext with a partial block is refused before the chain is touched. With `finish` set the
// pad is removed, and on a bad pad the plaintext is wiped before the buffer is freed.
DataBuffer *BlowFish2::decryptNew(const DataBuffer &in, bool finish, unsigned char chain[8]) {
    const uint32_t size = in.getSize();
    if (size == 0)
        return new DataBuffer();
    if (size % kBlock != 0 || static_cast<uint64_t>(size) + 32 > 0xffffffffull)
        return nullptr;
    DataBuffer *out = newResult(size);
    decryptBlocks(in.getData2(), size, out->getData2(), chain);
    out->setDataSize(size);
    if (finish && !removePad(*out, m_paddingScheme)) {
        wipeBuffer(*out);
        delete out;
        return nullptr;
    }
    return out;
}

DataBuffer *BlowFish2::encryptBuffer(const DataBuffer &in) {
    check();
    if (in.getSize() == 0)
        return new DataBuffer();
    // Declared before the schedule is built, so every return below wipes it, though only after the
    // result has been computed.
    BlowfishScheduleWiper wiper{m_schedule, m_scheduled};
    keySchedule();
    unsigned char chain[8];
    // Works on a copy because CBC overwrites the chain; m_iv stays as set and the next call starts
    // from it again.
    std::memcpy(chain, m_iv, sizeof chain);
    return encryptNew(in, true, chain);
}

DataBuffer *BlowFish2::decryptBuffer(const DataBuffer &in) {
    check();
    if (in.getSize() == 0)
        return new DataBuffer();
    BlowfishScheduleWiper wiper{m_schedule, m_scheduled};
    keySchedule();
    unsigned char chain[8];
    std::memcpy(chain, m_iv, sizeof chain);
    return decryptNew(in, true, chain);
}

DataBuffer *BlowFish2::encryptChunkFirst(const DataBuffer &in, DataBuffer &chain) {
    check();
    keySchedule();
    unsigned char c[8];
    std::memcpy(c, m_iv, sizeof c);
    DataBuffer *out = encryptNew(in, false, c);
    // The chain buffer is replaced only on success and only in CBC; the caller must hand it back
    // unchanged to the next chunk call.
    if (out && m_mode == kModeCbc) {
        chain.clear();
        chain.append(c, sizeof c);
    }
    m_chunkData = out && out->getSize() > 0;
    return out;
}

// Picks the starting block for a Next or Last chunk: the IV until data has flowed, so empty
// leading chunks don't disturb the stream, then the caller's buffer, filled with zeros if shorter
// than 8 bytes.
void BlowFish2::nextChain(const DataBuffer &buffer, unsigned char chain[8]) const {
    if (!m_chunkData) {
        std::memcpy(chain, m_iv, sizeof m_iv);
        return;
    }
    std::memset(chain, 0, kBlock);
    const uint32_t n = std::min<uint32_t>(buffer.getSize(), kBlock);
    if (n)
        std::memcpy(chain, buffer.getData2(), n);
}

DataBuffer *BlowFish2::encryptChunkNext(const DataBuffer &in, DataBuffer &chain) {
    check();
    if (!m_scheduled)
        keySchedule();
    unsigned char c[8];
    nextChain(chain, c);
    DataBuffer *out = encryptNew(in, false, c);
    if (out && m_mode == kModeCbc) {
        chain.clear();
        chain.append(c, sizeof c);
    }
    // Only ever sets the flag: an empty chunk in mid-stream must not make the following one start
    // from the IV again.
    if (out && out->getSize() > 0)
        m_chunkData = true;
    return out;
}

// After data an empty last chunk still carries the pad, as one-shot encryption would.
DataBuffer *BlowFish2::encryptChunkLast(const DataBuffer &in, DataBuffer &chain) {
    check();
    if (in.getSize() == 0 && !m_chunkData)
        return new DataBuffer();
    BlowfishScheduleWiper wiper{m_schedule, m_scheduled};
    if (!m_scheduled)
        keySchedule();
    unsigned char c[8];
    nextChain(chain, c);
    // Cleared only after nextChain has read it; the other order would restart the last chunk from
    // the IV.
    m_chunkData = false;
    return encryptNew(in, true, c);
}

DataBuffer *BlowFish2::decryptChunkFirst(const DataBuffer &in, unsigned char chain[8]) {
    check();
    keySchedule();
    if (m_mode == kModeCbc)
        std::memcpy(chain, m_iv, sizeof m_iv);
    DataBuffer *out = decryptNew(in, false, chain);
    m_chunkData = out && out->getSize() > 0;
    return out;
}

DataBuffer *BlowFish2::decryptChunkNext(const DataBuffer &in, unsigned char chain[8]) {
    check();
    if (!m_scheduled)
        keySchedule();
    // Before any data has flowed, the caller's array is overwritten with the IV, so its earlier
    // content doesn't matter.
    if (!m_chunkData && m_mode == kModeCbc)
        std::memcpy(chain, m_iv, sizeof m_iv);
    DataBuffer *out = decryptNew(in, false, chain);
    if (out && out->getSize() > 0)
        m_chunkData = true;
    return out;
}

DataBuffer *BlowFish2::decryptChunkLast(const DataBuffer &in, unsigned char chain[8]) {
    check();
    // Saved before the reset because both the empty-input check and the choice of chain below
    // depend on it.
    const bool afterData = m_chunkData;
    m_chunkData = false;
    BlowfishScheduleWiper wiper{m_schedule, m_scheduled};
    if (in.getSize() == 0) {
        // The pad went out with an earlier chunk unchecked: that cannot be reported as good.
        if (afterData && (m_paddingScheme == 0 || m_paddingScheme == 1))
            return nullptr;
        return new DataBuffer();
    }
    if (!m_scheduled)
        keySchedule();
    if (!afterData && m_mode == kModeCbc)
        std::memcpy(chain, m_iv, sizeof m_iv);
    return decryptNew(in, true, chain);
}

} // namespace vantrel
