#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "platform/system/CodePages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

using vantrel::XString;

namespace {

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out.empty() ? "-" : out;
}

// Code points to UTF-8 and UTF-16LE, written out here rather than taken from the code under test.
std::string toUtf8(const std::u32string &text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string toUtf16(const std::u32string &text) {
    std::u16string out;
    for (char32_t c : text) {
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

std::string utf16Bytes(const std::u16string &s) {
    std::string out;
    for (char16_t u : s) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

std::string sbBytes(const vantrel::StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// The code points that Windows-1252 assigns to 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which Python's
// codec leaves undefined; they are checked on their own below.
const std::u32string kWindowsOnly = U"\u0081\u008D\u008F\u0090\u009D";

// Random texts, half of them made of characters that Windows-1252 holds, the others with
// best-fit candidates, other BMP characters and characters beyond the BMP mixed in; now and
// then a text starts with U+FEFF.
std::vector<std::u32string> randomTexts(uint32_t seed, int count) {
    const std::u32string specials = U"\u20AC\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030"
                                    U"\u0160\u2039\u0152\u017D\u2018\u2019\u201C\u201D\u2022"
                                    U"\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\u017E\u0178";
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> length(0, 12), kind(0, 9);
    std::uniform_int_distribution<uint32_t> ascii(0x01, 0x7F), latin1(0x80, 0xFF),
        extended(0x100, 0x2FF), bmp(0x300, 0xFFFD), astral(0x10000, 0x10FFFF);
    std::vector<std::u32string> texts;
    while (static_cast<int>(texts.size()) < count) {
        const bool encodable = texts.size() % 2 == 0;
        std::u32string s;
        if (rng() % 16 == 0)
            s.push_back(0xFEFF);
        for (int n = length(rng); n > 0; --n) {
            int k = kind(rng);
            if (encodable)
                k = k % 3;
            char32_t c = k == 0   ? ascii(rng)
                         : k == 1 ? latin1(rng)
                         : k == 2 ? specials[rng() % specials.size()]
                         : k < 6  ? extended(rng)
                         : k < 9  ? bmp(rng)
                                  : astral(rng);
            if ((c >= 0xD800 && c <= 0xDFFF) || kWindowsOnly.find(c) != std::u32string::npos)
                continue;
            s.push_back(c);
        }
        texts.push_back(s);
    }
    return texts;
}

// "T <UTF-8 hex>": the cp1252 bytes (or "!" when encode raises) and the UTF-16LE form.
// "B <hex>": the UTF-8 and UTF-16LE forms of the cp1252 bytes, or "! !" when decode raises.
// "U": the bytes that cp1252 does not decode.
const char *kScript = R"(import sys
def h(b):
    return b.hex() or '-'
for line in sys.stdin.read().splitlines():
    kind, *rest = line.split()
    data = bytes.fromhex(rest[0].strip('-')) if rest else b''
    if kind == 'T':
        s = data.decode('utf-8')
        try:
            ansi = h(s.encode('cp1252'))
        except UnicodeEncodeError:
            ansi = '!'
        print(ansi, h(s.encode('utf-16-le')))
    elif kind == 'B':
        try:
            s = data.decode('cp1252')
            print(h(s.encode('utf-8')), h(s.encode('utf-16-le')))
        except UnicodeDecodeError:
            print('! !')
    else:
        bad = [b for b in range(256) if bytes([b]).decode('cp1252', 'replace') == '\ufffd']
        print(' '.join('%02x' % b for b in bad))
)";

class CodePage1252 {
public:
    CodePage1252()
        : m_ansi(vantrel::platform::getAnsiCodePage()), m_oem(vantrel::platform::getOemCodePage()) {
        vantrel::platform::setCodePages(1252, 437);
    }
    ~CodePage1252() { vantrel::platform::setCodePages(m_ansi, m_oem); }

private:
    int m_ansi;
    int m_oem;
};

} // namespace

// The getters under ANSI code page 1252 give what Python's cp1252 codec gives, and the lossless
// flag is false exactly where Python's encode raises.
TEST(XStringInterop, AnsiFormsAgainstPythonCp1252) {
    VT_REQUIRE_TOOL("python3", "python3");
    CodePage1252 page;

    const std::vector<std::u32string> texts = randomTexts(1252, 3000);
    std::mt19937 rng(437);
    std::vector<std::string> byteTexts;
    for (int i = 0; i < 1500; ++i) {
        std::string b;
        for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
            char c = static_cast<char>(1 + rng() % 255);
            if (kWindowsOnly.find(static_cast<unsigned char>(c)) == std::u32string::npos)
                b.push_back(c);
        }
        byteTexts.push_back(b);
    }

    std::string input;
    for (const auto &t : texts)
        input += "T " + hex(toUtf8(t)) + "\n";
    for (const auto &b : byteTexts)
        input += "B " + hex(b) + "\n";
    input += "U\n";
    auto result = vantrel::test::runCommand({"python3", "-c", kScript}, input);
    ASSERT_EQ(result.exitCode, 0);
    auto lines = vantrel::test::fieldsPerLine(result.output);
    ASSERT_EQ(lines.size(), texts.size() + byteTexts.size() + 1);

    int failures = 0, lossy = 0;
    for (size_t i = 0; i < texts.size() && failures < 20; ++i) {
        const std::string utf8 = toUtf8(texts[i]);
        const std::u16string utf16 = toUtf16(texts[i]);
        SCOPED_TRACE("text " + hex(utf8));
        ASSERT_EQ(lines[i].size(), 2u);
        const bool encodable = lines[i][0] != "!";
        const std::string ansi = encodable ? vantrel::test::fromHex(lines[i][0]) : std::string();
        ASSERT_EQ(vantrel::test::fromHex(lines[i][1]), utf16Bytes(utf16));
        lossy += encodable ? 0 : 1;

        bool good = true;
        // Set from UTF-8: the UTF-16 getter, the ANSI getter and the flag (asked before and
        // after the ANSI form exists).
        XString a;
        a.setFromUtf8N(utf8.data(), static_cast<int>(utf8.size()));
        good &= std::u16string(a.getUnicode()) == utf16;
        EXPECT_EQ(hex(utf16Bytes(a.getUnicode())), hex(utf16Bytes(utf16)));
        XString a2;
        a2.setFromUtf8N(utf8.data(), static_cast<int>(utf8.size()));
        if (i % 2)
            a2.getAnsi();
        good &= a2.isAnsiConvertible() == encodable;
        EXPECT_EQ(a2.isAnsiConvertible(), encodable);

        // Set from UTF-16: the UTF-8 getter, the flag and the ANSI getter.
        XString u;
        u.setFromUnicode2(utf16.data(), static_cast<int>(utf16.size()));
        good &= std::string(u.getUtf8()) == utf8;
        EXPECT_EQ(hex(u.getUtf8()), hex(utf8));
        XString u2;
        u2.setFromUnicode2(utf16.data(), static_cast<int>(utf16.size()));
        good &= u2.isAnsiConvertible() == encodable;
        EXPECT_EQ(u2.isAnsiConvertible(), encodable);

        if (encodable) {
            a.getAnsi();
            good &= sbBytes(a.getAnsiSbRaw()) == ansi && sbBytes(u2.getAnsiSbRaw()) == ansi;
            EXPECT_EQ(hex(sbBytes(a.getAnsiSbRaw())), hex(ansi));
            EXPECT_EQ(hex(sbBytes(u2.getAnsiSbRaw())), hex(ansi));

            // And back from the ANSI form.
            XString b;
            b.setFromAnsiN(ansi.data(), static_cast<int>(ansi.size()));
            good &= std::string(b.getUtf8()) == utf8 && std::u16string(b.getUnicode()) == utf16;
            EXPECT_EQ(hex(b.getUtf8()), hex(utf8));
            EXPECT_EQ(hex(utf16Bytes(b.getUnicode())), hex(utf16Bytes(utf16)));
        }
        failures += good ? 0 : 1;
    }
    // Both kinds of text were there to compare.
    EXPECT_GT(lossy, 500);
    EXPECT_LT(lossy, 2500);

    for (size_t i = 0; i < byteTexts.size() && failures < 20; ++i) {
        const auto &fields = lines[texts.size() + i];
        SCOPED_TRACE("bytes " + hex(byteTexts[i]));
        ASSERT_EQ(fields.size(), 2u);
        ASSERT_NE(fields[0], "!");
        XString x;
        x.setFromAnsiN(byteTexts[i].data(), static_cast<int>(byteTexts[i].size()));
        const std::string utf8 = x.getUtf8();
        const std::string utf16 = utf16Bytes(x.getUnicode());
        EXPECT_EQ(hex(utf8), hex(vantrel::test::fromHex(fields[0])));
        EXPECT_EQ(hex(utf16), hex(vantrel::test::fromHex(fields[1])));
        failures +=
            utf8 == vantrel::test::fromHex(fields[0]) && utf16 == vantrel::test::fromHex(fields[1])
                ? 0
                : 1;
    }

    // The bytes left out above are exactly the ones Python does not decode. Windows assigns
    // them the C1 controls of the same value, and so does this library: a text of those
    // characters converts to 1252 and back without loss, where Python's encode raises.
    std::vector<std::string> undefined = lines.back();
    std::vector<std::string> expected;
    for (char32_t c : kWindowsOnly)
        expected.push_back(hex(std::string(1, static_cast<char>(c))));
    EXPECT_EQ(undefined, expected);
    for (char32_t c : kWindowsOnly) {
        SCOPED_TRACE(hex(std::string(1, static_cast<char>(c))));
        XString x;
        x.setFromUnicode2(toUtf16(std::u32string(1, c)).data(), 1);
        EXPECT_TRUE(x.isAnsiConvertible());
        EXPECT_EQ(hex(x.getAnsi()), hex(std::string(1, static_cast<char>(c))));
    }
}
