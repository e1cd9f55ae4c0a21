/*
 * Builds certificates from fixture text, raw bytes or a store's context and compares what the
 * Certificate object reports with tables of expected values. Small helpers turn getters that fill
 * a buffer into plain strings and vectors, so the tables can hold ordinary literals. Tests that
 * need a trusted root, a revocation list, key containers or an output directory first create a
 * test::CryptoRoots, and what they set up must come before the questions that depend on it. The
 * answers are checked separately, because one certificate can be expired and still correctly
 * signed, or linked to a key that is not its own.
 */
#include "crypto/certs/Certificate.h"
#include "crypto/hashes/Sha1.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringPair.h"
#include "foundation/text/XString.h"
#include "platform/certs/CertStore.h"
#include "platform/files/FileTime.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/system/OsError.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/LogText.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace vantrel;

namespace {

// The fixture goes through createFromText, and the log is printed only when loading fails.
// EXPECT_TRUE records that failure but lets the function go on, so the caller then receives a null
// pointer. ASSERT_TRUE cannot be used here because it returns without a value, which only a void
// function allows.
std::unique_ptr<Certificate> load(const std::string &fixture) {
    const std::string text = test::readFileBytes(test::certPath(fixture));
    Logger log;
    std::unique_ptr<Certificate> cert(
        Certificate::createFromText(text.data(), static_cast<uint32_t>(text.size()), log));
    EXPECT_TRUE(cert) << fixture << test::logText(log);
    return cert;
}

// Keys and values are copied into std::string before the list is emptied, so the result does not
// depend on the StringPair objects that splitName put there.
std::vector<std::pair<std::string, std::string>> parts(const char *dn) {
    ExtPtrArray list;
    Certificate::splitName(dn, list);
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < list.getSize(); ++i) {
        StringPair *p = list.elementAtT<StringPair>(i);
        out.emplace_back(p->getKey(), p->getValue());
    }
    list.removeAllObjects();
    return out;
}

// Adapts a getter that writes into a StringBuffer. Returning std::string copies the text before
// the local buffer is destroyed and makes EXPECT_EQ compare characters, not pointers.
std::string sb(const std::function<void(StringBuffer &)> &get) {
    StringBuffer out;
    get(out);
    return out.getString();
}

// Hashes the bytes without going through Certificate, so that a thumbprint can be checked against
// a separately computed value. SHA-1 gives 20 bytes, hence the size of the digest array.
std::string sha1Hex(const std::vector<uint8_t> &bytes) {
    Sha1Context ctx;
    sha1Begin(ctx);
    sha1Update(ctx, bytes.data(), bytes.size());
    unsigned char digest[20];
    sha1End(ctx, digest);
    return test::toHex(digest, sizeof digest);
}

using Parts = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST(Certificate, NamesTheirPartsAndSerials) {
    struct Case {
        const char *fixture;
        const char *subject;
        // The values alone, without their keys. Quoting stays as in the full DN, so a value with a
        // comma is still in quotes here, while the parts hold it bare.
        const char *simple;
        Parts parts;
        // Null skips the serial check for that row. The digits are the bytes of the encoded
        // integer: a serial starting with 8a has its top bit set, so DER puts a 00 byte before it
        // to keep it positive, and that byte is expected in the text.
        const char *serial;
    };
    // In the leaf-multi row a value holding a comma, a plus, a quote or a leading blank is quoted,
    // and a quote inside it is doubled: "The ""Quoted"" Unit" splits to The "Quoted" Unit. An
    // unquoted plus separates two parts, so CN=Bob + OU="Sales+Marketing" gives CN and OU. The
    // UTF-8 literals are broken after \x9F because a hex escape takes in every hex digit that
    // follows, and the next letter is an e.
    const Case cases[] = {
        {"leaf-good.pem",
         "C=DE, O=Vantrel Tests, CN=good.example",
         "DE, Vantrel Tests, good.example",
         {{"C", "DE"}, {"O", "Vantrel Tests"}, {"CN", "good.example"}},
         "1000"},
        {"leaf-plain.pem",
         "CN=Plain Leaf, E=plain@example.org",
         "Plain Leaf, plain@example.org",
         {{"CN", "Plain Leaf"}, {"E", "plain@example.org"}},
         "0102"},
        {"leaf-utf8.pem",
         "C=DE, L=\xE6\x9D\xB1\xE4\xBA\xAC, O=\xCE\xA9mega Stra\xC3\x9F"
         "e GmbH, "
         "CN=J\xC3\xBCrgen M\xC3\xBCller",
         "DE, \xE6\x9D\xB1\xE4\xBA\xAC, \xCE\xA9mega Stra\xC3\x9F"
         "e GmbH, J\xC3\xBCrgen M\xC3\xBCller",
         {{"C", "DE"},
          {"L", "\xE6\x9D\xB1\xE4\xBA\xAC"},
          {"O", "\xCE\xA9mega Stra\xC3\x9F"
                "e GmbH"},
          {"CN", "J\xC3\xBCrgen M\xC3\xBCller"}},
         "7001"},
        {"leaf-multi.pem",
         "C=DE, O=\"Smith, Jones & Co\", CN=Bob + OU=\"Sales+Marketing\", "
         "OU=\"The \"\"Quoted\"\" Unit\", OID.1.3.6.1.4.1.55555.1=custom, L=\" Leading Blank\"",
         "DE, \"Smith, Jones & Co\", Bob + \"Sales+Marketing\", \"The \"\"Quoted\"\" Unit\", "
         "custom, \" Leading Blank\"",
         {{"C", "DE"},
          {"O", "Smith, Jones & Co"},
          {"CN", "Bob"},
          {"OU", "Sales+Marketing"},
          {"OU", "The \"Quoted\" Unit"},
          {"OID.1.3.6.1.4.1.55555.1", "custom"},
          {"L", " Leading Blank"}},
         nullptr},
        {"leaf-highserial.pem",
         "O=Vantrel Tests, CN=High Serial",
         "Vantrel Tests, High Serial",
         {{"O", "Vantrel Tests"}, {"CN", "High Serial"}},
         "008a0b0c0d0e0f1011"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        auto cert = load(c.fixture);
        ASSERT_TRUE(cert);
        EXPECT_EQ(sb([&](StringBuffer &o) { cert->getSubjectDN(o); }), c.subject);
        EXPECT_EQ(sb([&](StringBuffer &o) { cert->getSubjectX500(o); }), c.subject);
        EXPECT_EQ(sb([&](StringBuffer &o) { cert->getSubjectName(o); }), c.simple);
        // splitName works on the DN text alone, so the row's expected subject is fed to it
        // directly. As getSubjectDN has just been compared with the same text, the two checks
        // together show that its output can be split again.
        EXPECT_EQ(parts(c.subject), c.parts);
        EXPECT_EQ(sb([&](StringBuffer &o) { cert->getIssuerDN(o); }),
                  "C=DE, O=Vantrel Tests, CN=Vantrel Test Intermediate");
        if (c.serial) {
            EXPECT_EQ(sb([&](StringBuffer &o) { cert->getSerialNumber(o); }), c.serial);
        }
        StringBuffer part;
        // The last key of each row occurs once in that row, so the lookup has a single possible
        // answer even for leaf-multi, which has OU twice. That row also shows that the value comes
        // back without its quotes and with its leading blank.
        EXPECT_EQ(cert->getSubjectPart(c.parts.back().first.c_str(), part), true);
        EXPECT_EQ(std::string(part.getString()), c.parts.back().second);
        // Each of these subjects has a CN part, so the miss can only come from the letter case.
        EXPECT_FALSE(cert->getSubjectPart("cn", part)) << "keys compare exactly";
        EXPECT_TRUE(cert->getIssuerPart("CN", part));
    }
}

TEST(Certificate, UsagesPurposesAndAddresses) {
    struct Case {
        const char *fixture;
        uint8_t keyUsage; // digitalSignature 0x80, nonRepudiation 0x40, keyEncipherment 0x20
        bool server, client, code, time, email;
        // Empty where no such name is expected. leaf-plain has an address in the E part of its
        // subject and still expects an empty string, so this getter does not fall back on the
        // subject.
        const char *rfc822;
    };
    // 0xA0 is 0x80 + 0x20, a signature and key encipherment certificate, and 0xE0 adds 0x40. The
    // rows with 0 show that the purposes do not follow from the key usage bits: leaf-plain answers
    // yes to all five purposes, leaf-bob only to email.
    const Case cases[] = {
        {"leaf-good.pem", 0xA0, true, true, false, false, false, ""},
        {"leaf-email.pem", 0xE0, false, false, false, false, true, "alice.smith@example.net"},
        {"leaf-plain.pem", 0, true, true, true, true, true, ""},
        {"leaf-utf8.pem", 0, true, true, true, true, false, ""},
        {"leaf-bob.pem", 0, false, false, false, false, true, "bob@x.org"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        auto cert = load(c.fixture);
        ASSERT_TRUE(cert);
        // Packs six yes/no answers into one byte, so a single comparison also catches a bit that
        // should be off. The 0x10, 0x04 and 0x02 bits are clear in each row, and a getter that
        // wrongly answers yes makes the byte differ.
        const uint8_t usage = (cert->hasKeyUsageDigitalSignature() ? 0x80 : 0) |
                              (cert->hasKeyUsageNonRepudiation() ? 0x40 : 0) |
                              (cert->hasKeyUsageKeyEncipherment() ? 0x20 : 0) |
                              (cert->hasKeyUsageDataEncipherment() ? 0x10 : 0) |
                              (cert->hasKeyUsageKeyCertSign() ? 0x04 : 0) |
                              (cert->hasKeyUsageCrlSign() ? 0x02 : 0);
        EXPECT_EQ(usage, c.keyUsage);
        EXPECT_EQ(cert->forServerAuthentication(), c.server);
        EXPECT_EQ(cert->forClientAuthentication(), c.client);
        EXPECT_EQ(cert->forCodeSigning(), c.code);
        EXPECT_EQ(cert->forTimeStamping(), c.time);
        EXPECT_EQ(cert->forSecureEmail(), c.email);
        EXPECT_EQ(sb([&](StringBuffer &o) { cert->getRfc822Name(o); }), c.rfc822);
    }
    auto root = load("root-ca.pem");
    // The two signing bits are off in all the leaf rows, so the root supplies the case where they
    // are on.
    EXPECT_TRUE(root->hasKeyUsageKeyCertSign());
    EXPECT_TRUE(root->hasKeyUsageCrlSign());
    EXPECT_TRUE(root->isSelfSigned());

    auto alice = load("leaf-email.pem");
    struct Address {
        const char *text;
        bool matches;
    };
    const Address addresses[] = {
        {"alice@example.org", true},   {"ALICE.SMITH@EXAMPLE.NET", true},
        {" alice@example.org ", true}, {"smith@example.net", false},
        {"alice@example", false},      {"", false},
    };
    for (const Address &a : addresses)
        EXPECT_EQ(alice->hasEmailAddress(a.text), a.matches) << a.text;
    EXPECT_TRUE(alice->subjectContains("ALICE SMITH"));
    // subjectContains looks for a fragment, so it accepts the same text that hasEmailAddress has
    // just refused.
    EXPECT_TRUE(alice->subjectContains("smith@example.net"));
    EXPECT_FALSE(alice->subjectContains("bob"));
}

TEST(Certificate, ValidityChainAndRevocation) {
    test::CryptoRoots roots;
    // Must run before the chain questions below, since the rows expecting a trusted root rely on
    // this root being trusted.
    roots.trustTestRoot();
    struct Case {
        const char *fixture;
        bool expired, signature, trusted, timeInvalid;
    };
    // Each row fails on its own account. The not-yet-valid leaf is not expired, yet its chain time
    // is invalid; the leaf with the bad signature still names a chain to the trusted root; the
    // last two are correctly signed but do not end at that root.
    const Case cases[] = {
        {"leaf-good.pem", false, true, true, false},
        {"leaf-expired.pem", true, true, true, true},
        {"leaf-notyet.pem", false, true, true, true},
        {"leaf-badsig.pem", false, false, true, false},
        {"other-leaf.pem", false, true, false, false},
        {"self-signed.pem", false, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        auto cert = load(c.fixture);
        EXPECT_EQ(cert->isExpired(), c.expired);
        EXPECT_EQ(cert->signatureVerified(), c.signature);
        EXPECT_EQ(cert->trustedRoot(), c.trusted);
        EXPECT_EQ(cert->chainTimeInvalid(), c.timeInvalid);
    }
    auto expired = load("leaf-expired.pem");
    platform::FileTime start, end;
    expired->getNotBefore(start);
    expired->getNotAfter(end);
    // Both limits are compared as exact file times, so the check does not depend on the day it
    // runs. The two Unix values are 31,536,000 seconds apart, which is 365 days.
    EXPECT_EQ(start.value(), platform::fileTimeFromUnix(1262304000, 0).value()); // 2010-01-01
    EXPECT_EQ(end.value(), platform::fileTimeFromUnix(1293840000, 0).value());   // 2011-01-01
    // A certificate without a context has no end date to read and counts as expired.
    EXPECT_TRUE(Certificate().isExpired());

    // No CRL decides: unknown, logged, and not counted as revoked; then the CRL decides.
    auto revoked = load("leaf-revoked.pem");
    Logger log;
    // This has to be asked before the CRL is added further down, because it covers the undecided
    // case.
    EXPECT_FALSE(revoked->isRevoked(log));
    EXPECT_TRUE(test::appearsInOrder(
        test::logText(log), {"Revocation status unknown", "revocationStatus: No revocation list"}))
        << test::logText(log);
    const std::vector<uint8_t> crl = test::fixtureDer("inter.crl");
    ASSERT_EQ(platform::CertStore::openSystem(platform::StoreLocation::CurrentUser, "CA", false)
                  ->addCrl(crl.data(), crl.size()),
              0u);
    // A new object is loaded so that the second answer cannot rest on something the first one
    // kept.
    auto again = load("leaf-revoked.pem");
    // The earlier answer left the word "unknown" in this log, and the search below would find it
    // if the log were not cleared.
    log.clearLog();
    EXPECT_TRUE(again->isRevoked(log));
    EXPECT_EQ(test::logText(log).find("unknown"), std::string::npos);
    // With the CRL now in the store, a certificate from the same issuer that is not revoked must
    // still be reported as good.
    EXPECT_FALSE(load("leaf-good.pem")->isRevoked());
}

TEST(Certificate, ReadsEveryEncodingForm) {
    const std::string pem = test::readFileBytes(test::certPath("leaf-good.pem"));
    const std::vector<uint8_t> der = test::fixtureDer("leaf-good.pem");
    // Takes the text between the marker lines. With the first newline at index 27 and "-----END"
    // at 1000, it starts at 28 and runs for 1000 - 27 - 1 = 972 characters, so the newline before
    // the END marker is included.
    const std::string body =
        pem.substr(pem.find('\n') + 1, pem.find("-----END") - pem.find('\n') - 1);
    std::string oneLine;
    for (char ch : body)
        if (ch != '\n')
            oneLine.push_back(ch);
    const std::string bag = test::readFileBytes(test::certPath("bag.p7b"));
    const std::string bagDer = test::readFileBytes(test::certPath("bag.der.p7b"));
    const std::string signedBer = test::readFileBytes(test::certPath("signed.p7s"));
    struct Case {
        const char *what;
        std::string bytes;
        bool asText; // createFromText rather than createFromBinary
        bool loads;
        // The default lets most rows leave this out. It is read only for inputs that load, to pick
        // the fixture whose hash the thumbprint must equal.
        std::string first = "leaf-good.pem"; // the certificate it gives
    };
    const Case cases[] = {
        {"PEM", pem, false, true},
        {"PEM as text", pem, true, true},
        {"PEM without its END line", pem.substr(0, pem.find("-----END")), false, true},
        {"DER", std::string(der.begin(), der.end()), false, true},
        {"bare base64 in lines", body, true, true},
        {"bare base64 on one line", oneLine, true, true},
        {"a PEM certificate bag", bag, false, true},
        {"a DER certificate bag", bagDer, false, true},
        {"a BER signed message (the intermediate comes first)", signedBer, false, true,
         "inter-ca.pem"},
        {"the marker alone", "-----BEGIN CERTIFICATE-----\n", false, false},
        {"PEM with a damaged body", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END", false, false},
        {"text that is no certificate", "hello world", false, false},
        {"a truncated certificate", std::string(der.begin(), der.begin() + 100), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        std::unique_ptr<Certificate> cert(
            c.asText ? Certificate::createFromText(c.bytes.data(),
                                                   static_cast<uint32_t>(c.bytes.size()), log)
                     : Certificate::createFromBinary(
                           reinterpret_cast<const unsigned char *>(c.bytes.data()),
                           static_cast<uint32_t>(c.bytes.size()), log));
        // The log is attached because a wrong result can go either way: a good input refused, or a
        // damaged one accepted.
        ASSERT_EQ(cert != nullptr, c.loads) << test::logText(log);
        if (cert) {
            DataBuffer thumb;
            ASSERT_TRUE(cert->getSha1Thumbprint(thumb));
            // Hashing the fixture's DER bytes identifies the certificate itself, so all input
            // forms are held to the same value. For a bag or a signed message it also shows which
            // of several certificates was chosen.
            EXPECT_EQ(test::toHex(thumb.getData2(), thumb.getSize()),
                      sha1Hex(test::fixtureDer(c.first)));
        }
    }
    Logger log;
    EXPECT_FALSE(Certificate::createFromBinary(nullptr, 10, log));
    EXPECT_FALSE(Certificate::createFromText("", 0, log));
    // The constructor cannot return null as the factories do, so a failed load shows as an object
    // whose context is null.
    Certificate fromBase64(oneLine.data(), static_cast<uint32_t>(oneLine.size()), log);
    ASSERT_TRUE(fromBase64.getContext());
    Certificate broken("AAAA", 4, log);
    EXPECT_FALSE(broken.getContext());
    EXPECT_NE(test::logText(log).find("CertCreateCertificateContext: ASN1"), std::string::npos)
        << test::logText(log);
}

TEST(Certificate, EncodingCopiesAndFiles) {
    test::CryptoRoots roots;
    auto cert = load("leaf-good.pem");
    Logger log;
    StringBuffer base64;
    ASSERT_TRUE(cert->getEncoded(base64, log));
    EXPECT_EQ(base64.containsChar('\n'), false);
    std::unique_ptr<Certificate> copy(cert->clone());
    ASSERT_TRUE(copy);
    // Equal bytes but different context pointers: the clone has a context of its own and does not
    // share the original's.
    EXPECT_EQ(copy->getContext()->encoded(), cert->getContext()->encoded());
    EXPECT_NE(copy->getContext(), cert->getContext());

    XString path;
    path.setFromUtf8(roots.dir.file("out.der").c_str());
    ASSERT_TRUE(cert->saveToFile(path, log));
    const std::vector<uint8_t> der = test::fixtureDer("leaf-good.pem");
    // The file holds the bare DER bytes, with no PEM markers or base64 around them.
    EXPECT_EQ(test::readFileBytes(roots.dir.file("out.der")), std::string(der.begin(), der.end()));

    Certificate empty;
    log.clearLog();
    EXPECT_FALSE(empty.getEncoded(base64, log));
    EXPECT_FALSE(empty.saveToFile(path, log));
    // The text is listed twice because getEncoded and saveToFile both stop for want of a context.
    EXPECT_TRUE(test::appearsInOrder(test::logText(log),
                                     {"Failed to get encoded certificate: no cert context found",
                                      "Failed to get encoded certificate: no cert context found"}));
    EXPECT_FALSE(empty.clone());
    StringBuffer nothing;
    empty.getSubjectName(nothing);
    empty.getSerialNumber(nothing);
    // Getters on a certificate without a context add nothing, so the buffer is still empty after
    // two calls.
    EXPECT_EQ(nothing.getSize(), 0);
}

// A copy keeps the key link of a store's certificate, lives on after the original and its
// store, and is a context of its own: property changes on either side stay on that side and
// never reach the store. A key container removed later fails both alike.
TEST(Certificate, CopiesKeepTheKeyLinkAndStandApart) {
    test::CryptoRoots roots;
    ASSERT_EQ(platform::keyContainerCreate(false, "good"), 0u);
    // The container has to exist before a key can be written into it. The certificate refers to it
    // by name only, so the key itself never becomes part of the certificate.
    ASSERT_EQ(platform::keyContainerWriteKey(false, "good", test::fixtureDer("leaf-good.key")), 0u);
    platform::KeyProvInfo link{"good", "", 1, 0, platform::AT_SIGNATURE};
    auto loose = load("leaf-good.pem");
    // The link is set before the certificate is added to the store, so that the store's element,
    // returned in held, carries it too.
    ASSERT_EQ(loose->getContext()->setKeyProvInfo(&link), 0u);
    platform::CertStorePtr store = platform::CertStore::openMemory();
    platform::CertPtr held;
    ASSERT_EQ(store->addCertificate(*loose->getContext(), platform::CERT_STORE_ADD_ALWAYS, &held),
              0u);
    auto original = std::make_unique<Certificate>(held);
    ASSERT_TRUE(original->hasPrivateKey());
    // Read now because the original is gone by the time the survivor's name is compared with it.
    const std::string cn = sb([&](StringBuffer &o) { original->getSubjectPart("CN", o); });
    ASSERT_FALSE(cn.empty());

    std::unique_ptr<Certificate> copy(original->clone());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->getContext(), original->getContext());
    // The original belongs to the memory store, but its clone belongs to none, which is why later
    // changes to the clone cannot show up there.
    EXPECT_FALSE(copy->getContext()->store());
    EXPECT_TRUE(copy->hasPrivateKey());
    platform::KeyProvInfo read;
    ASSERT_TRUE(copy->getContext()->keyProvInfo(read));
    EXPECT_EQ(read.container, "good");
    EXPECT_EQ(read.keySpec, platform::AT_SIGNATURE);

    // A friendly name is stored as UTF-16 text with a terminator: two bytes for the letter n and
    // two zero bytes.
    const std::vector<uint8_t> name = {'n', 0, 0, 0};
    ASSERT_EQ(copy->getContext()->setProperty(platform::CERT_FRIENDLY_NAME_PROP_ID, &name), 0u);
    // Passing null removes the link, so the copy loses its key while the original keeps it.
    ASSERT_EQ(copy->getContext()->setKeyProvInfo(nullptr), 0u);
    EXPECT_FALSE(copy->hasPrivateKey());
    EXPECT_TRUE(original->hasPrivateKey());
    std::vector<uint8_t> value;
    EXPECT_FALSE(original->getContext()->getProperty(platform::CERT_FRIENDLY_NAME_PROP_ID, value));
    EXPECT_FALSE(
        store->certificates().at(0)->getProperty(platform::CERT_FRIENDLY_NAME_PROP_ID, value));

    // A second copy, then the original, its store and the first copy go before it is used.
    std::unique_ptr<Certificate> survivor(original->clone());
    ASSERT_TRUE(survivor);
    original.reset();
    held.reset();
    store.reset();
    loose.reset();
    copy.reset();
    EXPECT_TRUE(survivor->hasPrivateKey());
    EXPECT_EQ(sb([&](StringBuffer &o) { survivor->getSubjectPart("CN", o); }), cn);
    EXPECT_EQ(survivor->getContext()->encoded(), test::fixtureDer("leaf-good.pem"));

    // Made while the container still exists, so both objects start with a working link. Once the
    // container is deleted the link alone is not enough, which shows that hasPrivateKey looks for
    // the key each time it is asked.
    std::unique_ptr<Certificate> again(survivor->clone());
    ASSERT_EQ(platform::keyContainerDelete(false, "good"), 0u);
    EXPECT_FALSE(survivor->hasPrivateKey());
    EXPECT_FALSE(again->hasPrivateKey());
}

TEST(Certificate, PrivateKeysThroughTheKeyLink) {
    test::CryptoRoots roots;
    ASSERT_EQ(platform::keyContainerCreate(false, "good"), 0u);
    ASSERT_EQ(platform::keyContainerWriteKey(false, "good", test::fixtureDer("leaf-good.key")), 0u);
    ASSERT_EQ(platform::keyContainerCreate(true, "other"), 0u);
    // This key belongs to another certificate and sits in the machine set, where only a link
    // carrying the machine flag finds it.
    ASSERT_EQ(platform::keyContainerWriteKey(true, "other", test::fixtureDer("leaf-email.key")),
              0u);
    struct Case {
        const char *what;
        const char *container;
        uint32_t flags;
        uint32_t keySpec;
        bool privateKey, exchangeKey;
    };
    // hasPrivateKey needs a container that can be found and a key that fits the certificate,
    // whereas hasKeyExchangeKey goes by the link's key type alone. So the last two rows answer no
    // and yes: with flags 0, "other" is sought in the user set and is missing; with 0x20, the
    // machine set, it is found but holds a different key.
    const Case cases[] = {
        {"no link", nullptr, 0, 0, false, false},
        {"the matching key", "good", 0, platform::AT_KEYEXCHANGE, true, true},
        {"a signature key", "good", 0, platform::AT_SIGNATURE, true, false},
        {"the user set has no such container", "other", 0, platform::AT_KEYEXCHANGE, false, true},
        {"someone else's key", "other", 0x20, platform::AT_KEYEXCHANGE, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto cert = load("leaf-good.pem");
        if (c.container) {
            platform::KeyProvInfo link{c.container, "", 1, c.flags, c.keySpec};
            ASSERT_EQ(cert->getContext()->setKeyProvInfo(&link), 0u);
        }
        EXPECT_EQ(cert->hasPrivateKey(), c.privateKey);
        EXPECT_EQ(cert->hasKeyExchangeKey(), c.exchangeKey);
    }
}
