// FTP replies: where a multi-line reply ends, the status and its sign, the line cap, and the
// facts read from reply texts (PASV address, RETR size, PWD path, SYST text).
#include "web/ftp/FtpReply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

// Outcome of one feed. linesTaken includes the line that ended the reply, and the defaults are
// what an empty list of lines would give.
struct Assembled {
    FtpReply::Step step = FtpReply::Step::More;
    int linesTaken = 0;
};

// Feeds the lines until the reply is done or failed.
Assembled feed(FtpReply &reply, const std::vector<std::string> &lines) {
    // Starts a new reply, which lets a test feed the same object again, even after a reply that
    // failed.
    reply.begin();
    Assembled a;
    for (const auto &line : lines) {
        ++a.linesTaken;
        a.step = reply.addLine(line.data(), static_cast<int>(line.size()));
        // Stopping at the first step other than More leaves later lines unread, as a client must
        // when they belong to the next reply. In the RFC 959 case 4 of the 5 lines are taken and
        // "200 next" stays behind.
        if (a.step != FtpReply::Step::More)
            break;
    }
    return a;
}

} // namespace

// The first line's code decides the status. After "220-", only a line that starts with "220" and a
// blank ends the reply.
TEST(FtpReply, MultiLineEndsAndStatus) {
    struct Case {
        const char *what;
        std::vector<std::string> lines;
        FtpReply::Step step;
        int linesTaken;
        int status;
        bool positive;
    };
    // A first line without a number fails at once with status -1, which doesn't count as positive
    // either. The linesTaken column proves that a reply ended on the right line and not merely
    // that it ended.
    const Case cases[] = {
        {"one line", {"200 OK\r\n"}, FtpReply::Step::Done, 1, 200, true},
        {"1xx counts as positive", {"150 Opening\r\n"}, FtpReply::Step::Done, 1, 150, true},
        {"3xx counts as positive", {"331 Password\r\n"}, FtpReply::Step::Done, 1, 331, true},
        {"400 and above negative", {"450 Busy\r\n"}, FtpReply::Step::Done, 1, 450, false},
        {"the reply of RFC 959's example, a blank-led line and a 220 line inside",
         {"220-Welcome\r\n", "220-more\r\n", " 220 indented\r\n", "220 done\r\n", "200 next\r\n"},
         FtpReply::Step::Done,
         4,
         220,
         true},
        {"another code inside does not end it",
         {"220-Welcome\r\n", "230 x\r\n", "220 done\r\n"},
         FtpReply::Step::Done,
         3,
         220,
         true},
        {"a tab-led line does not end it",
         {"211-Status\r\n", "\t211 inner\r\n", "211 End\r\n"},
         FtpReply::Step::Done,
         3,
         211,
         true},
        {"the code alone without a blank does not end it",
         {"220-a\r\n", "220\r\n", "220-b\r\n", "220 end\r\n"},
         FtpReply::Step::Done,
         4,
         220,
         true},
        {"LF alone", {"530-No\n", "530 Login incorrect.\n"}, FtpReply::Step::Done, 2, 530, false},
        {"no number", {"hello there\r\n"}, FtpReply::Step::Failed, 1, -1, false},
        {"an empty first line", {" \r\n"}, FtpReply::Step::Failed, 1, -1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FtpReply reply;
        Assembled a = feed(reply, c.lines);
        EXPECT_EQ(a.step, c.step);
        EXPECT_EQ(a.linesTaken, c.linesTaken);
        EXPECT_EQ(reply.status(), c.status);
        EXPECT_EQ(reply.positive(), c.positive);
    }
}

TEST(FtpReply, KeepsEveryRawLineAndCapsTheLineCount) {
    FtpReply reply;
    feed(reply, {"220-Welcome\r\n", " more\r\n", "220 done\r\n"});
    // The text keeps the line ends and the leading blank as they were received.
    EXPECT_EQ(std::string(reply.text().getString()), "220-Welcome\r\n more\r\n220 done\r\n");

    // A server that never ends its reply cannot keep the client reading.
    std::vector<std::string> endless{"220-start\r\n"};
    // Makes kMaxLines + 11 lines in all, so the failure must come from the cap and not from the
    // lines running out.
    for (int i = 0; i < FtpReply::kMaxLines + 10; ++i)
        endless.push_back("220-again\r\n");
    Assembled a = feed(reply, endless);
    EXPECT_EQ(a.step, FtpReply::Step::Failed);
    EXPECT_EQ(reply.failure(), FtpReply::Failure::TooManyLines);
    // The first kMaxLines lines are accepted, and the one after them fails.
    EXPECT_EQ(a.linesTaken, FtpReply::kMaxLines + 1);

    // The other side of the limit: kMaxLines - 1 copies plus the inserted first line make exactly
    // kMaxLines, and the last is overwritten with a line that ends the reply. Such a reply must
    // still be accepted.
    std::vector<std::string> atCap(static_cast<size_t>(FtpReply::kMaxLines - 1), "220-x\r\n");
    atCap.insert(atCap.begin(), "220-first\r\n");
    atCap.back() = "220 last\r\n";
    EXPECT_EQ(feed(reply, atCap).step, FtpReply::Step::Done);
}

// The six numbers are four address bytes and the port's high and low byte: 19,137 gives 19 * 256 +
// 137 = 5001, and 255,255 gives 65535. The parentheses may be absent, but a missing, empty,
// negative or above-255 number refuses the reply.
TEST(FtpReply, PasvReplies) {
    struct Case {
        const char *reply;
        // No value means that parsePasv must return false.
        std::optional<std::pair<std::string, int>> result;
    };
    const Case cases[] = {
        {"227 Entering Passive Mode (192,168,1,2,19,137)", {{"192.168.1.2", 5001}}},
        {"227 ENTERING PASSIVE MODE 10,0,0,5,15,161", {{"10.0.0.5", 4001}}},
        {"227 Entering Passive Mode (127,0,0,1,255,255).", {{"127.0.0.1", 65535}}},
        {"227 Entering Passive Mode (192,168,1,2,19)", std::nullopt},
        {"227 Entering Passive Mode (192,168,1,2,19,)", std::nullopt},
        {"227 Entering Passive Mode (192,168,1,2,300,1)", std::nullopt},
        {"227 Entering Passive Mode (192,168,1,2,-1,1)", std::nullopt},
        {"227 ok", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        StringBuffer host;
        int port = 0;
        const bool ok = FtpReply::parsePasv(c.reply, host, port);
        // Past this check ok implies that the expected pair exists, so it may be dereferenced
        // below. After a refusal host and port are not looked at.
        ASSERT_EQ(ok, c.result.has_value());
        if (ok) {
            EXPECT_EQ(std::string(host.getString()), c.result->first);
            EXPECT_EQ(port, c.result->second);
        }
    }
}

// The size is read from the parenthesis that holds the byte count, not from an earlier one such as
// "(x)".
TEST(FtpReply, RetrSizes) {
    struct Case {
        const char *reply;
        // A size of 0 is ambiguous by itself: an unrecognised reply has it and so does an empty
        // file. recognised and zeroLength tell the two apart.
        bool recognised;
        bool zeroLength;
        bool approximate;
        uint64_t size;
    };
    // Sizes in kbytes are multiplied by 1000 and marked approximate, so 12.5 gives 12500. "no
    // bytes" counts as a recognised size of zero.
    const Case cases[] = {
        {"150 Opening BINARY mode data connection for a.bin (1234 bytes).", true, false, false,
         1234},
        {"150 Opening data connection (77 Bytes)", true, false, false, 77},
        {"150 Opening data connection for (x) a (0 bytes)", true, true, false, 0},
        {"150 Opening data connection (no bytes)", true, true, false, 0},
        {"150 big (5000000000 bytes)", true, false, false, 5000000000ULL},
        {"150 Opening data connection for f (12.5 kbytes to transfer)", true, false, true, 12500},
        {"150 Opening data connection for f (0 kbytes to transfer)", true, true, true, 0},
        {"150 File status okay. About to open data connection.", false, false, false, 0},
        {"150 bytes) without a parenthesis before", false, false, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        const FtpReply::RetrSize r = FtpReply::parseRetrSize(c.reply);
        EXPECT_EQ(r.recognised, c.recognised);
        EXPECT_EQ(r.zeroLength, c.zeroLength);
        EXPECT_EQ(r.approximate, c.approximate);
        EXPECT_EQ(r.size, c.size);
    }
}

// One buffer serves all calls, so each check also shows that nothing of an earlier result is left
// over.
TEST(FtpReply, ReplyTexts) {
    StringBuffer out;
    EXPECT_TRUE(FtpReply::quotedText("257 \"/home/u\" is the current directory", out));
    EXPECT_STREQ(out.getString(), "/home/u");
    EXPECT_FALSE(FtpReply::quotedText("257 /home/u", out));
    EXPECT_FALSE(FtpReply::quotedText("257 \"/home/u", out));
    // The buffer held "/home/u" before the two refused calls, so a refusal has to empty it.
    EXPECT_STREQ(out.getString(), "");
    // The whole run of blanks after the code is skipped, not just the first one. A reply without a
    // blank gives an empty text.
    FtpReply::textAfterFirstBlank("215   UNIX Type: L8", out);
    EXPECT_STREQ(out.getString(), "UNIX Type: L8");
    FtpReply::textAfterFirstBlank("215", out);
    EXPECT_STREQ(out.getString(), "");
}
