// The mail manager's POP3 calls against dovecot's seeded box (tests/servers/pop3-box.py),
// checked with what Python's poplib lists and retrieves from the same box.
#include "include/mail/ClsMailMan.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/mime/ClsEmailBundle.h"
#include "include/foundation/ClsStringArray.h"
#include "mail/pop3/Pop3Reader.h"
#include "mime/email/Email2.h"
#include "tests/interop/EmailDescribe.h"
#include "tests/support/LogText.h"
#include "tests/support/TestServers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace vantrel;
using test::logText;

namespace {

XString x(const std::string &utf8) {
    XString out;
    out.setFromUtf8(utf8.c_str());
    return out;
}

// poplib's text of a message with the trailing blank lines a plain RETR drops.
std::string withBlankLineRule(const std::string &text) {
    // The text gets the dot line that ends a POP3 reply before the reader's own rule runs over it,
    // and shorten(3) then takes off those same three bytes. Using Pop3Reader's function keeps the
    // expected text in step with what the fetch does.
    StringBuffer sb;
    sb.appendN(text.data(), static_cast<int>(text.size()));
    sb.append(".\r\n");
    Pop3Reader::dropTrailingBlankLines(sb);
    sb.shorten(3);
    // The size is passed along with the pointer, so a NUL byte inside the message does not cut the
    // text short.
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

class MailManPop : public ::testing::Test {
protected:
    void SetUp() override {
        VT_REQUIRE_DOVECOT();
        VT_REQUIRE_TOOL("python3", "python3");
    }
    // The first argument is the script's command (fill or dump) and is named in the failure
    // message, so args must not be empty. A failed run is recorded but does not stop the test,
    // since gtest's ASSERT macros need a function returning void.
    static std::string box(const std::vector<std::string> &args) {
        std::vector<std::string> argv{"python3", test::serversScript("pop3-box.py")};
        argv.insert(argv.end(), args.begin(), args.end());
        const test::CommandResult r = test::runCommand(argv);
        EXPECT_EQ(r.exitCode, 0) << "pop3-box.py " << args.front() << ": " << r.output;
        return r.output;
    }
    // An ASSERT here ends this function alone: the calling test goes on even when a credential is
    // refused.
    static void point(ClsMailMan &m, const std::string &user) {
        XString host = x(test::kTestServerHost);
        m.put_MailHostX(host);
        m.put_MailPort(test::pop3Port());
        XString name = x(user);
        XString password = x(test::kTestPassword);
        ASSERT_TRUE(m.put_PopUsernameX(name));
        ASSERT_TRUE(m.put_PopPasswordX(password));
        m.put_ReadTimeout(30);
        m.put_ConnectTimeout(5);
    }
    // poplib's dump of the box: the (number, value) pairs of its "list" or "uidl" file.
    std::vector<std::pair<int, std::string>> listing(const std::string &dir,
                                                     const std::string &name) {
        std::vector<std::pair<int, std::string>> out;
        std::istringstream in(test::readFileBytes(dir + "/" + name));
        int number = 0;
        std::string value;
        // Reading stops at the first pair that does not parse, which is normally the end of the
        // file. A file of "1 abc" and "2 def" gives (1, "abc") and (2, "def").
        while (in >> number >> value)
            out.emplace_back(number, value);
        return out;
    }
    std::string dump(const std::string &user) {
        // The counter gives each dump its own directory, such as "name-1" and then "name-2". An
        // early dump can therefore still be read after later ones have been taken.
        const std::string dir = m_dir.file(user + "-" + std::to_string(++m_dumps));
        box({"dump", user, dir});
        return dir;
    }
    // Each call takes a new dump, so the result is the box as it stands at that moment and not as
    // it was at the first listing.
    std::vector<std::string> poplibUidls(const std::string &user) {
        std::vector<std::string> out;
        for (const auto &entry : listing(dump(user), "uidl"))
            out.push_back(entry.second);
        return out;
    }
    // Besides collecting the UIDLs in bundle order, this checks that every e-mail carries the
    // origin of the call that made it: the tests expect 1 from CopyMail, 2 from TransferMail and 7
    // from GetHeaders.
    static std::vector<std::string> uidlsOf(ClsEmailBundle &bundle, int origin) {
        std::vector<std::string> out;
        for (int i = 0; i < bundle.get_MessageCount(); ++i) {
            ClsEmail *email = bundle.getEmailRef(i);
            EXPECT_EQ(email->getEmail2()->getOrigin(), origin) << i;
            StringBuffer uidl;
            email->getUidl(uidl);
            out.emplace_back(uidl.getString());
        }
        return out;
    }

    test::TempDir m_dir;
    int m_dumps = 0;
};

} // namespace

TEST_F(MailManPop, CountsFetchesAndDeletionsMatchPoplib) {
    const std::string user = "mailman-pop-seeded";
    box({"fill", user, "--seeded"});
    // This dump is the reference for the whole test. Its LIST sizes and RETR texts stay valid
    // because nothing is removed from the box until the deletions near the end.
    const std::string dir = dump(user);
    std::vector<std::string> uidls;
    for (const auto &entry : listing(dir, "uidl"))
        uidls.push_back(entry.second);
    // This has to stop the test, since later steps index the vector up to the 50th entry.
    ASSERT_EQ(uidls.size(), 50u);

    ClsMailMan m;
    point(m, user);
    EXPECT_TRUE(m.VerifyPopConnection()) << logText(m);
    EXPECT_TRUE(m.VerifyPopLogin()) << logText(m);
    EXPECT_EQ(m.CheckMail(), 50) << logText(m);
    std::unique_ptr<ClsStringArray> listed(m.GetUidls());
    ASSERT_TRUE(listed) << logText(m);
    std::vector<std::string> ours;
    for (int i = 0; i < listed->get_Count(); ++i)
        ours.emplace_back(listed->stringAt(i));
    EXPECT_EQ(ours, uidls);

    // CopyMail leaves the box as it was.
    std::unique_ptr<ClsEmailBundle> copied(m.CopyMail(nullptr));
    ASSERT_TRUE(copied) << logText(m);
    EXPECT_EQ(uidlsOf(*copied, 1), uidls);
    EXPECT_EQ(poplibUidls(user), uidls);

    // Header-only e-mails of the first three messages, with the sizes LIST gives.
    std::unique_ptr<ClsEmailBundle> headers(m.GetHeaders(2, 0, 2, nullptr));
    ASSERT_TRUE(headers) << logText(m);
    // The range is zero-based and includes both ends: 0 to 2 gives three e-mails, which the server
    // numbers 1 to 3.
    ASSERT_EQ(headers->get_MessageCount(), 3);
    EXPECT_EQ(uidlsOf(*headers, 7), std::vector<std::string>(uidls.begin(), uidls.begin() + 3));
    // listing() leaves the sizes as text, so the e-mail's size is turned into text for the
    // comparison. It must be the size of the whole message on the server, although just its header
    // was fetched.
    const auto sizes = listing(dir, "list");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::to_string(headers->getEmailRef(i)->get_Size()), sizes[i].second) << i;

    // The full e-mail of a header-only one is the one FetchEmail gives.
    std::unique_ptr<ClsEmail> full(m.GetFullEmail(headers->getEmailRef(1), nullptr));
    ASSERT_TRUE(full) << logText(m);
    XString second = x(uidls[1]);
    std::unique_ptr<ClsEmail> fetched(m.FetchEmailX(second, nullptr));
    ASSERT_TRUE(fetched) << logText(m);
    EXPECT_EQ(fetched->getEmail2()->getOrigin(), 1);
    EXPECT_EQ(test::describeEmail(*full->getEmail2()), test::describeEmail(*fetched->getEmail2()));

    // FetchMime gives poplib's message (a plain RETR drops trailing blank lines).
    for (int n : {1, 2, 18, 50}) {
        // n is the server's message number, counted from 1, while the vector counts from 0:
        // message 18 is uidls[17] and its reference text is in retr-18.
        XString uidl = x(uidls[static_cast<size_t>(n - 1)]);
        DataBuffer mime;
        ASSERT_TRUE(m.FetchMimeX(uidl, nullptr, mime)) << logText(m);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(mime.getData2()), mime.getSize()),
                  withBlankLineRule(test::readFileBytes(dir + "/retr-" + std::to_string(n))))
            << n;
    }

    // UIDLs the server lacks: an empty bundle; a deletion of one counts as done.
    ClsStringArray unknown;
    unknown.appendString("no-such-uidl-1");
    unknown.appendString("no-such-uidl-2");
    std::unique_ptr<ClsEmailBundle> none(m.FetchMultiple(&unknown, nullptr));
    ASSERT_TRUE(none);
    // The two calls report an unknown UIDL differently: FetchMultiple returns a bundle with no
    // e-mails in it, FetchEmail returns null.
    EXPECT_EQ(none->get_MessageCount(), 0);
    XString missing = x("no-such-uidl-1");
    EXPECT_EQ(std::unique_ptr<ClsEmail>(m.FetchEmailX(missing, nullptr)), nullptr);
    ClsEmail stray;
    // The e-mail was never fetched. The X-UIDL header field is all that ties it to a message in a
    // box, and DeleteEmail works from that.
    stray.getEmail2()->setHeaderField("X-UIDL", "no-such-uidl-1");
    EXPECT_TRUE(m.DeleteEmail(&stray)) << logText(m);
    EXPECT_EQ(poplibUidls(user), uidls);

    // Real deletions: DeleteMultiple of the first two, then DeleteBundle of the three headers
    // (two of them gone already) takes the third.
    ClsStringArray two;
    two.appendString(uidls[0].c_str());
    two.appendString(uidls[1].c_str());
    EXPECT_TRUE(m.DeleteMultiple(&two)) << logText(m);
    // The header e-mails still carry the UIDLs of messages 1 and 2, which DeleteMultiple has just
    // removed. Those two count as done, so the call succeeds, and 47 of the 50 messages remain,
    // starting at index 3.
    EXPECT_TRUE(m.DeleteBundle(headers.get())) << logText(m);
    EXPECT_EQ(poplibUidls(user), std::vector<std::string>(uidls.begin() + 3, uidls.end()));

    // Against a port nothing listens on, a deletion fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which makes bind pick a free one. getsockname then
    // tells which, and as listen is never called and the socket is closed, a connection to that
    // port is refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length), 0);
    ::close(fd);
    // The socket address holds the port in network byte order, so it is converted before it is
    // used as a number.
    m.put_MailPort(ntohs(addr.sin_port));
    // This is the same e-mail whose deletion succeeded above. An unknown UIDL counts as deleted
    // when the server has been asked, not when it cannot be reached.
    EXPECT_FALSE(m.DeleteEmail(&stray));
    EXPECT_FALSE(m.VerifyPopConnection());
}

TEST_F(MailManPop, TransferMailEmptiesTheBox) {
    const std::string user = "mailman-pop-transfer";
    box({"fill", user, "--seeded"});
    const std::vector<std::string> uidls = poplibUidls(user);
    ASSERT_EQ(uidls.size(), 50u);
    ClsMailMan m;
    point(m, user);
    std::unique_ptr<ClsEmailBundle> moved(m.TransferMail(nullptr));
    ASSERT_TRUE(moved) << logText(m);
    // The UIDLs are compared in order with the list taken before the transfer, because afterwards
    // the box has nothing left to compare with.
    EXPECT_EQ(uidlsOf(*moved, 2), uidls);
    EXPECT_TRUE(poplibUidls(user).empty());
    EXPECT_EQ(m.CheckMail(), 0);
}
