// The POP3 client against dovecot (RFC 1939, RFC 5034), checked against Python's poplib and
// email on the same mailbox (tests/servers/pop3-box.py), plain and over TLS.
#include "mail/pop3/PopCache.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtIntArray.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/Logger.h"
#include "mail/mailman/Expression.h"
#include "mail/pop3/PopConn.h"
#include "mail/pop3/PopConnImpl.h"
#include "mail/pop3/PopEntry.h"
#include "mail/pop3/SPopConnImpl.h"
#include "mime/bundle/MailBundle.h"
#include "mime/email/Email2.h"
#include "platform/tls/TlsPeerChain.h"
#include "tests/interop/EmailDescribe.h"
#include "tests/support/LogText.h"
#include "tests/support/TestServers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel;
using test::logText;

namespace {

// The length comes from getSize rather than from a terminating NUL, so a NUL byte inside a message
// does not cut a comparison short.
std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

std::string str(const DataBuffer &db) {
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

// Takes a response as the client hands it over, with dot-stuffed lines and the final "." line, and
// returns the message text that poplib's output can be compared with. EXPECT_TRUE is used because
// ASSERT_TRUE needs a void function; after a failure the caller still compares whatever was
// written.
std::string unstuffed(const StringBuffer &wire) {
    DataBuffer out;
    EXPECT_TRUE(Pop3Reader::unstuff(wire.getString(), static_cast<uint32_t>(wire.getSize()), out));
    return str(out);
}

// poplib's text of a message (unstuffed lines, each ended) with the trailing blank-line rule.
std::string withBlankLineRule(const std::string &text) {
    // The client's rule is applied to a text that ends in the "." line, which poplib has already
    // taken off. So the three bytes ".\r\n" are put back, the blank lines before them are dropped,
    // and shorten(3) removes the same three bytes again.
    StringBuffer sb;
    sb.appendN(text.data(), static_cast<int>(text.size()));
    sb.append(".\r\n");
    Pop3Reader::dropTrailingBlankLines(sb);
    sb.shorten(3);
    return str(sb);
}

std::string describe(Email2 &email) {
    return test::describeEmail(email);
}

// Tests fill mailboxes under user names that no other test uses, work on them through the client,
// and let poplib say what the server holds. Sharing a name would let one test's deletions change
// the counts another one expects.
class Pop3Dovecot : public ::testing::Test {
protected:
    // The extra trust file is set for the whole process, not for one connection. It has to be in
    // place before a TLS connection is made, and TearDown sets it back to null so that the test CA
    // does not carry over into later tests.
    void SetUp() override {
        VT_REQUIRE_DOVECOT();
        VT_REQUIRE_TOOL("python3", "python3");
        platform::setTlsExtraTrustFile(test::testCaPath().c_str());
    }
    void TearDown() override { platform::setTlsExtraTrustFile(nullptr); }

    // pop3-box.py with the arguments; the test fails when it does.
    static std::string box(const std::vector<std::string> &args) {
        // args has to start with the script's command, because args.front() names it in the
        // failure message. A non-zero exit code is reported without ending the test, and the
        // output is returned either way.
        std::vector<std::string> argv{"python3", test::serversScript("pop3-box.py")};
        argv.insert(argv.end(), args.begin(), args.end());
        const test::CommandResult r = test::runCommand(argv);
        EXPECT_EQ(r.exitCode, 0) << "pop3-box.py " << args.front() << ": " << r.output;
        return r.output;
    }
    // Only sets the server; the tests go straight on to fetch, list or delete, and the cache
    // connects by itself when it needs to. The TLS choice changes host name and port together,
    // since the two services listen on different ports.
    static void point(PopCache &cache, const std::string &user, bool tls,
                      const char *password = test::kTestPassword) {
        cache.setServer(tls, tls ? "localhost" : test::kTestServerHost, user.c_str(), password,
                        false, tls ? test::pop3sPort() : test::pop3Port(), 30, 5);
    }
    // Returns the whole log, which all sessions of the server share. A test that wants only its
    // own lines notes the size first and later looks past that offset.
    static std::string dovecotLog() {
        return test::readFileBytes(test::serversDir() + "/dovecot/dovecot.log");
    }
    // The UIDLs poplib lists for the user.
    std::vector<std::string> poplibUidls(const std::string &user) {
        // The counter gives each dump a directory of its own, so a second listing in the same test
        // cannot read files left by the first.
        const std::string dir = m_dir.file("uidls-" + std::to_string(++m_dumps));
        box({"dump", user, dir});
        std::vector<std::string> out;
        std::istringstream in(test::readFileBytes(dir + "/uidl"));
        std::string number;
        std::string uidl;
        // Each line is "number uidl". Reading by whitespace also swallows the line ending, and it
        // cannot split a UIDL because RFC 1939 allows only the characters 0x21 to 0x7E in one.
        while (in >> number >> uidl)
            out.push_back(uidl);
        return out;
    }

    // Collects the whole test's messages, so a failure prints what led up to it. Checks for one
    // particular message use a Logger of their own, where earlier lines cannot match.
    Logger log;
    test::TempDir m_dir;
    int m_dumps = 0;
};

} // namespace

TEST_F(Pop3Dovecot, SeededBoxEqualsPoplib) {
    // Both passes do the same work on equally seeded mailboxes of two users, one read in plain
    // text and one over TLS.
    for (bool tls : {false, true}) {
        const std::string user = tls ? "pop3-seeded-tls" : "pop3-seeded-plain";
        box({"fill", user, "--seeded"});
        const std::string dir = m_dir.file(user);
        box({"dump", user, dir, tls ? "--tls" : "--plain"});
        auto expected = [&](const std::string &name) { return test::readFileBytes(dir + "/" + name); };

        // The plain and the TLS connect functions are held through their common base, so the
        // checks below run unchanged on both. The pointer owns the session, and a failed connect
        // leaves it null.
        std::unique_ptr<PopSession> conn;
        if (tls)
            conn.reset(PopConn::connectPop3Tls("localhost", user.c_str(), test::kTestPassword,
                                               false, test::pop3sPort(), 30, 5, log));
        else
            conn.reset(PopConn::connectPop3(test::kTestServerHost, user.c_str(),
                                            test::kTestPassword, false, test::pop3Port(), 30, 5,
                                            log));
        ASSERT_TRUE(conn) << logText(log);
        int32_t count = 0;
        int32_t size = 0;
        ASSERT_TRUE(conn->getStat(count, size, log));
        // Rebuilds the reference line, count, space, total size and newline, so both numbers are
        // checked in one comparison.
        EXPECT_EQ(std::to_string(count) + " " + std::to_string(size) + "\n", expected("stat"));
        // This stops the test on a mismatch, since the loops below address messages by number up
        // to 50.
        ASSERT_EQ(count, 50);

        ExtIntArray numbers;
        std::vector<int64_t> sizes;
        ASSERT_TRUE(conn->getSizes(log, numbers, sizes));
        std::string listing;
        // numbers and sizes run in parallel: entry i of one belongs to entry i of the other.
        // Joining them as "number size\r\n" checks the values, their pairing and their order at
        // once.
        for (size_t i = 0; i < sizes.size(); ++i)
            listing += std::to_string(numbers.elementAt(static_cast<int>(i))) + " " +
                       std::to_string(sizes[i]) + "\r\n";
        EXPECT_EQ(listing, expected("list"));
        ExtIntArray uidlNumbers;
        ExtPtrArray uidls;
        ASSERT_TRUE(conn->getUidls(log, uidlNumbers, uidls));
        listing.clear();
        for (int i = 0; i < uidls.getSize(); ++i)
            listing += std::to_string(uidlNumbers.elementAt(i)) + " " +
                       str(*uidls.elementAtT<StringBuffer>(i)) + "\r\n";
        // The UIDLs have been copied into the listing by now, so the array can let go of its
        // objects before the comparison.
        uidls.removeAllObjects();
        EXPECT_EQ(listing, expected("uidl"));

        // POP3 numbers messages from 1, so the loop includes count itself.
        for (int32_t n = 1; n <= count; ++n) {
            const std::string at = std::to_string(n);
            StringBuffer text;
            // The same buffer takes both TOP answers and then the RETR. The comparisons hold only
            // if each fetch replaces what the buffer held instead of appending to it.
            for (int lines : {1, 20}) {
                ASSERT_TRUE(conn->fetchTop(n, lines, log, text, nullptr)) << logText(log);
                EXPECT_EQ(unstuffed(text), withBlankLineRule(expected("top" + std::to_string(lines) + "-" + at)))
                    << "TOP " << n << " " << lines << " tls " << tls;
            }
            ASSERT_TRUE(conn->fetchRetr(text, n, log, nullptr)) << logText(log);
            const std::string retr = expected("retr-" + at);
            // The two sessions differ here: over TLS the RETR text keeps its trailing blank lines
            // and must equal poplib's exactly, while the plain session has dropped them. For TOP
            // the rule applies to both.
            EXPECT_EQ(unstuffed(text), tls ? retr : withBlankLineRule(retr)) << "RETR " << n;
            // The parser is given the text as fetched, still dot-stuffed, and not the unstuffed
            // copy compared above.
            std::unique_ptr<Email2> email(
                Email2::createFromPop3Text(text.getString(), true, false, false, &log));
            ASSERT_TRUE(email);
            EXPECT_EQ(describe(*email), expected("parsed-" + at)) << "message " << n;
        }
        // The session ends before the cache opens one for the same user, because RFC 1939 lets a
        // server lock the mailbox for the length of a session.
        conn.reset();

        // fetchMime hands out what RETR gave, unstuffed and without the "." line.
        PopCache cache;
        point(cache, user, tls);
        for (int32_t n : {1, 2, 18, 50}) {
            DataBuffer mime;
            ASSERT_TRUE(cache.fetchMime(n, nullptr, log, mime)) << logText(log);
            const std::string retr = expected("retr-" + std::to_string(n));
            EXPECT_EQ(str(mime), tls ? retr : withBlankLineRule(retr)) << "fetchMime " << n;
        }
    }
}

TEST_F(Pop3Dovecot, SizeLimitAndTransferKeepWhatTheFilterDrops) {
    const std::string user = "pop3-transfer";
    box({"fill", user, "--seeded"});
    PopCache cache;
    point(cache, user, false);
    MailBundle emails;
    // One of the 50 seeded messages is larger than the limit of 5000000, so 49 arrive. The one
    // passed over must still be on the server at the end.
    ASSERT_TRUE(cache.fetchAll(5000000, 1000, nullptr, false, nullptr, false, log, emails))
        << logText(log);
    ASSERT_EQ(emails.getNumEmails(), 49);
    // A transfer of what the filter keeps: those are deleted, everything else stays.
    ExtPtrArray kept;
    // Holds the same UIDLs as kept, but as plain strings for the check afterwards. Counting alone
    // would not notice if the right number of wrong messages were deleted.
    std::set<std::string> deleted;
    for (int i = 0; i < emails.getNumEmails(); ++i) {
        Email2 *email = emails.getEmail(i);
        Expression filter("Subject like \"*offer*\"");
        StringBuffer trace;
        if (!filter.evaluate(*email, trace))
            continue;
        StringBuffer uidl;
        email->getXUidl(uidl);
        // deleteUidls finds messages by UIDL alone, so a fetched email without one could not be
        // deleted.
        ASSERT_GT(uidl.getSize(), 0);
        deleted.insert(str(uidl));
        kept.append(new StringBuffer(uidl));
    }
    EXPECT_EQ(kept.getSize(), 17);
    ASSERT_TRUE(cache.deleteUidls(kept, nullptr, true, log)) << logText(log);
    kept.removeAllObjects();
    const std::vector<std::string> left = poplibUidls(user);
    // 50 messages less the 17 deleted leaves 33, the one over the size limit among them.
    EXPECT_EQ(left.size(), 33u);
    for (const auto &uidl : left)
        EXPECT_EQ(deleted.count(uidl), 0u) << uidl;

    // Everything under the limit deleted: poplib lists only the big one.
    MailBundle rest;
    ASSERT_TRUE(cache.fetchAll(5000000, 1000, nullptr, false, nullptr, false, log, rest));
    ExtPtrArray all;
    for (int i = 0; i < rest.getNumEmails(); ++i) {
        StringBuffer uidl;
        rest.getEmail(i)->getXUidl(uidl);
        all.append(new StringBuffer(uidl));
    }
    // 49 under the limit less the 17 already deleted leaves 32. Deleting these leaves one message
    // on the server.
    EXPECT_EQ(all.getSize(), 32);
    ASSERT_TRUE(cache.deleteUidls(all, nullptr, true, log)) << logText(log);
    all.removeAllObjects();
    EXPECT_EQ(poplibUidls(user).size(), 1u);
    // The message left is number 1 now, whatever its number was before. No size limit is passed
    // here, so the message that fetchAll left out twice does arrive.
    std::unique_ptr<Email2> big(cache.fetchEmail(1, nullptr, false, nullptr, false, log, true));
    ASSERT_TRUE(big) << logText(log);
    StringBuffer subject;
    big->getSubject(subject);
    EXPECT_EQ(str(subject), "17 items");
}

TEST_F(Pop3Dovecot, FiltersKeepWhatThePythonReferenceKeeps) {
    const std::string user = "pop3-filters";
    box({"fill", user, "--seeded"});
    PopCache cache;
    point(cache, user, false);
    MailBundle headers;
    ASSERT_TRUE(cache.fetchAllHeaders(0, 1000, nullptr, log, headers)) << logText(log);
    // The reference names messages by their position in the box, counted from 0. A single missing
    // header would shift the positions of those after it, so the test stops unless all 50 are
    // there.
    ASSERT_EQ(headers.getNumEmails(), 50);
    std::istringstream table(box({"filters"}));
    std::string line;
    int filters = 0;
    while (std::getline(table, line)) {
        // A table line is the filter, a tab, then the positions it keeps, separated by spaces,
        // such as "0 4 7". A filter that keeps nothing has an empty text after the tab, which
        // equals an empty kept.
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string text = line.substr(0, tab);
        std::string kept;
        for (int i = 0; i < headers.getNumEmails(); ++i) {
            Expression filter(text.c_str());
            StringBuffer trace;
            if (filter.evaluate(*headers.getEmail(i), trace))
                kept += (kept.empty() ? "" : " ") + std::to_string(i);
        }
        EXPECT_EQ(kept, line.substr(tab + 1)) << text;
        ++filters;
    }
    // Without a minimum, an empty table would skip the loop and the test would pass with no filter
    // checked.
    EXPECT_GE(filters, 10);
}

TEST_F(Pop3Dovecot, NtlmAndWrongPasswords) {
    const std::string user = "pop3-ntlm";
    box({"fill", user, "--small", "2"});
    // The fourth argument, false in the other connections, selects NTLM. Reading the count
    // afterwards shows that the login led to the right mailbox.
    std::unique_ptr<PopConnImpl> ntlm(PopConn::connectPop3(
        test::kTestServerHost, user.c_str(), test::kTestPassword, true, test::pop3Port(), 30, 5, log));
    ASSERT_TRUE(ntlm) << logText(log);
    int32_t count = 0;
    int32_t size = 0;
    EXPECT_TRUE(ntlm->getStat(count, size, log));
    EXPECT_EQ(count, 2);
    ntlm.reset();

    // Each way of logging in reports a refused password with its own text: NTLM, plain, and plain
    // login over TLS.
    struct Case {
        bool ntlm;
        bool tls;
        const char *text;
    };
    for (const Case &c : {Case{true, false, "Secure Password Authentication login to POP3 server failed."},
                          Case{false, false, "Failed to login to POP3 server: login name and/or password is invalid"},
                          Case{false, true, "Login failed."}}) {
        // A new Logger for each case, so the expected text can only come from this attempt.
        Logger wrong;
        PopCache cache;
        cache.setServer(c.tls, c.tls ? "localhost" : test::kTestServerHost, user.c_str(),
                        "wrong-password", c.ntlm, c.tls ? test::pop3sPort() : test::pop3Port(), 30, 5);
        EXPECT_FALSE(cache.ensureConnected(wrong, false));
        EXPECT_NE(logText(wrong).find(c.text), std::string::npos) << c.text << ": " << logText(wrong);
        // The password that was tried must not show up in the log, even when the login fails.
        EXPECT_EQ(logText(wrong).find("wrong-password"), std::string::npos);
    }
}

TEST_F(Pop3Dovecot, DeleteUidlsCommitsInBatchesOf2000) {
    const std::string user = "pop3-batches";
    box({"fill", user, "--small", "4500"});
    PopCache cache;
    point(cache, user, false);
    ExtPtrArray uidls;
    ASSERT_TRUE(cache.listUidls(uidls, log)) << logText(log);
    ASSERT_EQ(uidls.getSize(), 4500);
    // Taken just before the deletion, so lines written by earlier sessions and tests stay out of
    // the search below.
    const size_t logStart = dovecotLog().size();
    ASSERT_TRUE(cache.deleteUidls(uidls, nullptr, true, log)) << logText(log);
    uidls.removeAllObjects();
    EXPECT_EQ(poplibUidls(user).size(), 0u);
    // dovecot logs each session's deletions at its end (del=<deleted>/<messages>), a moment
    // after the session ended.
    const std::string batches = "del=2000/4500\ndel=2000/2500\ndel=500/500\n";
    std::string mine;
    // rfind(batches, 0) == 0 means "starts with". Only the start counts, because the poplib
    // session above writes a line of its own after the three batches. The wait ends after about
    // five seconds.
    for (int attempt = 0; attempt < 50 && mine.rfind(batches, 0) != 0; ++attempt) {
        if (attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The log is read again from logStart on each attempt, so the result is built from nothing
        // each time; otherwise lines already seen would be doubled.
        mine.clear();
        std::istringstream lines(dovecotLog().substr(logStart));
        for (std::string line; std::getline(lines, line);) {
            const size_t del = line.find("del=");
            if (line.find("pop3(" + user + ")") != std::string::npos && del != std::string::npos)
                mine += line.substr(del, line.find(',', del) - del) + "\n";
        }
    }
    EXPECT_EQ(mine.substr(0, batches.size()), batches) << mine;
}

TEST_F(Pop3Dovecot, OlderEntriesReachTheirMessagesAfterRenumbering) {
    const std::string user = "pop3-renumber";
    box({"fill", user, "--small", "5"});
    PopCache cache;
    point(cache, user, false);
    {
        MailBundle headers;
        ASSERT_TRUE(cache.fetchAllHeaders(0, 10, nullptr, log, headers)) << logText(log);
        ASSERT_EQ(headers.getNumEmails(), 5);
    }
    // Indexed from 0, so before[0] is message 1. The last comparison relies on this.
    const std::vector<std::string> before = poplibUidls(user);
    ASSERT_EQ(before.size(), 5u);
    // The next call has to open a new session, and the server hands out new numbers only at the
    // start of one.
    cache.disconnect();
    // Another client deletes message 1: the server numbers the others 1..4 from now on.
    box({"delete", user, "1"});

    // Entry 3 of the index is the message "small 2", now number 2 on the server.
    std::unique_ptr<Email2> header(cache.fetchHeader(3, 1, nullptr, log));
    ASSERT_TRUE(header) << logText(log);
    StringBuffer subject;
    header->getSubject(subject);
    EXPECT_EQ(str(subject), "small 2");
    // The email keeps the number of the cache's entry, 3, and not the server's present number 2,
    // so a caller can go on using the numbers it was given.
    EXPECT_EQ(header->getPopMsgNum(), 3);
    // Entry 1 is gone from the server: no header, and deleting it counts as done.
    Logger goneLog;
    EXPECT_EQ(cache.fetchHeader(1, 1, nullptr, goneLog), nullptr);
    EXPECT_NE(logText(goneLog).find("The message is no longer on the server"), std::string::npos);
    EXPECT_TRUE(cache.deleteByNumber(1, nullptr, log));
    // Entry 4 ("small 3", now number 3) is the one deleted.
    EXPECT_TRUE(cache.deleteByNumber(4, nullptr, log)) << logText(log);
    // The server carries out deletions when the session ends, so the cache disconnects before
    // poplib looks.
    cache.disconnect();
    const std::vector<std::string> after = poplibUidls(user);
    // before[0] was deleted by the other client and before[3], entry 4, by the cache. Had entry 4
    // been sent as the server's number 4, "small 4" would be missing instead of "small 3".
    EXPECT_EQ(after, (std::vector<std::string>{before[1], before[2], before[4]}));
}
