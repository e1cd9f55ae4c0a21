/*
 * Fills, measures and hands over a single heap block that carries data to and from the ciphers.
 * The filling methods clear the buffer first and then install a block with its lengths. Plain
 * content goes into a block rounded up to 16 bytes, while header-prefixed content gets a block of
 * exactly the ciphertext's size and takes its meaningful length from the parsed header. The file
 * loaders open, measure and read in that order, and log why they refuse when they are given a log.
 */
#include "crypto/ciphers/CipherData.h"
#include "crypto/ciphers/CryptHeader.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/Memory.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "platform/system/Fatal.h"
#include "platform/files/File.h"

#include <cstring>
#include <string>

namespace vantrel {

namespace {

// Blocks are sized in int32 and rounded up to 16, so content stops short of 2 GiB.
constexpr uint64_t kMaxContent = 0x7fffffffull - 15;

void logOsError(LogBase *log) {
    if (!log)
        return;
    StringBuffer err;
    err.appendLastWindowsError();
    log->logError(err.getString());
}

bool openFile(platform::File &file, const char *pathUtf8, LogBase *log) {
    if (pathUtf8 && file.openForRead(pathUtf8))
        return true;
    if (log) {
        // The error text is taken before anything is logged, since a system call made while
        // logging could replace the thread's last error.
        StringBuffer err;
        err.appendLastWindowsError();
        log->logError("Failed to open file");
        log->logData("filename", pathUtf8 ? pathUtf8 : "");
        log->logData("osErrorInfo", err.getString());
    }
    return false;
}

// Allows kSize bytes beyond kMaxContent because the header of a prefixed file never enters the
// block. loadFile, which keeps every byte, tests the tighter limit itself.
bool fileSize(platform::File &file, uint64_t &size, LogBase *log) {
    if (!file.getSize(size)) {
        logOsError(log);
        return false;
    }
    if (size > kMaxContent + CryptHeader::kSize) {
        if (log) {
            log->logError("File is too large to load into memory");
            log->logData("numBytes", std::to_string(size).c_str());
        }
        return false;
    }
    return true;
}

} // namespace

CipherData::CipherData() = default;

CipherData::~CipherData() {
    check();
    vtFree(m_data);
    m_data = nullptr;
    m_magic = 0;
}

void CipherData::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "CipherData");
}

unsigned char *CipherData::getData() {
    check();
    return m_data;
}

const unsigned char *CipherData::getData() const {
    check();
    return m_data;
}

int32_t CipherData::getLength() const {
    check();
    return m_length;
}

int32_t CipherData::getPaddedLength() const {
    check();
    return m_paddedLength;
}

void CipherData::setLength(int32_t n) {
    check();
    m_length = n;
}

void CipherData::setPaddedLength(int32_t n) {
    check();
    m_paddedLength = n;
}

void CipherData::clear() {
    check();
    vtFree(m_data);
    m_data = nullptr;
    m_length = 0;
    m_paddedLength = 0;
}

void CipherData::forget() {
    check();
    m_data = nullptr;
    m_length = 0;
    m_paddedLength = 0;
}

// Afterwards this buffer no longer refers to the block, so its destructor will not free it and the
// caller has to. A null length pointer only skips reporting the length.
unsigned char *CipherData::release(int32_t *length) {
    check();
    if (length)
        *length = m_length;
    unsigned char *block = m_data;
    m_data = nullptr;
    m_length = 0;
    m_paddedLength = 0;
    return block;
}

// Earlier content is freed even when n is refused. For n = 20 the block and m_paddedLength are 32
// bytes, while m_length stays 0 until the caller sets it.
unsigned char *CipherData::allocate(int32_t n) {
    check();
    clear();
    if (n <= 0 || static_cast<uint64_t>(n) > kMaxContent)
        return nullptr;
    m_paddedLength = roundUp16(n);
    m_data = static_cast<unsigned char *>(vtAlloc(static_cast<size_t>(m_paddedLength)));
    return m_data;
}

// The old block is freed before the copy, so p must not point into it. Five bytes end up in a
// 16-byte block with 11 zeros behind them, and the lengths become 5 and 16.
void CipherData::setData(const unsigned char *p, int32_t n) {
    check();
    clear();
    if (!p || n <= 0 || static_cast<uint64_t>(n) > kMaxContent)
        return;
    m_paddedLength = roundUp16(n);
    m_data = static_cast<unsigned char *>(vtAllocZeroed(static_cast<size_t>(m_paddedLength)));
    std::memcpy(m_data, p, static_cast<size_t>(n));
    m_length = n;
}

// A block too large for the int32 lengths is freed here rather than handed back, so the caller
// must not free it after the call in either case. The block must not be the one already held,
// because clear() would free it first.
void CipherData::adopt(unsigned char *block, uint32_t n) {
    check();
    clear();
    if (!block)
        return;
    if (n > kMaxContent) {
        vtFree(block);
        return;
    }
    m_data = block;
    m_length = static_cast<int32_t>(n);
    m_paddedLength = static_cast<int32_t>(n);
}

void CipherData::setText(const StringBuffer &text) {
    check();
    setData(reinterpret_cast<const unsigned char *>(text.getString()), text.getSize());
}

bool CipherData::loadFile(const char *pathUtf8, LogBase *log) {
    check();
    clear();
    platform::File file;
    if (!openFile(file, pathUtf8, log))
        return false;
    uint64_t size = 0;
    if (!fileSize(file, size, log))
        return false;
    if (size == 0)
        return true;
    // fileSize lets through up to 24 bytes more than a block may hold. A size of 0x7ffffff8, for
    // example, would make roundUp16 return -1 below.
    if (size > kMaxContent) {
        if (log)
            log->logError("File is too large to load into memory");
        return false;
    }
    const int32_t n = static_cast<int32_t>(size);
    m_paddedLength = roundUp16(n);
    m_data = static_cast<unsigned char *>(vtAlloc(static_cast<size_t>(m_paddedLength)));
    m_length = n;
    const int64_t got = file.read(m_data, size);
    // The block came uncleared, so everything after the last byte read is zeroed. A full read of
    // 100 bytes clears the last 12 of 112; a short read also clears the unread part before the
    // failure is reported.
    if (got >= 0)
        std::memset(m_data + got, 0, static_cast<size_t>(m_paddedLength - got));
    if (got < 0) {
        logOsError(log);
        return false;
    }
    if (static_cast<uint64_t>(got) < size) {
        if (log)
            log->logError("Failed to read the entire file");
        return false;
    }
    return true;
}

bool CipherData::acceptHeader(const CryptHeader &header, uint64_t cipherBytes, LogBase *log) {
    // A plain length beyond the ciphertext would make readers cut past the decrypted data.
    if (!header.hasMagic() || header.plainLength > cipherBytes) {
        if (log)
            log->logError("Header is not recognized.");
        return false;
    }
    return true;
}

bool CipherData::loadFileWithHeader(const char *pathUtf8, CryptHeader &header, LogBase *log) {
    check();
    clear();
    platform::File file;
    if (!openFile(file, pathUtf8, log))
        return false;
    uint64_t size = 0;
    if (!fileSize(file, size, log))
        return false;
    // Must precede the unsigned subtraction below, which would wrap for a file shorter than 24
    // bytes.
    if (size < CryptHeader::kSize) {
        if (log)
            log->logError("Vantrel Crypt header is missing");
        return false;
    }
    unsigned char stored[CryptHeader::kSize];
    const int64_t gotHeader = file.read(stored, sizeof stored);
    if (gotHeader < 0) {
        logOsError(log);
        return false;
    }
    if (gotHeader < static_cast<int64_t>(sizeof stored)) {
        if (log)
            log->logError("Failed to read the entire header");
        return false;
    }
    // The caller's header is overwritten before it is judged, so after a refusal it holds the
    // refused values.
    header.parse(stored);
    const uint64_t cipherBytes = size - CryptHeader::kSize;
    if (!acceptHeader(header, cipherBytes, log))
        return false;
    if (cipherBytes == 0)
        return true;
    m_data = static_cast<unsigned char *>(vtAllocZeroed(static_cast<size_t>(cipherBytes)));
    m_paddedLength = static_cast<int32_t>(cipherBytes);
    // acceptHeader keeps plainLength within cipherBytes, and fileSize keeps that within
    // kMaxContent, so neither cast can turn negative. A 20-byte text padded to 32 gives lengths 20
    // and 32.
    m_length = static_cast<int32_t>(header.plainLength);
    const int64_t got = file.read(m_data, cipherBytes);
    if (got < 0) {
        logOsError(log);
        return false;
    }
    if (static_cast<uint64_t>(got) < cipherBytes) {
        if (log)
            log->logError("Failed to read the entire file");
        return false;
    }
    return true;
}

bool CipherData::loadWithHeader(const DataBuffer &in, CryptHeader &header, LogBase *log) {
    check();
    clear();
    const uint32_t size = in.getSize();
    if (size < CryptHeader::kSize) {
        if (log)
            log->logError("Vantrel Crypt header is missing");
        return false;
    }
    header.parse(in.getData2());
    const uint64_t cipherBytes = size - CryptHeader::kSize;
    if (!acceptHeader(header, cipherBytes, log))
        return false;
    if (cipherBytes == 0)
        return true;
    // The size is a uint32 and no fileSize limit applies on this path, so the range is tested
    // before the casts to int32.
    if (cipherBytes > kMaxContent) {
        if (log)
            log->logError("Data is too large");
        return false;
    }
    m_data = static_cast<unsigned char *>(vtAlloc(static_cast<size_t>(cipherBytes)));
    std::memcpy(m_data, in.getData2() + CryptHeader::kSize, static_cast<size_t>(cipherBytes));
    m_paddedLength = static_cast<int32_t>(cipherBytes);
    m_length = static_cast<int32_t>(header.plainLength);
    return true;
}

// Adding 15 before the division carries any partial block into the next one: 16 stays 16 (31 / 16
// = 1), and 17 becomes 32 (32 / 16 = 2). Above 0x7ffffff0 the next multiple would be 2^31, which
// int32 cannot hold.
int32_t CipherData::roundUp16(int32_t n) {
    if (n <= 0)
        return 0;
    if (n > 0x7ffffff0)
        return -1;
    return static_cast<int32_t>((static_cast<int64_t>(n) + 15) / 16 * 16);
}

} // namespace vantrel
