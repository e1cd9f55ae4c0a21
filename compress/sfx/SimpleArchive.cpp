/*
 * Writes and reads the archive that follows a stub program: start marker, header, settings,
 * password check, then records with chunked data up to an end record. The writer's calls must run
 * in that order, from writeStart to writeEnd, and the reader mirrors them from findStart to
 * repeated calls of unpackNext. The header settles the key length, and the password check loads
 * the cipher that names and chunks then use, so an encrypted archive needs both steps first. Data
 * is deflated and then encrypted on the way out, and treated in reverse on the way in.
 */
#include "compress/sfx/SimpleArchive.h"

#include "compress/codecs/InflateState2.h"
#include "compress/gzip/Gzip.h"
#include "compress/pipeline/DataSink.h"
#include "compress/sfx/SfxShared.h"
#include "foundation/digests/DigestMD5.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/streams/Output.h"
#include "platform/files/BeneathDir.h"
#include "platform/files/File.h"
#include "platform/time/TimeZone.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vantrel {

namespace {

constexpr uint8_t kEndType = 0;
constexpr uint8_t kDirectoryType = 1;
constexpr uint8_t kFileType = 2;
constexpr uint32_t kDirectoryAttributes = 0x10;
constexpr uint32_t kFileAttributes = 0x20;

// Puts the least significant byte first whatever the machine's own order: 0x11223344 is stored as
// 44 33 22 11. load32 is the inverse.
void store32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t load32(const unsigned char *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Inflated bytes into a buffer that refuses to grow past its cap, so that a chunk cannot
// inflate into more than a writer's piece.
class CappedSink : public DataSink {
public:
    // `out` must not hold more than `cap` bytes at the start, because write subtracts its size
    // from the cap in unsigned arithmetic; readChunks clears the buffer first.
    CappedSink(DataBuffer &out, uint32_t cap) : m_out(out), m_cap(cap) {}
    bool write(const void *data, uint32_t length) override {
        if (length > m_cap - m_out.getSize() || !m_out.append(data, length))
            return false;
        noteAccepted(length);
        return true;
    }
    bool freeSpace(uint32_t *space) override {
        *space = 999999999;
        return true;
    }

private:
    DataBuffer &m_out;
    uint32_t m_cap;
};

platform::FileTime now() {
    return platform::fileTimeFromUnix(platform::currentUnixTime(), 0);
}

} // namespace

SaProgress::~SaProgress() = default;

void SaProgress::progress(uint32_t, uint32_t) {}

SaInput::~SaInput() = default;

SaMemoryInput::SaMemoryInput(const void *data, uint64_t size)
    : m_data(static_cast<const unsigned char *>(data)), m_size(data != nullptr ? size : 0) {}

// A short read at the end is not a failure here: with 3 bytes left and n at 8, got becomes 3 and
// the result is true. SimpleArchive::get turns the shortfall into false.
bool SaMemoryInput::read(void *buffer, uint32_t n, uint32_t &got) {
    got = static_cast<uint32_t>(std::min<uint64_t>(n, m_size - m_pos));
    if (got != 0)
        std::memcpy(buffer, m_data + m_pos, got);
    m_pos += got;
    return true;
}

// A miss leaves the position unchanged, whereas SaFileInput has used up its input by then.
bool SaMemoryInput::skipPast(uint32_t value) {
    unsigned char word[4];
    store32(word, value);
    const unsigned char *end = m_data + m_size;
    const unsigned char *at = std::search(m_data + m_pos, end, word, word + 4);
    if (at == end)
        return false;
    m_pos = static_cast<uint64_t>(at - m_data) + 4;
    return true;
}

SaFileInput::SaFileInput(platform::File &file) : m_file(file) {
    m_buffer.ensureCapacity(1 << 16);
}

// Moves what is left to the front and reads more behind it.
bool SaFileInput::fill() {
    if (m_eof)
        return false;
    unsigned char *p = m_buffer.getData2();
    std::memmove(p, p + m_pos, m_end - m_pos);
    m_end -= m_pos;
    m_pos = 0;
    // There is room for this read because both callers come with a nearly empty buffer: read with
    // nothing in it, skipPast with at most three bytes. A full buffer would ask for 0 bytes and be
    // taken for the end of the file.
    const int64_t n = m_file.read(p + m_end, (1u << 16) - m_end);
    if (n <= 0) {
        m_eof = true;
        return false;
    }
    m_end += static_cast<uint32_t>(n);
    return true;
}

bool SaFileInput::read(void *buffer, uint32_t n, uint32_t &got) {
    auto *out = static_cast<unsigned char *>(buffer);
    got = 0;
    while (got < n) {
        if (m_pos == m_end && !fill())
            break;
        const uint32_t take = std::min(n - got, m_end - m_pos);
        std::memcpy(out + got, m_buffer.getData2() + m_pos, take);
        m_pos += take;
        got += take;
    }
    return true;
}

bool SaFileInput::skipPast(uint32_t value) {
    unsigned char word[4];
    store32(word, value);
    for (;;) {
        const unsigned char *p = m_buffer.getData2();
        const unsigned char *at = std::search(p + m_pos, p + m_end, word, word + 4);
        if (at != p + m_end) {
            m_pos = static_cast<uint32_t>(at - p) + 4;
            return true;
        }
        // Keep the last three bytes: the word may begin among them.
        if (m_end - m_pos > 3)
            m_pos = m_end - 3;
        // The kept bytes move to the front, so a word with two bytes in this block and two in the
        // next is found whole on the next turn.
        if (!fill())
            return false;
    }
}

SimpleArchive::SimpleArchive() : m_settings(400), m_work(new unsigned char[kWorkBufferSize]) {}

SimpleArchive::~SimpleArchive() = default;

void SimpleArchive::setEncryption(bool encrypted, uint32_t keyLength, const char *password) {
    m_encrypted = encrypted;
    m_keyLength = keyLength;
    setPassword(password);
}

// Trims blanks at both ends, so " abc " and "abc" give the same key. A password of blanks alone
// becomes empty: the first erase gets npos and removes everything, and the second starts at npos +
// 1, which is 0.
void SimpleArchive::setPassword(const char *password) {
    std::string p = password != nullptr ? password : "";
    const char *blanks = " \t\r\n";
    p.erase(0, p.find_first_not_of(blanks));
    p.erase(p.find_last_not_of(blanks) + 1);
    m_password.setString(p.c_str());
}

// Looks at the end of the name without regard to ASCII case, so "A.TAR.GZ" is not deflated again.
// A null name counts as compressible.
bool SimpleArchive::isCompressible(const char *name) {
    std::string lower = name != nullptr ? name : "";
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const char *ext : {".zip", ".gz", ".gif", ".jpg"}) {
        const size_t n = std::strlen(ext);
        if (lower.size() >= n && lower.compare(lower.size() - n, n, ext) == 0)
            return false;
    }
    return true;
}

// The key is the MD5 digest of the password, lengthened from the digest of the password plus
// suffix: 16 bytes for 128 bits, 16 + 8 = 24 for 192 and 16 + 16 = 32 for 256. Writer and reader
// both derive it here, so a change would make existing encrypted archives unreadable.
void SimpleArchive::deriveKey(const char *password, uint32_t keyLength, DataBuffer &out) {
    out.clear();
    DigestMD5 md5;
    DataBuffer text;
    text.append(password, static_cast<uint32_t>(std::strlen(password)));
    unsigned char digest[16];
    md5.digestData(text, digest);
    out.append(digest, 16);
    if (keyLength <= 128)
        return;
    text.appendChar(sfx::kSimpleKeySuffix);
    md5.digestData(text, digest);
    out.append(digest, keyLength <= 192 ? 8 : 16);
}

// Needs the final m_keyLength and the password, so it has to run after writeHeader or readHeader
// and after setPassword.
void SimpleArchive::prepareCipher() {
    m_cipher.setKeyLength(static_cast<int32_t>(m_keyLength));
    m_cipher.setCbcMode();
    DataBuffer key;
    deriveKey(m_password.getString(), m_keyLength, key);
    m_cipher.setKeyBytes(key);
}

bool SimpleArchive::put(const void *data, uint32_t n) {
    return m_output != nullptr && (n == 0 || m_output->write(data, 1, n) == n);
}

bool SimpleArchive::putU16(uint32_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    return put(b, 2);
}

bool SimpleArchive::putU32(uint32_t v) {
    unsigned char b[4];
    store32(b, v);
    return put(b, 4);
}

bool SimpleArchive::get(void *data, uint32_t n) {
    uint32_t got = 0;
    return m_input != nullptr && m_input->read(data, n, got) && got == n;
}

bool SimpleArchive::getU16(uint32_t &v) {
    unsigned char b[2];
    if (!get(b, 2))
        return false;
    v = uint32_t{b[0]} | uint32_t{b[1]} << 8;
    return true;
}

bool SimpleArchive::getU32(uint32_t &v) {
    unsigned char b[4];
    if (!get(b, 4))
        return false;
    v = load32(b);
    return true;
}

bool SimpleArchive::writeStart() {
    return putU32(sfx::simpleStartWord1()) && putU32(sfx::simpleStartWord2());
}

// Settles m_keyLength before the cipher is set up: a length of 200, for instance, is written as
// code 1 and becomes 192. An encrypted archive without a password is refused before any header
// byte goes out.
bool SimpleArchive::writeHeader() {
    if (m_output == nullptr || (m_encrypted && m_password.getSize() == 0))
        return false;
    uint8_t code = 2;
    if (m_keyLength >= 129 && m_keyLength <= 255) {
        code = 1;
        m_keyLength = 192;
    } else {
        m_keyLength = 256;
    }
    const unsigned char rest[2] = {static_cast<unsigned char>(m_encrypted ? 1 : 0), code};
    return putU32(1) && put(rest, 2);
}

bool SimpleArchive::writeSetting(const char *name, const char *value) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(name));
    const uint32_t v = static_cast<uint32_t>(std::strlen(value));
    // An empty name is refused because a name length of 0 is what endSettings writes to close the
    // list. Both lengths must fit 16 bits; an empty value is allowed.
    if (n == 0 || n > 0xFFFF || v > 0xFFFF)
        return false;
    return putU16(n) && put(name, n) && putU16(v) && put(value, v);
}

bool SimpleArchive::endSettings() {
    return putU16(0);
}

bool SimpleArchive::writePasswordCheck() {
    // An unencrypted archive carries no check bytes at all, so its reader goes straight from the
    // settings to the records.
    if (!m_encrypted)
        return true;
    prepareCipher();
    DataBuffer check;
    check.append(sfx::kSimpleCheckText, sfx::kSimpleCheckTextLength);
    std::unique_ptr<DataBuffer> sealed(m_cipher.encryptBuffer(check));
    if (!sealed || sealed->getSize() > 255)
        return false;
    const unsigned char n = static_cast<unsigned char>(sealed->getSize());
    return put(&n, 1) && put(sealed->getData2(), sealed->getSize());
}

bool SimpleArchive::writeRecordHead(uint8_t type, const char *utf8Name,
                                    const platform::FileTime &time, uint32_t attributes) {
    DataBuffer name;
    name.append(utf8Name, static_cast<uint32_t>(std::strlen(utf8Name)));
    if (name.getSize() == 0)
        return false;
    // Only the name is sealed; type, time and attributes stay readable. The length limit is tested
    // afterwards because the sealed length is the one stored.
    if (m_encrypted) {
        DataBuffer sealed;
        if (!m_cipher.encryptData(name, sealed))
            return false;
        name.clear();
        name.append(sealed);
    }
    if (name.getSize() > 0xFFFF)
        return false;
    return putU32(kRecordTag) && put(&type, 1) && putU16(name.getSize()) &&
           put(name.getData2(), name.getSize()) && putU32(time.dwLowDateTime) &&
           putU32(time.dwHighDateTime) && putU32(attributes);
}

// `compress` goes in and out: the first piece that does not shrink enough turns it off, and the
// caller hands it back for the rest of the file. n must not be 0, since it is the divisor below
// and an empty chunk could pass for the end of the data.
bool SimpleArchive::writeChunk(const unsigned char *data, uint32_t n, bool &compress) {
    DataBuffer piece;
    bool deflated = false;
    if (compress) {
        DataBuffer plain;
        plain.borrowData(data, n);
        Gzip gzip;
        // A piece of 1000 bytes is kept deflated at 899 bytes (0.899) but stored as it is at 900
        // (0.9).
        if (gzip.deflateRaw(plain, piece) &&
            static_cast<double>(piece.getSize()) / static_cast<double>(n) < 0.9)
            deflated = true;
        else
            compress = false;
    }
    if (!deflated) {
        piece.clear();
        piece.append(data, n);
    }
    // Encryption has to follow deflating, because encrypted bytes hardly compress. The stored bit
    // describes the bytes inside the encryption.
    if (m_encrypted) {
        DataBuffer sealed;
        if (!m_cipher.encryptData(piece, sealed))
            return false;
        piece.clear();
        piece.append(sealed);
    }
    // readChunks refuses a chunk above this same limit, so a larger one must not be written.
    if (piece.getSize() > kWorkBufferSize - 1)
        return false;
    return putU32(piece.getSize() | (deflated ? 0 : kStoredBit)) &&
           put(piece.getData2(), piece.getSize());
}

bool SimpleArchive::packMemory(const char *utf8Name, const unsigned char *data, uint32_t size,
                               const platform::FileTime *time, uint32_t attributes) {
    const platform::FileTime when = time != nullptr ? *time : now();
    if (!writeRecordHead(kFileType, utf8Name, when, attributes))
        return false;
    bool compress = isCompressible(utf8Name);
    uint32_t done = 0;
    // The first kSmallPieces steps are small, so poor compression shows after little work; once
    // writeChunk turns `compress` off, the next step is large at once. Empty data writes no chunk,
    // just the closing 0.
    for (int pieces = 0; done < size; ++pieces) {
        const uint32_t step = compress && pieces < kSmallPieces ? kSmallPiece : kLargePiece;
        const uint32_t n = std::min(step, size - done);
        if (!writeChunk(data + done, n, compress))
            return false;
        done += n;
    }
    return putU32(0);
}

bool SimpleArchive::packMemoryNow(const char *utf8Name, const unsigned char *data, uint32_t size) {
    return packMemory(utf8Name, data, size, nullptr, kFileAttributes);
}

bool SimpleArchive::writeDirectory(const char *utf8Name, const platform::FileTime *time,
                                   uint32_t attributes) {
    return writeRecordHead(kDirectoryType, utf8Name, time != nullptr ? *time : now(), attributes);
}

bool SimpleArchive::addDirectoryNow(const char *utf8Name) {
    return writeDirectory(utf8Name, nullptr, kDirectoryAttributes);
}

bool SimpleArchive::packFile(const char *utf8Path, const char *utf8Name, LogBase &log) {
    platform::FileStatus st;
    if (!platform::getFileStatus(utf8Path, st)) {
        log.logError("Cannot examine the file");
        log.logData("path", utf8Path);
        return false;
    }
    if (st.isDirectory)
        return writeDirectory(utf8Name, &st.lastWriteTime, st.attributes);
    platform::File file;
    // The file is opened before the record head is written, so one that does not open leaves no
    // half record in the output.
    if (!file.openForRead(utf8Path)) {
        log.logError("Cannot open the file");
        log.logData("path", utf8Path);
        return false;
    }
    if (!writeRecordHead(kFileType, utf8Name, st.lastWriteTime, st.attributes))
        return false;
    bool compress = isCompressible(utf8Path);
    for (int pieces = 0;; ++pieces) {
        const uint32_t step = compress && pieces < kSmallPieces ? kSmallPiece : kLargePiece;
        // A read may give fewer bytes than `step`; whatever it gives becomes one chunk, and only 0
        // ends the file.
        const int64_t n = file.read(m_work.get(), step);
        if (n < 0) {
            log.logError("Cannot read the file");
            log.logData("path", utf8Path);
            return false;
        }
        if (n == 0)
            break;
        if (!writeChunk(m_work.get(), static_cast<uint32_t>(n), compress))
            return false;
    }
    return putU32(0);
}

bool SimpleArchive::writeEnd() {
    const uint8_t type = kEndType;
    return putU32(kRecordTag) && put(&type, 1);
}

// For the words first, first, second: skipPast stops behind the first word, the inner loop takes
// the repeated one, and `next` is then the second. A failed getU32 leaves `next` unchanged, which
// is not a match, so the search ends when skipPast finds nothing more.
bool SimpleArchive::findStart() {
    if (m_input == nullptr)
        return false;
    const uint32_t first = sfx::simpleStartWord1();
    const uint32_t second = sfx::simpleStartWord2();
    while (m_input->skipPast(first)) {
        uint32_t next = 0;
        // Repeated first words: the marker may begin at any of them.
        while (getU32(next) && next == first) {
        }
        if (next == second)
            return true;
    }
    return false;
}

bool SimpleArchive::readHeader() {
    unsigned char h[6];
    if (!get(h, 6))
        return false;
    m_encrypted = h[4] != 0;
    // Replaces whatever length setEncryption gave, so that the key is derived at the length the
    // writer used.
    m_keyLength = h[5] == 0 ? 128 : h[5] == 1 ? 192 : 256;
    return true;
}

bool SimpleArchive::readSettings() {
    m_settings.clear();
    for (int pairs = 0;; ++pairs) {
        uint32_t n = 0;
        if (!getU16(n))
            return false;
        if (n == 0)
            return true;
        // Tested after the end mark, so a list of exactly kMaxSettings pairs is accepted and one
        // more pair is refused.
        if (pairs == kMaxSettings)
            return false;
        std::string name(n, '\0');
        uint32_t v = 0;
        if (!get(name.data(), n) || !getU16(v))
            return false;
        std::string value(v, '\0');
        if (!get(value.data(), v))
            return false;
        m_settings.insertString(name.c_str(), value.c_str());
    }
}

bool SimpleArchive::getSetting(const char *name, StringBuffer &out) const {
    out.clear();
    return m_settings.lookupString(name, out);
}

// Also loads the cipher that unpackNext needs for an encrypted archive. Without encryption it
// returns false and reads nothing, so it should be called only when readHeader has found the
// encryption flag set.
bool SimpleArchive::checkPassword() {
    if (!m_encrypted)
        return false;
    prepareCipher();
    unsigned char n = 0;
    if (!get(&n, 1))
        return false;
    DataBuffer sealed;
    sealed.ensureCapacity(n);
    if (!get(sealed.getData2(), n))
        return false;
    sealed.setDataSize(n);
    DataBuffer plain;
    // The size is compared first, because a wrong password can decrypt to another length and
    // memcmp would then read past the data.
    return m_cipher.decryptData(sealed, plain) && plain.getSize() == sfx::kSimpleCheckTextLength &&
           std::memcmp(plain.getData2(), sfx::kSimpleCheckText, sfx::kSimpleCheckTextLength) == 0;
}

// Undoes writeChunk chunk by chunk until a header of 0. Data reaches the file as each chunk is
// done, so after a failure the file is incomplete and the caller has to abandon it.
bool SimpleArchive::readChunks(platform::File &file, SaProgress *progress, uint32_t record,
                               LogBase &log) {
    uint64_t written = 0;
    DataBuffer opened;
    DataBuffer inflated;
    for (;;) {
        uint32_t header = 0;
        if (!getU32(header)) {
            log.logError("The file's data ends early");
            return false;
        }
        if (header == 0)
            return true;
        // The header is the chunk's length with the stored bit mixed in: kStoredBit | 500 means
        // 500 bytes taken as they are, plain 500 means 500 deflated bytes. The length must be
        // checked before get fills m_work.
        const uint32_t count = header & ~kStoredBit;
        if (count > kWorkBufferSize - 1) {
            log.logError("A chunk is larger than the work buffer");
            log.logDataInt("chunkSize", static_cast<int>(count));
            return false;
        }
        if (!get(m_work.get(), count)) {
            log.logError("A chunk ends early");
            return false;
        }
        // The chunk as read, in the work buffer.
        DataBuffer chunk;
        chunk.borrowData(m_work.get(), count);
        const DataBuffer *data = &chunk;
        if (m_encrypted) {
            // A sealed chunk holds at least one block.
            if (count == 0 || !m_cipher.decryptData(chunk, opened)) {
                log.logError("A chunk does not decrypt");
                return false;
            }
            data = &opened;
        }
        if ((header & kStoredBit) == 0) {
            inflated.clear();
            CappedSink sink(inflated, kLargePiece);
            InflateState2 inflater;
            inflater.setSink(&sink);
            LogNull quiet;
            const DataBuffer &packed = *data;
            // The deflate data must fill its chunk exactly: a chunk of 500 bytes of which the
            // inflater uses 480 is refused.
            if (packed.getSize() == 0 ||
                !inflater.inflateMemory(packed.getData2(), packed.getSize(), quiet) ||
                inflater.inputBytesUsed() != packed.getSize()) {
                log.logError("A chunk does not inflate to a piece of data");
                return false;
            }
            data = &inflated;
        }
        if (!file.writeAll(data->getData2(), data->getSize())) {
            log.logError("Cannot write the file");
            return false;
        }
        written += data->getSize();
        // The callback takes 32 bits, so the count stays at UINT32_MAX once more than that has
        // been written.
        if (progress != nullptr)
            progress->progress(static_cast<uint32_t>(std::min<uint64_t>(written, UINT32_MAX)),
                               record);
    }
}

bool SimpleArchive::unpackNext(const platform::BeneathDir &target, bool &finished,
                               SaProgress *progress, LogBase &log) {
    // Starting as true lets both a failure and the end record stop a loop that tests it; the
    // return value tells the two apart. It turns false only after a record is completely unpacked.
    finished = true;
    uint32_t tag = 0;
    uint8_t type = 0;
    if (!getU32(tag) || tag != kRecordTag || !get(&type, 1)) {
        log.logError("No record where one should begin");
        return false;
    }
    if (type == kEndType)
        return true;
    if (type != kDirectoryType && type != kFileType) {
        log.logError("Unknown record type");
        return false;
    }
    uint32_t n = 0;
    if (!getU16(n) || n == 0) {
        log.logError("The record has no name");
        return false;
    }
    DataBuffer raw;
    raw.ensureCapacity(n);
    if (!get(raw.getData2(), n)) {
        log.logError("The record ends early");
        return false;
    }
    raw.setDataSize(n);
    if (m_encrypted) {
        DataBuffer opened;
        if (!m_cipher.decryptData(raw, opened)) {
            log.logError("The record's name does not decrypt");
            return false;
        }
        raw.clear();
        raw.append(opened);
    }
    const std::string name(reinterpret_cast<const char *>(raw.getData2()), raw.getSize());
    uint32_t low = 0;
    uint32_t high = 0;
    uint32_t attributes = 0;
    if (!getU32(low) || !getU32(high) || !getU32(attributes)) {
        log.logError("The record ends early");
        return false;
    }
    platform::FileTime time;
    time.dwLowDateTime = low;
    time.dwHighDateTime = high;
    // Tested on the decrypted name, and before that name is used as a path or anything is created.
    if (!FileSys::isSafeRelativePath(name.data(), name.size(), &log))
        return false;
    ++m_records;
    if (type == kDirectoryType) {
        if (!target.makeDirs(name)) {
            log.logError("Cannot create the directory");
            log.logData("name", name.c_str());
            return false;
        }
        target.setDirTimes(name, time);
        if (progress != nullptr)
            progress->progress(0, m_records);
        finished = false;
        return true;
    }
    // A file's directory need not have a record of its own, so "docs/a.txt" has "docs" made here
    // first.
    std::string parent;
    std::string leaf;
    if (!platform::BeneathDir::splitName(name, parent, leaf) ||
        (!parent.empty() && !target.makeDirs(parent))) {
        log.logError("Cannot create the file's directory");
        log.logData("name", name.c_str());
        return false;
    }
    platform::BeneathFile file;
    if (!file.create(target, name)) {
        log.logError("Cannot create the file");
        log.logData("name", name.c_str());
        return false;
    }
    // The file is committed only after the closing 0 of its data has been read; until then it can
    // be dropped with abandon.
    if (!readChunks(file.file(), progress, m_records, log)) {
        file.abandon();
        log.logData("name", name.c_str());
        return false;
    }
    // Of the attributes only read-only has a meaning here.
    if (!file.commit((attributes & 0x1) != 0, &time)) {
        log.logError("Cannot put the file in place");
        log.logData("name", name.c_str());
        return false;
    }
    finished = false;
    return true;
}

} // namespace vantrel
