/*
 * Compares base64, quoted-printable and encoded-word handling with Python and the `openssl` tool.
 * For Python, a test encodes its inputs, sends inputs and results to a short script as lines of
 * tab-separated hex, and reads back one line per input. Hex keeps zero bytes and line breaks in
 * the data from disturbing that line format. Each exchange works both ways: the outside tool must
 * decode our output, and our decoders must restore the data from its output. Since answers are
 * matched to inputs by position, the line count is checked before any line is used.
 */
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/Memory.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

using vantrel::ContentCoding;
using vantrel::DataBuffer;
using vantrel::StringBuffer;

using vantrel::test::fromHex;
using vantrel::test::toHex;

namespace {

// getline yields nothing after a final tab, so an empty last field is added by hand. Three tabs,
// the script's answer for empty base64 input, thus give four empty fields instead of three. An
// empty line gives no fields.
std::vector<std::string> splitFields(const std::string &line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    if (!line.empty() && line.back() == '\t')
        fields.emplace_back();
    return fields;
}

// A final line break adds no empty line, so the result holds one entry per line the script
// printed.
std::vector<std::string> outputLines(const std::string &output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Copies by size rather than up to a terminator, so a zero byte in the buffer would show up in the
// comparison.
std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

std::string randomBytes(std::mt19937 &rng, size_t n) {
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(rng());
    return s;
}

// Each call uses a new ContentCoding, so one call's line length cannot carry over to the next.
std::string encode(const std::string &data, int lineLength) {
    ContentCoding cc;
    cc.setLineLength(lineLength);
    StringBuffer out;
    EXPECT_TRUE(cc.encodeBase64(data.data(), static_cast<uint32_t>(data.size()), out));
    return str(out);
}

std::string encodeOneLine(const std::string &data) {
    ContentCoding cc;
    StringBuffer out;
    EXPECT_TRUE(cc.encodeBase64NoCrLf(data.data(), static_cast<uint32_t>(data.size()), out));
    return str(out);
}

// Every decoder of ours must give `data` back from `text`.
void expectAllDecode(const std::string &text, const std::string &data) {
    const auto len = static_cast<uint32_t>(text.size());
    uint32_t n = 0;
    unsigned char *lenient = ContentCoding::decodeBase64(text.data(), len, &n);
    // A null result is read as empty data, so the n = 0 input passes whether the decoder returns
    // null or an empty buffer.
    EXPECT_EQ(lenient ? std::string(reinterpret_cast<char *>(lenient), n) : std::string(), data);
    // The returned buffer is the caller's to release, and the comparison above has already copied
    // its bytes.
    vantrel::vtFree(lenient);
    DataBuffer db;
    EXPECT_TRUE(ContentCoding::decodeBase64ToDb(text.data(), len, db));
    EXPECT_EQ(db.getSize() ? std::string(reinterpret_cast<char *>(db.getData2()), db.getSize())
                           : std::string(),
              data);
}

// Base64 as Python gives it: one line, and encodebytes' lines of 76 characters.
const char *kBase64Script = R"(import sys, base64, binascii
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    data, ours72, ours76 = (binascii.unhexlify(f) for f in line.split('\t'))
    print('\t'.join([base64.b64encode(data).decode(), base64.encodebytes(data).hex(),
                     base64.b64decode(ours72).hex(), base64.b64decode(ours76).hex()]))
)";

// Python's quoted-printable encoding of each input, and its decoding of ours.
const char *kQuotedPrintableScript = R"(import sys, quopri, binascii
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    data, ours = (binascii.unhexlify(f) for f in line.split('\t'))
    print(quopri.encodestring(data).hex() + '\t' + quopri.decodestring(ours).hex())
)";

// Python's reading of our encoded words, and Python's own B, Q and folded words for the text.
const char *kEncodedWordScript = R"(import sys, binascii
from email.header import Header, decode_header, make_header
from email.charset import Charset, QP, BASE64
q = Charset('utf-8'); q.header_encoding = QP
b = Charset('utf-8'); b.header_encoding = BASE64
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    fields = [binascii.unhexlify(f).decode('utf-8') for f in line.split('\t')]
    text, ours = fields[0], fields[1:]
    read = [str(make_header(decode_header(w))).encode('utf-8').hex() for w in ours]
    theirs = [Header(text, c).encode().encode('ascii').hex() for c in (q, b)]
    print('\t'.join(read + theirs))
)";

} // namespace

TEST(ContentCodingInterop, Base64AgreesWithPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    std::mt19937 rng(2045);
    std::vector<std::string> inputs;
    // The sizes surround the line limits: 54 bytes make exactly 72 characters and 57 make 76, 108
    // and 114 fill two such lines, and 171 fills three of 76. The small sizes cover each padding
    // case.
    for (size_t n : {0, 1, 2, 3, 53, 54, 55, 56, 57, 58, 108, 114, 171, 1000})
        inputs.push_back(randomBytes(rng, n));
    for (int i = 0; i < 100; ++i)
        inputs.push_back(randomBytes(rng, rng() % 700));

    std::string input;
    // For empty data the tabs remain, so the line is not blank and the script does not skip it; a
    // skipped line would shift the later answers.
    for (const auto &data : inputs)
        input +=
            toHex(data) + "\t" + toHex(encode(data, 72)) + "\t" + toHex(encode(data, 76)) + "\n";
    auto result = vantrel::test::runCommand({"python3", "-c", kBase64Script}, input);
    ASSERT_EQ(result.exitCode, 0);
    auto lines = outputLines(result.output);
    ASSERT_EQ(lines.size(), inputs.size());

    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string &data = inputs[i];
        SCOPED_TRACE("input of " + std::to_string(data.size()) + " bytes");
        auto f = splitFields(lines[i]);
        ASSERT_EQ(f.size(), 4u);
        const std::string oneLine = f[0];
        const std::string lines76 = fromHex(f[1]);

        EXPECT_EQ(encodeOneLine(data), oneLine);
        // Our 72-column form: Python's characters in lines of 72, each ended by CR LF. When full
        // groups fill the last line, its CR LF is followed by the closing one (an empty line).
        const bool lastLineFull = !data.empty() && data.size() % 3 == 0;
        std::string expected72;
        for (size_t p = 0; p < oneLine.size(); p += 72)
            expected72 += oneLine.substr(p, 72) + "\r\n";
        // 54 bytes give 72 characters without padding, so the text ends with two CR LF pairs. 53
        // bytes also give 72 characters, but the last group is padded (53 % 3 is 2) and a single
        // CR LF ends the text.
        if (lastLineFull && oneLine.size() % 72 == 0)
            expected72 += "\r\n";
        EXPECT_EQ(encode(data, 72), expected72);
        // At 76 columns: encodebytes with CR LF, and the same empty line.
        std::string expected76;
        // encodebytes ends its last line with a line feed too, so replacing each line feed also
        // gives the final CR LF.
        for (char c : lines76)
            expected76 += c == '\n' ? std::string("\r\n") : std::string(1, c);
        // 57 bytes are the smallest input with the extra line here: 76 characters and no padding.
        if (lastLineFull && oneLine.size() % 76 == 0)
            expected76 += "\r\n";
        EXPECT_EQ(encode(data, 76), expected76);

        EXPECT_EQ(fromHex(f[2]), data) << "Python decoding our 72-column form";
        EXPECT_EQ(fromHex(f[3]), data) << "Python decoding our 76-column form";
        // Our decoders get the text once without line breaks and once with bare line feeds,
        // neither of which our wrapped encoder writes.
        expectAllDecode(oneLine, data);
        expectAllDecode(lines76, data);
    }
}

TEST(ContentCodingInterop, DecodesOpensslBase64) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    std::mt19937 rng(4648);
    // openssl breaks its base64 after 64 characters: 48 bytes fill one line exactly, and 49 push a
    // second group of 4 characters onto the next.
    for (size_t n : {1, 48, 49, 3000}) {
        SCOPED_TRACE(n);
        const std::string data = randomBytes(rng, n);
        auto result = vantrel::test::runCommand({"openssl", "base64"}, data);
        ASSERT_EQ(result.exitCode, 0);
        ASSERT_FALSE(result.output.empty());
        expectAllDecode(result.output, data);
    }
}

TEST(ContentCodingInterop, QuotedPrintableAgreesWithPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    // Short lines whose bytes RFC 2045 fixes: both encoders must write exactly the same.
    const std::vector<std::string> exact = {
        "a b\r\n",     "a \r\n",
        "\xE9",        "a=b",
        "tab\t",       "end ",
        "x\ty\r\nz",   "caf\xE9 cr\xE8me\r\n",
        "100% = sure", "ctl\x01\x7F\r\n",
        "\r\n\r\n",    "a\t \r\nb",
    };
    // Longer text with CR LF line ends, trailing blanks, escapes and long lines.
    std::mt19937 rng(2045);
    // Besides plain characters it holds the blank and the tab, which need care at a line end, and
    // '=' and two bytes above 0x7F, which must be escaped.
    const std::string alphabet = "abc xyz=\t\xE9\xFF.,;~!";
    // The exact cases come first, so the check at the end can recognise them by index.
    std::vector<std::string> inputs = exact;
    for (int i = 0; i < 150; ++i) {
        std::string text;
        // Gives one to six lines of 0 to 159 characters, so many exceed the 76 columns that
        // quoted-printable allows and need soft breaks.
        int lines = static_cast<int>(rng() % 6);
        for (int l = 0; l <= lines; ++l) {
            int length = static_cast<int>(rng() % 160);
            for (int k = 0; k < length; ++k)
                text += alphabet[rng() % alphabet.size()];
            // No break follows the last line, so a text may also end in a blank or tab with
            // nothing after it.
            if (l < lines)
                text += "\r\n";
        }
        inputs.push_back(text);
    }

    ContentCoding cc;
    std::vector<std::string> ours;
    std::string input;
    for (const auto &data : inputs) {
        StringBuffer out;
        ASSERT_TRUE(cc.encodeQuotedPrintable(data.data(), static_cast<uint32_t>(data.size()), out));
        ours.push_back(str(out));
        // A random text may be empty; the tab then still makes a line that the script answers.
        input += toHex(data) + "\t" + toHex(ours.back()) + "\n";
    }
    auto result = vantrel::test::runCommand({"python3", "-c", kQuotedPrintableScript}, input);
    ASSERT_EQ(result.exitCode, 0);
    auto lines = outputLines(result.output);
    ASSERT_EQ(lines.size(), inputs.size());

    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(toHex(inputs[i]));
        auto f = splitFields(lines[i]);
        ASSERT_EQ(f.size(), 2u);
        const std::string theirs = fromHex(f[0]);
        // This holds for every input, since two encoders may place soft breaks differently and
        // still mean the same bytes.
        EXPECT_EQ(fromHex(f[1]), inputs[i]) << "Python decoding ours: " << ours[i];
        uint32_t n = 0;
        unsigned char *back = ContentCoding::decodeQuotedPrintable(
            theirs.data(), static_cast<uint32_t>(theirs.size()), &n);
        EXPECT_EQ(back ? std::string(reinterpret_cast<char *>(back), n) : std::string(), inputs[i])
            << "ours decoding Python's: " << theirs;
        vantrel::vtFree(back);
        // Only the short cases are compared byte for byte.
        if (i < exact.size()) {
            EXPECT_EQ(ours[i], theirs);
        }
    }
}

TEST(ContentCodingInterop, EncodedWordsAgreeWithPythonEmail) {
    VT_REQUIRE_TOOL("python3", "python3");
    // Some literals are split after a hex escape because such an escape takes in every hex digit
    // that follows: \x9F directly before the "e" would be read as \x9Fe. The texts mix ASCII that
    // resembles an encoded word with characters of two, three and four bytes, some long enough to
    // need folding.
    const std::vector<std::string> texts = {
        "caf\xC3\xA9 ok",
        "Doe, John",
        "a_b?c=d =?not a word?=",
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln, M\xC3\xBCnchen und \xC3\xBC"
        "berall auf der Welt",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9"
        "\xE3\x83\x88\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\xE9\x95\xB7\xE3\x81\x84\xE4\xBB\xB6"
        "\xE5\x90\x8D",
        "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\xF0\x9F\x98\x83\xF0\x9F\x98\x84 smile "
        "\xF0\x9F\x98\x85\xF0\x9F\x98\x86\xF0\x9F\x98\x87\xF0\x9F\x98\x88\xF0\x9F\x98\x89",
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xCE\xB1\xCE\xB2\xCE\xB3 and more "
        "words to make it fold",
    };

    // Our four forms of each text: one Q word, one B word, folded Q and folded B.
    std::vector<std::vector<std::string>> ours;
    std::string input;
    for (const auto &text : texts) {
        const auto len = static_cast<uint32_t>(text.size());
        std::vector<std::string> forms;
        // The form number fixes the field order that the script and the checks below rely on: 0 is
        // one Q word, 1 one B word, 2 folded Q and 3 folded B.
        for (int form = 0; form < 4; ++form) {
            StringBuffer out;
            bool ok = form == 0 ? ContentCoding::appendEncodedWordQ(text.data(), len, "utf-8", out)
                      : form == 1
                          ? ContentCoding::appendEncodedWordB(text.data(), len, "utf-8", out)
                      : form == 2 ? ContentCoding::encodeFoldedQ(text.data(), len, "utf-8", out)
                                  : ContentCoding::encodeFoldedB(text.data(), len, "utf-8", out);
            EXPECT_TRUE(ok);
            forms.push_back(str(out));
        }
        input += toHex(text);
        for (const auto &f : forms)
            input += "\t" + toHex(f);
        input += "\n";
        ours.push_back(forms);
    }
    auto result = vantrel::test::runCommand({"python3", "-c", kEncodedWordScript}, input);
    ASSERT_EQ(result.exitCode, 0);
    auto lines = outputLines(result.output);
    ASSERT_EQ(lines.size(), texts.size());

    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        auto f = splitFields(lines[i]);
        // Four readings of our forms come first, then Python's own Q and B encodings.
        ASSERT_EQ(f.size(), 6u);
        for (int form = 0; form < 4; ++form)
            EXPECT_EQ(fromHex(f[form]), texts[i]) << "Python reading ours: " << ours[i][form];
        for (int form = 4; form < 6; ++form) {
            const std::string theirs = fromHex(f[form]);
            StringBuffer sb(theirs.c_str());
            // Decodes in place, so `sb` holds the UTF-8 text afterwards. Python folds long headers
            // over several lines, so this also covers joining words across a fold.
            ContentCoding::decodeEncodedWordsToUtf8(sb);
            EXPECT_EQ(str(sb), texts[i]) << "ours reading Python's: " << theirs;
        }
    }
}
