/*
 * Exercises a gzip object through its public calls and judges it by the bytes it writes, the
 * fields it holds afterwards, its log and the files left on disk. The object carries state from
 * call to call: file name, comment, extra field, time to write and the last input's name, so the
 * tests either reuse one object to see that state or take a second one to rule it out. Small
 * helpers turn the library's buffers and strings into std::string for comparison. File tests work
 * in a temporary directory, and some make it the current directory because output names may be
 * relative.
 */
#include "include/compress/ClsGzip.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "foundation/text/XString.h"
#include "platform/time/SysTime.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/ChunkedSource.h"
#include "tests/support/GzipMembers.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using vantrel::ClsGzip;
using vantrel::DataBuffer;
using vantrel::XString;
namespace vt = vantrel::test;
namespace fs = std::filesystem;

namespace {

// The text is passed as a bare pointer with no length, so it ends at its first NUL byte.
XString x(const std::string &utf8) {
    XString s;
    s.setFromUtf8(utf8.c_str());
    return s;
}

// Returns a std::string of its own, so a later call that changes the XString does not alter a
// value already taken.
std::string text(XString &s) {
    return s.getUtf8();
}

// The getter fills an output argument. Reading the name after a call shows whether that call set,
// emptied or kept the field.
std::string filenameOf(ClsGzip &gz) {
    XString out;
    gz.get_Filename(out);
    return out.getUtf8();
}

// A failed call is recorded together with the object's log, but the test goes on and gets whatever
// the buffer holds.
std::string compressMemory(ClsGzip &gz, const std::string &data) {
    DataBuffer out;
    EXPECT_TRUE(gz.CompressMemory(vt::fromBytes(data), out)) << vt::logText(gz);
    return vt::bytesOf(out);
}

// Only the six fields named here are set, and a date given alone means midnight. Fields not set
// here stay as the default constructor leaves them.
vantrel::platform::SystemTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    vantrel::platform::SystemTime t;
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(mo);
    t.wDay = static_cast<uint16_t>(d);
    t.wHour = static_cast<uint16_t>(h);
    t.wMinute = static_cast<uint16_t>(mi);
    t.wSecond = static_cast<uint16_t>(s);
    return t;
}

// MTIME is the little-endian number in bytes 4 to 7, so the member must have at least eight bytes.
// Each char becomes uint8_t first, or a byte of 0x80 and above would be sign-extended over the
// others. The top byte is widened to uint32_t before its shift, because shifting it as an int
// would reach the sign bit. Bytes 00 f1 53 65 give 0x6553F100, which is 1700000000.
uint32_t mtimeOf(const std::string &member) {
    return static_cast<uint8_t>(member[4]) | static_cast<uint8_t>(member[5]) << 8 |
           static_cast<uint8_t>(member[6]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(member[7])) << 24;
}

// Gives whole seconds. A file that cannot be looked up gives -1, which matches none of the times
// the tests expect, so a missing output fails the comparison too.
int64_t mtimeOfFile(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Lists one level only: a subdirectory counts by its name, and changes inside it do not show.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // The iterator promises no order, so the names are sorted to make two listings, or a listing
    // and a literal, comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the rest of a scope with the current directory changed.
class InDirectory {
public:
    // The old directory is read in the initializer, before the body changes it. The current
    // directory belongs to the whole process, so an object of this class affects everything that
    // uses relative paths while it lives.
    explicit InDirectory(const std::string &dir) : m_old(fs::current_path()) {
        fs::current_path(dir);
    }
    ~InDirectory() { fs::current_path(m_old); }

private:
    // An absolute path, as current_path() returns it, so the way back does not depend on where the
    // process is by then.
    fs::path m_old;
};

} // namespace

// The header is compared byte by byte as fields are added. FLG gains a bit per optional field:
// 0x10 for the comment, 0x08 for the name and 0x04 for the extra field.
TEST(ClsGzip, WritesTheHeaderFromTheFields) {
    ClsGzip gz;
    const std::string plain = compressMemory(gz, "data");
    // ID, CM 8, FLG 0, MTIME 0, XFL 0, OS 11.
    EXPECT_EQ(vt::toHex(plain.substr(0, 10)), "1f8b08000000000000"
                                              "0b");
    XString comment = x("a comment");
    gz.put_Comment(comment);
    const std::string commented = compressMemory(gz, "data");
    EXPECT_EQ(vt::toHex(commented.substr(0, 4)), "1f8b0810");
    // The fixed header is ten bytes, so the first optional field starts at offset 10. The explicit
    // length of 10 keeps the closing NUL, which is part of the field, in the expected string.
    EXPECT_EQ(commented.substr(10, 10), std::string("a comment\0", 10));

    XString name = x("name.txt");
    gz.put_Filename(name);
    // Six bytes: the subfield ID XY, its length 2 in little-endian order, and the two bytes "ab".
    // The literal is split because a and b are hex digits and would otherwise be read as part of
    // the \x00 escape.
    gz.put_ExtraData(vt::fromBytes(std::string("XY\x02\x00"
                                               "ab",
                                               6)));
    const std::string all = compressMemory(gz, "data");
    EXPECT_EQ(static_cast<uint8_t>(all[3]), 0x04 | 0x08 | 0x10);
    // The order is the format's, not that of the setter calls: the comment was set first but comes
    // last. The lengths are 2 + 6 for the extra field with its size, 9 for the name and 10 for the
    // comment, 27 in all.
    EXPECT_EQ(all.substr(10, 8 + 9 + 10), std::string("\x06\x00XY\x02\x00"
                                                      "ab"
                                                      "name.txt\0"
                                                      "a comment\0",
                                                      27));
    DataBuffer back;
    ClsGzip reader;
    ASSERT_TRUE(reader.UncompressMemory(vt::fromBytes(all), back));
    EXPECT_EQ(vt::bytesOf(back), "data");

    // The extra field's length is 16 bits: more is refused, not cut.
    gz.put_ExtraData(DataBuffer(0));
    DataBuffer big;
    big.append(std::string(70000, 'e'));
    gz.put_ExtraData(big);
    DataBuffer out;
    EXPECT_FALSE(gz.CompressMemory(vt::fromBytes("data"), out));
    EXPECT_NE(vt::logText(gz).find("65535"), std::string::npos);
    // Removing 4465 of the 70000 bytes leaves 65535, the largest length 16 bits can hold, so both
    // sides of the limit are covered.
    big.shorten(70000 - 65535);
    gz.put_ExtraData(big);
    EXPECT_TRUE(gz.CompressMemory(vt::fromBytes("data"), out));
}

// MTIME is an unsigned 32-bit count of seconds since 1970 in which 0 means that no time is known.
// Times outside that range are written as 0 and not wrapped: 06:28:15 on 7 February 2106 is
// 0xFFFFFFFF, and one second later gives 0.
TEST(ClsGzip, MtimeFromLastMod) {
    struct Case {
        const char *what;
        // With no value the setter is not called, so the case shows what a new object writes.
        std::optional<vantrel::platform::SystemTime> lastMod;
        uint32_t mtime;
    };
    const Case cases[] = {
        {"no time known", std::nullopt, 0},
        {"a time", utc(2023, 11, 14, 22, 13, 20), 1700000000},
        {"the epoch", utc(1970, 1, 1), 0},
        {"the last second MTIME holds", utc(2106, 2, 7, 6, 28, 15), 0xFFFFFFFFu},
        {"after 2106", utc(2106, 2, 7, 6, 28, 16), 0},
        {"before 1970", utc(1960, 5, 1), 0},
    };
    for (const auto &c : cases) {
        // A new object for each case, since a time set in one case would otherwise still be there
        // in the next.
        ClsGzip gz;
        vantrel::platform::SystemTime st;
        EXPECT_FALSE(gz.get_LastMod(st)) << c.what;
        if (c.lastMod) {
            gz.put_LastMod(*c.lastMod);
            EXPECT_TRUE(gz.get_LastMod(st)) << c.what;
            EXPECT_EQ(st.wYear, c.lastMod->wYear) << c.what;
        }
        EXPECT_EQ(mtimeOf(compressMemory(gz, "x")), c.mtime) << c.what;
    }
}

// Decoding joins the data of all members, but name, comment and extra field come from the first.
// The second member has its own name and comment so that a later overwrite would show.
TEST(ClsGzip, UncompressTakesTheFirstMembersFields) {
    vt::MemberSpec all;
    all.data = "payload";
    all.extra = std::string("AB\x02\x00"
                            "cd",
                            6);
    all.name = "dir\\sub\\name.txt";
    all.comment = "first";
    all.headerCrc = true;
    all.mtime = 12345;
    vt::MemberSpec second;
    second.data = " and more";
    second.name = "other.txt";
    second.comment = "second";
    ClsGzip gz;
    DataBuffer out;
    ASSERT_TRUE(
        gz.UncompressMemory(vt::fromBytes(vt::gzipMember(all) + vt::gzipMember(second)), out));
    EXPECT_EQ(vt::bytesOf(out), "payload and more");
    // The field keeps the stored name as it is, backslashes and directories included. Cutting it
    // to its last component happens only when an output file has to be named.
    EXPECT_EQ(filenameOf(gz), all.name);
    XString comment;
    gz.get_Comment(comment);
    EXPECT_EQ(text(comment), "first");
    DataBuffer extra;
    gz.get_ExtraData(extra);
    EXPECT_EQ(vt::bytesOf(extra), all.extra);
    vantrel::platform::SystemTime st;
    EXPECT_FALSE(gz.get_LastMod(st)) << "an uncompress does not change the time to write";

    // A member without the fields empties them; a stream that is no member leaves them.
    ASSERT_TRUE(gz.UncompressMemory(vt::fromBytes(vt::gzipMember("plain")), out));
    EXPECT_EQ(filenameOf(gz), "");
    // The name was just emptied, so a fresh value is set to tell "left alone" from "emptied" after
    // the next failure.
    XString keep = x("kept.txt");
    gz.put_Filename(keep);
    EXPECT_FALSE(gz.UncompressMemory(vt::fromBytes("0123456789abcdef"), out));
    EXPECT_NE(vt::logText(gz).find("Invalid GZip ID"), std::string::npos);
    EXPECT_EQ(filenameOf(gz), "kept.txt");
    // The two ID bytes are right but the ten-byte header is incomplete, which is reported
    // differently from a wrong ID.
    EXPECT_FALSE(gz.UncompressMemory(vt::fromBytes("\x1f\x8b"), out));
    EXPECT_NE(vt::logText(gz).find("Failed to get gzip signature"), std::string::npos);

    // A corrupt body fails, and the fields hold what the header carried.
    std::string broken = vt::gzipMember(all);
    // The trailer takes the last eight bytes, so the byte twelve from the end is the fourth-last
    // of the deflate data. The header before it stays intact.
    broken[broken.size() - 12] ^= 0x55;
    EXPECT_FALSE(gz.UncompressMemory(vt::fromBytes(broken), out));
    // The name was "kept.txt" before this call, so the value proves that the header's fields were
    // taken although the body failed.
    EXPECT_EQ(filenameOf(gz), all.name);
}

// Members larger than the read-ahead buffer, read in chunks of every size, with bytes after
// each member's deflate data that the decoder read ahead and gives back.
TEST(ClsGzip, StreamingReaderAcrossChunks) {
    const std::string a = vt::mixedSample(300000, 1);
    const std::string b = vt::mixedSample(70000, 2);
    const std::string ma = vt::gzipMember(a);
    const std::string mb = vt::gzipMember(b);
    const std::string empty = vt::gzipMember("");
    // A case without an output must fail. An empty logged text is found in any log, so it asks for
    // nothing.
    struct Case {
        const char *what;
        std::string in;
        std::optional<std::string> out;
        const char *logged;
    };
    // Flip positions count from the end: the last four bytes are ISIZE and the four before them
    // the CRC-32, so 6 hits the CRC and 3 hits ISIZE. The last case has the file name flag set and
    // about 1.5 MB of name with no NUL, so the reader has to give up by a limit of its own.
    const Case cases[] = {
        {"three members and zero padding", ma + empty + mb + std::string(100, '\0'), a + b,
         "Ignoring data after the last gzip member"},
        {"one member", mb, b, ""},
        {"a flipped CRC-32 byte in the second member", ma + vt::flipFromEnd(mb, 6), std::nullopt,
         "CRC-32"},
        {"a flipped ISIZE byte", vt::flipFromEnd(ma, 3), std::nullopt, "ISIZE"},
        {"no trailer", ma.substr(0, ma.size() - 8), std::nullopt, "no trailer"},
        {"cut in the data", ma.substr(0, 1000), std::nullopt, "Failed to inflate"},
        {"a second header cut short", ma + mb.substr(0, 9), std::nullopt,
         "Failed to get gzip signature"},
        {"a file name without its end",
         std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10) + std::string(3u << 19, 'n'),
         std::nullopt, "too long"},
    };
    for (const auto &c : cases) {
        for (const uint32_t chunk : {1u, 7u, 5000u, 200000u}) {
            // Small chunks are skipped for large inputs to bound the number of reads. The endless
            // name has 1572874 bytes, so it runs only with chunks of 5000 and 200000.
            if ((chunk == 1 && c.in.size() > 100000) || (chunk == 7 && c.in.size() > 1000000))
                continue;
            ClsGzip gz;
            vt::ChunkedSource source(c.in, chunk, chunk);
            DataBuffer out;
            vantrel::OutputDataBuffer output(&out);
            // Starts at 1, so the 0 expected below can only come from the call having stored the
            // header's time.
            uint32_t mtime = 1;
            const bool ok = gz.readGzipMember(source, &output, mtime);
            EXPECT_EQ(ok, c.out.has_value()) << c.what << ", chunks of " << chunk;
            if (c.out) {
                // Comparing inside EXPECT_TRUE keeps hundreds of thousands of bytes out of the
                // message when they differ.
                EXPECT_TRUE(vt::bytesOf(out) == *c.out) << c.what << ", chunks of " << chunk;
                EXPECT_EQ(mtime, 0u);
            }
            EXPECT_NE(vt::logText(gz).find(c.logged), std::string::npos)
                << c.what << ", chunks of " << chunk << "\n"
                << vt::logText(gz);
        }
    }
}

// One object compresses and another one decompresses, so the name and time that come back must
// have travelled in the file and not in the object.
TEST(ClsGzip, FilesRoundTripWithTheirTime) {
    vt::TempDir dir;
    const std::string data = vt::mixedSample(100000, 4);
    // The input sits in a subdirectory so that a stored name with its directory left on would be
    // noticed.
    const std::string in = dir.file("sub") + "/input.txt";
    fs::create_directory(dir.file("sub"));
    vt::writeFileBytes(in, data);
    // The second entry is the modification time, set half a second past 1600000000. MTIME has
    // whole seconds, so the fraction must be dropped and not rounded up.
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), times, 0), 0);

    ClsGzip gz;
    XString xin = x(in);
    XString packed = x(dir.file("input.txt.gz"));
    ASSERT_TRUE(gz.CompressFile(xin, packed));
    EXPECT_EQ(filenameOf(gz), "input.txt") << "FNAME is the last component";
    const std::string member = vt::readFileBytes(dir.file("input.txt.gz"));
    EXPECT_EQ(mtimeOf(member), 1600000000u);
    EXPECT_EQ(member.substr(10, 10), std::string("input.txt\0", 10));

    XString out = x(dir.file("out.txt"));
    ClsGzip reader;
    ASSERT_TRUE(reader.UncompressFile(packed, out));
    EXPECT_TRUE(vt::readFileBytes(dir.file("out.txt")) == data);
    EXPECT_EQ(mtimeOfFile(dir.file("out.txt")), 1600000000);

    XString stored = x("stored-name.bin");
    XString packed2 = x(dir.file("two.gz"));
    // The stored name is given by the caller here and takes the place of the input's own name.
    ASSERT_TRUE(gz.CompressFile2(xin, stored, packed2));
    EXPECT_EQ(vt::readFileBytes(dir.file("two.gz")).substr(10, 16),
              std::string("stored-name.bin\0", 16));

    DataBuffer mem;
    ASSERT_TRUE(gz.CompressFileToMem(xin, mem));
    DataBuffer back;
    ASSERT_TRUE(reader.UncompressFileToMem(packed, back));
    EXPECT_TRUE(vt::bytesOf(back) == data);
    XString fromMem = x(dir.file("from-mem.txt"));
    // Decodes the member made in memory above, while the call before it decoded the one on disk,
    // so both compression results are read back.
    ASSERT_TRUE(reader.UncompressMemToFile(mem, fromMem));
    EXPECT_TRUE(vt::readFileBytes(dir.file("from-mem.txt")) == data);
    XString toFile = x(dir.file("mem.gz"));
    ASSERT_TRUE(gz.CompressMemToFile(back, toFile));
    // The buffer was the input of the compression and must come out of it unchanged.
    EXPECT_TRUE(vt::bytesOf(back) == data);

    // The stored time is that of the last input looked up; a missing input forgets it.
    XString missing = x(dir.file("missing"));
    EXPECT_FALSE(gz.CompressFile(missing, packed2));
    vantrel::platform::SystemTime st;
    EXPECT_FALSE(gz.get_LastMod(st));
}

// With an empty output path the name comes from the stored name, else from the input, else it is a
// fixed one. Each case runs in its own directory and checks the file written, its time and the
// name the object holds afterwards.
TEST(ClsGzip, NamesTheOutputWhenNoPathIsGiven) {
    struct Case {
        const char *what;
        std::string inputName;
        std::string fname;                  // FNAME; empty: none
        std::optional<std::string> written; // the file written, relative to the work directory
        // The object's name field after the call. It is the stored name uncut, even when the
        // output was refused or named after the input, and "ungzip.dat" when that fallback was
        // used.
        std::string filenameAfter;
    };
    // A stored name gives a file in the current directory, while a name made from the input stays
    // beside the input: "in/a.txt.gz" gives "in/a.txt". Only the endings .gz and .GZ are removed,
    // so .Gz falls through to the fixed name. A stored name that is absolute, climbs out with ".."
    // or names an existing file makes the call fail; it is not cut down or replaced.
    const Case cases[] = {
        {"the input's name without .gz", "in/a.txt.gz", "", "in/a.txt", ""},
        {"the input's name without .GZ", "in/a.txt.GZ", "", "in/a.txt", ""},
        {"a mixed-case ending: ungzip.dat", "in/a.txt.Gz", "", "ungzip.dat", "ungzip.dat"},
        {"FNAME's last component", "in/a.gz", "dir\\sub\\name.txt", "name.txt",
         "dir\\sub\\name.txt"},
        {"FNAME with slashes and a colon", "in/a.gz", "x/y:name2.txt", "name2.txt",
         "x/y:name2.txt"},
        {"FNAME that leaves the directory", "in/a.gz", "../escape.txt", std::nullopt,
         "../escape.txt"},
        {"an absolute FNAME", "in/a.gz", "/tmp/vt-absolute.txt", std::nullopt,
         "/tmp/vt-absolute.txt"},
        {"FNAME naming an existing file", "in/a.gz", "existing.txt", std::nullopt, "existing.txt"},
        {"FNAME with nothing after its separator: the input's name", "in/b.txt.gz", "dir/",
         "in/b.txt", "dir/"},
    };
    for (const auto &c : cases) {
        vt::TempDir dir;
        // Declared after the temporary directory and so destroyed before it: the process has left
        // the directory by the time that object's destructor runs.
        InDirectory cwd(dir.path());
        fs::create_directory("in");
        fs::create_directory("work");
        vt::writeFileBytes("existing.txt", "keep me");
        vt::MemberSpec spec;
        spec.data = "content";
        spec.name = c.fname;
        spec.mtime = 1500000000;
        vt::writeFileBytes(c.inputName, vt::gzipMember(spec));
        // Taken once the input is in place, so any difference later comes from the call under
        // test.
        const auto before = entries(".");
        ClsGzip gz;
        XString in = x(c.inputName);
        XString empty;
        EXPECT_EQ(gz.UncompressFile(in, empty), c.written.has_value()) << c.what << "\n"
                                                                       << vt::logText(gz);
        EXPECT_EQ(vt::readFileBytes("existing.txt"), "keep me") << c.what;
        if (c.written) {
            EXPECT_EQ(vt::readFileBytes(*c.written), "content") << c.what;
            EXPECT_EQ(mtimeOfFile(*c.written), 1500000000) << c.what;
        } else {
            // The log must give the failure first and then the stored name that caused it.
            EXPECT_TRUE(
                vt::appearsInOrder(vt::logText(gz), {"Failed to open output file.", c.fname}))
                << c.what << "\n"
                << vt::logText(gz);
            EXPECT_EQ(entries("."), before) << c.what;
            // These two places lie outside the listed directory, so the listing could not reveal a
            // file written there.
            EXPECT_FALSE(fs::exists("../escape.txt")) << c.what;
            EXPECT_FALSE(fs::exists("/tmp/vt-absolute.txt")) << c.what;
        }
        EXPECT_EQ(filenameOf(gz), c.filenameAfter) << c.what;
    }
}

// The member has no stored name, so the object falls back on the last input file it was given.
// Before there is one, the output is "ungzip.dat"; after "first.txt.gz" was read, it is
// "first.txt", even though the data now comes from memory.
TEST(ClsGzip, UncompressMemToFileNamesAfterTheLastInput) {
    vt::TempDir dir;
    InDirectory cwd(dir.path());
    vt::writeFileBytes("first.txt.gz", vt::gzipMember("one"));
    ClsGzip gz;
    DataBuffer member = vt::fromBytes(vt::gzipMember("two"));
    XString empty;
    ASSERT_TRUE(gz.UncompressMemToFile(member, empty));
    EXPECT_EQ(vt::readFileBytes("ungzip.dat"), "two");
    XString in = x("first.txt.gz");
    ASSERT_TRUE(gz.UncompressFile(in, empty));
    EXPECT_EQ(vt::readFileBytes("first.txt"), "one");
    ASSERT_TRUE(gz.UncompressMemToFile(member, empty));
    // The second write goes over the file made just above. An existing file blocks a name taken
    // from the member, but not one made from the input.
    EXPECT_EQ(vt::readFileBytes("first.txt"), "two") << "the input's name may be replaced";
}

TEST(ClsGzip, FailuresLeaveNoOutputFile) {
    vt::TempDir dir;
    const std::string member = vt::gzipMember(vt::mixedSample(100000, 6));
    // Both inputs are damaged only in the trailer, one in its CRC-32 and one by losing its last
    // byte. The failure is therefore known only after all the data has been decoded.
    vt::writeFileBytes(dir.file("crc.gz"), vt::flipFromEnd(member, 7));
    vt::writeFileBytes(dir.file("cut.gz"), member.substr(0, member.size() - 1));
    vt::writeFileBytes(dir.file("existing"), "old content");
    for (const char *input : {"crc.gz", "cut.gz"}) {
        ClsGzip gz;
        XString in = x(dir.file(input));
        XString existing = x(dir.file("existing"));
        EXPECT_FALSE(gz.UncompressFile(in, existing)) << input;
        EXPECT_EQ(vt::readFileBytes(dir.file("existing")), "old content") << input;
        // No path this time, so the names would be "crc" and "cut". The exact listing below shows
        // that neither appears and that no temporary file is left either.
        XString named;
        EXPECT_FALSE(gz.UncompressFile(in, named)) << input;
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"crc.gz", "cut.gz", "existing"}))
            << input;
    }
}

// A file-size limit makes the writes fail part-way: the output never appears.
TEST(ClsGzip, FileSizeLimitLeavesNoPartialOutput) {
    vt::TempDir dir;
    const std::string data = vt::mixedSample(2000000, 8);
    vt::writeFileBytes(dir.file("big.gz"), vt::gzipMember(data));
    vt::writeFileBytes(dir.file("existing"), "old content");
    // The limit applies to a whole process, so it is set in a child, and the parent checks the
    // directory afterwards without being limited itself.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The default action of this signal ends the process. Ignored, it lets the write past the
        // limit return an error that the code under test has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // A tenth of the 2000000 bytes to be written, so part of the output fits before the writes
        // fail.
        const struct rlimit limit = {200000, 200000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(10);
        ClsGzip gz;
        XString in = x(dir.file("big.gz"));
        XString fresh = x(dir.file("fresh.out"));
        XString existing = x(dir.file("existing"));
        const bool fresh_ok = gz.UncompressFile(in, fresh);
        const bool existing_ok = gz.UncompressFile(in, existing);
        // The exit code names the step: 10 for a limit that could not be set, 11 or 12 for an
        // uncompress that wrongly succeeded, 0 when both failed as they must. _exit runs no
        // destructors, so the child leaves the temporary directory to the parent and does not
        // return into the test runner.
        _exit(fresh_ok ? 11 : existing_ok ? 12 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // False if the child was ended by a signal, in which case the exit code would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(dir.file("fresh.out")));
    EXPECT_EQ(vt::readFileBytes(dir.file("existing")), "old content");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"big.gz", "existing"}));
}

TEST(ClsGzip, StringsInCharsets) {
    ClsGzip gz;
    XString textIn = x("Gr\xc3\xbc\xc3\x9f"
                       "e");
    XString utf16 = x("utf-16");
    DataBuffer packed;
    ASSERT_TRUE(gz.CompressString(textIn, utf16, packed));
    DataBuffer plain;
    ClsGzip reader;
    ASSERT_TRUE(reader.UncompressMemory(packed, plain));
    // The text was converted before compression: a byte-order mark ff fe, then two bytes for each
    // of the five letters, low byte first. Decoding as plain memory shows these bytes without
    // converting them back.
    EXPECT_EQ(vt::toHex(vt::bytesOf(plain)), "fffe47007200fc00df006500");
    // The initial ">" shows that the decoded text is appended, and the result also shows that the
    // byte-order mark is dropped.
    XString back = x(">");
    ASSERT_TRUE(reader.UncompressString(packed, utf16, back));
    EXPECT_EQ(text(back), ">Gr\xc3\xbc\xc3\x9f"
                          "e");

    XString unknown = x("no-such-charset");
    XString untouched = x("kept");
    // The data is valid, so only the charset can cause the failure, and the output string must
    // keep its old text.
    EXPECT_FALSE(reader.UncompressString(packed, unknown, untouched));
    EXPECT_NE(vt::logText(reader).find("Unrecognized charset"), std::string::npos);
    EXPECT_EQ(text(untouched), "kept");
    EXPECT_FALSE(reader.UncompressString(vt::fromBytes("not gzip data"), utf16, untouched));
    EXPECT_NE(vt::logText(reader).find("Invalid compressed data"), std::string::npos);

    vt::TempDir dir;
    XString path = x(dir.file("t.gz"));
    ASSERT_TRUE(gz.CompressStringToFile(textIn, utf16, path));
    XString fromFile;
    ASSERT_TRUE(reader.UncompressFileToString(path, utf16, fromFile));
    EXPECT_EQ(text(fromFile), "Gr\xc3\xbc\xc3\x9f"
                              "e");
    EXPECT_FALSE(reader.UncompressFileToString(path, unknown, fromFile));
}
