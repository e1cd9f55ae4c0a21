// The crypt component's encodings by name beside Python's base64, binascii, quopri and
// urllib.parse: each decodes what the other encodes, and both read the same example texts alike.
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCrypt.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

// For every data file: Python's base64, hex, quoted-printable and form encodings of the
// data, then its decodings of our four encodings (files <data>.b64, .hex, .qp, .url), each
// line in hexadecimal.
const char *const kRoundTrips = R"(
import base64, binascii, quopri, sys, urllib.parse
def out(b):
    print(binascii.hexlify(b).decode() or '-')
for f in sys.argv[1:]:
    d = open(f, 'rb').read()
    ours = lambda ext: open(f + ext, 'rb').read()
    out(base64.b64encode(d))
    out(binascii.hexlify(d))
    out(binascii.b2a_qp(d, quotetabs=True, istext=False))
    out(urllib.parse.quote_plus(d).encode())
    out(base64.b64decode(ours('.b64'), validate=True))
    out(binascii.unhexlify(ours('.hex')))
    out(quopri.decodestring(ours('.qp')))
    out(urllib.parse.unquote_plus(ours('.url').decode(), encoding='latin-1').encode('latin-1'))
)";

// For every line "<name> <text in hexadecimal>": Python's decoding of the text, or "ERR".
const char *const kExamples = R"(
import base64, binascii, quopri, sys, urllib.parse
for line in open(sys.argv[1]):
    name, text = line.split()
    t = binascii.unhexlify(text) if text != '-' else b''
    try:
        if name == 'base64':
            d = base64.b64decode(t.strip(), validate=True)
        elif name == 'hex':
            d = binascii.unhexlify(t.strip())
        elif name == 'qp':
            d = quopri.decodestring(t.strip())
        else:
            d = urllib.parse.unquote_plus(t.decode('latin-1'), encoding='latin-1').encode('latin-1')
        print(binascii.hexlify(d).decode() or '-')
    except Exception:
        print('ERR')
)";

// Hands the data over as raw bytes, so zero bytes and bytes above 0x7f reach the encoder. A
// refused call is recorded under the encoding's name, but the function still returns, so the
// caller's comparison runs too.
std::string encode(ClsCrypt &crypt, const std::string &data, const char *name) {
    DataBuffer in;
    in.append(data);
    XString encoding;
    encoding.setFromUtf8(name);
    XString out;
    EXPECT_TRUE(crypt.Encode(in, encoding, out)) << name;
    return out.getUtf8();
}

// Our decoding as Python's script prints it: hexadecimal, "-" for nothing, "ERR" on failure.
std::string decode(ClsCrypt &crypt, const std::string &text, const char *name) {
    // The explicit length lets a text with zero bytes through whole, and the ANSI setter is used
    // because an encoded text is a run of bytes here, not UTF-8.
    XString in;
    in.setFromAnsiN(text.data(), static_cast<int>(text.size()));
    XString encoding;
    encoding.setFromUtf8(name);
    DataBuffer out;
    // This has to be the very word the examples script prints from its except branch, because a
    // refusal by both sides is compared as plain text.
    if (!crypt.Decode(in, encoding, out))
        return "ERR";
    return out.getSize() ? test::toHex(out.getData2(), out.getSize()) : "-";
}

// Our hex encoder writes capitals while Python's hexlify writes small letters. The lambda takes
// unsigned char because toupper is undefined for negative char values.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

} // namespace

// Our four encodings of each input are written to files first, then one Python run handles all
// inputs and prints eight lines for each: its four encodings, then its decodings of ours. The loop
// at the end reads them back in exactly that order, so a change to the script's print order must
// be repeated there.
TEST(CryptEncodeInterop, RoundTripsWithPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    std::vector<std::string> inputs = {
        "abc",
        "4a4B",
        "aGV~bG8=",
        "Hello, World!",
        "a b+c/d=e&f?g~h",
        "caf\xe9 = ok\r\nnext",
        "line with trailing blank \r\n\ttab",
        std::string("\x00\xff\x7f\x80 \r\n=", 9),
        ".leading dot\r\nFrom here",
        std::string(200, 'x') + "\r\n" + std::string(100, '='),
    };
    // A fixed seed gives the same inputs on every run, since the standard defines the sequence of
    // mt19937.
    std::mt19937 rng(1141);
    for (int i = 0; i < 40; ++i) {
        // Lengths run from 0 to 599, so an empty input is possible; the "-" handling below covers
        // it.
        std::string data(rng() % 600, '\0');
        // Odd rounds draw from all byte values, even rounds only from printable ASCII, 32 to 126.
        for (auto &c : data)
            c = static_cast<char>(i % 2 ? rng() : 32 + rng() % 95);
        inputs.push_back(data);
    }
    test::TempDir dir;
    ClsCrypt crypt;
    std::vector<std::string> args = {"python3", "-c", kRoundTrips};
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string base = dir.file("d" + std::to_string(i));
        test::writeFileBytes(base, inputs[i]);
        for (const char *name : {"b64", "hex", "qp", "url"}) {
            // The suffix doubles as the encoding's name except for "b64", which the component
            // knows as "base64".
            const char *full = std::string(name) == "b64" ? "base64" : name;
            test::writeFileBytes(base + "." + name, encode(crypt, inputs[i], full));
        }
        args.push_back(base);
    }
    const test::CommandResult r = test::runCommand(args);
    // Stops here on a failed script, as its output would no longer line up with the inputs.
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(r.output);
    // Each call consumes one line, so the calls must follow the script's order. A "-" turns back
    // into empty data, the reverse of what the script's out() does.
    auto next = [&] {
        std::string line;
        std::getline(lines, line);
        return line == "-" ? std::string() : test::fromHex(line);
    };
    for (const std::string &data : inputs) {
        SCOPED_TRACE(test::toHex(data));
        // The declarators are initialised from left to right, one after the other, which makes it
        // sound to read four lines in one declaration.
        const std::string b64 = next(), hex = next(), qp = next(), url = next();
        // Only base64 and hex are compared as text. Quoted-printable and form encoding leave the
        // encoder a choice of what to escape, so for those only the decoded data has to agree.
        EXPECT_EQ(encode(crypt, data, "base64"), b64);
        EXPECT_EQ(encode(crypt, data, "hex"), upper(hex));
        EXPECT_EQ(decode(crypt, b64, "base64"), data.empty() ? "-" : test::toHex(data));
        EXPECT_EQ(decode(crypt, hex, "hex"), data.empty() ? "-" : test::toHex(data));
        EXPECT_EQ(decode(crypt, qp, "qp"), data.empty() ? "-" : test::toHex(data));
        EXPECT_EQ(decode(crypt, url, "url"), data.empty() ? "-" : test::toHex(data));
        // Python's decodings of ours.
        EXPECT_EQ(next(), data) << "base64";
        EXPECT_EQ(next(), data) << "hex";
        EXPECT_EQ(next(), data) << "qp";
        EXPECT_EQ(next(), data) << "url";
    }
}

// Example texts read by both decoders: the same bytes, or a refusal by both (base64 with a
// character outside the alphabet).
TEST(CryptEncodeInterop, ExampleTextsDecodeAlike) {
    VT_REQUIRE_TOOL("python3", "python3");
    struct Case {
        // Serves both as the component's encoding name and as the script's branch; the script
        // treats whatever is not base64, hex or qp as form encoding.
        const char *name;
        std::string text;
    };
    // The blanks and line ends around some hex and base64 texts are stripped by the script before
    // decoding, so our decoder has to tolerate them. The lone percent sign in "100%" stays as it
    // is in Python, giving 31303025.
    const Case cases[] = {
        {"hex", "4a4B"},
        {"hex", " 00ff7F\r\n"},
        {"base64", "aGVsbG8="},
        {"base64", "\r\n aGVsbG8gd29ybGQ= \r\n"},
        {"base64", "aGV~bG8="},
        {"base64", ""},
        {"qp", "caf=E9 =3D ok"},
        {"qp", "soft=\r\nbreak=20"},
        {"qp", "=41=42=43\r\nline two"},
        {"url", "a+b%2fc%7E"},
        {"url", "%41%42%43+%e9"},
        {"url", "plain-text_1.2"},
        {"url", "100%"},
    };
    test::TempDir dir;
    std::string manifest;
    // The text travels in hexadecimal because the script splits lines at whitespace: "4a4B"
    // becomes "hex 34613442". An empty text needs the "-", or the line would have one word and the
    // split into two would fail.
    for (const Case &c : cases)
        manifest += std::string(c.name) + " " + (c.text.empty() ? "-" : test::toHex(c.text)) + "\n";
    const std::string path = dir.file("examples.txt");
    test::writeFileBytes(path, manifest);
    const test::CommandResult r = test::runCommand({"python3", "-c", kExamples, path});
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(r.output);
    ClsCrypt crypt;
    // The script prints one line per case even when decoding fails, so the cases and the lines
    // stay in step.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " '" + c.text + "'");
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected));
        EXPECT_EQ(decode(crypt, c.text, c.name), expected);
    }
}
