// The mail manager's signed and encrypted sends and queue files opened by openssl: messages
// that postfix delivered to dovecot (read back with Python's imaplib), and the files SendQ
// leaves in the queue directory (read with Python's email package).
#include "include/mail/ClsMailMan.h"

#include "crypto/certs/Certificate.h"
#include "crypto/certs/CertificateStore.h"
#include "foundation/core/VT_Registry.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/foundation/ClsStringArray.h"
#include "platform/system/Uuid.h"
#include "tests/support/LogText.h"
#include "tests/support/MailPki.h"
#include "tests/support/MailServers.h"
#include "tests/support/TestServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace vantrel;
using test::logText;

namespace {

XString x(const std::string &utf8) {
    XString s;
    s.setFromUtf8(utf8.c_str());
    return s;
}

std::string uuid() {
    char text[37];
    platform::newUuidText(text);
    return text;
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The recipients of these tests: addresses postfix delivers (to the test user's INBOX), each
// with a certificate made for it here from one of the fixture keys, so that openssl can open
// what is meant for it.
struct Person {
    const char *address;
    const char *fixtureKey;
    const char *serial;
};
constexpr Person kList1{"list1@example.test", "mail-to", "0x4901"};
constexpr Person kList2{"list2@example.test", "second", "0x4902"};
constexpr Person kList3{"list3@example.test", "mail-cc", "0x4903"};
constexpr Person kList4{"list4@example.test", "mail-bcc", "0x4904"};
constexpr Person kPeople[] = {kList1, kList2, kList3, kList4};

class MailManSmime : public ::testing::Test {
protected:
    void SetUp() override {
        VT_REQUIRE_TOOL("openssl", "openssl");
        test::trustPkcs7Root(m_roots);
        // The sender signs, and can read what it sent.
        test::installWithKey("mail-sender");
        LogNull log;
        std::unique_ptr<CertificateStore> book(CertificateStore::openOrCreateHkcuRegistryStore(
            "Software/Microsoft/SystemCertificates/AddressBook", log));
        ASSERT_TRUE(book);
        for (const Person &p : kPeople) {
            const std::string pem = certPath(p);
            const test::CommandResult made =
                test::runCommand({"openssl",     "req",
                                  "-x509",       "-new",
                                  "-key",        keyPath(p),
                                  "-subj",       std::string("/CN=") + p.address,
                                  "-addext",     std::string("subjectAltName=email:") + p.address,
                                  "-addext",     "keyUsage=digitalSignature,keyEncipherment",
                                  "-addext",     "extendedKeyUsage=emailProtection",
                                  "-days",       "2",
                                  "-set_serial", p.serial,
                                  "-out",        pem});
            ASSERT_EQ(made.exitCode, 0) << p.address;
            const std::vector<uint8_t> der = test::pemBody(test::readFileBytes(pem));
            Certificate cert(platform::CertContext::create(der.data(), der.size()));
            ASSERT_TRUE(book->addCertificate(&cert, log)) << p.address;
        }
        m_ready = true;
    }

    std::string certPath(const Person &p) const {
        return m_roots.dir.file(std::string(p.address) + ".pem");
    }
    static std::string keyPath(const Person &p) {
        return test::pkcs7Path(std::string(p.fixtureKey) + ".key");
    }

    void usePostfix(ClsMailMan &m) {
        XString host = x("127.0.0.1");
        m.put_SmtpHostX(host);
        m.put_SmtpPort(test::smtpPort());
        m.put_AutoGenMessageId(false);
    }

    std::unique_ptr<ClsEmail> newEmail(const std::string &subject) {
        auto e = std::make_unique<ClsEmail>();
        XString from = x(std::string("Mail Sender <") + test::kMailSender + ">");
        e->put_FromX(from);
        XString s = x(subject);
        e->put_SubjectX(s);
        XString body = x("Quarterly figures, sealed.\r\n");
        e->put_BodyX(body);
        return e;
    }

    std::string save(const std::string &text) {
        const std::string path = m_roots.dir.file("msg" + std::to_string(++m_files) + ".eml");
        test::writeFileBytes(path, text);
        return path;
    }

    // openssl cms -decrypt with the person's key: the content, or nothing when the key does
    // not open the file.
    bool opens(const std::string &file, const Person &p, std::string *content = nullptr) {
        const test::CommandResult r =
            test::runCommand({"openssl", "cms", "-decrypt", "-in", file, "-recip", certPath(p),
                              "-inkey", keyPath(p), "-binary"});
        if (content)
            *content = r.output;
        return r.exitCode == 0;
    }
    bool opensAsSender(const std::string &file) {
        return test::runCommand({"openssl", "cms", "-decrypt", "-in", file, "-recip",
                                 test::pkcs7Path("mail-sender.pem"), "-inkey",
                                 test::pkcs7Path("mail-sender.key"), "-binary"})
                   .exitCode == 0;
    }
    // The recipient infos of an enveloped file, as openssl prints them.
    std::string printed(const std::string &file) {
        return test::runCommand({"openssl", "cms", "-cmsout", "-print", "-in", file}).output;
    }
    // openssl smime -verify of a signed file against the fixtures' root: the signed content,
    // or nothing when the signature does not verify.
    bool verifies(const std::string &file, std::string *content = nullptr) {
        const std::string bundle = m_roots.dir.file("trust.pem");
        test::writeFileBytes(bundle, test::readFileBytes(test::pkcs7Path("root.pem")) +
                                         test::readFileBytes(test::pkcs7Path("inter.pem")));
        const test::CommandResult r = test::runCommand(
            {"openssl", "smime", "-verify", "-CAfile", bundle, "-in", file, "-binary"});
        if (content)
            *content = r.output;
        return r.exitCode == 0;
    }

    test::CryptoRoots m_roots;
    bool m_ready = false;
    int m_files = 0;
};

// The header block of a message.
std::string headerOf(const std::string &message) {
    const size_t end = message.find("\r\n\r\n");
    return message.substr(0, end == std::string::npos ? message.size() : end);
}

// The header fields the message came with: the delivery's trace fields (a Received field names
// the envelope recipient) left out.
std::string ownHeader(const std::string &message) {
    std::istringstream in(headerOf(message));
    std::string out;
    bool trace = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || (line[0] != ' ' && line[0] != '\t'))
            trace = line.rfind("Received:", 0) == 0 || line.rfind("Delivered-To:", 0) == 0;
        if (!trace)
            out += line + "\n";
    }
    return out;
}

// postfix's log: the original recipients of each queue id that carried the Message-ID.
std::vector<std::set<std::string>> transactionsOf(const std::string &messageId) {
    const std::string log = test::readFileBytes(test::postfixLogPath());
    std::set<std::string> ids;
    const std::regex idLine(R"(: ([0-9A-F]+): message-id=(\S+))");
    const std::regex toLine(R"(: ([0-9A-F]+): to=<[^>]*>, orig_to=<([^>]*)>)");
    std::map<std::string, std::set<std::string>> recipients;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, idLine) && m[2] == messageId)
            ids.insert(m[1]);
        else if (std::regex_search(line, m, toLine))
            recipients[m[1]].insert(m[2]);
    }
    std::vector<std::set<std::string>> out;
    for (const std::string &id : ids)
        out.push_back(recipients[id]);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST_F(MailManSmime, SignedAloneDetachedOrOpaque) {
    VT_REQUIRE_POSTFIX();
    ASSERT_TRUE(m_ready);
    for (bool opaque : {false, true}) {
        SCOPED_TRACE(opaque ? "opaque" : "detached");
        ClsMailMan m;
        usePostfix(m);
        m.put_OpaqueSigning(opaque);
        const std::string id = "<" + uuid() + "@vantrel.test>";
        auto e = newEmail("signed");
        e->AddTo("", kList1.address);
        e->AddHeaderField("Message-ID", id.c_str());
        e->put_SendSigned(true);
        ASSERT_TRUE(m.SendEmail(e.get(), nullptr)) << logText(m);
        const auto got = test::fetchByMessageId(id, 1);
        ASSERT_EQ(got.size(), 1u);
        const std::string header = headerOf(got[0]);
        if (opaque) {
            EXPECT_TRUE(contains(header, "pkcs7-mime")) << header;
            EXPECT_TRUE(contains(header, "signed-data")) << header;
        } else {
            EXPECT_TRUE(contains(header, "multipart/signed")) << header;
            EXPECT_TRUE(contains(header, "pkcs7-signature")) << header;
        }
        std::string content;
        EXPECT_TRUE(verifies(save(got[0]), &content));
        EXPECT_TRUE(contains(content, "Quarterly figures, sealed.")) << content;
    }
}

// To and Cc share one copy; each blind-copy recipient gets one of their own in a transaction
// of its own. The shared copy names no blind-copy recipient, in its envelope, its recipient
// infos or its text, and no blind-copy key opens it; a blind copy opens with its recipient's
// key and not with the other blind-copy recipient's. (A blind copy is encrypted for the To and
// Cc recipients and the sender too, who never receive it: the e-mail's rule for such copies.)
TEST_F(MailManSmime, SignedAndEncryptedWithBlindCopies) {
    VT_REQUIRE_POSTFIX();
    ASSERT_TRUE(m_ready);
    ClsMailMan m;
    usePostfix(m);
    ASSERT_FALSE(m.get_OpaqueSigning());
    const std::string id = "<" + uuid() + "@vantrel.test>";
    auto e = newEmail("sealed with blind copies");
    e->AddTo("", kList1.address);
    e->AddCC("", kList2.address);
    e->AddBcc("", kList3.address);
    e->AddBcc("", kList4.address);
    e->AddHeaderField("Message-ID", id.c_str());
    e->put_SendSigned(true);
    e->put_SendEncrypted(true);
    ASSERT_TRUE(m.SendEmail(e.get(), nullptr)) << logText(m);

    const auto got = test::fetchByMessageId(id, 4);
    ASSERT_EQ(got.size(), 4u);
    int shared = 0;
    std::set<std::string> blindCopies;
    for (const std::string &message : got) {
        const std::string file = save(message);
        const std::string header = ownHeader(message);
        EXPECT_FALSE(contains(header, "list3") || contains(header, "list4")) << header;
        EXPECT_TRUE(opensAsSender(file));
        const bool by3 = opens(file, kList3), by4 = opens(file, kList4);
        std::string inner;
        ASSERT_TRUE(opens(file, kList1, &inner));
        if (!by3 && !by4) {
            ++shared;
            EXPECT_TRUE(opens(file, kList2));
            const std::string infos = printed(file);
            EXPECT_FALSE(contains(infos, "serialNumber: 0x4903")) << infos;
            EXPECT_FALSE(contains(infos, "serialNumber: 0x4904")) << infos;
            EXPECT_FALSE(contains(inner, "list3") || contains(inner, "list4")) << inner;
        } else {
            EXPECT_NE(by3, by4) << "a blind copy opens for its own recipient alone of the two";
            blindCopies.insert(by3 ? kList3.address : kList4.address);
        }
        // Signed and encrypted: the content is opaque signed-data, whatever OpaqueSigning says.
        EXPECT_TRUE(contains(headerOf(inner), "signed-data")) << inner;
        const std::string innerFile = save(inner);
        std::string content;
        EXPECT_TRUE(verifies(innerFile, &content));
        EXPECT_TRUE(contains(content, "Quarterly figures, sealed.")) << content;
    }
    // postfix delivers a copy per recipient: the shared copy twice.
    EXPECT_EQ(shared, 2);
    EXPECT_EQ(blindCopies, (std::set<std::string>{kList3.address, kList4.address}));
    std::vector<std::set<std::string>> expected{
        {kList1.address, kList2.address}, {kList3.address}, {kList4.address}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(transactionsOf(id), expected);
}

TEST_F(MailManSmime, DistributionListCopiesOpenForTheirToAlone) {
    VT_REQUIRE_POSTFIX();
    ASSERT_TRUE(m_ready);
    ClsMailMan m;
    usePostfix(m);
    const std::string subject = "list-" + uuid();
    auto e = newEmail(subject);
    // The e-mail's own recipients are replaced by the list.
    e->AddTo("", kList4.address);
    e->put_SendEncrypted(true);
    ClsStringArray list;
    for (const Person &p : {kList1, kList2, kList3})
        list.appendString(p.address);
    ASSERT_TRUE(m.SendToDistributionList(e.get(), &list, nullptr)) << logText(m);

    const auto got = test::fetchByHeader("Subject", subject, 3);
    ASSERT_EQ(got.size(), 3u);
    std::set<std::string> openedBy;
    for (const std::string &message : got) {
        const std::string file = save(message);
        std::vector<const Person *> keys;
        std::string inner, opened;
        for (const Person &p : kPeople)
            if (opens(file, p, &opened)) {
                keys.push_back(&p);
                inner = opened;
            }
        ASSERT_EQ(keys.size(), 1u) << "one list address opens each copy";
        openedBy.insert(keys[0]->address);
        EXPECT_TRUE(contains(headerOf(message), std::string("To: ") + keys[0]->address))
            << headerOf(message);
        EXPECT_TRUE(contains(inner, std::string("To: ") + keys[0]->address)) << inner;
        EXPECT_TRUE(contains(inner, "Quarterly figures, sealed.")) << inner;
        EXPECT_TRUE(opensAsSender(file));
    }
    EXPECT_EQ(openedBy, (std::set<std::string>{kList1.address, kList2.address, kList3.address}));

    // One copy for the whole list would be encrypted for everyone on it: refused.
    m.put_SendIndividual(false);
    EXPECT_FALSE(m.SendToDistributionList(e.get(), &list, nullptr));
    EXPECT_TRUE(contains(logText(m), "SendIndividual")) << logText(m);
}

// SendQ of an encrypted e-mail with blind copies: one file for the To and Cc recipients that
// names no blind copy, and one file of SendMimeQ's form per blind copy, its address alone in
// "x-recipients", that its recipient's key opens and the other's does not.
TEST_F(MailManSmime, QueuedBlindCopiesAreFilesOfTheirOwn) {
    VT_REQUIRE_TOOL("python3", "python3");
    ASSERT_TRUE(m_ready);
    test::TempDir queue;
    VT_Registry reg;
    LogNull quiet;
    ASSERT_TRUE(
        reg.setProductString("Vantrel", "Mailvane", "QueueDir", queue.path().c_str(), quiet));
    ClsMailMan m;
    XString host = x("smtp.example.test");
    m.put_SmtpHostX(host);
    auto e = newEmail("queued with blind copies");
    e->AddTo("", kList1.address);
    e->AddCC("", kList2.address);
    e->AddBcc("", kList3.address);
    e->AddBcc("", kList4.address);
    e->put_SendEncrypted(true);
    ASSERT_TRUE(m.SendQ(e.get())) << logText(m);

    // Each file as Python's email package reads it: the recipient fields, then whether the
    // queue fields are there.
    std::vector<std::string> files;
    if (DIR *d = opendir(queue.path().c_str())) {
        while (dirent *entry = readdir(d))
            if (std::regex_match(entry->d_name, std::regex(R"(e_.*\.eml)")))
                files.push_back(queue.file(entry->d_name));
        closedir(d);
    }
    ASSERT_EQ(files.size(), 3u);
    int shared = 0;
    std::set<std::string> blindCopies;
    for (const std::string &file : files) {
        const test::CommandResult read = test::runCommand(
            {"python3", "-c",
             "import email, sys\n"
             "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
             "for k in ('To', 'Cc', 'Bcc', 'x-sendMime', 'x-from', 'x-recipients', 'x-vtBcc'):\n"
             "    print(k + '=' + (m[k] or '-'))\n"
             "print('type=' + m.get_content_type())\n",
             file});
        ASSERT_EQ(read.exitCode, 0);
        const std::string &f = read.output;
        EXPECT_TRUE(contains(f, "To=list1@example.test\n")) << f;
        EXPECT_TRUE(contains(f, "Cc=list2@example.test\n")) << f;
        EXPECT_TRUE(contains(f, "Bcc=-\n")) << f;
        EXPECT_TRUE(contains(f, "x-vtBcc=-\n")) << f;
        EXPECT_TRUE(contains(f, "pkcs7-mime\n")) << f;
        EXPECT_TRUE(opens(file, kList1));
        EXPECT_TRUE(opensAsSender(file));
        const bool by3 = opens(file, kList3), by4 = opens(file, kList4);
        if (contains(f, "x-sendMime=-\n")) {
            ++shared;
            EXPECT_TRUE(contains(f, "x-recipients=-\n")) << f;
            EXPECT_FALSE(by3 || by4);
            EXPECT_TRUE(opens(file, kList2));
            const std::string whole = test::readFileBytes(file);
            EXPECT_FALSE(contains(whole, "list3") || contains(whole, "list4"));
        } else {
            EXPECT_TRUE(contains(f, "x-sendMime=yes\n")) << f;
            EXPECT_TRUE(contains(f, std::string("x-from=") + test::kMailSender + "\n")) << f;
            EXPECT_NE(by3, by4);
            const Person &p = by3 ? kList3 : kList4;
            EXPECT_TRUE(contains(f, std::string("x-recipients=") + p.address + "\n")) << f;
            blindCopies.insert(p.address);
        }
    }
    EXPECT_EQ(shared, 1);
    EXPECT_EQ(blindCopies, (std::set<std::string>{kList3.address, kList4.address}));
}

// A queued e-mail loaded back and sent goes out in the form it was queued in: sealed for its
// recipients, signed by the sender, though the loading process holds a key that opens it.
TEST_F(MailManSmime, QueuedSecureEmailIsSentAsQueued) {
    VT_REQUIRE_POSTFIX();
    ASSERT_TRUE(m_ready);
    test::TempDir queue;
    struct Case {
        bool sign, encrypt;
    };
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.sign ? "signed " : "") + (c.encrypt ? "encrypted" : ""));
        ClsMailMan writer;
        usePostfix(writer);
        const std::string id = "<" + uuid() + "@vantrel.test>";
        auto e = newEmail("queued secure");
        e->AddTo("", kList1.address);
        e->AddHeaderField("Message-ID", id.c_str());
        e->put_SendSigned(c.sign);
        e->put_SendEncrypted(c.encrypt);
        XString dir = x(queue.path());
        ASSERT_TRUE(writer.SendQ2X(e.get(), &dir)) << logText(writer);
        XString path;
        writer.get_LastSendQFilenameX(path);

        ClsMailMan sender;
        sender.put_AutoGenMessageId(false);
        std::unique_ptr<ClsEmail> loaded(sender.LoadQueuedEmailX(path));
        ASSERT_TRUE(loaded) << logText(sender);
        ASSERT_TRUE(sender.SendEmail(loaded.get(), nullptr)) << logText(sender);
        const auto got = test::fetchByMessageId(id, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_FALSE(c.encrypt && contains(got[0], "Quarterly figures")) << "sent in the clear";
        std::string content = got[0];
        const std::string file = save(got[0]);
        if (c.encrypt) {
            ASSERT_TRUE(opens(file, kList1, &content));
        }
        if (c.sign) {
            EXPECT_TRUE(verifies(c.encrypt ? save(content) : file, &content));
        }
        EXPECT_TRUE(contains(content, "Quarterly figures, sealed.")) << content;
    }
}
