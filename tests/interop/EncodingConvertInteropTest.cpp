/*
 * Compares EncodingConvert with two independent converters: iconv for four Windows double-byte
 * code pages, and Python's codecs for UTF-8 and UTF-16. `convert` runs one conversion with a
 * converter of its own, so no error setting carries over to the next call. The page test puts BMP
 * units through both sides, holds the differences against a table of known ones and then converts
 * random text of the characters both define alike. The Python test reads cases that a script
 * prints and expects the same bytes and the same success flag.
 */
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::EncodingConvert;

namespace {

std::string bytesOf(const DataBuffer &db) {
    const unsigned char *p = db.getData2();
    // A buffer without data gives an empty string; constructing a std::string from a null pointer
    // would be undefined behaviour.
    return p ? std::string(reinterpret_cast<const char *>(p), db.getSize()) : std::string();
}

std::string hex(const std::string &bytes) {
    std::string out;
    char two[3];
    // The unsigned loop variable matters: a plain char of 0x81 could be negative and print as
    // FFFFFF81, which `two` would cut short. The bytes 81 91 give "8191".
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        out += two;
    }
    return out;
}

// One UTF-16LE code unit, low byte first: 0x2014 gives 14 20. `u` has to be at most 0xFFFF, as a
// character above that needs a surrogate pair.
std::string unitBytes(uint32_t u) {
    return {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
}

// Converts between code pages given by number, where 1200 is UTF-16LE and 65001 is UTF-8. The
// output is returned even when the conversion reports a failure, so a caller that cares passes
// `ok`.
std::string convert(int from, int to, const std::string &in, int action = 0,
                    const std::string &substitute = "", bool *ok = nullptr) {
    EncodingConvert ec;
    ec.setErrorAction(action);
    ec.setErrorBytes(substitute.data(), static_cast<uint32_t>(substitute.size()));
    DataBuffer out;
    bool result = ec.EncConvert(from, to, in.data(), static_cast<uint32_t>(in.size()), out);
    if (ok)
        *ok = result;
    return bytesOf(out);
}

// Splits at each separator and keeps empty parts, which stand for characters that a page cannot
// encode. Text that ends with the separator gets no extra empty part, so n terminated lines give n
// parts.
std::vector<std::string> splitOn(const std::string &text, const std::string &separator) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (true) {
        size_t next = text.find(separator, at);
        // A two-byte separator counts only at a whole code unit. In U+0A30 U+4E00, the bytes 30 0A
        // 00 4E, the pair 0A 00 lies at offset 1 across two characters and is passed over.
        // One-byte LF needs no such care, because trail bytes in these pages start at 0x40 or
        // above.
        while (next != std::string::npos && separator.size() == 2 && (next - at) % 2 != 0)
            next = text.find(separator, next + 1);
        if (next == std::string::npos)
            break;
        parts.push_back(text.substr(at, next - at));
        at = next + separator.size();
    }
    if (at < text.size())
        parts.push_back(text.substr(at));
    return parts;
}

// Where our tables and glibc's differ, by vendor choice: the Windows tables (which ours are)
// against glibc's definitions of the same code pages. `ours` and `iconv` are the encodings of
// the unit in hexadecimal, "-" when our table does not encode it; `decodes` is what our table
// decodes iconv's bytes to.
struct VendorDifference {
    int codePage;
    uint32_t unit;
    const char *ours;
    const char *iconv;
    uint32_t decodes;
};

// The rows have the form in which the test prints an unlisted difference. Read {932, 0x2014, "-",
// "815C", 0x2015} as: our table does not encode U+2014, iconv writes 81 5C, and our table decodes
// those bytes to U+2015.
const VendorDifference kVendorDifferences[] = {
    // glibc also maps the JIS X 0208 reading of these codes both ways. Windows encodes the
    // first four to the same codes by best fit only, has no mapping for the others, and
    // decodes the codes as other characters.
    {932, 0x00A2, "8191", "8191", 0xFFE0},
    {932, 0x00A3, "8192", "8192", 0xFFE1},
    {932, 0x00A5, "5C", "5C", 0x005C},
    {932, 0x00AC, "81CA", "81CA", 0xFFE2},
    {932, 0x2014, "-", "815C", 0x2015},
    {932, 0x2016, "-", "8161", 0x2225},
    {932, 0x203E, "-", "7E", 0x007E},
    {932, 0x2212, "-", "817C", 0xFF0D},
    {932, 0x301C, "-", "8160", 0xFF5E},
    // Box drawing with two codes each: Windows encodes the ETEN code, glibc the Big5 one.
    {950, 0x2550, "F9F9", "A2A4", 0x2550},
    {950, 0x255E, "F9E9", "A2A5", 0x255E},
    {950, 0x2561, "F9EB", "A2A7", 0x2561},
    {950, 0x256A, "F9EA", "A2A6", 0x256A},
};

} // namespace

// Every BMP character that glibc's CP932, CP936, CP949 and CP950 encode is encoded by our tables
// the same way and decodes back from glibc's bytes, except for the listed vendor differences;
// random text built from those characters converts to and from the pages exactly like iconv.
TEST(EncodingConvertInterop, DoubleBytePagesAgainstIconv) {
    VT_REQUIRE_TOOL("iconv", "libc-bin");
    const std::map<int, const char *> pages = {
        {932, "CP932"}, {936, "CP936"}, {949, "CP949"}, {950, "CP950"}};
    for (const auto &[cp, name] : pages) {
        SCOPED_TRACE(name);
        // Every unit but U+0000, LF and the surrogates, each followed by LF.
        std::vector<uint32_t> units;
        std::string all;
        for (uint32_t u = 1; u < 0x10000; ++u) {
            // LF is the separator and a lone surrogate is not a character. Because LF is missing,
            // the index of a later unit below the surrogates is its value minus 2: U+0021 is at
            // 31.
            if (u == 0x0A || (u >= 0xD800 && u <= 0xDFFF))
                continue;
            units.push_back(u);
            all += unitBytes(u) + unitBytes(0x0A);
        }
        // -c leaves out what the page cannot encode, so such a character shows as an empty line.
        // The exit code is not checked, because iconv can report failure for the characters it
        // skipped.
        auto theirs = vantrel::test::runCommand({"iconv", "-c", "-f", "UTF-16LE", "-t", name}, all);
        ASSERT_FALSE(theirs.output.empty());
        std::vector<std::string> theirCodes = splitOn(theirs.output, "\n");
        // The equal sizes make index i mean the same character in `units`, `theirCodes` and
        // `ourCodes`. One lost or added line would shift the comparisons after it, so the test
        // stops here instead.
        ASSERT_EQ(theirCodes.size(), units.size());
        std::vector<std::string> ourCodes = splitOn(convert(1200, cp, all), "\n");
        ASSERT_EQ(ourCodes.size(), units.size());

        // The characters iconv encodes, with our decoding of iconv's bytes for each.
        std::string theirBytes;
        std::vector<size_t> known;
        for (size_t i = 0; i < units.size(); ++i) {
            if (theirCodes[i].empty())
                continue;
            // `known` maps the shorter list back: entry k of `ourDecoding` belongs to unit
            // `units[known[k]]`. Characters that iconv does not encode are not compared, even if
            // our table encodes them.
            known.push_back(i);
            theirBytes += theirCodes[i] + "\n";
        }
        std::vector<std::string> ourDecoding =
            splitOn(convert(cp, 1200, theirBytes), unitBytes(0x0A));
        ASSERT_EQ(ourDecoding.size(), known.size());

        std::map<uint32_t, const VendorDifference *> listed;
        for (const auto &d : kVendorDifferences)
            if (d.codePage == cp)
                listed[d.unit] = &d;
        std::set<uint32_t> different;
        std::ostringstream report;
        for (size_t k = 0; k < known.size(); ++k) {
            size_t i = known[k];
            // Both directions have to agree. U+00A2 in page 932 shows why: each side encodes it as
            // 81 91, but our table decodes those bytes to U+FFE0, so it still counts as a
            // difference.
            bool encodes = ourCodes[i] == theirCodes[i];
            bool decodes = ourDecoding[k] == unitBytes(units[i]);
            if (encodes && decodes)
                continue;
            // Listed differences are recorded as well, since the set later serves to find stale
            // rows and to keep these characters out of the random text.
            different.insert(units[i]);
            if (auto it = listed.find(units[i]); it != listed.end()) {
                const VendorDifference &d = *it->second;
                EXPECT_EQ(hex(theirCodes[i]), d.iconv);
                EXPECT_EQ(ourCodes[i].empty() ? "-" : hex(ourCodes[i]), d.ours);
                EXPECT_EQ(hex(ourDecoding[k]), hex(unitBytes(d.decodes)));
            } else {
                char line[160];
                const std::string &d = ourDecoding[k];
                // Puts the two bytes of a single decoded unit back together, low byte first.
                // Anything but exactly one unit is printed as 0x0000.
                unsigned decodes = d.size() == 2 ? static_cast<unsigned char>(d[0]) |
                                                       static_cast<unsigned char>(d[1]) << 8
                                                 : 0;
                std::snprintf(line, sizeof line, "    {%d, 0x%04X, \"%s\", \"%s\", 0x%04X},\n", cp,
                              units[i], ourCodes[i].empty() ? "-" : hex(ourCodes[i]).c_str(),
                              hex(theirCodes[i]).c_str(), decodes);
                report << line;
            }
        }
        EXPECT_EQ(report.str(), "") << "differences not listed";
        // The reverse check: a row whose character now agrees on both sides fails too, so the
        // table cannot keep entries that no longer apply.
        for (const auto &entry : listed)
            EXPECT_TRUE(different.count(entry.first))
                << "listed but gone: U+" << std::hex << entry.first;

        // Random text of the characters both define alike.
        std::vector<size_t> alike;
        for (size_t i : known)
            if (!different.count(units[i]))
                alike.push_back(i);
        // Seeded with the code page number, so each page gets its own text and a failure can be
        // repeated.
        std::mt19937 rng(static_cast<uint32_t>(cp));
        std::string text;
        for (int n = 0; n < 20000; ++n) {
            // About a quarter of the draws take an index from 31 to 125, which is U+0021 to
            // U+007F, so one-byte and two-byte codes mix and a converter that loses its place
            // between them is noticed. The rest come from `alike`.
            size_t i = rng() % 4 == 0 ? rng() % 95 + 31 : alike[rng() % alike.size()];
            text += unitBytes(units[i]);
        }
        bool ok = false;
        // Each character here has a code in the page, so the conversion must also report success,
        // unlike the full sweep above, whose result flag is ignored.
        std::string ours = convert(1200, cp, text, 0, "", &ok);
        EXPECT_TRUE(ok);
        auto iconvEncoded =
            vantrel::test::runCommand({"iconv", "-f", "UTF-16LE", "-t", name}, text);
        EXPECT_EQ(iconvEncoded.exitCode, 0);
        // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing 20000
        // characters of binary text.
        EXPECT_TRUE(ours == iconvEncoded.output) << "encoding differs";
        std::string decoded = convert(cp, 1200, iconvEncoded.output, 0, "", &ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(decoded == text) << "decoding iconv's bytes differs";
        // Closes the circle: iconv reads the bytes that our encoder wrote and must arrive at the
        // original text.
        auto iconvDecoded =
            vantrel::test::runCommand({"iconv", "-f", name, "-t", "UTF-16LE"}, ours);
        EXPECT_EQ(iconvDecoded.exitCode, 0);
        EXPECT_TRUE(iconvDecoded.output == text) << "iconv decodes ours differently";
    }
}

namespace {

// Random texts (with characters above U+FFFF), damaged UTF-8 and damaged UTF-16, each converted
// under the error actions with error handlers that say what our actions write. Prints lines
// "<D|E> <action> <input hex> <output hex> <1 if nothing was wrong>"; "-" stands for nothing.
const char *kUtf8Script = R"(import codecs, random
rng = random.Random(65001)
ACTIONS = [0, 1, 2, 6, 7, 8]

def text():
    out = []
    for _ in range(rng.randrange(0, 30)):
        k = rng.random()
        if k < 0.3: out.append(chr(rng.randrange(0x20, 0x7F)))
        elif k < 0.4: out.append('abcdefghij' * rng.randrange(1, 4))
        elif k < 0.55: out.append(chr(rng.randrange(0x80, 0x800)))
        elif k < 0.75:
            c = rng.randrange(0x800, 0x10000)
            out.append(chr(c if not 0xD800 <= c < 0xE000 else 0x4E00))
        else: out.append(chr(rng.randrange(0x10000, 0x110000)))
    s = ''.join(out)
    return 'a' + s if s[:1] in ('\ufeff', '\ufffe') else s

BAD = [b'\x80', b'\xbf', b'\xc0\xaf', b'\xc1\xbf', b'\xe0\x80\xaf', b'\xe0\x9f\xbf', b'\xed\xa0\x80',
       b'\xed\xbf\xbf', b'\xf0\x8f\xbf\xbf', b'\xf4\x90\x80\x80', b'\xf5\x80\x80\x80',
       b'\xf8\x88\x80\x80\x80', b'\xfc\x84\x80\x80\x80\x80', b'\xfe', b'\xff', b'\xc3', b'\xe2\x82',
       b'\xf0\x9f\x98', b'\xe2\x82\x41', b'\xf0\x9f\x41', b'\xc3\xc3\xa9']

def bad_utf8():
    parts = []
    for _ in range(rng.randrange(1, 6)):
        parts.append(text().encode('utf-8'))
        parts.append(rng.choice(BAD))
    if rng.random() < 0.3:
        parts.append(rng.choice([b'\xc3', b'\xe2\x82', b'\xf0\x9f\x98', b'\xf4\x8f']))
    b = b''.join(parts)
    return b'a' + b if b.startswith(b'\xef\xbb\xbf') else b

def bad_utf16():
    units = []
    for _ in range(rng.randrange(1, 6)):
        s = text().encode('utf-16-le')
        units += [s[i] | s[i + 1] << 8 for i in range(0, len(s), 2)]
        units.append(rng.choice([rng.randrange(0xD800, 0xDC00), rng.randrange(0xDC00, 0xE000)]))
        if rng.random() < 0.3:
            units += [0xDE00, 0xD83D]
    if units[0] in (0xFEFF, 0xFFFE):
        units.insert(0, 0x61)
    b = b''.join(bytes([u & 0xFF, u >> 8]) for u in units)
    return b + b'x' if rng.random() < 0.2 else b

def decode(b, action):
    failed = []
    def handler(e):
        failed.append(1)
        end = e.end if e.reason == 'unexpected end of data' else e.start + 1
        bad = e.object[e.start:end]
        if action == 1: rep = '\ufffd'
        elif action == 2: rep = '&#x' + bad.hex().upper() + ';'
        elif action == 7: rep = ''.join(chr(0xDC00 + x) for x in bad)
        else: rep = ''
        return rep, end
    codecs.register_error('vantrel', handler)
    s = b.decode('utf-8', 'vantrel')
    out = b''.join(bytes([ord(c) - 0xDC00]) if 0xDC00 <= ord(c) <= 0xDCFF else c.encode('utf-16-le')
                   for c in s)
    return out, not failed

def encode(b, action):
    failed = [len(b) % 2]
    s = b[:len(b) // 2 * 2].decode('utf-16-le', 'surrogatepass')
    def handler(e):
        failed.append(1)
        c = ord(e.object[e.start])
        if action == 1: rep = b'?'
        elif action == 2: rep = ('&#x%02X%02X;' % (c & 0xFF, c >> 8)).encode()
        elif action == 7: rep = bytes([c & 0xFF, c >> 8])
        else: rep = b''
        return rep, e.start + 1
    codecs.register_error('vantrel', handler)
    return s.encode('utf-8', 'vantrel'), not any(failed)

def show(kind, action, data, result):
    out, ok = result
    print(kind, action, data.hex() or '-', out.hex() or '-', int(ok))

for _ in range(300):
    s = text()
    show('D', 0, s.encode('utf-8'), decode(s.encode('utf-8'), 0))
    show('E', 0, s.encode('utf-16-le'), encode(s.encode('utf-16-le'), 0))
for _ in range(200):
    d, e = bad_utf8(), bad_utf16()
    for action in ACTIONS:
        show('D', action, d, decode(d, action))
        show('E', action, e, encode(e, action))
)";

} // namespace

// Python decides what is right: the script prints each input with the expected output and flag,
// and the loop converts the same input with the same error action. Nothing random happens on this
// side.
TEST(EncodingConvertInterop, Utf8AndUtf16AgainstPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    auto result = vantrel::test::runCommand({"python3", "-c", kUtf8Script});
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream lines(result.output);
    std::string kind, input, output;
    int action = 0, ok = 0, count = 0, failures = 0;
    // Fields are split at white space, so the script writes "-" for empty data; a missing field
    // would shift the ones after it. The line "E 1 00d8 3f 0" is the lone surrogate U+D800 encoded
    // under action 1: the output is "?" and the flag says that something was wrong.
    while (lines >> kind >> action >> input >> output >> ok) {
        ++count;
        std::string in = input == "-" ? "" : vantrel::test::fromHex(input);
        std::string expected = output == "-" ? "" : vantrel::test::fromHex(output);
        bool decoding = kind == "D";
        bool ours = false;
        // The substitute has to be in the target encoding. FD FF is U+FFFD in UTF-16LE, and "?" is
        // one byte of UTF-8; the script's handlers write the same two for action 1.
        std::string got = decoding ? convert(65001, 1200, in, action, "\xFD\xFF", &ours)
                                   : convert(1200, 65001, in, action, "?", &ours);
        // Because of the &&, `failures` grows only on a mismatch. All mismatches are counted, but
        // just the first ten are printed.
        if ((got != expected || ours != (ok == 1)) && ++failures <= 10)
            ADD_FAILURE() << kind << " action " << action << " input " << input << "\n  ours   "
                          << hex(got) << " " << ours << "\n  Python " << hex(expected) << " " << ok;
    }
    // 600 undamaged cases and 2 * 200 * 6 = 2400 damaged ones make 3000. Without this check, a
    // line that failed to parse would end the loop early and the test could pass on a few cases.
    EXPECT_EQ(count, 2 * 300 + 2 * 200 * 6);
    EXPECT_EQ(failures, 0);
}
