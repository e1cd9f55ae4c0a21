// Removing S/MIME layers from part trees: messages signed and encrypted by the library's own
// message layer with the PKCS#7 test fixtures, their root trusted in temporary stores.
#include "crypto/certs/Certificate.h"
#include "crypto/certs/CertificateStore.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/Logger.h"
#include "mime/message/MimeMessage2.h"
#include "platform/certs/CertStore.h"
#include "platform/certs/CertTrust.h"
#include "tests/support/LogText.h"
#include "tests/support/Pkcs7Fixtures.h"
#include "tests/support/SmimeMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace vantrel;
using test::logText;

namespace {

// A whole MIME entity, header and body, so it can be signed or encrypted as it stands. X-Inner
// occurs in it and not in kOuter, which lets a test see that fields of the content reached the
// wrapper.
const std::string kContent = "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
                             "X-Inner: from the content\r\n"
                             "\r\n"
                             "Hello, world.\r\n";
// Header lines without the closing blank line, so that a text put after them continues the same
// header. kOuter + kContent is one message with Subject, From, Content-Type and X-Inner.
const std::string kOuter = "Subject: wrapped\r\nFrom: signer@example.org\r\n";

// Built from pointer and size, so a NUL byte in the body does not cut the string short.
std::string str(const DataBuffer &db) {
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

std::string field(const MimeMessage2 &node, const char *name) {
    StringBuffer out;
    node.getHeader().getField(name, out);
    return std::string(out.getString(), static_cast<size_t>(out.getSize()));
}

// Tests take this text before and after an unwrap and compare the two to prove that the tree was
// left alone.
std::string mimeOf(const MimeMessage2 &node) {
    StringBuffer out;
    node.getMime(out);
    return std::string(out.getString(), static_cast<size_t>(out.getSize()));
}

// What one unwrap reported.
struct Unwrapped {
    // The starting values differ from what the tests expect of a message without layers (valid and
    // decrypted true, both counts 0), so a result that unwrapSecurity failed to write would show.
    bool any = false;
    bool valid = false;
    bool decrypted = false;
    int numSigned = -1;
    int numEncrypted = -1;
    ExtPtrArray signers;
    ExtPtrArray recipients;
    std::string log;
    // Runs on each way out of a test, also after a failed ASSERT, so the arrays are emptied of
    // what the unwrap put into them.
    ~Unwrapped() {
        signers.removeAllObjects();
        recipients.removeAllObjects();
    }
};

// Runs one unwrap and keeps its log as text, since the Logger ends with this function. With the
// defaults there is neither an explicit certificate nor a store to receive signers.
void unwrap(MimeMessage2 &tree, Unwrapped &u, const Certificate *explicitCert = nullptr,
            CertificateStore *signerStore = nullptr) {
    Logger log;
    tree.unwrapSecurity(u.any, u.valid, u.decrypted, u.numSigned, u.numEncrypted, signerStore,
                        nullptr, u.signers, u.recipients, explicitCert, &log);
    u.log = logText(log);
}

void load(MimeMessage2 &tree, const std::string &text) {
    Logger log;
    // Text that went through withMarkers already stands for its NUL bytes with markers, and
    // loadMime has to be told so: its third argument is then false, and true for ordinary text.
    const bool marker = text.find(MimeMessage2::kNulMarker) != std::string::npos;
    tree.loadMime(text.data(), static_cast<uint32_t>(text.size()), !marker, &log);
}

// The text with its first `from` replaced.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. If `from` is missing, the test is marked as failed and goes on with the unchanged
    // text.
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The text with its NUL bytes as the parser's markers.
std::string withMarkers(std::string text) {
    // Each round replaces one NUL, and the search resumes where the marker was just written. The
    // string may grow meanwhile, which is why positions are looked up anew instead of being
    // collected first.
    for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at))
        text.replace(at, 1, MimeMessage2::kNulMarker);
    return text;
}

void loadAndUnwrap(MimeMessage2 &tree, const std::string &text, Unwrapped &u) {
    load(tree, text);
    unwrap(tree, u);
}

// Moves on by one character after a hit, so overlapping hits count too: "aa" occurs twice in
// "aaa". Used to check that a message was logged exactly once.
size_t count(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Members are destroyed in reverse order, so both certificates go before roots does. Keep roots
// declared first.
struct Unwrap : ::testing::Test {
    test::CryptoRoots roots;
    std::unique_ptr<Certificate> signer;
    std::unique_ptr<Certificate> second;
    // The root is trusted before a test starts, and two identities with private keys are
    // installed: envelopes for either can be opened, and signatures can be nested with two
    // different signers.
    void SetUp() override {
        test::trustPkcs7Root(roots);
        signer = test::installWithKey("signer");
        second = test::installWithKey("second");
    }
};

} // namespace

// With no layer to remove, valid and decrypted are both true, because nothing failed, while any is
// false. An envelope that is a part of a multipart/mixed message is treated as an attachment: it
// is not even counted, unlike one inside multipart/alternative, which
// AnEnvelopeOpensOnlyAsTheWholeContent expects to be counted.
TEST_F(Unwrap, MessagesWithoutLayersStayAsTheyAre) {
    const std::string envelope = test::enveloped(kContent, *signer);
    struct Case {
        const char *what;
        std::string text;
    };
    const Case cases[] = {
        {"plain text", kOuter + kContent},
        {"an envelope attached to a mixed message",
         kOuter + "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\n" + kContent +
             "\r\n--m\r\n" + envelope + "\r\n--m--\r\n"},
        {"signed with PGP",
         kOuter +
             "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; "
             "boundary=\"p\"\r\n\r\n--p\r\n" +
             kContent +
             "\r\n--p\r\nContent-Type: application/pgp-signature\r\n\r\n-----BEGIN PGP "
             "SIGNATURE-----\r\n\r\n--p--\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MimeMessage2 tree;
        load(tree, c.text);
        // The comparison starts from the loaded tree written out again, not from c.text, so
        // differences that come from parsing and writing alone do not matter.
        const std::string before = mimeOf(tree);
        Unwrapped u;
        unwrap(tree, u);
        EXPECT_FALSE(u.any);
        EXPECT_TRUE(u.valid);
        EXPECT_TRUE(u.decrypted);
        EXPECT_EQ(u.numSigned, 0);
        EXPECT_EQ(u.numEncrypted, 0);
        EXPECT_EQ(mimeOf(tree), before);
    }
}

// A single unwrap must take off the whole stack of layers, whatever their kind and order, and
// leave the innermost content in the root node itself.
TEST_F(Unwrap, EachKindOfLayerComesOff) {
    // Content with NUL bytes: signed as bytes, carried in MIME text as markers.
    const std::string binary = std::string("Content-Type: application/octet-stream\r\n"
                                           "Content-Transfer-Encoding: binary\r\n\r\nA") +
                               '\0' + "B";
    // Markers go in after signing. The other way round, the signature would cover the marker text
    // instead of the NUL byte.
    const std::string binarySigned = withMarkers(test::detachedSigned(binary, *signer, kOuter));
    // The removed piece takes its leading space and its semicolon along, so the remaining
    // parameters still form a proper header field. The layer has to be recognised without the
    // protocol hint.
    const std::string noProtocol = replaced(test::detachedSigned(kContent, *signer, kOuter),
                                            " protocol=\"application/pkcs7-signature\";", "");
    struct Case {
        const char *what;
        std::string text;
        int numSigned;
        int numEncrypted;
        // Expected body without its final line break. Just the case with NUL bytes gives its own,
        // and the rest use this default.
        std::string body = "Hello, world.";
    };
    // The outermost call makes the outermost layer and is the one that gets kOuter. In "signed,
    // then encrypted" the envelope comes off first and uncovers the signature, giving one of each.
    // The nested detached signatures need different boundaries, hence "inner", or the outer
    // multipart would be split at the inner one's delimiters.
    const Case cases[] = {
        {"detached", test::detachedSigned(kContent, *signer, kOuter), 1, 0},
        {"detached, signature part first", test::detachedSigned(kContent, *signer, kOuter, true), 1,
         0},
        {"detached without a protocol parameter", noProtocol, 1, 0},
        {"detached over NUL bytes", binarySigned, 1, 0, std::string("A") + '\0' + "B"},
        {"opaque", test::opaqueSigned(kContent, *signer, kOuter), 1, 0},
        {"envelope", test::enveloped(kContent, *signer, kOuter), 0, 1},
        {"signed, then encrypted",
         test::enveloped(test::opaqueSigned(kContent, *signer), *signer, kOuter), 1, 1},
        {"encrypted, then signed",
         test::opaqueSigned(test::enveloped(kContent, *signer), *signer, kOuter), 1, 1},
        {"an envelope under a detached signature",
         test::detachedSigned(test::enveloped(kContent, *second), *signer, kOuter), 1, 1},
        {"two detached signatures",
         test::detachedSigned(test::detachedSigned(kContent, *second, "", false, "inner"), *signer,
                              kOuter),
         2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MimeMessage2 tree;
        Unwrapped u;
        loadAndUnwrap(tree, c.text, u);
        EXPECT_TRUE(u.any);
        EXPECT_TRUE(u.valid) << u.log;
        EXPECT_TRUE(u.decrypted) << u.log;
        EXPECT_EQ(u.numSigned, c.numSigned);
        EXPECT_EQ(u.numEncrypted, c.numEncrypted);
        // One certificate is reported for each layer removed: two nested signatures give two
        // signers, one envelope gives one recipient.
        EXPECT_EQ(u.signers.getSize(), c.numSigned);
        EXPECT_EQ(u.recipients.getSize(), c.numEncrypted);
        // A detached signature starts as a multipart with two parts. None may remain, since the
        // content has moved up into the root.
        EXPECT_EQ(tree.getNumParts(), 0);
        std::string body = str(tree.getBodyDb());
        // Takes off one final line break if there is one: the 15 bytes of "Hello, world.\r\n"
        // become 13. The content with NUL bytes was made without a line break and stays whole.
        if (body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0)
            body.resize(body.size() - 2);
        EXPECT_EQ(body, c.body);
        // The wrapper keeps its own fields and takes the content's.
        EXPECT_EQ(field(tree, "Subject"), "wrapped");
        // The NUL byte case is excluded because its content is application/octet-stream and has no
        // X-Inner field.
        if (c.body == "Hello, world.") {
            EXPECT_STREQ(tree.getContentType(), "text/plain");
            EXPECT_EQ(field(tree, "X-Inner"), "from the content");
        }
        if (c.numSigned > 0) {
            EXPECT_NE(u.log.find("signature_cert_subject"), std::string::npos) << u.log;
        }
        if (c.numEncrypted > 0) {
            EXPECT_NE(u.log.find("decrypt_cert_subject"), std::string::npos) << u.log;
        }
    }
}

// A layer that cannot be removed is still counted and reported through its own flag: a bad
// signature clears valid, a failed decryption clears decrypted, and the other flag stays true. The
// tree must read the same afterwards.
TEST_F(Unwrap, FailedLayersStayAndCountOnce) {
    std::string tampered = test::detachedSigned(kContent, *signer, kOuter);
    // Changed after signing, one letter for another, so the MIME structure still parses and just
    // the signature check can fail.
    tampered[tampered.find("Hello")] = 'J';
    // An opaque signature whose content changed inside the DER.
    std::string opaqueTampered;
    {
        // The change is made in the DER before pkcs7Mime wraps it. Swapping one byte for one byte
        // keeps the encoded lengths right, so the structure still decodes and the failure comes
        // from the signature.
        Logger log;
        VT_Crypt crypt;
        std::unique_ptr<DataBuffer> der(crypt.createAttachedSignature(
            signer.get(), reinterpret_cast<const unsigned char *>(kContent.data()),
            static_cast<uint32_t>(kContent.size()), &log));
        ASSERT_TRUE(der);
        // findBytes gives a pointer into der's own buffer, so the write below reaches the bytes
        // that pkcs7Mime then wraps.
        auto *at = const_cast<unsigned char *>(der->findBytes("Hello", 5));
        ASSERT_TRUE(at);
        *at = 'J';
        opaqueTampered = test::pkcs7Mime("signed-data", *der, kOuter);
    }
    // Turns the closing delimiter into an ordinary one, adds a third part and closes the multipart
    // again.
    const std::string threeParts =
        replaced(test::detachedSigned(kContent, *signer, kOuter), "--sig-boundary--",
                 "--sig-boundary\r\nContent-Type: text/plain\r\n\r\nthird\r\n--sig-boundary--");
    // The "; name" in the search text picks the Content-Type of the signature part. In the
    // protocol parameter of the outer header the same type is followed by a quotation mark, so
    // that one is left as it is.
    const std::string wrongType = replaced(test::detachedSigned(kContent, *signer, kOuter),
                                           "application/pkcs7-signature; name", "text/plain; name");
    struct Case {
        const char *what;
        std::string text;
        const char *logged;
        bool signature; // else an envelope
        // Applied to the loaded tree, for a state that is made by hand and not by parsing a text.
        std::function<void(MimeMessage2 &)> change = nullptr;
    };
    const Case cases[] = {
        {"a detached signature over changed content", tampered,
         "Failed to verify detached digital signature", true},
        {"an opaque signature over changed content", opaqueTampered,
         "Failed to verify signature (Unwrap Signed Data)", true},
        {"an envelope for another recipient",
         test::enveloped(kContent, *test::pkcs7Cert("stranger"), kOuter),
         "Failed to decrypt message", false},
        {"multipart/signed with three parts", threeParts,
         "unwrap multipart/signed: number of parts is not equal to 2", true},
        {"a signature part of another type", wrongType,
         "unwrap multipart/signed: unexpected content type", true},
        {"a missing part", test::detachedSigned(kContent, *signer, kOuter),
         "unwrap multipart/signed -- missing subparts", true,
         [](MimeMessage2 &tree) {
             // The pointer is fetched before the slot is set to null, because afterwards the test
             // has to delete the part itself. The slot remains, so the unwrap reports missing
             // subparts and not a wrong number of parts.
             MimeMessage2 *gone = tree.getPart(1);
             tree.replacePartAt(1, nullptr);
             delete gone;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MimeMessage2 tree;
        load(tree, c.text);
        if (c.change)
            c.change(tree);
        // Taken after the change, so that the comparison shows what the unwrap did and not what
        // the test did.
        const std::string before = mimeOf(tree);
        Unwrapped u;
        unwrap(tree, u);
        EXPECT_TRUE(u.any);
        EXPECT_EQ(u.valid, !c.signature);
        EXPECT_EQ(u.decrypted, c.signature);
        EXPECT_EQ(u.numSigned, c.signature ? 1 : 0);
        EXPECT_EQ(u.numEncrypted, c.signature ? 0 : 1);
        // Exactly one hit: a layer that stays in the tree must not be tried and reported again as
        // the walk goes on.
        EXPECT_EQ(count(u.log, c.logged), 1u) << u.log;
        EXPECT_EQ(mimeOf(tree), before) << "the layer stays as it was";
    }
}

// Failure in one branch must not stop the walk in its sibling, yet it still makes the overall
// valid false.
TEST_F(Unwrap, OneFailureLeavesTheOtherLayersToTheWalk) {
    // An alternative of a tampered and a sound signed message: the sound one comes off whole,
    // its envelope included, whatever the failure beside it.
    std::string bad = test::detachedSigned(kContent, *signer, "", false, "bad");
    bad[bad.find("Hello")] = 'J';
    const std::string good =
        test::opaqueSigned(test::detachedSigned(kContent, *signer, "", false, "good"), *second);
    const std::string text = kOuter +
                             "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
                             "--alt\r\n" +
                             bad + "\r\n--alt\r\n" + good + "\r\n--alt--\r\n";
    MimeMessage2 tree;
    Unwrapped u;
    loadAndUnwrap(tree, text, u);
    EXPECT_FALSE(u.valid);
    // One for the tampered signature, which counts although it stays, and two for the sound part:
    // the opaque signature by second and the detached one by signer inside it.
    EXPECT_EQ(u.numSigned, 3);
    ASSERT_EQ(tree.getNumParts(), 2);
    // The failed part keeps its multipart/signed form, while its sibling has been replaced in
    // place by the plain content.
    EXPECT_TRUE(tree.getPart(0)->isMultipartSigned());
    EXPECT_STREQ(tree.getPart(1)->getContentType(), "text/plain");
}

// Separates two questions: whether the signature matches the content, and whether the signer's
// certificate is acceptable. The first decides whether the layer comes off, the second affects
// valid alone.
TEST_F(Unwrap, AnIntactSignatureComesOffWhateverTheTrust) {
    {
        const std::string der = test::readFileBytes(test::pkcs7Path("inter.crl"));
        platform::CertStorePtr ca =
            platform::CertStore::openSystem(platform::StoreLocation::LocalMachine, "CA", false);
        // The CRL has to be in the CA store before the "revoked" case runs. The chain engine is
        // reset after it, so that chains built from here on take it into account.
        ASSERT_EQ(ca->addCrl(reinterpret_cast<const uint8_t *>(der.data()), der.size()), 0u);
        platform::resetChainEngine();
    }
    struct Case {
        const char *signer;
        bool valid;
        const char *logged;
    };
    // The "signer" case expects chainStatus in the log as well, so that text alone does not mean a
    // failure. "clientauth" is refused for its purpose and has a message of its own.
    const Case cases[] = {
        {"signer", true, "chainStatus"},
        {"selfsigned", false, "chainStatus"},
        {"stranger", false, "chainStatus"},
        {"expired", false, "chainStatus"},
        {"revoked", false, "chainStatus"},
        {"clientauth", false, "The signer's certificate is not for e-mail protection"},
    };
    for (const Case &c : cases) {
        std::unique_ptr<Certificate> cert = test::installWithKey(c.signer);
        for (bool detached : {true, false}) {
            SCOPED_TRACE(std::string(c.signer) + (detached ? " detached" : " opaque"));
            MimeMessage2 tree;
            Unwrapped u;
            loadAndUnwrap(tree,
                          detached ? test::detachedSigned(kContent, *cert, kOuter)
                                   : test::opaqueSigned(kContent, *cert, kOuter),
                          u);
            EXPECT_EQ(u.valid, c.valid) << u.log;
            EXPECT_STREQ(tree.getContentType(), "text/plain");
            EXPECT_EQ(u.signers.getSize(), 1);
            EXPECT_NE(u.log.find(c.logged), std::string::npos) << u.log;
            // For an unacceptable certificate the log must not claim that the signature itself
            // failed to verify.
            if (!c.valid) {
                EXPECT_EQ(u.log.find("Failed to verify detached digital signature"),
                          std::string::npos);
            }
        }
    }
}

// An envelope that is one alternative among several stays closed. It counts in numEncrypted and
// clears decrypted, but adds no recipient, and valid stays true because no signature failed. In
// the signed case the signature comes off first, which makes the multipart/alternative the root in
// both cases.
TEST_F(Unwrap, AnEnvelopeOpensOnlyAsTheWholeContent) {
    const std::string envelope = test::enveloped(kContent, *signer);
    const std::string alternative = "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
                                    "--alt\r\n" +
                                    envelope +
                                    "\r\n--alt\r\nContent-Type: text/plain\r\n\r\nsee the other "
                                    "part\r\n--alt--\r\n";
    struct Case {
        const char *what;
        std::string text;
        int numSigned;
    };
    const Case cases[] = {
        {"beside a plain part", kOuter + alternative, 0},
        {"beside a plain part under a signature",
         test::detachedSigned(alternative, *signer, kOuter), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MimeMessage2 tree;
        Unwrapped u;
        loadAndUnwrap(tree, c.text, u);
        EXPECT_TRUE(u.valid) << u.log;
        EXPECT_FALSE(u.decrypted);
        EXPECT_EQ(u.numSigned, c.numSigned);
        EXPECT_EQ(u.numEncrypted, 1);
        EXPECT_EQ(u.recipients.getSize(), 0);
        EXPECT_NE(u.log.find("An encrypted part beside other parts is not decrypted"),
                  std::string::npos);
        ASSERT_TRUE(tree.isMultipartAlternative());
        EXPECT_TRUE(tree.getPart(0)->isEnvelopedData());
    }
}

// Reaching a limit is not silent: any is true, valid is false and the reason is logged once.
// Layers beyond the limit are not counted.
TEST_F(Unwrap, LimitsEndTheWalk) {
    struct Case {
        const char *what;
        std::function<void(MimeMessage2 &)> build;
        int numSigned;
        const char *logged;
    };
    const Case cases[] = {
        {"more signed layers than steps",
         [this](MimeMessage2 &tree) {
             std::string text = kContent;
             // Counts from 0 up to and including the limit, which makes one layer more than there
             // are steps. Each layer gets its own boundary (b0, b1 and so on), since they are
             // nested in one another.
             for (int i = 0; i <= MimeMessage2::kMaxUnwrapSteps; ++i)
                 text = test::detachedSigned(text, *signer, "", false,
                                             ("b" + std::to_string(i)).c_str());
             load(tree, kOuter + text);
         },
         MimeMessage2::kMaxUnwrapSteps, "Too many S/MIME layers; the rest are left as they are"},
        {"more opaque layers on one part than passes",
         [this](MimeMessage2 &tree) {
             // Carried in binary, so that each layer adds its signature only.
             std::string bytes = kContent;
             // Makes 31 layers, of which 30 are expected to come off. With base64, each layer
             // would grow the text by a third, over 7000 times in 31 rounds.
             for (int i = 0; i <= 30; ++i) {
                 Logger log;
                 VT_Crypt crypt;
                 std::unique_ptr<DataBuffer> der(crypt.createAttachedSignature(
                     signer.get(), reinterpret_cast<const unsigned char *>(bytes.data()),
                     static_cast<uint32_t>(bytes.size()), &log));
                 // A failure here leaves the lambda alone, so the tree stays empty and the test
                 // goes on to its checks.
                 ASSERT_TRUE(der);
                 bytes = "Content-Type: application/pkcs7-mime; smime-type=signed-data\r\n"
                         "Content-Transfer-Encoding: binary\r\n\r\n" +
                         str(*der);
             }
             // Markers are put in once, at the end. The signatures of the inner layers were made
             // over the raw bytes and would not match if markers went in between rounds.
             load(tree, withMarkers(kOuter + bytes));
         },
         30, "Too many S/MIME layers; the rest are left as they are"},
        {"a signed layer deeper than the nesting cap",
         [this](MimeMessage2 &tree) {
             tree.newMultipartAlternative();
             MimeMessage2 *node = &tree;
             // Starts at 1 because the root is already the first multipart. With a cap of 3, two
             // children are added, giving three nested multiparts and the signed leaf three levels
             // below the root. The nodes are handed over with addPart and not deleted here.
             for (int i = 1; i < MimeMessage2::kMaxNesting; ++i) {
                 auto *child = new MimeMessage2();
                 child->newMultipartAlternative();
                 node->addPart(child);
                 node = child;
             }
             auto *leaf = new MimeMessage2();
             load(*leaf, test::opaqueSigned(kContent, *signer));
             node->addPart(leaf);
         },
         0, "S/MIME layers nested too deeply; the rest are left as they are"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MimeMessage2 tree;
        c.build(tree);
        Unwrapped u;
        unwrap(tree, u);
        EXPECT_TRUE(u.any);
        EXPECT_FALSE(u.valid);
        EXPECT_EQ(u.numSigned, c.numSigned);
        // The failure output is cut to 2000 characters, as the log of so many layers can be long.
        EXPECT_EQ(count(u.log, c.logged), 1u) << u.log.substr(0, 2000);
    }
}

TEST_F(Unwrap, GroupWiseSignedDataLabelledAsAnEnvelope) {
    // An envelope whose content is signed data labelled as an envelope: after the decryption
    // the part still looks like one, and a GroupWise message's second pass verifies it.
    const std::string inner = replaced(test::opaqueSigned(kContent, *signer),
                                       "smime-type=signed-data", "smime-type=enveloped-data");
    // The mailer field is put in front of the envelope's header and so belongs to the outer
    // message. The same result is expected for both mailers: one decryption and one signature,
    // although both layers carry the envelope label.
    for (const char *mailer : {"Novell GroupWise Internet Agent 8.0.2", "Another Mailer"}) {
        SCOPED_TRACE(mailer);
        MimeMessage2 tree;
        load(tree,
             std::string("X-Mailer: ") + mailer + "\r\n" + test::enveloped(inner, *signer, kOuter));
        Unwrapped u;
        unwrap(tree, u);
        EXPECT_TRUE(u.valid) << u.log;
        EXPECT_TRUE(u.decrypted) << u.log;
        EXPECT_EQ(u.numEncrypted, 1);
        EXPECT_EQ(u.numSigned, 1);
        EXPECT_STREQ(tree.getContentType(), "text/plain");
    }
}

// A field found just in the wrapper stays, and one found in both takes the content's value.
// Content-Disposition described the wrapped form, so it must not remain on the plain content.
TEST_F(Unwrap, HeaderFieldsOfWrapperAndContentMerge) {
    const std::string content = "Content-Type: text/plain\r\nX-Both: inner\r\nX-Blank:  \r\n"
                                "\r\nbody\r\n";
    MimeMessage2 tree;
    Unwrapped u;
    loadAndUnwrap(tree,
                  "X-Both: outer\r\nX-Blank: outer blank\r\n" +
                      test::opaqueSigned(content, *signer, kOuter),
                  u);
    ASSERT_TRUE(u.valid) << u.log;
    EXPECT_EQ(field(tree, "Subject"), "wrapped");
    EXPECT_EQ(field(tree, "X-Both"), "inner");
    EXPECT_STREQ(tree.getContentType(), "text/plain");
    EXPECT_FALSE(tree.getHeader().hasField("Content-Disposition")) << "the wrapper's goes";
    const MimeHeader &h = tree.getHeader();
    StringBuffer last;
    h.getNameAt(h.getNumFields() - 1, last);
    // Counts the fields by walking the header, because reading X-Both by name would not show
    // whether the outer one was left beside the inner one. The comparison ignores case and adds 1
    // for each match.
    int both = 0;
    for (int i = 0; i < h.getNumFields(); ++i) {
        StringBuffer name;
        h.getNameAt(i, name);
        both += name.equalsIgnoreCase("X-Both");
    }
    EXPECT_EQ(both, 1);
}

// An explicit certificate that is not the signer's makes the result invalid and keeps the signer
// out of the store, but the signature layer still comes off. With the signer's own certificate the
// outcome is the same as with none.
TEST_F(Unwrap, ExplicitCertificateAndSignerStore) {
    struct Case {
        const char *what;
        // Borrowed from the fixture, which keeps ownership.
        Certificate *explicitCert;
        bool valid;
        int stored;
    };
    const Case cases[] = {
        {"no explicit certificate", nullptr, true, 1},
        {"the signer's own certificate", signer.get(), true, 1},
        {"another certificate", second.get(), false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        // A new store for each case, so that the count at the end comes from this unwrap alone.
        // The Logger is declared before it and therefore outlives it.
        std::unique_ptr<CertificateStore> store(CertificateStore::openMemoryStore(log));
        MimeMessage2 tree;
        load(tree, test::detachedSigned(kContent, *signer, kOuter));
        Unwrapped u;
        unwrap(tree, u, c.explicitCert, store.get());
        EXPECT_EQ(u.valid, c.valid) << u.log;
        EXPECT_STREQ(tree.getContentType(), "text/plain");
        EXPECT_EQ(store->getNumCertificates(), c.stored);
    }
}
