/*
 * Drives SimpleArchive from both ends: archives are built in memory with the writer, or byte by
 * byte by hand, then read back and unpacked into temporary directories. The writer side calls
 * start, header, settings, end of settings, password check, records and end in that order, and the
 * reader follows the same order. The tests compare exact byte offsets, unpacked files and error
 * logs. Byte layout is therefore fixed here, and a change in the size of any leading part shifts
 * the offsets that the tests compute.
 */
#include "compress/sfx/SimpleArchive.h"

#include "compress/sfx/SfxShared.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "platform/files/BeneathDir.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;
namespace vt = vantrel::test;
using namespace vantrel;

namespace {

// Its length of 35 bytes is written out as a number in kFirstRecord and in the header offsets
// below, so a change to this text means changing those too.
const std::string kStub = "MZ this stands for the stub program";

// Appends v with its lowest byte first, whatever the byte order of the machine. For example,
// 500000 is 0x0007A120 and becomes the bytes 20 A1 07 00.
void put32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(v >> (8 * i));
}

// Reads back what put32 writes, starting from the highest byte at at + 3. The cast to unsigned
// char matters: a byte of 0x80 or more could otherwise be sign-extended and set all the bits above
// it. The caller must make sure that four bytes exist at that place.
uint32_t get32(const std::string &s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

// An archive written by `fill` after the stub, start marker, header, no settings and (when
// encrypted) the check; the end record follows.
std::string archive(const std::function<void(SimpleArchive &)> &fill, bool encrypt = false,
                    uint32_t keyLength = 128, const char *password = "pw") {
    DataBuffer bytes;
    bytes.append(kStub.data(), static_cast<uint32_t>(kStub.size()));
    OutputDataBuffer out(&bytes);
    SimpleArchive a;
    a.setOutput(&out);
    if (encrypt)
        a.setEncryption(true, keyLength, password);
    // The && chain fixes the order of the calls and stops at the first that fails.
    // writePasswordCheck is called without encryption as well, and must then add no bytes, because
    // kFirstRecord counts none for it. EXPECT is used since ASSERT cannot return from a function
    // that yields a string.
    EXPECT_TRUE(a.writeStart() && a.writeHeader() && a.endSettings() && a.writePasswordCheck());
    fill(a);
    EXPECT_TRUE(a.writeEnd());
    return vt::bytesOf(bytes);
}

// Where the first record begins in an unencrypted archive without settings.
constexpr size_t kFirstRecord = 35 + 8 + 6 + 2;

// The log is filled only when a record fails to unpack. If ok is false and the log is empty, the
// failure came earlier: at the marker, the header, the settings, the password or the opening of
// the target directory.
struct Unpacked {
    bool ok = false;
    std::string log;
};

// Reads the archive as a stub does and unpacks every record beneath `dir`.
Unpacked unpack(const std::string &bytes, const std::string &dir, const char *password = "pw") {
    struct Log : LogNull {
        std::string text;
        // Gathers error texts, one to a line, so that a test can show them or check that a failure
        // was reported.
        bool logError(const char *t) override {
            text += t;
            text += '\n';
            return true;
        }
    } log;
    SaMemoryInput input(bytes.data(), bytes.size());
    SimpleArchive a;
    a.setInput(&input);
    Unpacked r;
    // The three reads must run in this order, as each starts where the one before it stopped.
    if (!a.findStart() || !a.readHeader() || !a.readSettings())
        return r;
    // The password is checked before the first record, so a wrong one ends here with nothing
    // written to the target directory.
    if (a.isEncrypted()) {
        a.setPassword(password);
        if (!a.checkPassword())
            return r;
    }
    platform::BeneathDir target;
    if (!target.open(dir.c_str()))
        return r;
    bool finished = false;
    // Each call unpacks one record and sets finished at the end record. An archive that breaks off
    // without one has to fail in unpackNext, which is the only other way out of the loop.
    while (!finished) {
        if (!a.unpackNext(target, finished, nullptr, log)) {
            r.log = log.text;
            return r;
        }
    }
    r.ok = true;
    return r;
}

std::string rawDeflate(const std::string &data, int level = 6) {
    // The negative window size of -15 gives a raw deflate stream with no zlib header or checksum,
    // the form that the chunks hold.
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound allows for the worst case, so that a single call with Z_FINISH can complete the
    // stream. The string is cut to the bytes really produced afterwards.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A file record by hand: name "f.txt", time 0, attributes 0x20, then the chunk bytes as given.
std::string handMade(const std::string &chunks) {
    std::string s = kStub;
    put32(s, sfx::simpleStartWord1());
    put32(s, sfx::simpleStartWord2());
    put32(s, 1);
    // The lengths are given because the text holds zero bytes, and a plain literal would end at
    // the first. These two bytes are the encryption flag, off, and the key code; the next two,
    // both zero, end the settings.
    s += std::string("\0\2", 2);
    s += std::string("\0\0", 2);
    put32(s, SimpleArchive::kRecordTag);
    // Record type 2 is a file. The name follows with its length in two bytes, low byte first, so
    // "f.txt" is preceded by 5 and 0.
    s += '\2';
    s += std::string("\5\0", 2) + "f.txt";
    s += std::string(8, '\0');
    put32(s, 0x20);
    s += chunks;
    // A tag followed by type 0 is the end record. It comes straight after the caller's chunks, so
    // chunks without an end header make the reader run into this tag.
    put32(s, SimpleArchive::kRecordTag);
    s += '\0';
    return s;
}

TEST(SimpleArchive, ChunksOfTheWriter) {
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("ten.txt"), "0123456789");
    const std::string text(500000, 'a');
    vt::writeFileBytes(dir.file("photo.JPG"), text);
    vt::writeFileBytes(dir.file("text.txt"), text);
    vt::writeFileBytes(dir.file("empty.txt"), "");
    struct Case {
        const char *what;
        const char *file;
        // The first chunk header, and whether the chunk's bytes inflate to the data's start.
        uint32_t header;
        bool deflated;
    };
    // Each case looks at the first chunk header only. That header holds the byte count of the
    // chunk, with kStoredBit added when the bytes are not compressed; a count of 0 ends the file's
    // data. For the deflated case the header value here is not compared, since the compressed size
    // depends on zlib.
    const Case cases[] = {
        {"a 10-byte text is stored", "ten.txt", 10 | SimpleArchive::kStoredBit, false},
        {"a .JPG is stored in one large piece", "photo.JPG", 500000 | SimpleArchive::kStoredBit,
         false},
        {"text is deflated in pieces of 90000 bytes", "text.txt", 0, true},
        {"an empty file has only the end header", "empty.txt", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogNull log;
        const std::string bytes = archive([&](SimpleArchive &a) {
            EXPECT_TRUE(a.packFile(dir.file(c.file).c_str(), c.file, log));
        });
        // Skips the fields ahead of the first chunk: tag 4, type 1, name length 2, the name, time
        // 8 and attributes 4. For "ten.txt" that is 51 + 4 + 1 + 2 + 7 + 8 + 4 = 77.
        const size_t chunk = kFirstRecord + 4 + 1 + 2 + std::strlen(c.file) + 8 + 4;
        const uint32_t header = get32(bytes, chunk);
        if (c.deflated) {
            // With the stored bit clear the header is simply the count of compressed bytes, which
            // is why it can serve as avail_in below.
            EXPECT_EQ(header & SimpleArchive::kStoredBit, 0u);
            uLongf n = 90000;
            std::string plain(n, '\0');
            z_stream z{};
            inflateInit2(&z, -15);
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data() + chunk + 4));
            z.avail_in = header;
            z.next_out = reinterpret_cast<Bytef *>(plain.data());
            z.avail_out = static_cast<uInt>(n);
            // Z_STREAM_END shows that the chunk is a complete deflate stream of its own and not a
            // slice of one running through the whole file. The output buffer holds exactly one
            // piece of 90000 bytes.
            EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
            EXPECT_EQ(z.total_out, 90000u);
            inflateEnd(&z);
        } else {
            EXPECT_EQ(header, c.header);
        }
    }
}

TEST(SimpleArchive, HeaderKeysAndPasswordCheck) {
    struct Case {
        uint32_t asked;
        uint8_t code;
        uint32_t keyLength;
    };
    // Only two key lengths come out, whatever is asked for: 255 comes down to 192 with code 1,
    // while 0 and 128 go up to 256 with code 2.
    for (const Case &c : {Case{128, 2, 256}, Case{0, 2, 256}, Case{192, 1, 192}, Case{255, 1, 192},
                          Case{256, 2, 256}}) {
        SCOPED_TRACE(c.asked);
        const std::string bytes = archive([](SimpleArchive &) {}, true, c.asked);
        // The header starts after the 35 bytes of the stub and the 8 of the marker. Its first four
        // bytes are a number, then come the encryption flag and the key code.
        EXPECT_EQ(static_cast<uint8_t>(bytes[35 + 8 + 4]), 1);
        EXPECT_EQ(static_cast<uint8_t>(bytes[35 + 8 + 5]), c.code);
        vt::TempDir dir;
        EXPECT_TRUE(unpack(bytes, dir.path(), "pw").ok);
        // White space around the password does not count, so this one gives the same key as "pw".
        EXPECT_TRUE(unpack(bytes, dir.path(), "  pw\t\r\n").ok);
        EXPECT_FALSE(unpack(bytes, dir.path(), "wrong").ok);
    }
    DataBuffer out;
    OutputDataBuffer sink(&out);
    SimpleArchive a;
    a.setOutput(&sink);
    // Nothing is left of this password once the white space is trimmed, and writeHeader has to
    // refuse encryption with an empty one.
    a.setEncryption(true, 128, " \t");
    EXPECT_FALSE(a.writeHeader());
    // The key: MD5 of the password, then of the password and the suffix (md5sum of "pw" and
    // of "pw~").
    const std::string first = "8fe4c11451281c094a6578e6ddbf5eed";
    const std::string second = "af38b9dac82813cc5ff9a9047221bd10";
    EXPECT_EQ(sfx::kSimpleKeySuffix, '~');
    // One MD5 gives 16 bytes, or 32 hex digits. A 192-bit key needs 48 digits, so it takes all of
    // the first digest and 16 digits of the second; a 256-bit key takes both in full.
    for (const auto &[bits, hex] : std::vector<std::pair<uint32_t, std::string>>{
             {128, first}, {192, first + second.substr(0, 16)}, {256, first + second}}) {
        DataBuffer key;
        SimpleArchive::deriveKey("pw", bits, key);
        EXPECT_EQ(vt::toHex(vt::bytesOf(key)), hex) << bits;
    }
}

TEST(SimpleArchive, RoundTripPlainAndEncrypted) {
    vt::TempDir src;
    const std::string mixed = vt::mixedSample(2500000, 4);
    vt::writeFileBytes(src.file("mixed.bin"), mixed);
    for (bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt);
        LogNull log;
        platform::FileTime t;
        t.dwLowDateTime = 0x12345600;
        t.dwHighDateTime = 0x01D9A000;
        // The records cover each way in: a directory, a file from disk and two blocks of memory.
        // Attribute 0x21 is 0x20 plus the read-only bit 0x01, which must cost the unpacked file
        // its owner's write permission.
        const std::string bytes = archive(
            [&](SimpleArchive &a) {
                EXPECT_TRUE(a.writeDirectory("dir/sub", &t, 0x10));
                EXPECT_TRUE(a.packFile(src.file("mixed.bin").c_str(), "dir/mixed.bin", log));
                EXPECT_TRUE(a.packMemory("memory.txt",
                                         reinterpret_cast<const unsigned char *>("from memory"), 11,
                                         &t, 0x20));
                EXPECT_TRUE(a.packMemory("ro.txt", reinterpret_cast<const unsigned char *>("x"), 1,
                                         &t, 0x21));
            },
            encrypt, 256);
        // Names and data are hidden when encrypted.
        EXPECT_EQ(bytes.find("memory.txt") == std::string::npos, encrypt);
        vt::TempDir dir;
        const Unpacked r = unpack(bytes, dir.path());
        ASSERT_TRUE(r.ok) << r.log;
        EXPECT_TRUE(fs::is_directory(dir.file("dir/sub")));
        EXPECT_EQ(vt::readFileBytes(dir.file("dir/mixed.bin")), mixed);
        EXPECT_EQ(vt::readFileBytes(dir.file("memory.txt")), "from memory");
        EXPECT_EQ(fs::status(dir.file("ro.txt")).permissions() & fs::perms::owner_write,
                  fs::perms::none);
        const auto written = fs::last_write_time(dir.file("memory.txt")).time_since_epoch();
        // A FILETIME counts units of 100 nanoseconds from 1601. Dividing by 10000000 gives
        // seconds, and 11644473600 is the number of seconds from 1601 to 1970. The file's own time
        // goes through to_sys because the epoch of file_clock differs between standard libraries.
        const int64_t unixSeconds =
            static_cast<int64_t>((uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime) / 10000000) -
            11644473600LL;
        EXPECT_EQ(
            std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::file_clock::to_sys(fs::file_time_type(written)).time_since_epoch())
                .count(),
            unixSeconds);
    }
}

TEST(SimpleArchive, RefusesNamesOutsideTheTarget) {
    // The names climb out directly, start at the root, use backslashes as separators, climb out
    // after first going down, or carry a drive letter. The writer accepts them all, so the refusal
    // has to come from unpacking.
    for (const char *name : {"../x", "/abs", "a\\..\\..\\x", "a/../../x", "c:x"}) {
        SCOPED_TRACE(name);
        vt::TempDir root;
        fs::create_directories(root.file("target"));
        const std::string bytes = archive([&](SimpleArchive &a) {
            EXPECT_TRUE(a.packMemoryNow(name, reinterpret_cast<const unsigned char *>("x"), 1));
        });
        EXPECT_FALSE(unpack(bytes, root.file("target")).ok);
        EXPECT_TRUE(fs::is_empty(root.file("target")));
        // The root must still hold just the "target" directory; a file that climbed one level up
        // would make the count 2.
        EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
    }
    // A symlink planted in the target is never followed, for a file or a directory.
    for (const char *name : {"link/x.txt", "link"}) {
        SCOPED_TRACE(name);
        vt::TempDir root;
        fs::create_directories(root.file("target"));
        fs::create_directories(root.file("outside"));
        fs::create_directory_symlink(root.file("outside"), root.file("target/link"));
        const std::string bytes = archive([&](SimpleArchive &a) {
            EXPECT_TRUE(a.packMemoryNow(name, reinterpret_cast<const unsigned char *>("x"), 1));
        });
        EXPECT_FALSE(unpack(bytes, root.file("target")).ok);
        EXPECT_TRUE(fs::is_empty(root.file("outside")));
        // The link must also survive: replacing it with a regular file would count as a failure.
        EXPECT_TRUE(fs::is_symlink(root.file("target/link")));
    }
}

TEST(SimpleArchive, DamagedChunkStreamsFailAndLeaveNoFile) {
    auto chunk = [](uint32_t header, const std::string &bytes) {
        std::string s;
        put32(s, header);
        return s + bytes;
    };
    const std::string good = rawDeflate(std::string(1000, 'q'));
    std::string end;
    put32(end, 0);
    // Holds one byte more than a large piece once inflated, though it is small when compressed, so
    // only a limit on the output can catch it.
    const std::string bomb = rawDeflate(std::string(SimpleArchive::kLargePiece + 1, '\0'), 9);
    struct Case {
        const char *what;
        std::string chunks;
    };
    // In the first case the byte 7 has its three low bits set: the final-block bit and block type
    // 3, which deflate reserves. In the case of the count that is too small, the last 3 bytes of
    // the stream land where the next chunk header is read.
    const Case cases[] = {
        {"a reserved deflate block type", chunk(1, "\x07") + end},
        {"a chunk cut short", chunk(static_cast<uint32_t>(good.size()), good.substr(0, 10))},
        {"a count over the work buffer", chunk(SimpleArchive::kWorkBufferSize, "") + end},
        {"a stored count over the work buffer",
         chunk(SimpleArchive::kStoredBit | 0x7FFFFFFF, "abc") + end},
        {"a count too small: the rest is no header",
         chunk(static_cast<uint32_t>(good.size() - 3), good) + end},
        {"a chunk that inflates past a piece",
         chunk(static_cast<uint32_t>(bomb.size()), bomb) + end},
        {"no end header", chunk(static_cast<uint32_t>(good.size()), good)},
    };
    // The hand-made record itself unpacks.
    {
        vt::TempDir dir;
        const Unpacked r =
            unpack(handMade(chunk(static_cast<uint32_t>(good.size()), good) + end), dir.path());
        ASSERT_TRUE(r.ok) << r.log;
        EXPECT_EQ(vt::readFileBytes(dir.file("f.txt")), std::string(1000, 'q'));
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::TempDir dir;
        const Unpacked r = unpack(handMade(c.chunks), dir.path());
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.log.empty());
        // A file that was begun before the damage showed must be gone again.
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(SimpleArchive, StartMarkerAndSettings) {
    DataBuffer bytes;
    // A stub that holds the first word, twice, before the marker.
    std::string stub = "stub";
    // Each of these words is followed by another first word and not by the second, so findStart
    // must match both words together and go on searching after a false start.
    put32(stub, sfx::simpleStartWord1());
    put32(stub, sfx::simpleStartWord1());
    bytes.append(stub.data(), static_cast<uint32_t>(stub.size()));
    OutputDataBuffer out(&bytes);
    SimpleArchive w;
    w.setOutput(&out);
    w.setEncryption(true, 192, "pw");
    ASSERT_TRUE(w.writeStart() && w.writeHeader());
    ASSERT_TRUE(w.writeSetting("appTitle", "The title") && w.writeSetting("empty", ""));
    ASSERT_TRUE(w.endSettings() && w.writePasswordCheck() && w.writeEnd());
    SaMemoryInput input(bytes.getData2(), bytes.getSize());
    SimpleArchive r;
    r.setInput(&input);
    ASSERT_TRUE(r.findStart());
    ASSERT_TRUE(r.readHeader());
    EXPECT_TRUE(r.isEncrypted());
    EXPECT_EQ(r.getKeyLength(), 192u);
    // Settings are read without the password.
    ASSERT_TRUE(r.readSettings());
    StringBuffer v;
    EXPECT_TRUE(r.getSetting("appTitle", v));
    EXPECT_STREQ(v.getString(), "The title");
    // An empty value still counts as present: getSetting returns true for it and false only for a
    // name that was not written.
    EXPECT_TRUE(r.getSetting("empty", v));
    EXPECT_STREQ(v.getString(), "");
    EXPECT_FALSE(r.getSetting("missing", v));
    // No marker at all.
    SaMemoryInput none(stub.data(), stub.size());
    r.setInput(&none);
    EXPECT_FALSE(r.findStart());
}

// Archives that Python and openssl made (tools/simple_archive_fuzz_seeds.py, the fuzz seeds):
// plain and AES-encrypted under "fuzz", read by our reader.
TEST(SimpleArchive, ReadsArchivesMadeByPythonAndOpenssl) {
    for (const char *seed : {"plain.bin", "aes192.bin", "aes256.bin"}) {
        SCOPED_TRACE(seed);
        const std::string bytes =
            vt::readFileBytes(vt::dataPath(std::string("../../fuzz/corpus/simple/") + seed));
        ASSERT_FALSE(bytes.empty());
        vt::TempDir dir;
        const Unpacked r = unpack(bytes, dir.path(), "fuzz");
        ASSERT_TRUE(r.ok) << r.log;
        EXPECT_TRUE(fs::is_directory(dir.file("dir/sub")));
        // Makes 1200 bytes of repeated text, which the expected file follows with a short tail.
        std::string hello;
        for (int i = 0; i < 200; ++i)
            hello += "hello ";
        EXPECT_EQ(vt::readFileBytes(dir.file("dir/a.txt")), hello + "stored tail");
        EXPECT_EQ(fs::file_size(dir.file("empty.bin")), 0u);
        EXPECT_EQ(fs::file_size(dir.file("b.jpg")), 256u);
    }
    vt::TempDir dir;
    EXPECT_FALSE(
        unpack(vt::readFileBytes(vt::dataPath("../../fuzz/corpus/simple/unsafe.bin")), dir.path())
            .ok);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SimpleArchive, CompressibleNames) {
    // The test goes by the extension after the dot and ignores case, so "jpg" without a dot is
    // still compressible. So is "a.jpeg", as only the short form is on the list.
    for (const auto &[name, yes] : std::vector<std::pair<const char *, bool>>{{"a.txt", true},
                                                                              {"A.ZIP", false},
                                                                              {"x.gz", false},
                                                                              {"p.Gif", false},
                                                                              {"photo.JPG", false},
                                                                              {"jpg", true},
                                                                              {"a.jpeg", true}})
        EXPECT_EQ(SimpleArchive::isCompressible(name), yes) << name;
}

} // namespace
