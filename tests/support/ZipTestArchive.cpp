// Minimal Zip records (PKWARE APPNOTE.TXT section 4.3) for tests.
#include "tests/support/ZipTestArchive.h"

namespace vantrel::test {

namespace {

// Low byte first, as Zip requires; bits above the lower 16 are dropped.
void put16(std::string &s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Low half first: 0x04034b50 comes out as the bytes 50 4b 03 04.
void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// The casts keep bytes from 0x80 up from being sign-extended into the upper bits. Nothing checks
// the range, so callers must make sure that the bytes exist.
uint32_t get16(const std::string &s, size_t at) {
    return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}

uint32_t get32(const std::string &s, size_t at) {
    return get16(s, at) | (get16(s, at + 2) << 16);
}

// The upper half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t get64(const std::string &s, size_t at) {
    return get32(s, at) | (static_cast<uint64_t>(get32(s, at + 4)) << 32);
}

// Deflate (method 8) and encryption (flag bit 0) need version 2.0, written as 20; otherwise 1.0 is
// enough.
uint16_t versionNeeded(const ZipTestEntry &e) {
    return (e.method == 8 || (e.flags & 1)) ? 20 : 10;
}

// The fields from "version needed" to the extra field's length, alike in both headers.
void putShared(std::string &s, const ZipTestEntry &e) {
    put16(s, versionNeeded(e));
    put16(s, e.flags);
    put16(s, e.method);
    put32(s, e.dosDateTime);
    put32(s, e.crc);
    // The stored size comes from data itself and compressedSize is ignored; the CRC and
    // uncompressed size are written as the caller gave them.
    put32(s, static_cast<uint32_t>(e.data.size()));
    put32(s, static_cast<uint32_t>(e.uncompressedSize));
    put16(s, static_cast<uint32_t>(e.name.size()));
    put16(s, 0);
}

} // namespace

// Nothing is compressed, encrypted or checksummed here: data must already be in the form that
// method and flags announce.
std::string oneEntryZip(const ZipTestEntry &e) {
    std::string local;
    put32(local, 0x04034b50);
    putShared(local, e);
    local += e.name;

    std::string central;
    put32(central, 0x02014b50);
    put16(central, 20);
    putShared(central, e);
    put16(central, 0); // comment
    put16(central, 0); // disk
    put16(central, 0); // internal attributes
    put32(central, 0); // external attributes
    // Zero because the only local header starts the archive.
    put32(central, 0); // local header offset
    central += e.name;

    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, 1);
    put16(end, 1);
    put32(end, static_cast<uint32_t>(central.size()));
    // The central directory starts after the local header, name and data: a 5-byte name and 10
    // data bytes give 30 + 5 + 10 = 45.
    put32(end, static_cast<uint32_t>(local.size() + e.data.size()));
    put16(end, 0);
    return local + e.data + central + end;
}

// Returns no entries at all if one record is malformed, never a partial list; an archive without
// entries gives the same result.
std::vector<ZipTestEntry> readZipEntries(const std::string &a) {
    std::vector<ZipTestEntry> entries;
    if (a.size() < 22)
        return entries;
    // 22 bytes is an end record without a comment. Searching backwards from there steps over a
    // comment, and the test for 0 stops end from wrapping around.
    size_t end = a.size() - 22;
    while (get32(a, end) != 0x06054b50) {
        if (end == 0)
            return entries;
        --end;
    }
    const uint32_t count = get16(a, end + 10);
    size_t at = get32(a, end + 16);
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > a.size() || get32(a, at) != 0x02014b50)
            return {};
        ZipTestEntry e;
        e.crc = get32(a, at + 16);
        e.compressedSize = get32(a, at + 20);
        e.uncompressedSize = get32(a, at + 24);
        const uint32_t nameLen = get16(a, at + 28);
        const uint32_t extraLen = get16(a, at + 30);
        const uint32_t commentLen = get16(a, at + 32);
        uint64_t offset = get32(a, at + 42);
        // Zip64 extra field: the 8-byte values that the 32-bit fields mark with all ones.
        size_t x = at + 46 + nameLen;
        const size_t xEnd = x + extraLen;
        while (x + 4 <= xEnd && xEnd <= a.size()) {
            const uint32_t id = get16(a, x);
            const uint32_t len = get16(a, x + 2);
            // The values stand in a fixed order and only the marked ones are present, so v moves
            // on only after a value is read. If just the offset is marked, it is the first value.
            if (id == 0x0001) {
                size_t v = x + 4;
                if (e.uncompressedSize == 0xFFFFFFFF) {
                    e.uncompressedSize = get64(a, v);
                    v += 8;
                }
                if (e.compressedSize == 0xFFFFFFFF) {
                    e.compressedSize = get64(a, v);
                    v += 8;
                }
                if (offset == 0xFFFFFFFF)
                    offset = get64(a, v);
            }
            x += 4 + len;
        }
        at += 46 + nameLen + extraLen + commentLen;

        if (offset + 30 > a.size() || get32(a, offset) != 0x04034b50)
            return {};
        // Flags, method, time and name come from the local header, but CRC and sizes from the
        // central one, because a streamed entry may have zeros locally.
        e.flags = static_cast<uint16_t>(get16(a, offset + 6));
        e.method = static_cast<uint16_t>(get16(a, offset + 8));
        e.dosDateTime = get32(a, offset + 10);
        const uint32_t localName = get16(a, offset + 26);
        // The local extra field can differ in length from the central one, so the data's start
        // must be computed from the local lengths.
        const uint32_t localExtra = get16(a, offset + 28);
        e.name = a.substr(offset + 30, localName);
        const uint64_t dataAt = offset + 30 + localName + localExtra;
        // substr would quietly shorten data that runs past the end, so a cut archive is rejected
        // first.
        if (dataAt + e.compressedSize > a.size())
            return {};
        e.data = a.substr(dataAt, e.compressedSize);
        entries.push_back(std::move(e));
    }
    return entries;
}

} // namespace vantrel::test
