/*
 * Checks a compressor and decompressor for the LZW .Z format through memory, files and text in
 * several charsets. Results made by one route are compared with those of another, so the file and
 * memory calls have to agree byte for byte. Failures are judged by the return value, the log and
 * the directory's contents, which must hold neither a new output nor a leftover. Memory and text
 * results are appended to what the caller's object already holds.
 */
#include "include/compress/ClsZ.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using vantrel::ClsZ;
using vantrel::DataBuffer;
using vantrel::XString;
namespace vt = vantrel::test;
namespace fs = std::filesystem;

namespace {

// The string goes over as a pointer alone, so a NUL inside it would end the text.
XString x(const std::string &utf8) {
    XString s;
    s.setFromUtf8(utf8.c_str());
    return s;
}

// "Grüße €" in UTF-8.
constexpr const char *kText = "Gr\xc3\xbc\xc3\x9f"
                              "e \xe2\x82\xac";

// The empty braces are a default-constructed iterator, which marks the end. Subdirectories count
// as one entry each, and their contents are not visited.
size_t entryCount(const vt::TempDir &dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), {}));
}

} // namespace

TEST(ClsZ, MemoryEdgeCases) {
    ClsZ z;
    DataBuffer out;
    ASSERT_TRUE(z.CompressMemory(DataBuffer(), out));
    // An empty input still gives the whole three-byte header: the magic 1f 9d, then 90, which is
    // the block-mode flag 0x80 plus a maximum code width of 16 bits.
    EXPECT_EQ(vt::toHex(vt::bytesOf(out)), "1f9d90");

    // Memory results are appended to what the buffer holds.
    DataBuffer back = vt::fromBytes("kept");
    ASSERT_TRUE(z.UncompressMemory(out, back));
    // Decoding that header alone succeeds and adds nothing, so the earlier content stays as it
    // was.
    EXPECT_EQ(vt::bytesOf(back), "kept");

    DataBuffer bad;
    EXPECT_FALSE(z.UncompressMemory(vt::fromBytes("no magic here"), bad));
    const std::string log = vt::logText(z);
    // The name of the call comes before the reason, so the log tells which operation failed.
    EXPECT_TRUE(vt::appearsInOrder(log, {"UncompressMemory", "Invalid compressed data"})) << log;
}

TEST(ClsZ, FilesAndMemoryRoundTrip) {
    vt::TempDir dir;
    const std::string data = vt::mixedSample(200000, 3);
    vt::writeFileBytes(dir.file("in.bin"), data);
    ClsZ z;
    XString in = x(dir.file("in.bin"));
    XString packed = x(dir.file("in.bin.Z"));
    XString out = x(dir.file("out.bin"));
    ASSERT_TRUE(z.CompressFile(in, packed));
    ASSERT_TRUE(z.UncompressFile(packed, out));
    EXPECT_TRUE(vt::readFileBytes(dir.file("out.bin")) == data);

    DataBuffer mem;
    ASSERT_TRUE(z.CompressFileToMem(in, mem));
    // The .Z header stores no name and no time, so the same input must give the same bytes whether
    // the result goes to a file or to memory.
    EXPECT_TRUE(vt::bytesOf(mem) == vt::readFileBytes(dir.file("in.bin.Z")));
    DataBuffer plain;
    ASSERT_TRUE(z.UncompressFileToMem(packed, plain));
    EXPECT_TRUE(vt::bytesOf(plain) == data);

    XString again = x(dir.file("again.Z"));
    ASSERT_TRUE(z.CompressMemToFile(plain, again));
    XString again2 = x(dir.file("again.bin"));
    ASSERT_TRUE(z.UncompressMemToFile(mem, again2));
    EXPECT_TRUE(vt::readFileBytes(dir.file("again.bin")) == data);
    // Here the input is the data decoded from the first file. Getting the same bytes again closes
    // the circle from file to memory and back.
    EXPECT_TRUE(vt::readFileBytes(dir.file("again.Z")) == vt::bytesOf(mem));
}

TEST(ClsZ, FailuresLeaveNoOutputFile) {
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("existing"), "old content");
    // Codes start at nine bits, low bits first: 0x61 and the lowest bit of the next 0xff make
    // 0x161, or 353. The first code has to be a plain byte below 256, so the stream is bad from
    // its start although its header is right.
    vt::writeFileBytes(dir.file("corrupt.Z"), std::string("\x1f\x9d\x90\x61\xff\xff\xff", 7));
    vt::writeFileBytes(dir.file("plain"), "some plain bytes");
    ClsZ z;
    struct Case {
        const char *what;
        // Selects which of the two calls the case makes.
        bool compressing;
        std::string in;
        std::string out;
        const char *logged;
    };
    const Case cases[] = {
        {"missing input", false, dir.file("none.Z"), dir.file("new.out"), "UncompressFile"},
        {"corrupt input over an existing file", false, dir.file("corrupt.Z"), dir.file("existing"),
         "Invalid compressed data"},
        {"no magic", false, dir.file("plain"), dir.file("new.out"), "Invalid compressed data"},
        {"output in a missing directory", true, dir.file("plain"), dir.file("no/dir/out.Z"),
         "CompressFile"},
    };
    for (const auto &c : cases) {
        XString in = x(c.in);
        XString out = x(c.out);
        EXPECT_FALSE(c.compressing ? z.CompressFile(in, out) : z.UncompressFile(in, out)) << c.what;
        EXPECT_NE(vt::logText(z).find(c.logged), std::string::npos) << c.what;
        EXPECT_FALSE(fs::exists(dir.file("new.out"))) << c.what;
        EXPECT_EQ(vt::readFileBytes(dir.file("existing")), "old content") << c.what;
        // The three files written at the start are all that may be there. The count also catches a
        // temporary file or a directory created on the way to the output path.
        EXPECT_EQ(entryCount(dir), 3u) << c.what;
    }
    XString bad = x(dir.file("corrupt.Z"));
    XString target = x(dir.file("from-mem"));
    DataBuffer corrupt;
    corrupt.append(vt::readFileBytes(dir.file("corrupt.Z")));
    // The same corrupt bytes from memory, to show that this route leaves no file behind either.
    EXPECT_FALSE(z.UncompressMemToFile(corrupt, target));
    EXPECT_FALSE(fs::exists(dir.file("from-mem")));
}

TEST(ClsZ, StringsInCharsets) {
    ClsZ z;
    XString text = x(kText);
    struct Case {
        const char *charset;
        std::string bytes; // what the compressed data holds
    };
    // The Unicode charsets put a byte-order mark in front, ef bb bf for UTF-8 and ff fe for
    // UTF-16. The UTF-16 length is 2 + 7 * 2 = 16, and the euro sign U+20AC becomes ac 20. In
    // windows-1252 each character is one byte, the euro sign being 80, and there is no mark.
    const Case cases[] = {
        {"utf-8", "\xef\xbb\xbf" + std::string(kText)},
        {"utf-16", std::string("\xff\xfeG\0r\0\xfc\0\xdf\0e\0 \0\xac\x20", 16)},
        {"windows-1252", "Gr\xfc\xdf"
                         "e \x80"},
    };
    for (const auto &c : cases) {
        XString cs = x(c.charset);
        DataBuffer packed;
        ASSERT_TRUE(z.CompressString(text, cs, packed)) << c.charset;
        DataBuffer plain;
        ASSERT_TRUE(z.UncompressMemory(packed, plain)) << c.charset;
        // Compared as hex, so a mismatch prints readable bytes and not broken text.
        EXPECT_EQ(vt::toHex(vt::bytesOf(plain)), vt::toHex(c.bytes)) << c.charset;
        XString back = x("before:");
        ASSERT_TRUE(z.UncompressString(packed, cs, back)) << c.charset;
        // The byte-order mark is no part of the text.
        EXPECT_EQ(std::string(back.getUtf8()), std::string("before:") + kText) << c.charset;
    }

    vt::TempDir dir;
    XString cs = x("utf-8");
    XString path = x(dir.file("text.Z"));
    ASSERT_TRUE(z.CompressStringToFile(text, cs, path));
    XString fromFile;
    ASSERT_TRUE(z.UncompressFileToString(path, cs, fromFile));
    EXPECT_EQ(std::string(fromFile.getUtf8()), kText);

    // A charset that is not known fails instead of giving nothing.
    XString unknown = x("no-such-charset");
    XString untouched = x("kept");
    DataBuffer packed;
    // Made with a known charset, so the data is good and the failures below are due to the charset
    // name alone.
    ASSERT_TRUE(z.CompressString(text, cs, packed));
    EXPECT_FALSE(z.UncompressString(packed, unknown, untouched));
    EXPECT_TRUE(vt::appearsInOrder(vt::logText(z), {"Unrecognized charset", "no-such-charset"}));
    EXPECT_FALSE(z.UncompressFileToString(path, unknown, untouched));
    // One check covers both calls above: neither the memory route nor the file route may touch the
    // string when it fails.
    EXPECT_EQ(std::string(untouched.getUtf8()), "kept");
}

TEST(ClsZ, WholeFiles) {
    vt::TempDir dir;
    ClsZ z;
    XString path = x(dir.file("f.bin"));
    ASSERT_TRUE(z.WriteFile(path, vt::fromBytes("bytes")));
    DataBuffer read;
    ASSERT_TRUE(z.ReadFile(path, read));
    EXPECT_EQ(vt::bytesOf(read), "bytes");
    XString missing = x(dir.file("missing"));
    EXPECT_FALSE(z.ReadFile(missing, read));
    // Reading a missing file has to return false and log the call's name ahead of the reason.
    EXPECT_TRUE(vt::appearsInOrder(vt::logText(z), {"ReadFile", "Failed to read file"}));
}
