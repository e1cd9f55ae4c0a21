#include "foundation/text/StringBuffer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using vantrel::StringBuffer;

namespace {

// Each input line is the hexadecimal of a Windows-1252 text; each output line the hexadecimal
// of html.unescape of it encoded back to Windows-1252, "-" for an empty result, or "!" when the
// result has a character outside Windows-1252.
const char *kScript = R"(
import html, sys
for line in sys.stdin:
    text = bytes.fromhex(line.strip()).decode('cp1252')
    try:
        out = html.unescape(text).encode('cp1252')
        print(out.hex() if out else '-')
    except UnicodeEncodeError:
        print('!')
)";

std::string hex(const std::string &bytes) {
    return vantrel::test::toHex(bytes);
}

std::string decoded(const std::string &text) {
    StringBuffer sb(text.data(), static_cast<int>(text.size()), 0);
    sb.decodeHtmlEntities();
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// Python's answer in our notation: the bytes' hexadecimal, "-" or "!".
std::string ourNotation(const std::string &bytes) {
    return bytes.empty() ? "-" : hex(bytes);
}

// The references of our decoding table that html.unescape decodes to the same byte.
std::vector<std::string> agreedTableReferences() {
    const char *names[] = {
        "quot",   "apos",   "amp",    "lt",     "gt",     "iexcl",  "curren", "cent",   "pound",
        "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",   "laquo",  "not",    "shy",
        "reg",    "trade",  "#8482",  "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",
        "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
        "frac34", "iquest", "times",  "divide", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",
        "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute",
        "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
        "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave",
        "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute",
        "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve",
        "oacute", "ocirc",  "otilde", "ouml",   "oslash", "ugrave", "uacute", "ucirc",  "uuml",
        "yacute", "thorn",  "yuml",   "OElig",  "#338",   "oelig",  "#339",   "Scaron", "#352",
        "scaron", "#353",   "Yuml",   "#376",   "circ",   "#710",   "tilde",  "#732",   "ndash",
        "#8211",  "mdash",  "#8212",  "lsquo",  "#8216",  "rsquo",  "#8217",  "sbquo",  "#8218",
        "ldquo",  "#8220",  "rdquo",  "#8221",  "bdquo",  "#8222",  "dagger", "#8224",  "Dagger",
        "#8225",  "hellip", "#8230",  "permil", "#8240",  "lsaquo", "#8249",  "rsaquo", "#8250",
        "euro",   "#8364",
    };
    std::vector<std::string> out;
    for (const char *n : names)
        out.push_back(std::string("&") + n + ";");
    return out;
}

// Numeric references to 1-255 that html.unescape decodes to the same Windows-1252 byte: not
// the control characters it drops, and not the five bytes that Windows-1252 leaves undefined.
bool agreedNumber(int n) {
    if (n < 1 || n > 255)
        return false;
    if ((n >= 1 && n <= 8) || n == 11 || (n >= 14 && n <= 31) || n == 127)
        return false;
    return n != 0x81 && n != 0x8D && n != 0x8F && n != 0x90 && n != 0x9D;
}

} // namespace

// Where the two decoders differ by design, with our result and Python's (encoded to
// Windows-1252; "!" when its character is outside Windows-1252, "-" when it drops it).
struct Difference {
    const char *why;
    std::string reference;
    std::string ours;
    std::string python;
};

const Difference kDifferences[] = {
    {"no-break space decodes to a blank", "&nbsp;", " ", "a0"},
    {"en space to a blank", "&ensp;", " ", "!"},
    {"em space to a blank", "&#8195;", " ", "!"},
    {"thin space to a blank", "&thinsp;", " ", "!"},
    {"zero-width non-joiner to a blank", "&zwnj;", " ", "!"},
    {"zero-width joiner to a blank", "&#8205;", " ", "!"},
    {"left-to-right mark to a blank", "&lrm;", " ", "!"},
    {"right-to-left mark to a blank", "&#8207;", " ", "!"},
    {"control characters are kept, not dropped", "&#1;", "\x01", "-"},
    {"DEL is kept", "&#127;", "\x7F", "-"},
    {"an undefined Windows-1252 byte is kept as that byte", "&#x81;", "\x81", "!"},
    {"a reference to 0 stays", "&#0;", "&#0;", "!"},
    {"only a lower-case x starts a hexadecimal reference", "&#X41;", "&#X41;", "41"},
    {"hexadecimal references above 255 stay", "&#x20AC;", "&#x20AC;", "80"},
    {"references above 255 outside the table stay", "&#256;", "&#256;", "!"},
    {"names need their ';'", "&copy", "&copy", "a9"},
    {"names outside the table stay", "&bull;", "&bull;", "95"},
};

TEST(HtmlEntitiesInterop, DecodeMatchesPythonHtmlUnescape) {
    VT_REQUIRE_TOOL("python3", "python3");

    const std::vector<std::string> table = agreedTableReferences();
    ASSERT_EQ(table.size(), 161u - 15u);

    // Plain pieces: no '&' except in forms that neither decoder reads as a reference.
    const std::vector<std::string> plain = {
        "a",        "Z",  "0",   "42",   " ",  "x;y",  "#",    ";",  "\xE9", "\xA0",
        "\xFC\x80", "& ", "&#;", "&#x;", "&;", "&#xg", "\r\n", "\t", "<p>",  "\"q\"",
    };
    // The cases of one-pass decoding, where a second pass would read decoded text again.
    const std::vector<std::string> onePass = {
        "&amp;lt;", "&amp;amp;", "&amp;#65;", "&#38;lt;", "&#x26;amp;", "&amp;#x41;",
    };

    std::mt19937 rng(1252);
    std::vector<std::string> texts;
    for (const auto &r : table)
        texts.push_back(r);
    for (int n = 1; n <= 255; ++n)
        if (agreedNumber(n)) {
            texts.push_back("&#" + std::to_string(n) + ";");
            texts.push_back("&#" + std::to_string(n) + " ");
        }
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int pieces = 1 + static_cast<int>(rng() % 8); pieces > 0; --pieces) {
            switch (rng() % 4) {
            case 0:
                text += table[rng() % table.size()];
                break;
            case 1: {
                int n = 0;
                while (!agreedNumber(n))
                    n = 1 + static_cast<int>(rng() % 255);
                std::ostringstream ref;
                ref << "&#";
                const bool hexForm = rng() % 2;
                if (hexForm)
                    ref << 'x' << std::string(rng() % 3, '0') << std::hex
                        << (rng() % 2 ? std::uppercase : std::nouppercase) << n;
                else
                    ref << std::string(rng() % 3, '0') << n;
                // Without its ';' a reference ends at a byte that is no digit of either kind.
                ref << (rng() % 3 ? ";" : (rng() % 2 ? " " : "z"));
                text += ref.str();
                break;
            }
            case 2:
                text += onePass[rng() % onePass.size()];
                break;
            default:
                text += plain[rng() % plain.size()];
                break;
            }
        }
        texts.push_back(text);
    }
    for (const auto &d : kDifferences)
        texts.push_back(d.reference);

    std::string input;
    for (const auto &t : texts)
        input += hex(t) + "\n";
    const auto result = vantrel::test::runCommand({"python3", "-c", kScript}, input);
    ASSERT_EQ(result.exitCode, 0);
    std::vector<std::string> answers;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        answers.push_back(line);
    ASSERT_EQ(answers.size(), texts.size());

    const size_t agreed = texts.size() - std::size(kDifferences);
    int failures = 0;
    for (size_t i = 0; i < agreed && failures < 20; ++i) {
        SCOPED_TRACE("text " + hex(texts[i]));
        const std::string ours = ourNotation(decoded(texts[i]));
        EXPECT_EQ(ours, answers[i]);
        failures += ours != answers[i];
    }
    for (size_t i = 0; i < std::size(kDifferences); ++i) {
        const auto &d = kDifferences[i];
        SCOPED_TRACE(d.why);
        EXPECT_EQ(decoded(d.reference), d.ours);
        EXPECT_EQ(answers[agreed + i], d.python);
    }
}
