/*
 * Runs the SHA-1 and MD2 digests of Hashing against known results and against refused provider
 * contexts. A helper makes a fresh object and an output that already holds data, so a test can
 * tell a replaced output from an untouched one. The platform hook makes chosen acquisitions fail,
 * and the last test uses it to look at the request itself.
 */
#include "crypto/provider/Hashing.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "platform/system/OsError.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace vantrel;

namespace {

class HashingTest : public ::testing::Test {
protected:
    // The hook is shared by the whole process, so one left in place would decide acquisitions in
    // later tests.
    void TearDown() override { platform::setAcquireFailureHook(nullptr); }

    // Runs one digest; the output holds "old" before the call.
    bool run(bool sha1, const std::string &input, std::string &hex) {
        DataBuffer in;
        in.append(input);
        DataBuffer out;
        // A successful digest must replace these bytes and a failed one must leave them alone; an
        // empty buffer could not show the difference.
        out.append(std::string("old"));
        Hashing hashing;
        log.clearLog();
        const bool ok = sha1 ? hashing.sha1(in, out, log) : hashing.md2(in, out, log);
        hex = test::toHex(out.getData2(), out.getSize());
        return ok;
    }

    Logger log;
};

const std::string kOld = test::toHex(std::string("old"));

} // namespace

TEST_F(HashingTest, DigestsAndRefusals) {
    struct Case {
        const char *what;
        bool sha1;
        std::string input;
        std::function<uint32_t(const platform::AcquireRequest &)> fail;
        std::string result; // the output afterwards
        const char *error;  // nullptr for success
    };
    const auto none = [](const platform::AcquireRequest &) { return 0u; };
    // Empty input is refused with an error, not hashed to the digest of an empty message. The
    // million-byte row covers input far longer than one hash block.
    const Case cases[] = {
        {"SHA-1 of abc (FIPS 180-2)", true, "abc", none, "a9993e364706816aba3e25717850c26c9cd0d89d",
         nullptr},
        {"MD2 of abc (RFC 1319)", false, "abc", none, "da853b0d3f88d99b30283a69e6ded6bb", nullptr},
        {"SHA-1 of a million a", true, std::string(1000000, 'a'), none,
         "34aa973cd4c4daa4f61eeb2bdbad27316534016f", nullptr},
        {"empty input", true, "", none, kOld, "No data to hash"},
        {"the later flag sets serve when the verify context alone fails", false, "abc",
         [](const platform::AcquireRequest &r) {
             // Only the bare verify context is refused. A request that combines it with another
             // flag passes, so the digest must still come out right through a later attempt.
             return r.flags == platform::CRYPT_VERIFYCONTEXT ? platform::kNteBadKeyset : 0u;
         },
         "da853b0d3f88d99b30283a69e6ded6bb", nullptr},
        {"no context at all", true, "abc",
         [](const platform::AcquireRequest &) { return platform::kNteBadKeyset; }, kOld,
         "Failed to acquire default CSP"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        platform::setAcquireFailureHook(c.fail);
        std::string hex;
        // The result must be true exactly for the rows that expect no error text.
        EXPECT_EQ(run(c.sha1, c.input, hex), c.error == nullptr);
        EXPECT_EQ(hex, c.result);
        if (c.error) {
            EXPECT_NE(test::logText(log).find(c.error), std::string::npos) << test::logText(log);
        }
    }
}

TEST_F(HashingTest, UsesTheBaseProviderInAVerifyContext) {
    std::vector<platform::AcquireRequest> seen;
    platform::setAcquireFailureHook([&seen](const platform::AcquireRequest &r) {
        seen.push_back(r);
        return 0u;
    });
    Hashing hashing;
    platform::HCRYPTPROV prov = hashing.acquireDefaultCsp();
    ASSERT_NE(prov, nullptr);
    // acquireDefaultCsp hands the context to the caller, who has to release it.
    platform::cryptReleaseContext(prov, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].provider, platform::kMsBaseProvider);
    EXPECT_EQ(seen[0].container, "");
    EXPECT_EQ(seen[0].flags, platform::CRYPT_VERIFYCONTEXT);
}
