// The mail-manager engine against real peers: mbox files written and read by Python's
// mailbox.mbox (LF, CR LF, NUL bytes, quoted ">From " lines), and fetching, filtering and
// transferring from dovecot's seeded box (tests/servers/pop3-box.py) checked with poplib.
#include "mail/mailman/MailMan.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/Logger.h"
#include "mime/bundle/MailBundle.h"
#include "mime/email/Email2.h"
#include "tests/interop/EmailDescribe.h"
#include "tests/support/LogText.h"
#include "tests/support/TestServers.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace vantrel;
using test::logText;

namespace {

// Writes the seeded box of pop3-box.py and two more messages (a body with "From " lines, one
// with a NUL byte) through mailbox.mbox, makes a CR LF copy, and writes what mailbox.mbox
// reads back from each file: pop3-box.py's describe() of every message, each ended by "=\n".
const char *const kMboxScript = R"PY(
import importlib.util, mailbox, os, sys
spec = importlib.util.spec_from_file_location("box", sys.argv[1])
box = importlib.util.module_from_spec(spec)
spec.loader.exec_module(box)
out = sys.argv[2]
extra = [b"From: quoted@example.test\nSubject: from lines\nContent-Type: text/plain\n\n"
         b"From the start\n>From already quoted\nFrom again\n",
         b"From: nul@example.test\nSubject: nul byte\nContent-Type: text/plain\n\nab\x00cd\nend\n"]
lf = os.path.join(out, "lf.mbox")
mb = mailbox.mbox(lf)
for raw in box.seeded() + extra:
    mb.add(raw)
mb.flush()
mb.close()
data = open(lf, "rb").read()
open(os.path.join(out, "crlf.mbox"), "wb").write(data.replace(b"\n", b"\r\n"))
for name in ("lf", "crlf"):
    mb = mailbox.mbox(os.path.join(out, name + ".mbox"), create=False)
    with open(os.path.join(out, name + ".txt"), "wb") as f:
        for key in mb.keys():
            f.write(box.describe(mb.get_bytes(key)) + b"=\n")
)PY";

// The records of a describe file: each line of a record begins with a field name, so a line
// "=" alone ends one.
std::vector<std::string> records(const std::string &text) {
    std::vector<std::string> out(1);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line == "=")
            out.emplace_back();
        else
            out.back() += line + "\n";
    }
    out.pop_back();
    return out;
}

} // namespace

TEST(MailManInterop, MboxFilesReadAsPythonReadsThem) {
    VT_REQUIRE_TOOL("python3", "python3");
    test::TempDir dir;
    const test::CommandResult made = test::runCommand(
        {"python3", "-c", kMboxScript, test::serversScript("pop3-box.py"), dir.file("")});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // Every line end is made CR LF before the messages are parsed, so a text part stored with
    // LF line ends comes out with CR LF ones: what Python reads from the CR LF copy. Python's
    // readings of the two files differ in those parts' decoded sizes only.
    const std::vector<std::string> expected = records(test::readFileBytes(dir.file("crlf.txt")));
    const std::vector<std::string> pythonLf = records(test::readFileBytes(dir.file("lf.txt")));
    ASSERT_EQ(expected.size(), 52u);
    ASSERT_EQ(pythonLf.size(), 52u);
    int differing = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (pythonLf[i] == expected[i])
            continue;
        ++differing;
        const size_t at = expected[i].find("attachment: notes-");
        ASSERT_NE(at, std::string::npos) << expected[i];
        EXPECT_EQ(pythonLf[i].substr(0, at), expected[i].substr(0, at)) << i;
    }
    EXPECT_EQ(differing, 10);
    for (const char *name : {"lf", "crlf"}) {
        MailMan mm;
        Logger log;
        std::unique_ptr<MailBundle> bundle(
            mm.loadMbxFile(dir.file(std::string(name) + ".mbox").c_str(), false, &log));
        ASSERT_TRUE(bundle) << logText(log);
        ASSERT_EQ(bundle->getNumEmails(), 52) << name;
        for (int i = 0; i < 52; ++i) {
            std::string python = expected[static_cast<size_t>(i)];
            // A NUL byte is a line end here, a character to Python.
            for (size_t at = python.find('\0'); at != std::string::npos; at = python.find('\0'))
                python.replace(at, 1, "|");
            EXPECT_EQ(test::describeEmail(*bundle->getEmail(i)), python) << name << " message " << i;
        }
    }
}

namespace {

class MailManDovecot : public ::testing::Test {
protected:
    void SetUp() override {
        VT_REQUIRE_DOVECOT();
        VT_REQUIRE_TOOL("python3", "python3");
    }
    static std::string box(const std::vector<std::string> &args) {
        std::vector<std::string> argv{"python3", test::serversScript("pop3-box.py")};
        argv.insert(argv.end(), args.begin(), args.end());
        const test::CommandResult r = test::runCommand(argv);
        EXPECT_EQ(r.exitCode, 0) << "pop3-box.py " << args.front() << ": " << r.output;
        return r.output;
    }
    static void point(MailMan &mm, const std::string &user) {
        mm.setMailHost(test::kTestServerHost);
        mm.setMailPort(test::pop3Port());
        mm.setPopUsername(user.c_str());
        mm.setPopPassword(test::kTestPassword);
        mm.setReadTimeout(30);
        mm.setConnectTimeout(5);
    }
    // The UIDLs poplib lists for the user.
    std::vector<std::string> poplibUidls(const std::string &user) {
        const std::string dir = m_dir.file("uidls-" + std::to_string(++m_dumps));
        box({"dump", user, dir});
        std::vector<std::string> out;
        std::istringstream in(test::readFileBytes(dir + "/uidl"));
        std::string number;
        std::string uidl;
        while (in >> number >> uidl)
            out.push_back(uidl);
        return out;
    }
    static std::set<std::string> uidlsOf(const MailBundle &bundle) {
        std::set<std::string> out;
        for (int i = 0; i < bundle.getNumEmails(); ++i) {
            StringBuffer uidl;
            bundle.getEmail(i)->getXUidl(uidl);
            out.insert(uidl.getString());
        }
        return out;
    }

    test::TempDir m_dir;
    int m_dumps = 0;
};

} // namespace

TEST_F(MailManDovecot, SizeLimitFilterAndTransfer) {
    const std::string user = "mailman-transfer";
    box({"fill", user, "--seeded"});
    MailMan mm;
    point(mm, user);
    mm.setSizeLimit(5000000);
    Logger log;
    std::unique_ptr<MailBundle> all(mm.fetchAll(nullptr, nullptr, true, false, &log));
    ASSERT_TRUE(all) << logText(log);
    EXPECT_EQ(all->getNumEmails(), 49);
    const std::set<std::string> under = uidlsOf(*all);

    // What the Filter drops stays on the server.
    mm.setFilter("Subject like \"*offer*\"");
    std::unique_ptr<MailBundle> offers(mm.transferMail(nullptr, nullptr, false, &log));
    ASSERT_TRUE(offers) << logText(log);
    EXPECT_EQ(offers->getNumEmails(), 17);
    const std::set<std::string> moved = uidlsOf(*offers);
    std::vector<std::string> left = poplibUidls(user);
    EXPECT_EQ(left.size(), 33u);
    for (const std::string &uidl : left)
        EXPECT_EQ(moved.count(uidl), 0u) << uidl;

    // Everything under the size limit: poplib lists only the big one afterwards.
    mm.setFilter("");
    std::unique_ptr<MailBundle> rest(mm.transferMail(nullptr, nullptr, false, &log));
    ASSERT_TRUE(rest) << logText(log);
    EXPECT_EQ(rest->getNumEmails(), 32);
    left = poplibUidls(user);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(under.count(left[0]), 0u);
    mm.setSizeLimit(999999999);
    std::unique_ptr<MailBundle> big(mm.fetchAll(nullptr, nullptr, true, false, &log));
    ASSERT_TRUE(big) << logText(log);
    ASSERT_EQ(big->getNumEmails(), 1);
    StringBuffer subject;
    big->getEmail(0)->getSubject(subject);
    EXPECT_STREQ(subject.getString(), "17 items");
}
