/*
 * Runs random strings and URLs through VantrelUrl and through Python's urllib.parse, expects the
 * same answers from both, and then checks relative references against a fixed table. Each
 * Python-backed test builds all its rows first, sends them to a single python3 process as lines,
 * and pairs answer line i with row i. The scripts must therefore print exactly one line per row,
 * in order. Rows of arbitrary bytes travel as hex, while URLs travel as plain text because their
 * alphabets hold no tab or newline. The generators have fixed seeds, so a failing row comes back
 * on the next run.
 */
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/VantrelUrl.h"
#include "platform/net/UrlResolver.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::StringBuffer;
using vantrel::VantrelUrl;

namespace {

// The length comes from the buffer and not from a terminator, so a zero byte inside the text does
// not cut the comparison short.
std::string text(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// The loop variable is unsigned so that bytes from 0x80 up do not become negative indexes: 0xC3
// gives "c3". The digits are lower case because the result is compared as text with the output of
// Python's bytes.hex().
std::string toHex(const std::string &s) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
    }
    return out;
}

// Empty fields are kept, so a line with seven tabs always gives eight fields: "a\t\tb" gives "a",
// "" and "b", and an empty line gives one empty field.
std::vector<std::string> splitTabs(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        // For the last field tab is npos, and npos - start is still larger than what remains, so
        // substr takes the rest of the line.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// Both length bounds are inclusive. The alphabet must not be empty, since size() - 1 would wrap
// around. A byte that stands in the alphabet several times is drawn that much more often, which is
// how the callers weight their input.
std::string randomFrom(std::mt19937 &rng, const std::string &alphabet, int minLength,
                       int maxLength) {
    std::uniform_int_distribution<int> length(minLength, maxLength);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string s;
    for (int n = length(rng); n > 0; --n)
        s.push_back(alphabet[pick(rng)]);
    return s;
}

// Every byte value, with the bytes that matter to the form encoding several times over.
std::string encodingAlphabet() {
    std::string alphabet;
    for (int b = 0; b < 256; ++b)
        alphabet.push_back(static_cast<char>(b));
    // The eight copies bring each of these seven marks to 9 of 312 entries, against 1 for any
    // other byte.
    for (int i = 0; i < 8; ++i)
        alphabet += " +%-._~";
    return alphabet;
}

// Escapes, broken escapes and plain bytes, so that "%" often stands near the end.
std::string decodingAlphabet() {
    // Six of the 43 entries are "%", and the letters past F give escapes with digits that are not
    // hexadecimal.
    std::string alphabet = "%%%%%%++0123456789abcdefABCDEFgGzZ -._~";
    // The explicit length is needed because the literal starts with a zero byte, at which a plain
    // C string would end.
    alphabet += std::string("\x00\x80\xC3\xFF", 4);
    return alphabet;
}

// Each input line is "E <hex>" or "D <hex>"; each answer line is the hex of the result.
// Python's quote_plus keeps "-._~" as they are where the form encoding escapes them, so those
// four bytes are escaped afterwards; nothing else in its output can contain them.
const char *kCodecScript = R"(import sys, urllib.parse
out = []
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    kind, data = line[0], bytes.fromhex(line[2:])
    if kind == 'E':
        enc = urllib.parse.quote_plus(data, safe='')
        for mark, esc in (('-', '%2D'), ('.', '%2E'), ('_', '%5F'), ('~', '%7E')):
            enc = enc.replace(mark, esc)
        out.append(enc.encode('ascii').hex())
    else:
        out.append(urllib.parse.unquote_to_bytes(data.replace(b'+', b' ')).hex())
sys.stdout.write('\n'.join(out) + '\n')
)";

// One URL per line; the answer is host, port, whether a password was given, user name,
// password, path, query and fragment, separated by TABs.
const char *kSplitScript = R"(import sys, urllib.parse
out = []
for url in sys.stdin.read().split('\n'):
    if not url:
        continue
    u = urllib.parse.urlsplit(url)
    out.append('\t'.join([u.hostname or '', '' if u.port is None else str(u.port),
                          '0' if u.password is None else '1', u.username or '',
                          u.password or '', u.path, u.query, u.fragment]))
sys.stdout.write('\n'.join(out) + '\n')
)";

} // namespace

// Encode and decode rows share one list and one Python run; the kind letter picks the function on
// both sides. Both results are turned into hex before they are compared.
TEST(UrlInterop, FormCodingAgreesWithPython) {
    VT_REQUIRE_TOOL("python3", "python3");

    struct Row {
        char kind;
        std::string in;
    };
    std::mt19937 rng(20240917);
    std::vector<Row> rows;
    const std::string encodeFrom = encodingAlphabet();
    const std::string decodeFrom = decodingAlphabet();
    for (int i = 0; i < 3000; ++i)
        rows.push_back({'E', randomFrom(rng, encodeFrom, 0, 24)});
    for (int i = 0; i < 3000; ++i)
        rows.push_back({'D', randomFrom(rng, decodeFrom, 0, 12)});
    // Whole escapes of every byte, so each hex pair is decoded once in both cases.
    std::string allEscapes;
    for (int b = 0; b < 256; ++b) {
        char pair[8];
        std::snprintf(pair, sizeof pair, b % 2 ? "%%%02X" : "%%%02x", b);
        // Odd bytes get upper-case digits and even bytes lower-case ones: 171 is written "%AB" and
        // 170 "%aa".
        allEscapes += pair;
    }
    rows.push_back({'D', allEscapes});
    // Escapes cut off by the end of the text stay as they are in Python, so "%4" has to come back
    // as the two bytes 25 34.
    rows.push_back({'D', "%"});
    rows.push_back({'D', "%4"});
    // One row with the whole alphabet makes sure that every byte value is encoded at least once,
    // whatever the random rows hold.
    rows.push_back({'E', encodeFrom});

    std::string input;
    // The script reads the data from the third character on. An empty string still gives the line
    // "E " and not an empty one, which the script would skip, shifting every later answer by one
    // row.
    for (const auto &r : rows)
        input += std::string(1, r.kind) + " " + toHex(r.in) + "\n";
    auto result = vantrel::test::runCommand({"python3", "-c", kCodecScript}, input);
    ASSERT_EQ(result.exitCode, 0);

    std::istringstream lines(result.output);
    std::string line;
    size_t i = 0;
    int mismatches = 0;
    while (std::getline(lines, line) && i < rows.size()) {
        const Row &r = rows[i++];
        std::string got;
        if (r.kind == 'E') {
            DataBuffer in;
            in.append(r.in);
            StringBuffer out;
            ASSERT_TRUE(VantrelUrl::urlEncode(in, out));
            got = text(out);
        } else {
            // The size is passed along because decode rows may contain a zero byte.
            StringBuffer in(r.in.data(), static_cast<int>(r.in.size()), 0);
            DataBuffer out;
            ASSERT_TRUE(VantrelUrl::urlDecode(in, out));
            got.assign(reinterpret_cast<const char *>(out.getData2()), out.getSize());
        }
        // The counter goes up only when the answers differ. The first 20 differences are printed
        // in full and later ones are only counted.
        if (toHex(got) != line && ++mismatches <= 20)
            ADD_FAILURE() << (r.kind == 'E' ? "encode" : "decode") << " of hex " << toHex(r.in)
                          << ": python " << line << ", ours " << toHex(got);
    }
    EXPECT_EQ(i, rows.size()) << "python answered fewer lines than rows";
    EXPECT_EQ(mismatches, 0);
}

// Each URL is put together part by part, with coin flips for the optional parts, so that missing,
// empty and filled parts occur in many combinations. The eight fields from Python are then
// adjusted to our defaults and compared with what crackUrl returns.
TEST(UrlInterop, CrackingAgreesWithPythonUrlsplit) {
    VT_REQUIRE_TOOL("python3", "python3");

    std::mt19937 rng(1986);
    std::uniform_int_distribution<int> coin(0, 1);
    // urlsplit raises an error for a port above 65535, which would end the script without any
    // answers.
    std::uniform_int_distribution<int> port(1, 65535);
    // Python gives the host name in lower case, so the upper-case letters here require crackUrl to
    // lower-case it as well.
    const std::string label = "abcxyzABCXYZ0189-";
    // ":" and "@" are left out because the first ":" ends the user name and the last "@" ends the
    // login.
    const std::string user = "abcXYZ019-._~!$&'()*+,;=";
    // "@", ":" and "/" where they may stand after the authority, and "?" and "#" where they may
    // stand inside a query or fragment.
    const std::string segment = "abcXYZ019-._~!$&'()*+,;=:@%";
    const std::string queryChars = segment + "/?";
    // Only the first "#" starts the fragment, so a further one belongs to its text.
    const std::string fragmentChars = segment + "/?#";
    std::vector<std::string> urls;
    for (int i = 0; i < 2000; ++i) {
        std::string url = coin(rng) ? "http://" : "HTTPS://";
        if (coin(rng)) {
            url += randomFrom(rng, user, 1, 6);
            if (coin(rng))
                url += ":" + randomFrom(rng, user + ":@", 0, 6);
            url += "@";
        }
        url += randomFrom(rng, label, 1, 6);
        for (int n = std::uniform_int_distribution<int>(0, 2)(rng); n > 0; --n)
            url += "." + randomFrom(rng, label, 1, 6);
        if (coin(rng))
            url += ":" + std::to_string(port(rng));
        // Segments may be empty, so paths such as "//a" and "/" occur, and zero rounds leave no
        // path at all.
        for (int n = std::uniform_int_distribution<int>(0, 3)(rng); n > 0; --n)
            url += "/" + randomFrom(rng, segment, 0, 6);
        if (coin(rng))
            url += "?" + randomFrom(rng, queryChars, 0, 8);
        if (coin(rng))
            url += "#" + randomFrom(rng, fragmentChars, 0, 8);
        urls.push_back(url);
    }

    std::string input;
    for (const auto &u : urls)
        input += u + "\n";
    auto result = vantrel::test::runCommand({"python3", "-c", kSplitScript}, input);
    ASSERT_EQ(result.exitCode, 0);

    std::istringstream lines(result.output);
    std::string line;
    size_t i = 0;
    int mismatches = 0;
    while (std::getline(lines, line) && i < urls.size()) {
        const std::string &url = urls[i++];
        std::vector<std::string> f = splitTabs(line);
        // The fields are read by index below, so the test stops here if the count is wrong.
        ASSERT_EQ(f.size(), 8u) << line;
        // Our defaults where Python has none: the scheme's port, the root path, and no login
        // unless a password was given.
        bool https = url[0] == 'H';
        std::string expectedPort = f[1].empty() ? (https ? "443" : "80") : f[1];
        std::string expectedLogin = f[2] == "1" ? f[3] : "";
        std::string expectedPath = f[5].empty() ? "/" : f[5];

        StringBuffer host, login, password, path, query, fragment;
        int32_t gotPort = 0;
        ASSERT_TRUE(VantrelUrl::crackUrl(url.c_str(), host, gotPort, login, password, path, query,
                                         fragment));
        bool same = text(host) == f[0] && std::to_string(gotPort) == expectedPort &&
                    text(login) == expectedLogin && text(password) == f[4] &&
                    text(path) == expectedPath && text(query) == f[6] && text(fragment) == f[7];
        if (!same && ++mismatches <= 20)
            ADD_FAILURE() << url << "\n python: " << line << "\n ours:   " << text(host) << " "
                          << gotPort << " " << text(login) << " " << text(password) << " "
                          << text(path) << " " << text(query) << " " << text(fragment);
    }
    EXPECT_EQ(i, urls.size()) << "python answered fewer lines than URLs";
    EXPECT_EQ(mismatches, 0);
}

// RFC 3986 section 5.4: every normal and abnormal example against the base "http://a/b/c/d;p?q",
// through the URL toolbox and through the resolver alone.
TEST(UrlInterop, CombinesLikeTheRfcExamples) {
    struct Case {
        const char *what;
        const char *relative;
        const char *expected;
    };
    // With this base, "../g" is joined to "/b/c/" and loses one level, giving "/b/g". A ".." above
    // the root is dropped, so "../../../g" gives "/g". "?y" keeps the path and replaces the query,
    // and "http:g" has a scheme of its own and is left alone.
    const Case cases[] = {
        {"5.4.1", "g:h", "g:h"},
        {"5.4.1", "g", "http://a/b/c/g"},
        {"5.4.1", "./g", "http://a/b/c/g"},
        {"5.4.1", "g/", "http://a/b/c/g/"},
        {"5.4.1", "/g", "http://a/g"},
        {"5.4.1", "//g", "http://g"},
        {"5.4.1", "?y", "http://a/b/c/d;p?y"},
        {"5.4.1", "g?y", "http://a/b/c/g?y"},
        {"5.4.1", "#s", "http://a/b/c/d;p?q#s"},
        {"5.4.1", "g#s", "http://a/b/c/g#s"},
        {"5.4.1", "g?y#s", "http://a/b/c/g?y#s"},
        {"5.4.1", ";x", "http://a/b/c/;x"},
        {"5.4.1", "g;x", "http://a/b/c/g;x"},
        {"5.4.1", "g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"5.4.1", "", "http://a/b/c/d;p?q"},
        {"5.4.1", ".", "http://a/b/c/"},
        {"5.4.1", "./", "http://a/b/c/"},
        {"5.4.1", "..", "http://a/b/"},
        {"5.4.1", "../", "http://a/b/"},
        {"5.4.1", "../g", "http://a/b/g"},
        {"5.4.1", "../..", "http://a/"},
        {"5.4.1", "../../", "http://a/"},
        {"5.4.1", "../../g", "http://a/g"},
        {"5.4.2", "../../../g", "http://a/g"},
        {"5.4.2", "../../../../g", "http://a/g"},
        {"5.4.2", "/./g", "http://a/g"},
        {"5.4.2", "/../g", "http://a/g"},
        {"5.4.2", "g.", "http://a/b/c/g."},
        {"5.4.2", ".g", "http://a/b/c/.g"},
        {"5.4.2", "g..", "http://a/b/c/g.."},
        {"5.4.2", "..g", "http://a/b/c/..g"},
        {"5.4.2", "./../g", "http://a/b/g"},
        {"5.4.2", "./g/.", "http://a/b/c/g/"},
        {"5.4.2", "g/./h", "http://a/b/c/g/h"},
        {"5.4.2", "g/../h", "http://a/b/c/h"},
        {"5.4.2", "g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"5.4.2", "g;x=1/../y", "http://a/b/c/y"},
        {"5.4.2", "g?y/./x", "http://a/b/c/g?y/./x"},
        {"5.4.2", "g?y/../x", "http://a/b/c/g?y/../x"},
        {"5.4.2", "g#s/./x", "http://a/b/c/g#s/./x"},
        {"5.4.2", "g#s/../x", "http://a/b/c/g#s/../x"},
        {"5.4.2, strict parser", "http:g", "http:g"},
    };
    const char *base = "http://a/b/c/d;p?q";
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " \"" + c.relative + "\"");
        StringBuffer out;
        // A refused combination ends the test, while a wrong result is reported and the remaining
        // rows still run.
        ASSERT_TRUE(VantrelUrl::combineUrl(StringBuffer(base), StringBuffer(c.relative), out));
        EXPECT_EQ(text(out), c.expected);
        std::string joined;
        ASSERT_TRUE(vantrel::platform::combineUrl(base, c.relative, joined));
        EXPECT_EQ(joined, c.expected);
    }
}
