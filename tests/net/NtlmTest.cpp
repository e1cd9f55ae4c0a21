/*
 * Checks the NTLMv2 client at two levels: the functions that parse a challenge and build the
 * answer, and the package reached through its security function table. Messages are built and read
 * here as raw little-endian bytes, so the expected layout does not depend on the code under test.
 * Answers are compared with a published example or handed to serverAccepts, which repeats the
 * server's calculation from the password. An exchange at package level runs in a fixed order:
 * acquire credentials, first step without input, second step with the challenge, then release the
 * contexts and the credentials.
 */
#include "net/Ntlm.h"
#include "foundation/digests/HmacMD5.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vantrel::sspi;
using vantrel::test::toHex;

namespace {

using Bytes = std::vector<unsigned char>;

// Takes two digits per byte. A single digit left at the end is dropped, and std::stoi throws on a
// pair that does not start as a hex number.
Bytes fromHex(const std::string &hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hexOf(const Bytes &b) {
    return toHex(b.data(), b.size());
}

// There is no bounds check, so the caller must know that at + 1 lies inside the message. Bytes 0c
// 00 give 12.
uint16_t le16(const Bytes &m, size_t at) {
    return static_cast<uint16_t>(m[at] | m[at + 1] << 8);
}

// Each byte is widened before the shift, because a top byte of 0x80 or more shifted by 24 would
// not fit a signed int. Bytes 33 82 8a e2 give 0xe28a8233.
uint32_t le32(const Bytes &m, size_t at) {
    return static_cast<uint32_t>(m[at]) | static_cast<uint32_t>(m[at + 1]) << 8 |
           static_cast<uint32_t>(m[at + 2]) << 16 | static_cast<uint32_t>(m[at + 3]) << 24;
}

// The payload a security-buffer descriptor (length, maximum length, offset) at `at` points to.
Bytes field(const Bytes &m, size_t at) {
    // The maximum length in the two bytes after this one is skipped, which is why the offset is
    // read at `at` + 4.
    const uint16_t len = le16(m, at);
    const uint32_t offset = le32(m, at + 4);
    EXPECT_LE(static_cast<size_t>(offset) + len, m.size());
    // EXPECT_LE only records the failure and carries on, so this check is what stops the iterators
    // below from running past the end.
    if (static_cast<size_t>(offset) + len > m.size())
        return {};
    return Bytes(m.begin() + offset, m.begin() + offset + len);
}

// Right for ASCII only, where the high byte of each UTF-16 unit is zero: "PC" becomes 50 00 43 00.
Bytes utf16(const std::string &ascii) {
    Bytes out;
    for (char c : ascii) {
        out.push_back(static_cast<unsigned char>(c));
        out.push_back(0);
    }
    return out;
}

// The AV pairs of the example: MsvAvNbDomainName "Domain", MsvAvNbComputerName "Server", EOL.
const std::string kExampleTargetInfo = "02000c00"
                                       "44006f006d00610069006e00"
                                       "01000c00"
                                       "53006500720076006500720000000000";

// The example's CHALLENGE_MESSAGE: target name "Server", flags 0xe28a8233, server challenge
// 0123456789abcdef, the target info above, version 6.0.6000 / 15.
const std::string kExampleChallenge = "4e544c4d53535000"
                                      "02000000"
                                      "0c000c0038000000"
                                      "33828ae2"
                                      "0123456789abcdef"
                                      "0000000000000000"
                                      "2400240044000000"
                                      "060070170000000f"
                                      "530065007200760065007200" +
                                      kExampleTargetInfo;

// The fixed fields and the version take 56 bytes, so the 12-byte target name starts at 0x38 and
// the target info of 0x24 = 36 bytes follows it at 0x44.
Bytes exampleChallenge() {
    return fromHex(kExampleChallenge);
}

// A minimal server CHALLENGE with the given flags and AV pairs (or no target info fields).
Bytes makeChallenge(uint32_t flags, const Bytes &targetInfo, bool withInfoFields = true) {
    // Signature and message type fill the first 12 bytes. The resize sets the rest to zero, which
    // leaves the target name descriptor at 12 with length 0 and offset 0.
    Bytes m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0};
    m.resize(withInfoFields ? 48 : 32, 0);
    for (int i = 0; i < 4; ++i)
        m[20 + i] = static_cast<unsigned char>(flags >> (8 * i));
    // The server challenge is always 11 22 33 44 55 66 77 88, so a test can cut it from offset 24
    // or take it from the parsed result.
    for (int i = 0; i < 8; ++i)
        m[24 + i] = static_cast<unsigned char>(0x11 * (i + 1));
    if (withInfoFields) {
        // Only the low byte of the length and of the maximum length is written, so the target info
        // passed in must stay below 256 bytes.
        m[40] = m[42] = static_cast<unsigned char>(targetInfo.size());
        // The payload starts right behind the 48 header bytes. Without info fields the message
        // ends at 32 and `targetInfo` is ignored.
        m[44] = 48;
        m.insert(m.end(), targetInfo.begin(), targetInfo.end());
    }
    return m;
}

constexpr uint32_t kUnicodeWithInfo =
    ntlm::kNegotiateUnicode | ntlm::kNegotiateNtlm | ntlm::kNegotiateTargetInfo;

// What a server does with an AUTHENTICATE message: recompute NTProofStr from the password it
// knows and the blob the client sent.
bool serverAccepts(const Bytes &authenticate, const Bytes &serverChallenge, const char *user,
                   const char *domain, const char *password) {
    // The key comes from the caller's user, domain and password, not from the names in the
    // message, so a wrong password leads to a different proof.
    ntlm::Credentials creds;
    if (!ntlm::makeCredentials(user, std::strlen(user), domain, std::strlen(domain), password,
                               std::strlen(password), creds))
        return false;
    unsigned char key[16];
    ntlm::ntowfV2(creds, key);
    // The descriptor at offset 20 is the NT response: 16 bytes of proof, then the blob that the
    // proof covers.
    const Bytes nt = field(authenticate, 20);
    // 28 is the size of the blob's fixed part ahead of the target info: 8 bytes of version and
    // reserved, 8 of time, 8 of client challenge, 4 reserved. The check also keeps the slice and
    // the memcmp below inside the response.
    if (nt.size() < 16 + 28)
        return false;
    // The proof is an HMAC over the server challenge followed by the blob, in that order. The blob
    // is taken as received, so its time and client challenge need not be known here.
    Bytes input = serverChallenge;
    input.insert(input.end(), nt.begin() + 16, nt.end());
    unsigned char proof[16];
    vantrel::HmacMD5().hmacMd5(input.data(), static_cast<uint32_t>(input.size()), key, 16, proof);
    return std::memcmp(proof, nt.data(), 16) == 0;
}

} // namespace

// The NTLMv2 example of MS-NLMP section 4.2.4: user "User", domain "Domain", password
// "Password", client challenge aa * 8, time 0, workstation "COMPUTER".
TEST(Ntlm, ReproducesTheNtlmV2Example) {
    // Each stage is compared on its own, from parsed challenge to hash, key, responses and
    // message, so the first mismatch shows which stage went wrong.
    ntlm::Challenge challenge;
    const Bytes message = exampleChallenge();
    ASSERT_TRUE(ntlm::parseChallenge(message.data(), message.size(), challenge));
    EXPECT_EQ(challenge.flags, 0xe28a8233u);
    EXPECT_EQ(toHex(challenge.serverChallenge, 8), "0123456789abcdef");
    EXPECT_EQ(hexOf(challenge.targetInfo), kExampleTargetInfo);
    EXPECT_FALSE(challenge.hasTimestamp);

    ntlm::Credentials creds;
    ASSERT_TRUE(ntlm::makeCredentials("User", 4, "Domain", 6, "Password", 8, creds));
    EXPECT_EQ(toHex(creds.ntHash, 16), "a4f49c406510bdcab6824ee7c30fd852");
    unsigned char key[16];
    ntlm::ntowfV2(creds, key);
    EXPECT_EQ(toHex(key, 16), "0c868a403bfd7a93a3001ef22ef02e3f");

    const unsigned char clientChallenge[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
    ntlm::Authenticate auth;
    ASSERT_TRUE(ntlm::buildAuthenticate(creds, challenge, clientChallenge, 0, u"COMPUTER", auth));
    // 24 bytes: a 16-byte HMAC followed by the client challenge in clear.
    EXPECT_EQ(hexOf(auth.lmResponse), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    // In order: version bytes and reserved zeros, the time (0), the client challenge, four
    // reserved bytes, the target info copied from the challenge, and four closing zeros.
    const std::string blob = "0101000000000000"
                             "0000000000000000"
                             "aaaaaaaaaaaaaaaa"
                             "00000000" +
                             kExampleTargetInfo + "00000000";
    EXPECT_EQ(hexOf(auth.ntResponse), "68cd0ab851e51c96aabc927bebef6a1c" + blob);
    EXPECT_EQ(toHex(auth.sessionBaseKey, 16), "8de40ccadbc14a82f15cb0ad0de95ca3");

    // The message carries those values where its field descriptors say.
    const Bytes &m = auth.message;
    // The flags at offset 60 are the last field read below and end at 64, so this must stop the
    // test before a shorter message is indexed.
    ASSERT_GE(m.size(), 64u);
    // The explicit length keeps the terminating NUL, which is part of the 8-byte signature.
    EXPECT_EQ(std::string(m.begin(), m.begin() + 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(le32(m, 8), 3u);
    EXPECT_EQ(field(m, 12), auth.lmResponse);
    EXPECT_EQ(field(m, 20), auth.ntResponse);
    EXPECT_EQ(field(m, 28), utf16("Domain"));
    EXPECT_EQ(field(m, 36), utf16("User"));
    EXPECT_EQ(field(m, 44), utf16("COMPUTER"));
    // This descriptor is for the session key of a key exchange, which the client does not do.
    EXPECT_TRUE(field(m, 52).empty());
    const uint32_t flags = le32(m, 60);
    EXPECT_TRUE(flags & ntlm::kNegotiateUnicode);
    EXPECT_FALSE(flags & ntlm::kNegotiateOem);
    EXPECT_TRUE(flags & ntlm::kNegotiateNtlm);
    // Nothing is asked for that the client does not do (no key exchange, signing or sealing).
    EXPECT_EQ(flags & 0x40000030u, 0u);
}

TEST(Ntlm, ReadsOrRefusesChallenges) {
    // One AV pair with id 7 and length 8, then the EOL pair. The value is little-endian, so bytes
    // 01 to 08 are read as 0x0807060504030201.
    const Bytes timestamp = fromHex("07000800"
                                    "0102030405060708"
                                    "00000000");
    struct Case {
        const char *what;
        Bytes message;
        bool ok;
        bool hasTimestamp;
    };
    // Each broken message starts as a valid one and has one thing changed, so a refusal can be put
    // down to that change. With the 4-byte EOL pair as target info these messages are 52 bytes
    // long.
    Bytes badSignature = makeChallenge(kUnicodeWithInfo, fromHex("00000000"));
    badSignature[0] = 'X';
    Bytes wrongType = makeChallenge(kUnicodeWithInfo, fromHex("00000000"));
    wrongType[8] = 3;
    Bytes infoPastEnd = makeChallenge(kUnicodeWithInfo, fromHex("00000000"));
    // The info still starts at 48 but now claims 200 bytes, ending at 248 in a 52-byte message.
    infoPastEnd[40] = 200;
    Bytes shortened = makeChallenge(kUnicodeWithInfo, {});
    // One byte less than the 32-byte form that the first two cases accept.
    shortened.resize(31);
    Bytes nameOffsetPastEnd = makeChallenge(kUnicodeWithInfo, fromHex("00000000"));
    // A name of 4 bytes at offset 255, far behind the end. The length matters, since the other
    // challenges have an empty name at offset 0 and are accepted.
    nameOffsetPastEnd[12] = 4;
    nameOffsetPastEnd[16] = 0xff;
    const Case cases[] = {
        {"short old-style challenge without target info",
         makeChallenge(ntlm::kNegotiateUnicode, {}, false), true, false},
        {"OEM only", makeChallenge(ntlm::kNegotiateOem, {}, false), true, false},
        {"timestamp pair is found", makeChallenge(kUnicodeWithInfo, timestamp), true, true},
        {"shorter than the fixed header", shortened, false, false},
        {"wrong signature", badSignature, false, false},
        {"negotiate message type", wrongType, false, false},
        {"target info runs past the message", infoPastEnd, false, false},
        {"target name offset past the message", nameOffsetPastEnd, false, false},
        {"neither Unicode nor OEM",
         makeChallenge(ntlm::kNegotiateNtlm | ntlm::kNegotiateTargetInfo, fromHex("00000000")),
         false, false},
        {"AV pair longer than the target info",
         makeChallenge(kUnicodeWithInfo, fromHex("02002000"
                                                 "4400"
                                                 "00000000")),
         false, false},
        {"AV pairs without EOL",
         makeChallenge(kUnicodeWithInfo, fromHex("02000200"
                                                 "4400")),
         false, false},
        {"timestamp of the wrong size",
         makeChallenge(kUnicodeWithInfo, fromHex("07000400"
                                                 "01020304"
                                                 "00000000")),
         false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ntlm::Challenge out;
        EXPECT_EQ(ntlm::parseChallenge(c.message.data(), c.message.size(), out), c.ok);
        // Checked for refused messages too: a failed parse must not report a timestamp.
        EXPECT_EQ(out.hasTimestamp, c.hasTimestamp);
        if (c.hasTimestamp) {
            EXPECT_EQ(out.timestamp, 0x0807060504030201ull);
        }
    }
    ntlm::Challenge out;
    // A null pointer is refused even when the size given would be enough for a header.
    EXPECT_FALSE(ntlm::parseChallenge(nullptr, 64, out));
}

TEST(Ntlm, TimestampAndCharacterSetShapeTheAnswer) {
    // A null domain of length 0 is accepted and counts as empty, which is why serverAccepts gets
    // "" below.
    ntlm::Credentials creds;
    ASSERT_TRUE(ntlm::makeCredentials("user", 4, nullptr, 0, "pw", 2, creds));
    const unsigned char nonce[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    // A server timestamp: the LM response is zeros, the blob carries the time given.
    const Bytes withTime = makeChallenge(kUnicodeWithInfo, fromHex("07000800"
                                                                   "0102030405060708"
                                                                   "00000000"));
    ntlm::Challenge challenge;
    ASSERT_TRUE(ntlm::parseChallenge(withTime.data(), withTime.size(), challenge));
    ntlm::Authenticate auth;
    // The caller passes the time, here the one the server sent. The LM response depends on the
    // timestamp found in the challenge.
    ASSERT_TRUE(ntlm::buildAuthenticate(creds, challenge, nonce, challenge.timestamp, u"", auth));
    EXPECT_EQ(auth.lmResponse, Bytes(24, 0));
    // The proof takes bytes 0 to 15 and the time lies 8 bytes into the blob, so it is found at 16
    // + 8 = 24.
    EXPECT_EQ(hexOf(Bytes(auth.ntResponse.begin() + 24, auth.ntResponse.begin() + 32)),
              "0102030405060708");
    EXPECT_TRUE(serverAccepts(auth.message,
                              Bytes(challenge.serverChallenge, challenge.serverChallenge + 8),
                              "user", "", "pw"));
    // The password differs in the case of one letter only, so it must go into the hash unchanged,
    // unlike the user name.
    EXPECT_FALSE(serverAccepts(auth.message,
                               Bytes(challenge.serverChallenge, challenge.serverChallenge + 8),
                               "user", "", "pW"));

    // An OEM-only server gets 8-bit names; the user name is upper-cased only inside the hash.
    const Bytes oem = makeChallenge(ntlm::kNegotiateOem, {}, false);
    // The same Challenge is filled again, so the checks below also need parseChallenge to replace
    // the Unicode flags of the first message.
    ASSERT_TRUE(ntlm::parseChallenge(oem.data(), oem.size(), challenge));
    ntlm::Authenticate oemAuth;
    // U+0416 stands for a character without an 8-bit form in the message; it is sent as a question
    // mark and the build still succeeds.
    ASSERT_TRUE(ntlm::buildAuthenticate(creds, challenge, nonce, 0, u"PC\u0416", oemAuth));
    EXPECT_EQ(field(oemAuth.message, 36), Bytes({'u', 's', 'e', 'r'}));
    EXPECT_EQ(field(oemAuth.message, 44), Bytes({'P', 'C', '?'}));
    const uint32_t flags = le32(oemAuth.message, 60);
    EXPECT_TRUE(flags & ntlm::kNegotiateOem);
    EXPECT_FALSE(flags & ntlm::kNegotiateUnicode);
}

TEST(Ntlm, RefusesWhatDoesNotFit) {
    ntlm::Credentials creds;
    const char badUtf8[] = "p\xc3";
    // 0xc3 opens a two-byte UTF-8 sequence, and the given length ends before its second byte.
    EXPECT_FALSE(ntlm::makeCredentials("user", 4, nullptr, 0, badUtf8, 2, creds));
    // ed a0 80 would decode to the surrogate U+D800, which UTF-8 does not allow.
    EXPECT_FALSE(ntlm::makeCredentials("\xed\xa0\x80", 3, nullptr, 0, "pw", 2, creds));
    // An empty user name is refused even though a password is given.
    EXPECT_FALSE(ntlm::makeCredentials(nullptr, 0, nullptr, 0, "pw", 2, creds));

    // Non-ASCII names are UTF-16 in the message: "Jos\u00e9".
    ASSERT_TRUE(ntlm::makeCredentials("Jos\xc3\xa9", 5, "D", 1, "pw", 2, creds));
    EXPECT_EQ(creds.user, u"Jos\u00e9");

    // A target info that leaves no room in the largest message the package writes.
    Bytes info = {0x02, 0x00, 0xf0, 0x0b};
    // The pair header declares 0x0bf0 = 3056 value bytes. With the 4 header bytes and the EOL pair
    // the target info comes to 3064 bytes, before names, responses and fixed fields are added.
    info.resize(4 + 0x0bf0, 'x');
    info.insert(info.end(), 4, 0);
    ntlm::Challenge challenge;
    // The challenge is filled by hand, so the size limit is met in buildAuthenticate and not in
    // parseChallenge.
    challenge.flags = ntlm::kNegotiateUnicode;
    challenge.targetInfo = info;
    const unsigned char nonce[8] = {};
    ntlm::Authenticate auth;
    EXPECT_FALSE(ntlm::buildAuthenticate(creds, challenge, nonce, 0, u"", auth));
    EXPECT_TRUE(auth.message.empty());
}

namespace {

// One step of the package through its function table.
struct Step {
    SecurityStatus status;
    // Filled only when the status is kSecEOk or kSecIContinueNeeded, otherwise empty.
    Bytes token;
};

// A null `context` starts an exchange and a non-null one continues it. Callers pass the same
// handle as `context` and `newContext` to go on with one context. `outSize` is the room offered
// for the token, which a test can make too small.
Step step(const SecurityFunctionTable *t, SecurityHandle &creds, SecurityHandle *context,
          SecurityHandle &newContext, const Bytes *input,
          uint32_t outSize = ntlm::kMaxMessageSize) {
    Bytes area(outSize);
    SecurityBuffer out{outSize, kSecBufferToken, area.data()};
    SecurityBufferDesc outDesc{kSecBufferVersion, 1, &out};
    SecurityBuffer in{0, kSecBufferToken, nullptr};
    SecurityBufferDesc inDesc{kSecBufferVersion, 1, &in};
    if (input != nullptr) {
        in.size = static_cast<uint32_t>(input->size());
        // SecurityBuffer holds a plain pointer for both directions, so the cast is needed to pass
        // constant input.
        in.data = const_cast<unsigned char *>(input->data());
    }
    uint32_t attributes = 0;
    int64_t expiry = 0;
    Step s;
    // Without input the descriptor pointer itself is null, not a descriptor with an empty buffer.
    s.status = t->initializeSecurityContext(
        &creds, context, nullptr, kIscReqReplayDetect, kNativeDataRepresentation,
        input != nullptr ? &inDesc : nullptr, &newContext, &outDesc, &attributes, &expiry);
    // On these two statuses out.size has changed meaning from the room offered to the bytes
    // written, so the token is cut to it.
    if (s.status == kSecEOk || s.status == kSecIContinueNeeded)
        s.token.assign(area.begin(), area.begin() + out.size);
    return s;
}

SecurityStatus acquire(const SecurityFunctionTable *t, const char *package, const char *user,
                       const char *password, SecurityHandle &out) {
    // No domain is set, so answers made with these credentials are checked against an empty one.
    // `id` lives only for this call, while the handle is used long after it.
    AuthIdentity id;
    id.user = user;
    id.userLength = static_cast<uint32_t>(std::strlen(user));
    id.password = password;
    id.passwordLength = static_cast<uint32_t>(std::strlen(password));
    id.flags = kAuthIdentityAnsi;
    int64_t expiry = 0;
    return t->acquireCredentialsHandle(nullptr, package, kCredentialsOutbound, nullptr, &id, &out,
                                       &expiry);
}

} // namespace

TEST(NtlmPackage, ListsOnlyNtlm) {
    const SecurityFunctionTable *t = initSecurityInterface();
    ASSERT_NE(t, nullptr);
    uint32_t count = 0;
    SecurityPackageInfo *list = nullptr;
    ASSERT_EQ(t->enumerateSecurityPackages(&count, &list), kSecEOk);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(list[0].name, "NTLM");
    EXPECT_EQ(list[0].maxToken, ntlm::kMaxMessageSize);
    // The list was allocated by the package and goes back through its own table.
    EXPECT_EQ(t->freeContextBuffer(list), kSecEOk);

    SecurityHandle creds;
    EXPECT_EQ(acquire(t, "Kerberos", "u", "p", creds), kSecESecpkgNotFound);
    EXPECT_EQ(acquire(t, "Negotiate", "u", "p", creds), kSecESecpkgNotFound);
    // Lower case is accepted here, so the package name is matched without regard to case.
    ASSERT_EQ(acquire(t, "ntlm", "u", "p", creds), kSecEOk);
    EXPECT_EQ(t->freeCredentialsHandle(&creds), kSecEOk);
}

// The package's own client side, checked by a server that knows the password.
TEST(NtlmPackage, RunsOneExchangeAndStops) {
    const SecurityFunctionTable *t = initSecurityInterface();
    SecurityHandle creds;
    ASSERT_EQ(acquire(t, "NTLM", "vtuser", "vtpass-1", creds), kSecEOk);

    SecurityHandle context;
    // The first step has neither context nor input. It yields the 32-byte message of type 1 and
    // asks to be continued.
    Step first = step(t, creds, nullptr, context, nullptr);
    ASSERT_EQ(first.status, kSecIContinueNeeded);
    ASSERT_EQ(first.token.size(), 32u);
    EXPECT_EQ(le32(first.token, 8), 1u);

    const Bytes challenge = makeChallenge(kUnicodeWithInfo, fromHex(kExampleTargetInfo));
    // The challenge completes the exchange, so the status is kSecEOk although a token still has to
    // be sent to the server.
    Step second = step(t, creds, &context, context, &challenge);
    ASSERT_EQ(second.status, kSecEOk);
    EXPECT_EQ(le32(second.token, 8), 3u);
    const Bytes serverChallenge(challenge.begin() + 24, challenge.begin() + 32);
    EXPECT_TRUE(serverAccepts(second.token, serverChallenge, "vtuser", "", "vtpass-1"));
    EXPECT_FALSE(serverAccepts(second.token, serverChallenge, "vtuser", "", "vtpass-2"));

    // The exchange is over: the same challenge again gets no second AUTHENTICATE.
    EXPECT_EQ(step(t, creds, &context, context, &challenge).status, kSecEOutOfSequence);

    // A second context draws a fresh client nonce.
    SecurityHandle other;
    ASSERT_EQ(step(t, creds, nullptr, other, nullptr).status, kSecIContinueNeeded);
    Step again = step(t, creds, &other, other, &challenge);
    ASSERT_EQ(again.status, kSecEOk);
    // Credentials and server challenge are the same in both runs, so the NT responses can differ
    // only through what the client puts into the blob.
    EXPECT_NE(field(again.token, 20), field(second.token, 20));

    // Both contexts are released before the credentials they were made from.
    EXPECT_EQ(t->deleteSecurityContext(&context), kSecEOk);
    EXPECT_EQ(t->deleteSecurityContext(&other), kSecEOk);
    EXPECT_EQ(t->freeCredentialsHandle(&creds), kSecEOk);
}

TEST(NtlmPackage, RefusesBadTokensHandlesAndCredentials) {
    const SecurityFunctionTable *t = initSecurityInterface();
    SecurityHandle creds;
    ASSERT_EQ(acquire(t, "NTLM", "u", "p", creds), kSecEOk);

    // A token that is not a CHALLENGE ends the context.
    SecurityHandle context;
    ASSERT_EQ(step(t, creds, nullptr, context, nullptr).status, kSecIContinueNeeded);
    const Bytes garbage = {'+', 'O', 'K'};
    // The failed step also uses the context up: the valid challenge that follows is refused as out
    // of sequence, so a caller has to start again with a new context.
    EXPECT_EQ(step(t, creds, &context, context, &garbage).status, kSecEInvalidToken);
    const Bytes good = makeChallenge(kUnicodeWithInfo, fromHex("00000000"));
    EXPECT_EQ(step(t, creds, &context, context, &good).status, kSecEOutOfSequence);

    // No input at all where the CHALLENGE belongs.
    SecurityHandle noInput;
    ASSERT_EQ(step(t, creds, nullptr, noInput, nullptr).status, kSecIContinueNeeded);
    EXPECT_EQ(step(t, creds, &noInput, noInput, nullptr).status, kSecEInvalidToken);

    // An output area too small for the message.
    SecurityHandle small;
    // The first message takes 32 bytes and only 16 are offered.
    EXPECT_EQ(step(t, creds, nullptr, small, nullptr, 16).status, kSecEBufferTooSmall);

    // Released and invented handles are refused, never followed.
    ASSERT_EQ(t->deleteSecurityContext(&context), kSecEOk);
    // The copy is made after the release, so it carries whatever deleteSecurityContext left in the
    // handle.
    SecurityHandle stale = context;
    EXPECT_EQ(t->deleteSecurityContext(&stale), kSecEInvalidHandle);
    // No call handed out this pair of values, so the package has to recognise its own handles
    // before using them.
    SecurityHandle invented{12345678, 0x4E544C58};
    EXPECT_EQ(step(t, creds, &invented, invented, &good).status, kSecEInvalidHandle);
    EXPECT_EQ(t->deleteSecurityContext(&noInput), kSecEOk);
    ASSERT_EQ(t->freeCredentialsHandle(&creds), kSecEOk);
    SecurityHandle gone;
    // Released credentials cannot start a new context, and a second release reports an error.
    EXPECT_EQ(step(t, creds, nullptr, gone, nullptr).status, kSecEInvalidHandle);
    EXPECT_EQ(t->freeCredentialsHandle(&creds), kSecEInvalidHandle);

    // Credentials need explicit, valid UTF-8 user data.
    SecurityHandle bad;
    // The same cut-off UTF-8 sequence as in the credentials test, here reported as a status of the
    // package.
    EXPECT_EQ(acquire(t, "NTLM", "u", "p\xc3", bad), kSecEUnknownCredentials);
    int64_t expiry = 0;
    // With no identity at all the call fails; it does not fall back to a logged-in user.
    EXPECT_EQ(t->acquireCredentialsHandle(nullptr, "NTLM", kCredentialsOutbound, nullptr, nullptr,
                                          &bad, &expiry),
              kSecENoCredentials);
}
