/*
 * Runs the conversion object end to end on real buffers and files. Charset names go in through
 * setCharsets(), bytes go through ConvertData() or ConvertFileX(), and the result is judged by the
 * return value, the output bytes and the text log. The iconv tool supplies the expected bytes for
 * the conversion table. Inputs of ten million bytes and more take the streamed path and short ones
 * the whole-file path, and both have to keep the same rules. The later tests concern failures,
 * above all an output path that denotes the input file.
 */
#include "include/foundation/ClsCharset.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using vantrel::ClsCharset;
using vantrel::DataBuffer;
using vantrel::XString;
using vantrel::test::TempDir;

namespace {

// Goes through c_str(), so the text ends at the first zero byte; charset names and paths contain
// none.
XString x(const std::string &utf8) {
    XString s;
    s.setFromUtf8(utf8.c_str());
    return s;
}

// Returns a copy, because the buffer that receives the log ends with this function.
std::string logText(ClsCharset &cs) {
    vantrel::StringBuffer sb;
    cs.getTextLog(sb);
    return sb.getString();
}

void setCharsets(ClsCharset &cs, const char *from, const char *to) {
    XString f = x(from);
    XString t = x(to);
    cs.put_FromCharsetX(f);
    cs.put_ToCharsetX(t);
}

// Text in the source charset where a multi-byte character straddles every 128,000-byte piece
// boundary of the streamed conversion; lines of mixed ASCII and multi-byte characters between.
std::string straddlingText(size_t total, const std::string &mb) {
    // Runs of one, two and three multi-byte characters between single bytes keep the text from
    // settling into one fixed alignment.
    const std::string pattern[] = {mb, "a", mb, mb, " ", mb, "b", mb, mb, mb, "\n"};
    std::string s;
    size_t next = 128000;
    size_t k = 0;
    // The last piece is added whole, so the text can exceed total by up to mb.size() - 1 bytes but
    // never ends inside a character.
    while (s.size() < total) {
        // Bytes left before the next boundary. With a two-byte character and 127,999 bytes
        // written, r is 1, so the character takes offsets 127,999 and 128,000 and the next
        // boundary becomes 256,000.
        const size_t r = next - s.size();
        if (r == 1) {
            s += mb;
            next += 128000;
        } else if (r <= mb.size()) {
            // Pads byte by byte so that no pattern entry jumps over r == 1. With a three-byte
            // character and r == 3, two of these bring r to 1. Without them s.size() could pass
            // next, and the unsigned subtraction above would wrap.
            s += 'x';
        } else {
            s += pattern[k++ % (sizeof pattern / sizeof pattern[0])];
        }
    }
    return s;
}

// Uses EXPECT and not ASSERT, since a fatal assertion cannot leave a function that returns a
// value. The caller's check for an empty result stops the test when iconv yields nothing.
std::string iconvOf(const std::string &in, const char *from, const char *to) {
    TempDir dir;
    vantrel::test::writeFileBytes(dir.file("in"), in);
    auto r = vantrel::test::runCommand({"iconv", "-f", from, "-t", to, dir.file("in")});
    EXPECT_EQ(r.exitCode, 0) << "iconv " << from << " -> " << to;
    return r.output;
}

// ConvertData and ConvertFile (whole and streamed) give the bytes iconv gives; ConvertFile puts
// the target's byte-order mark first.
TEST(ClsCharset, ConversionsEqualIconv) {
    VT_REQUIRE_TOOL("iconv", "libc-bin");
    struct Case {
        const char *what;
        const char *from;
        const char *to;
        const char *iconvFrom;
        const char *iconvTo;
        // One character encoded in the source charset. A one-byte value, as for windows-1252,
        // cannot straddle a boundary; the longer ones do.
        std::string mb;
        // Expected in front of the ConvertFileX() output only; the ConvertData() output is
        // compared without it.
        std::string bom;
    };
    const Case cases[] = {
        {"1252 to UTF-8", "windows-1252", "utf-8", "WINDOWS-1252", "UTF-8", "\xE9", "\xEF\xBB\xBF"},
        {"UTF-8 to Shift_JIS", "utf-8", "shift_jis", "UTF-8", "SHIFT_JIS", "\xE3\x81\x82", ""},
        {"Shift_JIS to UTF-8", "shift_jis", "utf-8", "SHIFT_JIS", "UTF-8", "\x82\xA0",
         "\xEF\xBB\xBF"},
        {"EUC-KR to UTF-16LE", "euc-kr", "utf-16le", "EUC-KR", "UTF-16LE", "\xB0\xA1",
         std::string("\xFF\xFE", 2)},
    };
    // 3000 bytes contain no piece boundary, while 12,000,000 contain 93 of them.
    const size_t sizes[] = {3000, 12 * 1000 * 1000};
    TempDir dir;
    for (const Case &c : cases) {
        for (size_t size : sizes) {
            SCOPED_TRACE(std::string(c.what) + " size " + std::to_string(size));
            const std::string src = straddlingText(size, c.mb);
            const std::string expected = iconvOf(src, c.iconvFrom, c.iconvTo);
            ASSERT_FALSE(expected.empty());

            ClsCharset cs;
            setCharsets(cs, c.from, c.to);
            if (size < 100000) {
                DataBuffer in;
                in.append(src.data(), static_cast<uint32_t>(src.size()));
                DataBuffer out;
                EXPECT_TRUE(cs.ConvertData(in, out)) << logText(cs);
                EXPECT_EQ(
                    std::string(reinterpret_cast<const char *>(out.getData2()), out.getSize()),
                    expected);
            }
            vantrel::test::writeFileBytes(dir.file("src"), src);
            XString inPath = x(dir.file("src"));
            XString outPath = x(dir.file("dst"));
            EXPECT_TRUE(cs.ConvertFileX(inPath, outPath)) << logText(cs);
            const std::string got = vantrel::test::readFileBytes(dir.file("dst"));
            // Fatal, because compare() below throws when its start position lies beyond the end of
            // a shorter result.
            ASSERT_EQ(got.size(), c.bom.size() + expected.size());
            EXPECT_EQ(got.substr(0, c.bom.size()), c.bom);
            // Compared as a truth value so that a mismatch does not print millions of bytes.
            EXPECT_TRUE(got.compare(c.bom.size(), std::string::npos, expected) == 0);
            EXPECT_EQ(logText(cs).find("Non-convertable"), std::string::npos);
        }
    }
}

// The streamed conversion reports characters that did not convert.
TEST(ClsCharset, StreamedConversionReportsUnconvertibleCharacters) {
    TempDir dir;
    std::string src(10 * 1000 * 1000, 'a');
    // The one character us-ascii lacks follows ten million plain letters, so the loss occurs at
    // the very end of the stream and must still reach the log.
    src += "\xE3\x81\x82";
    vantrel::test::writeFileBytes(dir.file("src"), src);
    ClsCharset cs;
    setCharsets(cs, "utf-8", "us-ascii");
    XString inPath = x(dir.file("src"));
    XString outPath = x(dir.file("dst"));
    // A lost character does not fail the call; the log entry is the only sign, and the output is
    // just the letters before it.
    EXPECT_TRUE(cs.ConvertFileX(inPath, outPath));
    EXPECT_NE(logText(cs).find("Streaming file..."), std::string::npos);
    EXPECT_NE(logText(cs).find("Non-convertable characters may have been dropped or substituted"),
              std::string::npos);
    EXPECT_TRUE(vantrel::test::readFileBytes(dir.file("dst")) ==
                std::string(10 * 1000 * 1000, 'a'));
}

// Failures leave a log entry and, where a file is involved, the input untouched.
TEST(ClsCharset, ConvertFileFailures) {
    TempDir dir;
    // Large enough for the streamed path, which reports an output it cannot open with a different
    // message from the whole-file path.
    vantrel::test::writeFileBytes(dir.file("big"), std::string(10 * 1000 * 1000, 'z'));
    vantrel::test::writeFileBytes(dir.file("small"), "hello");
    struct Case {
        const char *what;
        std::string in;
        std::string out;
        const char *message;
    };
    const Case cases[] = {
        {"missing input", dir.file("none"), dir.file("o"), "Failed to get file size."},
        {"output is the input (small)", dir.file("small"), dir.file("small"),
         "The output file is the input file"},
        {"output is the input (streamed)", dir.file("big"), dir.file("big"),
         "The output file is the input file"},
        {"output in a missing directory", dir.file("small"), dir.file("no/such/o"),
         "Failed to write output file"},
        {"streamed output in a missing directory", dir.file("big"), dir.file("no/such/o"),
         "Failed to create output file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClsCharset cs;
        // A UTF-16 target changes every input byte sequence used here, so a conversion that
        // wrongly ran over its own input would show in the comparisons after the loop.
        setCharsets(cs, "utf-8", "utf-16");
        XString in = x(c.in);
        XString out = x(c.out);
        EXPECT_FALSE(cs.ConvertFileX(in, out));
        EXPECT_NE(logText(cs).find(c.message), std::string::npos) << logText(cs);
    }
    EXPECT_EQ(vantrel::test::readFileBytes(dir.file("small")), "hello");
    EXPECT_TRUE(vantrel::test::readFileBytes(dir.file("big")) ==
                std::string(10 * 1000 * 1000, 'z'));
}

// The output is refused when it names the input file in any spelling; only then would
// the conversion replace the bytes it reads.
TEST(ClsCharset, ConvertFileRefusesOtherNamesOfTheInput) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    // Holds one non-ASCII character, so the Latin-1 output at the end, with E9 in place of C3 A9,
    // proves a conversion and not a copy.
    const std::string small = "caf\xC3\xA9 text";
    const std::string big(10 * 1000 * 1000, 'q');
    vantrel::test::writeFileBytes(dir.file("sub/t.txt"), small);
    vantrel::test::writeFileBytes(dir.file("sub/big.txt"), big);
    std::filesystem::create_directory_symlink(dir.file("sub"), dir.file("link"));
    std::filesystem::create_symlink(dir.file("sub/t.txt"), dir.file("t-link"));
    // The two hard-linked names stay different however the paths are normalised or links resolved,
    // so only the identity of the file itself can reveal this case.
    std::filesystem::create_hard_link(dir.file("sub/t.txt"), dir.file("t-hard"));
    const std::string relative =
        std::filesystem::relative(dir.file("sub/t.txt"), std::filesystem::current_path()).string();
    // relative() yields an empty path when there is no relative form. Both checks make sure the
    // mixed rows really pair a relative spelling with an absolute one.
    ASSERT_FALSE(relative.empty());
    ASSERT_NE(relative[0], '/');
    struct Case {
        const char *what;
        std::string in;
        std::string out;
    };
    // The backslash row passes only if backslashes count as separators; otherwise it would name
    // some other, new file and the conversion would go ahead.
    const Case cases[] = {
        {"same text", dir.file("sub/t.txt"), dir.file("sub/t.txt")},
        {"dot component", dir.file("sub/t.txt"), dir.file("sub/./t.txt")},
        {"doubled separator", dir.file("sub/t.txt"), dir.file("sub//t.txt")},
        {"dot-dot component", dir.file("sub/t.txt"), dir.file("sub/../sub/t.txt")},
        {"backslash separators", dir.file("sub/t.txt"), dir.path() + "\\sub\\t.txt"},
        {"relative spelling of an absolute input", dir.file("sub/t.txt"), relative},
        {"absolute spelling of a relative input", relative, dir.file("sub/t.txt")},
        {"through a symlinked directory", dir.file("sub/t.txt"), dir.file("link/t.txt")},
        {"symlink to the input", dir.file("sub/t.txt"), dir.file("t-link")},
        {"hard link to the input", dir.file("sub/t.txt"), dir.file("t-hard")},
        {"streamed input, dot component", dir.file("sub/big.txt"), dir.file("sub/./big.txt")},
        {"streamed input, symlinked directory", dir.file("sub/big.txt"), dir.file("link/big.txt")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClsCharset cs;
        setCharsets(cs, "utf-8", "utf-16");
        XString in = x(c.in);
        XString out = x(c.out);
        EXPECT_FALSE(cs.ConvertFileX(in, out));
        EXPECT_NE(logText(cs).find("The output file is the input file"), std::string::npos)
            << logText(cs);
        // Checked in each round, so the trace names the row that did the damage.
        EXPECT_EQ(vantrel::test::readFileBytes(dir.file("sub/t.txt")), small);
        EXPECT_TRUE(vantrel::test::readFileBytes(dir.file("sub/big.txt")) == big);
        // Replacing the link by a new regular file would leave t.txt intact and pass the checks
        // above, so the link itself is checked too.
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("t-link")));
    }

    // A different file in the same directory, and a new name there, are converted.
    for (const char *name : {"sub/other.txt", "link/./new.txt"}) {
        SCOPED_TRACE(name);
        // The first round must replace these old bytes. The second writes a name that does not
        // exist yet, reached through the directory link and a dot component, which must not be
        // mistaken for the input.
        vantrel::test::writeFileBytes(dir.file("sub/other.txt"), "old");
        ClsCharset cs;
        setCharsets(cs, "utf-8", "iso-8859-1");
        XString in = x(dir.file("sub/./t.txt"));
        XString out = x(dir.file(name));
        EXPECT_TRUE(cs.ConvertFileX(in, out)) << logText(cs);
        EXPECT_EQ(vantrel::test::readFileBytes(dir.file(name)), "caf\xE9 text");
        EXPECT_EQ(vantrel::test::readFileBytes(dir.file("sub/t.txt")), small);
    }
}

} // namespace
