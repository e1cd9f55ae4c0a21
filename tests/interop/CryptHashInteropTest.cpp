// The crypt component's digests beside Python's hashlib and PHP's hash() on random inputs.
#include "foundation/containers/DataBuffer.h"
#include "include/crypto/ClsCrypt.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

// Inputs of random lengths around the block sizes (64 and 128 bytes) and a few large ones,
// written to files; the first is never empty (the provider digests refuse empty input).
std::vector<std::string> writeInputs(test::TempDir &dir, std::vector<std::string> &paths) {
    // Lengths and contents come from one seeded generator, so the inputs repeat from run to run,
    // and an extra draw anywhere changes all that follow.
    std::mt19937 rng(3112);
    std::vector<std::string> inputs;
    for (int i = 0; i < 200; ++i) {
        size_t length = i % 4 == 0 ? rng() % 300 : rng() % 5000;
        // Rounds 1, 51, 101 and 151 get the large inputs, 100000 to 199999 bytes each.
        if (i % 50 == 1)
            length = 100000 + rng() % 100000;
        if (i == 0)
            length = 1;
        std::string data(length, '\0');
        for (auto &c : data)
            c = static_cast<char>(rng());
        paths.push_back(dir.file("in" + std::to_string(i)));
        test::writeFileBytes(paths.back(), data);
        // Moved only after the file is written, since the move gives up the contents.
        inputs.push_back(std::move(data));
    }
    return inputs;
}

// Runs the script over the inputs' files; its output, one digest a line.
std::istringstream runOver(std::vector<std::string> args, std::vector<std::string> &inputs) {
    // The directory object stays in scope until the command has returned; after that only the
    // captured output is needed.
    test::TempDir dir;
    std::vector<std::string> paths;
    inputs = writeInputs(dir, paths);
    // The paths go last, where both scripts pick them up as arguments from index 1, in the order
    // of the inputs.
    args.insert(args.end(), paths.begin(), paths.end());
    const test::CommandResult r = test::runCommand(args);
    EXPECT_EQ(r.exitCode, 0);
    return std::istringstream(r.output);
}

std::string digestHex(ClsCrypt &crypt, const std::string &input) {
    DataBuffer in;
    in.append(input);
    DataBuffer out;
    const bool ok = crypt.HashBytes(in, out);
    // The log text takes the place of the digest, so a failed call shows its reason in the
    // mismatch message.
    if (!ok)
        return "failed: " + test::logText(crypt);
    return test::toHex(out.getData2(), out.getSize());
}

} // namespace

// One component object computes all digests, so switching the algorithm between calls is tested as
// well.
TEST(CryptHashInterop, EqualsPythonHashlib) {
    VT_REQUIRE_TOOL("python3", "python3");
    std::vector<std::string> inputs;
    std::istringstream lines =
        runOver({"python3", "-c",
                 "import hashlib, sys\n"
                 "for f in sys.argv[1:]:\n"
                 "    d = open(f, 'rb').read()\n"
                 "    print(' '.join(hashlib.new(a, d).hexdigest()\n"
                 "                   for a in ('sha1', 'sha256', 'sha384', 'sha512', 'md5')))\n"},
                inputs);
    ClsCrypt crypt;
    for (const std::string &input : inputs) {
        SCOPED_TRACE("length " + std::to_string(input.size()));
        // Same order as the tuple in the script, which prints five digests a line.
        for (const char *algorithm : {"sha1", "sha256", "sha384", "sha512", "md5"}) {
            SCOPED_TRACE(algorithm);
            std::string expected;
            // Extraction splits at any whitespace, so it reads five digests on a line here and one
            // per line in the PHP test alike.
            ASSERT_TRUE(lines >> expected);
            crypt.put_HashAlgorithm(algorithm);
            EXPECT_EQ(digestHex(crypt, input), expected);
        }
    }
}

// KeyLength picks HAVAL's output: 128 bits at 128, 192 at 200, 256 at 1024.
TEST(CryptHashInterop, HavalEqualsPhp) {
    VT_REQUIRE_TOOL("php", "php-cli");
    std::vector<std::string> inputs;
    std::istringstream lines =
        runOver({"php", "-r",
                 "foreach (array_slice($argv, 1) as $f) {\n"
                 "    $d = file_get_contents($f);\n"
                 "    foreach ([128, 192, 256] as $n) echo hash(\"haval$n,3\", $d), \"\\n\";\n"
                 "}\n"},
                inputs);
    ClsCrypt crypt;
    crypt.put_HashAlgorithm("haval");
    for (const std::string &input : inputs) {
        SCOPED_TRACE("length " + std::to_string(input.size()));
        // Each key length is paired by position with the script's 128, 192 and 256, so the
        // expected digests have 32, 48 and 64 hex digits. The values 200 and 1024 are not output
        // sizes themselves, which shows that the length is mapped to one.
        for (int keyLength : {128, 200, 1024}) {
            SCOPED_TRACE("key length " + std::to_string(keyLength));
            std::string expected;
            ASSERT_TRUE(lines >> expected);
            crypt.put_KeyLength(keyLength);
            EXPECT_EQ(digestHex(crypt, input), expected);
        }
    }
}
