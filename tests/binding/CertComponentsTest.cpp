/*
 * Checks the certificate classes from a single certificate up to stores and PFX import. A Cert is
 * loaded from a file, bytes or text and then describes itself; a CertStore holds certificates and
 * hands out new Cert objects from its searches; CreateCS opens or creates the stores; Pfx places
 * certificates and their key where CreateCS later finds them. Failures appear as false or a null
 * pointer, with the reason in the error text of the object that was called. Tests that touch
 * stores first construct a CryptoRoots object and keep it alive to their end.
 */
#include <Vantrel/Cert.h>
#include <Vantrel/CertStore.h>
#include <Vantrel/CreateCS.h>
#include <Vantrel/Pfx.h>

#include "tests/support/Pkcs7Fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace Vantrel;
namespace test = vantrel::test;

namespace {

Vantrel::ByteArray fileBytes(const std::string &path) {
    const std::string s = test::readFileBytes(path);
    return Vantrel::ByteArray(s.begin(), s.end());
}

bool logHas(const String &log, const char *text) {
    return log.utf8().find(text) != std::string::npos;
}

} // namespace

TEST(CertComponent, LoadsAndDescribes) {
    // A new object holds no certificate. Its getters then answer with empty or false values, and
    // the reason is found in the error text alone.
    Cert cert;
    EXPECT_EQ(cert.get_Version().utf8(), "3.3.0");
    EXPECT_FALSE(cert.get_ForSecureEmail());
    EXPECT_EQ(cert.get_SubjectCN().utf8(), "");
    EXPECT_EQ(cert.GetEncoded().utf8(), "");
    EXPECT_TRUE(logHas(cert.get_LastErrorText(), "Object does not contain a certificate"));

    ASSERT_TRUE(cert.LoadFromFile(test::pkcs7Path("signer.pem")));
    EXPECT_EQ(cert.get_SubjectCN().utf8(), "Signer");
    EXPECT_EQ(cert.get_SubjectO().utf8(), "Vantrel Tests");
    EXPECT_EQ(cert.get_IssuerCN().utf8(), "Vantrel PKCS7 Intermediate");
    EXPECT_EQ(cert.get_SubjectDN().utf8(), "O=Vantrel Tests, CN=Signer");
    EXPECT_EQ(cert.get_Rfc822Name().utf8(), "signer@example.org");
    // Serial numbers read as lower-case hex in whole bytes, so 10 is "0a" with its leading zero.
    EXPECT_EQ(cert.get_SerialNumber().utf8(), "0a");
    EXPECT_TRUE(cert.get_ForSecureEmail());
    EXPECT_FALSE(cert.get_ForServerAuthentication());
    EXPECT_FALSE(cert.HasPrivateKey());

    // The encoding round-trips through the text forms.
    const String encoded = cert.GetEncoded();
    Cert again;
    ASSERT_TRUE(again.SetFromEncoded(encoded));
    // The SHA-1 thumbprint is a hash over the whole encoded certificate, so equal values mean that
    // the text form lost nothing.
    EXPECT_EQ(again.get_Sha1Thumbprint().utf8(), cert.get_Sha1Thumbprint().utf8());
    Cert binary;
    ASSERT_TRUE(binary.LoadFromBinary(fileBytes(test::certPath("bag.der.p7b"))));
    EXPECT_FALSE(binary.get_SubjectCN().utf8().empty());

    // A file without a certificate empties the object; a missing file keeps it.
    EXPECT_FALSE(cert.LoadFromFile(test::pkcs7Path("missing.pem")));
    EXPECT_EQ(cert.get_SubjectCN().utf8(), "Signer");
    EXPECT_FALSE(cert.LoadFromFile(test::pkcs7Path("make-fixtures.py")));
    EXPECT_EQ(cert.get_SubjectCN().utf8(), "");
    EXPECT_FALSE(cert.LoadFromBase64("not base64 of anything"));
}

TEST(CertComponent, ChainFlagsComeFromTheStores) {
    test::CryptoRoots roots;
    // The root has to be trusted before the loop asks for TrustedRoot, or the first two rows would
    // come out untrusted.
    test::trustPkcs7Root(roots);
    struct Case {
        const char *fixture;
        bool trusted, expired;
    };
    // The flags are independent of one another. An expired certificate can still lead to a trusted
    // root, and a signature can verify although its root is not trusted, as for "stranger".
    const Case cases[] = {
        {"signer", true, false},
        {"expired", true, true},
        {"stranger", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        Cert cert;
        ASSERT_TRUE(cert.LoadFromFile(test::pkcs7Path(std::string(c.fixture) + ".pem")));
        EXPECT_TRUE(cert.get_SignatureVerified());
        EXPECT_EQ(cert.get_TrustedRoot(), c.trusted);
        EXPECT_EQ(cert.get_Expired(), c.expired);
        EXPECT_FALSE(cert.get_Revoked());
    }
}

TEST(CertStoreComponent, WithoutAStoreEveryMemberFails) {
    // Built directly, not by CreateCS, the object has no store behind it. Counts are then 0 and
    // lookups give null.
    CertStore store;
    EXPECT_EQ(store.get_NumCertificates(), 0);
    EXPECT_EQ(store.get_NumEmailCerts(), 0);
    EXPECT_EQ(store.get_Version().utf8(), "3.3.0");
    EXPECT_FALSE(store.GetCertificate(0));
    EXPECT_TRUE(logHas(store.get_LastErrorText(), "No certificate store has been opened."));
    EXPECT_FALSE(store.FindCertBySubjectCN("Signer"));
    EXPECT_TRUE(logHas(store.get_LastErrorText(), "No certificate store has been opened."));
}

TEST(CertStoreComponent, FindsAddsAndRemoves) {
    test::CryptoRoots roots;
    CreateCS cs;
    // ReadOnly starts as true, yet the memory store made below accepts additions.
    EXPECT_TRUE(cs.get_ReadOnly());
    EXPECT_EQ(cs.get_Version().utf8(), "3.3.0");
    std::unique_ptr<CertStore> store = cs.CreateMemoryStore();
    ASSERT_TRUE(store);
    for (const char *name : {"signer", "second", "inter", "root"}) {
        Cert cert;
        ASSERT_TRUE(cert.LoadFromFile(test::pkcs7Path(std::string(name) + ".pem")));
        EXPECT_TRUE(store->AddCertificate(&cert));
    }
    EXPECT_EQ(store->get_NumCertificates(), 4);
    // Two of the four certificates count as e-mail certificates. GetEmailCert numbers just those,
    // so 1 is the last valid index and 2 gives null although the store holds more.
    EXPECT_EQ(store->get_NumEmailCerts(), 2);
    ASSERT_TRUE(store->GetEmailCert(1));
    EXPECT_FALSE(store->GetEmailCert(2));

    struct Case {
        const char *what;
        // A pointer to member lets each row name its own search while a single loop makes the
        // calls.
        std::unique_ptr<Cert> (CertStore::*find)(const String &);
        const char *text;
        const char *cn; // null: not found
    };
    const Case cases[] = {
        {"CN with blanks", &CertStore::FindCertBySubjectCN, "  Signer ", "Signer"},
        {"CN ignoring case", &CertStore::FindCertBySubjectCN, "second", "Second"},
        {"O", &CertStore::FindCertBySubjectO, "Vantrel Tests", "Signer"},
        {"E", &CertStore::FindCertBySubjectE, "second@example.org", "Second"},
        {"serial", &CertStore::FindCertBySerial, "0B", "Second"},
        {"subject by CN", &CertStore::FindCertBySubject, "Vantrel PKCS7 Intermediate",
         "Vantrel PKCS7 Intermediate"},
        {"for e-mail", &CertStore::FindCertForEmail, "signer@example.org", "Signer"},
        {"whole address only", &CertStore::FindCertForEmail, "igner@example.org", nullptr},
        {"missing CN", &CertStore::FindCertBySubjectCN, "Nobody", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The outer parentheses are required because a call binds tighter than the .* operator.
        std::unique_ptr<Cert> found = ((*store).*c.find)(c.text);
        if (!c.cn) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->get_SubjectCN().utf8(), c.cn);
    }
    // The failed search is repeated outside the table so that the error text read next surely
    // belongs to it.
    EXPECT_FALSE(store->FindCertBySubjectCN("Nobody"));
    EXPECT_TRUE(logHas(store->get_LastErrorText(), "Certificate not found"));
    EXPECT_TRUE(logHas(store->get_LastErrorText(), "search_string"));

    std::unique_ptr<Cert> second = store->FindCertBySubjectCN("Second");
    ASSERT_TRUE(second);
    // The certificate to remove is given as a Cert, here one found in the same store, and the
    // count drops from 4 to 3.
    EXPECT_TRUE(store->RemoveCertificate(second.get()));
    EXPECT_EQ(store->get_NumCertificates(), 3);
    // A Cert with nothing loaded is refused, so a store cannot gain an empty entry.
    Cert empty;
    EXPECT_FALSE(store->AddCertificate(&empty));
}

TEST(CreateCSComponent, OpensTheStoresItNames) {
    test::CryptoRoots roots;
    CreateCS cs;
    struct Case {
        const char *what;
        // The calls are stored and not made yet. They run in the loop, one after another, so a row
        // can rely on what an earlier row created.
        std::function<std::unique_ptr<CertStore>()> open;
        const char *message; // null: the store opens
    };
    const std::string file = roots.dir.file("store.sst");
    // The order matters. Software/X is created before the lower-case hive opens it, Software/Y
    // before LOCALMACHINE does, and the file before it is opened; an open placed first would find
    // nothing. The hive name is compared without regard to case, and a blank hive, path or file
    // name is refused with a message of its own.
    const Case cases[] = {
        {"current user", [&] { return cs.OpenCurrentUserStore(); }, nullptr},
        {"local machine", [&] { return cs.OpenLocalSystemStore(); }, nullptr},
        // Read-only opens do not create a missing key.
        {"missing address book", [&] { return cs.OpenOutlookStore(); }, ""},
        {"missing library store", [&] { return cs.OpenVantrelStore(); }, ""},
        {"create registry", [&] { return cs.CreateRegistryStore("CurrentUser", "Software/X"); },
         nullptr},
        {"lower-case hive", [&] { return cs.OpenRegistryStore("currentuser", "Software/X"); },
         nullptr},
        {"other hive", [&] { return cs.OpenRegistryStore("Users", "Software/X"); },
         "Registry hive must be 'CurrentUser' or 'LocalMachine'"},
        {"no path", [&] { return cs.CreateRegistryStore("CurrentUser", "  "); },
         "No registry path specified"},
        {"no hive", [&] { return cs.CreateRegistryStore(" ", "Software/X"); },
         "No registry hive specified"},
        {"create machine registry",
         [&] { return cs.CreateRegistryStore("LocalMachine", "Software/Y"); }, nullptr},
        {"open machine registry",
         [&] { return cs.OpenRegistryStore("LOCALMACHINE", "Software/Y"); }, nullptr},
        {"blank file name", [&] { return cs.CreateFileStore("   "); }, "No filename specified"},
        {"create file", [&] { return cs.CreateFileStore(file); }, nullptr},
        {"open file", [&] { return cs.OpenFileStore(file); }, nullptr},
        {"open missing file", [&] { return cs.OpenFileStore(file + ".none"); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CertStore> store = c.open();
        // Both sides are booleans: a store must come back exactly when the row has no message.
        EXPECT_EQ(store != nullptr, c.message == nullptr) << cs.get_LastErrorText().utf8();
        if (c.message) {
            EXPECT_TRUE(logHas(cs.get_LastErrorText(), c.message)) << cs.get_LastErrorText().utf8();
        }
    }
}

TEST(PfxComponent, ImportsIntoThePersonalStore) {
    test::CryptoRoots roots;
    Pfx pfx;
    // The failed imports come first, so the count of 3 further down also shows that they left
    // nothing in the store.
    EXPECT_FALSE(
        pfx.ImportPfxFile(test::pkcs7Path("signer.pfx"), "wrong", false, false, true, false));
    EXPECT_TRUE(logHas(pfx.get_LastErrorText(), "Invalid password"));
    EXPECT_FALSE(pfx.ImportPfxFile("", "secret", false, false, true, false));
    // This call differs from the successful one below in its last flag alone, so the refusal is
    // due to that flag and not to the password or the data.
    EXPECT_FALSE(pfx.ImportPfxBytes(fileBytes(test::pkcs7Path("signer.pfx")), "secret", false,
                                    false, true, true));
    EXPECT_TRUE(logHas(pfx.get_LastErrorText(), "User-protected keys are not supported."));
    ASSERT_TRUE(pfx.ImportPfxBytes(fileBytes(test::pkcs7Path("signer.pfx")), "secret", false, false,
                                   true, false))
        << pfx.get_LastErrorText().utf8();
    CreateCS cs;
    std::unique_ptr<CertStore> my = cs.OpenCurrentUserStore();
    ASSERT_TRUE(my);
    // The single PFX brings three certificates with it. The total is exact, so the personal store
    // has to be empty when the test starts.
    EXPECT_EQ(my->get_NumCertificates(), 3);
    std::unique_ptr<Cert> signer = my->FindCertBySubjectCN("Signer");
    ASSERT_TRUE(signer);
    // The key is reached through a certificate looked up in the store, so the import must have
    // linked the two; the same signer loaded from its PEM file has no key.
    EXPECT_TRUE(signer->HasPrivateKey());
}
