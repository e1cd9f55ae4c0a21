// SASL DIGEST-MD5 client answers (RFC 2831).
#include "foundation/digests/DigestMD5.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::DigestMD5;
using vantrel::Logger;
using vantrel::StringBuffer;

namespace {

// The literals join into one challenge, so the first must end in a comma to keep algorithm and
// charset apart as directives. The charset directive is what makes the answer carry charset=utf-8
// in the exact comparison below.
const char kRfcChallenge[] =
    "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess,"
    "charset=utf-8";

// One call's outcome. The answer holds just the text the call appended, and the log is captured as
// plain text so that refusals can be matched by their wording.
struct Result {
    bool ok;
    std::string answer;
    std::string log;
};

// Runs one response with service, host and client nonce held fixed, which makes the hash
// repeatable; without that no expected response could be written down. The other buffers are built
// with explicit lengths, so a challenge holding a zero byte or cut in mid-quote arrives exactly as
// given.
Result answerTo(const std::string &challenge, const std::string &user = "chris",
                const std::string &password = "secret", const std::string &authz = "") {
    StringBuffer ch(challenge.data(), static_cast<int>(challenge.size()), 0);
    StringBuffer u(user.data(), static_cast<int>(user.size()), 0);
    StringBuffer pw(password.data(), static_cast<int>(password.size()), 0);
    StringBuffer service("imap"), host("elwood.innosoft.com");
    StringBuffer az(authz.data(), static_cast<int>(authz.size()), 0);
    StringBuffer cnonce("OA6MHXh6VqTrRk");
    // The output starts non-empty because the call has to append to it. The six characters of
    // "prefix" are cut off again below.
    StringBuffer out("prefix");
    Logger log;
    Result r;
    r.ok = DigestMD5().buildResponseWithCnonce(ch, u, pw, service, host, az, cnonce, out, log);
    // If fewer than six bytes were left, substr(6) would throw std::out_of_range, so a call that
    // cleared the buffer cannot pass unnoticed.
    r.answer = std::string(out.getString(), static_cast<size_t>(out.getSize())).substr(6);
    StringBuffer text;
    log.getTextLog(text);
    r.log = text.getString();
    // Sitting in the helper, this check covers each refused challenge of the tests that use it: a
    // failure must leave nothing behind the prefix.
    if (!r.ok) {
        EXPECT_TRUE(r.answer.empty()) << "a failed call appended " << r.answer;
    }
    return r;
}

// Returns everything after ",response=", which is 10 characters long. As the text runs to the end
// of the answer, comparing it with 32 hex digits also proves that response is the last directive.
// A missing directive gives an empty string.
std::string responseOf(const std::string &answer) {
    size_t at = answer.find(",response=");
    return at == std::string::npos ? "" : answer.substr(at + 10);
}

} // namespace

// The worked example of RFC 2831 section 4, and the exact answer text.
TEST(SaslDigestMd5, RfcExample) {
    Result r = answerTo(kRfcChallenge);
    ASSERT_TRUE(r.ok) << r.log;
    // The whole text is compared, so the order of the directives and the choice of quoted or bare
    // values count too: nc, qop, charset and response stand without quotes.
    EXPECT_EQ(r.answer, "username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\","
                        "cnonce=\"OA6MHXh6VqTrRk\",nc=00000001,qop=auth,charset=utf-8,"
                        "digest-uri=\"imap/elwood.innosoft.com\","
                        "response=d388dad90d4bbd760a152321f2143af7");
    // The password must stay out of the log on success as well as on failure.
    EXPECT_EQ(r.log.find("secret"), std::string::npos);
}

// Variations of challenge and credentials; the expected responses were computed from the
// RFC 2831 formulas with Python's hashlib.
TEST(SaslDigestMd5, ChallengeAndCredentialVariants) {
    // A null mustContain or mustLack skips that check. Both are searched in the whole answer,
    // whereas response is compared with the last directive alone.
    struct Case {
        const char *what;
        std::string challenge;
        std::string user;
        std::string authz;
        const char *response;
        const char *mustContain;
        const char *mustLack;
    };
    // Rows expecting d388dad9... hash the same realm, nonce and user as the RFC example, so they
    // vary only what the parser has to cope with. Both rows expecting 695dcc81... have no realm,
    // which shows that an unknown charset leaves the hash alone. In the e-acute row the hash takes
    // the single byte 0xE9 while the answer still carries the UTF-8 pair C3 A9.
    const Case cases[] = {
        {"spacing, upper-case names, auth-int only offered",
         " REALM = \"elwood.innosoft.com\" ,\r\n Nonce=OA6MG9tEQGm2hh , qop=\"auth-int\", "
         "maxbuf=1024, cipher=\"rc4,des\", future=\"x\",",
         "chris", "", "d388dad90d4bbd760a152321f2143af7", ",qop=auth,", "charset="},
        {"last realm wins",
         "realm=\"other\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\"", "chris", "",
         "d388dad90d4bbd760a152321f2143af7", "realm=\"elwood.innosoft.com\"", "other"},
        {"no realm: empty realm hashed, none written", "nonce=\"OA6MG9tEQGm2hh\"", "chris", "",
         "695dcc815019923b9d438fd28c641aa9", "username=\"chris\",nonce=", "realm="},
        {"authorization id", kRfcChallenge, "chris", "admin", "23e90c577367d8f917efa6ba0cb7eebc",
         "realm=\"elwood.innosoft.com\",authzid=\"admin\",nonce=", nullptr},
        {"e-acute hashed as ISO-8859-1 0xE9", kRfcChallenge, "ren\xC3\xA9", "",
         "20bb41c3af1f251e713e5b15c74975d9", "username=\"ren\xC3\xA9\"", nullptr},
        {"euro sign does not fit: UTF-8 bytes hashed", kRfcChallenge, "ren\xE2\x82\xAC", "",
         "67e066e53fa9b036885f65b60347dca4", nullptr, nullptr},
        {"escaped quote in realm, escaped again in the answer",
         "realm=\"a\\\"b\",nonce=\"OA6MG9tEQGm2hh\"", "chris", "",
         "2e4b5308608d9a544e01852e0dee99bb", "realm=\"a\\\"b\"", nullptr},
        {"unknown charset is not echoed", "nonce=\"OA6MG9tEQGm2hh\",charset=latin1", "chris", "",
         "695dcc815019923b9d438fd28c641aa9", nullptr, "charset="},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = answerTo(c.challenge, c.user, "secret", c.authz);
        // Stops the whole table at the first refusal, since the checks below mean nothing without
        // an answer.
        ASSERT_TRUE(r.ok) << r.log;
        EXPECT_EQ(responseOf(r.answer), c.response);
        if (c.mustContain) {
            EXPECT_NE(r.answer.find(c.mustContain), std::string::npos) << r.answer;
        }
        if (c.mustLack) {
            EXPECT_EQ(r.answer.find(c.mustLack), std::string::npos) << r.answer;
        }
    }
}

// A user name holding quote and backslash stays one quoted string in the answer.
TEST(SaslDigestMd5, AnswerEscapesQuotedValues) {
    // The user name is a"b\c and has to appear as a\"b\\c. Calling rfind with position 0 matches
    // only at the very start, and the trailing ",realm=" in the pattern proves that the closing
    // quote comes directly after the c.
    Result r = answerTo(kRfcChallenge, "a\"b\\c");
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.answer.rfind("username=\"a\\\"b\\\\c\",realm=", 0), 0u) << r.answer;
}

// A refusal has three duties here: return false, name the cause in the log, and keep the password
// out of it. That nothing was appended is checked inside answerTo.
TEST(SaslDigestMd5, RefusedChallengesAreLogged) {
    struct Case {
        const char *what;
        std::string challenge;
        const char *logText;
    };
    // An empty nonce is refused just like a missing one. The zero-byte row needs its explicit
    // length of 11, because a plain literal would end after the 8 characters before the zero and
    // would test an unterminated quote instead.
    const Case cases[] = {
        {"no nonce", "realm=\"elwood.innosoft.com\",qop=auth", "has no nonce"},
        {"empty nonce", "nonce=\"\"", "has no nonce"},
        {"empty text", "", "has no nonce"},
        {"stale", "nonce=\"abc\",stale=true", "stale"},
        {"directive without =", "nonce=\"abc\",qop", "has no \"=\""},
        {"unterminated quote", "nonce=\"abc", "not terminated"},
        {"backslash at the end of a quote", "nonce=\"abc\\", "not terminated"},
        {"junk after a value", "nonce=\"abc\" x=y", "not followed by a comma"},
        {"empty directive name", "nonce=abc,,realm=x", "without a name"},
        {"empty token value", "nonce=,realm=x", "has no value"},
        {"zero byte", std::string("nonce=\"a\0b\"", 11), "zero byte"},
        {"oversized nonce", "nonce=\"" + std::string(3000, 'n') + "\"", "too long"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = answerTo(c.challenge);
        EXPECT_FALSE(r.ok);
        // Only a fragment of the message is matched, so the wording around it can change without
        // breaking the table.
        EXPECT_NE(r.log.find(c.logText), std::string::npos) << r.log;
        EXPECT_EQ(r.log.find("secret"), std::string::npos) << r.log;
    }
}

// Every cut of a valid challenge either parses or fails cleanly; cuts inside the quoted
// nonce always fail, so nothing past the given length is read as part of it.
TEST(SaslDigestMd5, TruncatedChallengesStayInBounds) {
    const std::string full = kRfcChallenge;
    const size_t nonceStart = full.find("OA6MG");
    // The nonce has 14 characters, so this is the offset of its closing quote. For this challenge
    // nonceStart is 35 and nonceEnd is 49.
    const size_t nonceEnd = nonceStart + 14;
    for (size_t len = 0; len <= full.size(); ++len) {
        SCOPED_TRACE(len);
        std::string cut = full.substr(0, len);
        Result r = answerTo(cut);
        // Lengths 34 to 49 must fail: 34 ends right after "nonce=", and 49 holds the full nonce
        // but not its closing quote. From 50 on the nonce is complete and the result depends on
        // where the later directives are cut.
        if (len >= nonceStart - 1 && len <= nonceEnd) {
            EXPECT_FALSE(r.ok);
        } else if (r.ok) {
            // An MD5 digest of 16 bytes is written as 32 hex digits.
            EXPECT_EQ(responseOf(r.answer).size(), 32u);
        }
    }
}

// The library's own client nonce: 16 lower-case letters, different on every call.
TEST(SaslDigestMd5, GeneratedClientNonce) {
    StringBuffer ch(kRfcChallenge), user("chris"), pw("secret"), service("imap"),
        host("elwood.innosoft.com"), authz;
    std::string seen[2];
    // Two calls with identical arguments, so the client nonce is the only thing that can make the
    // answers differ.
    for (auto &s : seen) {
        StringBuffer out;
        Logger log;
        ASSERT_TRUE(DigestMD5().buildResponse(ch, user, pw, service, host, authz, out, log));
        std::string answer = out.getString();
        // Searching for plain nonce=" would find the server's nonce first. The pattern is 8
        // characters long, hence the offsets of 8 in the extraction.
        size_t at = answer.find("cnonce=\"");
        ASSERT_NE(at, std::string::npos);
        s = answer.substr(at + 8, answer.find('"', at + 8) - at - 8);
        ASSERT_EQ(s.size(), 16u);
        for (char c : s)
            EXPECT_TRUE(c >= 'a' && c <= 'z') << s;
        // The client nonce is part of the hashed text, so a random one cannot give the response
        // that belongs to the fixed nonce of the RFC example.
        EXPECT_NE(responseOf(answer), "d388dad90d4bbd760a152321f2143af7");
    }
    EXPECT_NE(seen[0], seen[1]);
}
