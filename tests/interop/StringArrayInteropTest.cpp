/*
 * Checks the serialized form of a string array, base64 pieces joined by commas, against Python in
 * both directions. A fixed list of entries is serialized and decoded by Python, then the same
 * entries are encoded by Python and read into a second array. Hex lines carry the entries to and
 * from Python, so arbitrary bytes pass through the pipes unharmed.
 */
#include "foundation/text/XString.h"
#include "include/foundation/ClsStringArray.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace vantrel;
using vantrel::test::runCommand;
using vantrel::test::toHex;

namespace {

// Each comma-separated piece decoded by Python's base64 module, one hex line per piece.
const char *kDecode = "import base64,sys\n"
                      "for p in sys.stdin.read().split(','):\n"
                      "    print(base64.b64decode(p).hex())\n";

// Python's base64 of each hex line, joined by commas.
const char *kEncode = "import base64,sys\n"
                      "print(','.join(base64.b64encode(bytes.fromhex(l)).decode()"
                      " for l in sys.stdin.read().split()), end='')\n";

// The constant seed gives the same entries on every run. Random bytes run from 1 to 255, because a
// zero would cut the entry short when it is passed as a C string. Lengths run from 0 to 119, and
// the fixed entries add an empty one, a long one and UTF-8 text.
std::vector<std::string> randomEntries() {
    std::mt19937 rng(7);
    std::vector<std::string> out = {"a", "", "b", std::string(300, 'x'), "\xe6\x97\xa5 \xc3\xa9"};
    for (int i = 0; i < 40; ++i) {
        std::string s;
        const int n = static_cast<int>(rng() % 120);
        for (int j = 0; j < n; ++j)
            s.push_back(static_cast<char>(1 + rng() % 255));
        out.push_back(s);
    }
    return out;
}

TEST(StringArrayInterop, SerializePiecesDecodeWithPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    ClsStringArray sa;
    sa.put_Crlf(false);
    const auto input = randomEntries();
    for (const auto &s : input)
        sa.appendString(s.c_str());
    // Taken from what the array holds and not from the input, so only the serialization is under
    // test. The first entries "a", "", "b" give the lines "61", an empty one and "62".
    std::vector<std::string> expected;
    for (int i = 0; i < sa.get_Count(); ++i)
        expected.push_back(toHex(std::string(sa.stringAt(i))) + "\n");

    XString ser;
    ASSERT_TRUE(sa.SerializeX(ser));
    auto r = runCommand({"python3", "-c", kDecode}, ser.getUtf8());
    ASSERT_EQ(r.exitCode, 0);
    std::string want;
    for (const auto &e : expected)
        want += e;
    EXPECT_EQ(r.output, want);

    // Python's encoding of the same entries is read back to the same list.
    std::string hexLines;
    // An empty entry becomes a blank line, which Python's split() drops, so it never reaches the
    // encoded text. That is why the list read back is compared with the non-empty entries only, in
    // order.
    for (int i = 0; i < sa.get_Count(); ++i)
        hexLines += (sa.stringAt(i)[0] ? toHex(std::string(sa.stringAt(i))) : "") + "\n";
    auto enc = runCommand({"python3", "-c", kEncode}, hexLines);
    ASSERT_EQ(enc.exitCode, 0);
    ClsStringArray back;
    back.put_Crlf(false);
    XString text;
    text.setFromUtf8(enc.output.c_str());
    ASSERT_TRUE(back.AppendSerializedX(text));
    std::vector<std::string> nonEmptyIn, got;
    for (int i = 0; i < sa.get_Count(); ++i)
        if (sa.stringAt(i)[0])
            nonEmptyIn.emplace_back(sa.stringAt(i));
    for (int i = 0; i < back.get_Count(); ++i)
        got.emplace_back(back.stringAt(i));
    EXPECT_EQ(got, nonEmptyIn);
}

} // namespace
