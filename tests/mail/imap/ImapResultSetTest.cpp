/*
 * Feeds scripted IMAP answers to ImapResultSet and checks what it reads from them: the tagged
 * status, search ids, UIDs, flags, whole messages, summaries and attachment lists. Each answer is
 * built by hand from a command, a tag and raw lines, so no connection is involved. The command
 * matters as much as the lines, since several getters reject or ignore lines that belong to
 * another command. Many cases put protocol-like words inside literals and quoted strings, which
 * must be treated as data. TextLineBuffer, which cuts incoming text into lines, is tested on its
 * own first.
 */
#include "mail/imap/ImapResultSet.h"

#include "foundation/containers/ExtIntArray.h"
#include "foundation/log/Logger.h"
#include "mail/imap/ImapAttachment.h"
#include "mail/imap/ImapMsgSummary.h"
#include "mail/imap/TextLineBuffer.h"
#include "tests/mail/imap/ImapTestText.h"
#include "tests/support/LogText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using test::logText;
using test::str;

namespace {

// A result set of the given command and tag holding the lines as given.
std::unique_ptr<ImapResultSet> answer(const char *command, const std::vector<std::string> &lines,
                                      const char *tag = "aaab") {
    auto rs = std::make_unique<ImapResultSet>();
    rs->setCommand(command);
    rs->setTag(tag);
    // Every element becomes one StringBuffer, even if a literal inside it contains further CR LF
    // pairs. The length is passed explicitly because some cases carry NUL bytes, at which a plain
    // C string would end.
    for (const auto &l : lines)
        rs->getLines().append(new StringBuffer(l.data(), static_cast<int>(l.size()), 0));
    return rs;
}

// "{n}\r\n" and the bytes.
std::string literal(const std::string &bytes) {
    // The count is taken from the bytes, so "a" becomes "{1}", CR LF, "a". Cases that need a
    // broken count, or a literal split over several lines, write the braces by hand.
    return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes;
}

std::vector<int> ids(const ExtIntArray &a) {
    std::vector<int> v;
    for (int i = 0; i < a.getSize(); ++i)
        v.push_back(a.elementAt(i));
    return v;
}

// The five places have a fixed order: seen, deleted, flagged, answered, draft. Draft is R because
// D already stands for deleted, so "S---R" means seen and draft.
std::string flagString(bool seen, bool deleted, bool flagged, bool answered, bool draft) {
    std::string s;
    s += seen ? 'S' : '-';
    s += deleted ? 'D' : '-';
    s += flagged ? 'F' : '-';
    s += answered ? 'A' : '-';
    s += draft ? 'R' : '-';
    return s;
}

std::string flagString(const ImapMsgSummary &m) {
    return flagString(m.isSeen(), m.isDeleted(), m.isFlagged(), m.isAnswered(), m.isDraft());
}

// A header that tries to pass for protocol text.
const std::string kPlantedHeader = "Subject: * 9 FETCH (UID 3 FLAGS (\\Deleted))\r\n"
                                   "X-Size: RFC822.SIZE 77 {99}\r\n"
                                   "aaab OK planted\r\n\r\n";

} // namespace

TEST(TextLineBuffer, HandsOutLinesAndCompacts) {
    TextLineBuffer b;
    StringBuffer text("A\r\nB\r\n");
    b.appendText(text);
    StringBuffer line;
    // The second argument decides whether the line keeps its CR LF: false gives "A", true gives
    // "B" with its line end.
    ASSERT_TRUE(b.getLine(line, false));
    EXPECT_EQ(str(line), "A");
    ASSERT_TRUE(b.getLine(line, true));
    EXPECT_EQ(str(line), "B\r\n");
    // A failed read also empties the output, so the "B" of the read before must not remain in it.
    EXPECT_FALSE(b.getLine(line, true));
    EXPECT_EQ(line.getSize(), 0);

    // A NUL byte is data; a line without CR LF stays until its end arrives.
    const std::string nul("x\0y\r\npart", 9);
    // Of these 9 bytes the first 5 form a complete line, NUL included. The 4 bytes of "part" stay
    // unread and are still counted after the failed read.
    b.appendText(StringBuffer(nul.data(), static_cast<int>(nul.size()), 0));
    ASSERT_TRUE(b.getLine(line, true));
    EXPECT_EQ(str(line), std::string("x\0y\r\n", 5));
    EXPECT_FALSE(b.getLine(line, true));
    EXPECT_EQ(b.getUnreadCount(), 4u);

    // Past 20001 handed-out bytes the rest moves to the front and lines come out unchanged.
    TextLineBuffer big;
    std::string many;
    // The lines add up to 31890 bytes: 80 for the one-digit numbers, 810 for two digits, 9000 for
    // three and 22000 for four. The reads thus pass the 20001 mark with thousands of bytes still
    // waiting.
    for (int i = 0; i < 3000; ++i)
        many += "line " + std::to_string(i) + "\r\n";
    big.appendText(StringBuffer(many.c_str()));
    bool compacted = false;
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(big.getLine(line, false));
        ASSERT_EQ(str(line), "line " + std::to_string(i));
        compacted = compacted || big.getReadPosition() < 100;
    }
    EXPECT_TRUE(compacted);
    EXPECT_EQ(big.getUnreadCount(), 0u);
}

TEST(ImapResultSet, StatusOfTheTaggedLine) {
    struct Case {
        const char *what;
        std::vector<std::string> lines;
        std::string status;
    };
    // The status is the first word after the tag, however many blanks lie between them. An
    // untagged "* OK" or an OK under the tag aaac belongs to something else, so that case has no
    // tagged line and no status.
    const Case cases[] = {
        {"OK and more words",
         {"* 3 EXISTS\r\n", "aaab OK [READ-WRITE] SELECT completed\r\n"},
         "OK"},
        {"NO", {"aaab NO [NONEXISTENT] no such mailbox\r\n"}, "NO"},
        {"BAD after blanks", {"aaab   BAD syntax\r\n"}, "BAD"},
        {"BYE", {"aaab BYE going\r\n"}, "BYE"},
        {"PREAUTH", {"aaab PREAUTH hi\r\n"}, "PREAUTH"},
        {"another tag only", {"* OK hi\r\n", "aaac OK other command\r\n"}, ""},
        {"no lines", {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto rs = answer("SELECT", c.lines);
        // All five questions are asked in each case, so a status must answer yes to its own and no
        // to the other four.
        EXPECT_EQ(rs->isOK(), c.status == "OK");
        EXPECT_EQ(rs->isNO(), c.status == "NO");
        EXPECT_EQ(rs->isBAD(), c.status == "BAD");
        EXPECT_EQ(rs->isBYE(), c.status == "BYE");
        EXPECT_EQ(rs->isPREAUTH(), c.status == "PREAUTH");
        EXPECT_EQ(rs->getTaggedLine() != nullptr, !c.status.empty());
    }
    // Without a tag no line is the tagged one.
    auto untagged = answer("SELECT", {"aaab OK\r\n"}, "");
    EXPECT_FALSE(untagged->isOK());
}

TEST(ImapResultSet, SearchIdsAndUids) {
    struct Case {
        const char *what;
        const char *command;
        std::vector<std::string> lines;
        std::vector<int> search;
        std::vector<int> uids;
    };
    // A UID is collected only where it comes first in the FETCH list, so UID 6 after FLAGS is
    // passed over. UID 4294967295 fits 32 bits and shows up as -1 in the int array, while
    // 99999999999 does not fit and adds nothing. In the last case the real UIDs 8 and 9 are not
    // first either, so the result is empty.
    const Case cases[] = {
        {"empty SEARCH", "SEARCH", {"* SEARCH\r\n", "aaab OK\r\n"}, {}, {}},
        {"numbers in order", "SEARCH", {"* SEARCH 2 15 7\r\n", "aaab OK\r\n"}, {2, 15, 7}, {}},
        {"two SEARCH lines", "SEARCH", {"* SEARCH 4\r\n", "* SEARCH 5 6\r\n"}, {4, 5, 6}, {}},
        {"not a SEARCH result set", "FETCH", {"* SEARCH 2 15 7\r\n"}, {}, {}},
        {"a number past 32 bits ends the list",
         "SEARCH",
         {"* SEARCH 1 99999999999 3\r\n"},
         {1},
         {}},
        {"UID first in the list",
         "FETCH",
         {"* 1 FETCH (UID 5 FLAGS (\\Seen))\r\n", "* 2 FETCH (FLAGS () UID 6)\r\n",
          "* 3 FETCH (UID 4294967295)\r\n", "* 4 FETCH (UID 99999999999)\r\n"},
         {},
         {5, -1}},
        {"a UID inside a literal or quoted string is no UID",
         "FETCH",
         {"* 1 FETCH (BODY[HEADER] " + literal(kPlantedHeader) + " UID 8)\r\n",
          "* 2 FETCH (X \"(UID 7)\" UID 9)\r\n"},
         {},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Both getters run on the same result set, which shows that each leaves alone the lines
        // meant for the other. For SEARCH lines under the command FETCH, getSearchIds must find
        // nothing.
        auto rs = answer(c.command, c.lines);
        ExtIntArray search, uids;
        rs->getSearchIds(search);
        rs->getUids(uids);
        EXPECT_EQ(ids(search), c.search);
        EXPECT_EQ(ids(uids), c.uids);
    }
}

TEST(ImapResultSet, FlagsOfAFetch) {
    auto rs = answer("FETCH", {"* 1 FETCH (FLAGS (\\Seen \\DRAFT) BODY[] " +
                                   literal("X: \\Deleted \\Flagged\r\n") + ")\r\n",
                               "aaab OK\r\n"});
    bool s, d, f, a, r;
    // Flag names match in any letter case, so \DRAFT sets the draft flag. The text form below
    // keeps the spelling the server sent.
    ASSERT_TRUE(rs->getFlags(s, d, f, a, r));
    EXPECT_EQ(flagString(s, d, f, a, r), "S---R") << "the message text does not count";
    StringBuffer text;
    ASSERT_TRUE(rs->getFlagsText(text));
    EXPECT_EQ(str(text), "\\Seen \\DRAFT");

    // The line is a proper FETCH answer, but the command is STORE, and that alone makes both
    // getters fail.
    auto notFetch = answer("STORE", {"* 1 FETCH (FLAGS (\\Seen))\r\n"});
    EXPECT_FALSE(notFetch->getFlags(s, d, f, a, r));
    EXPECT_FALSE(notFetch->getFlagsText(text));
    // A FETCH without FLAGS still returns true, with empty text. The return value therefore does
    // not tell whether any flags were sent.
    auto none = answer("FETCH", {"* 1 FETCH (UID 3)\r\n"});
    EXPECT_TRUE(none->getFlagsText(text));
    EXPECT_EQ(text.getSize(), 0);
}

TEST(ImapResultSet, MessageOfAFetch) {
    // The body ends in CR LF, and the expected message lacks exactly that last pair. The doubled
    // CR, the NUL byte and the word \Seen in the middle must come through unchanged, and that
    // \Seen must not set a flag.
    const std::string body = "Subject: x\r\n\r\n\\Seen body\r\r\n" + std::string("\0z", 2) + "\r\n";
    struct Case {
        const char *what;
        const char *command;
        std::vector<std::string> lines;
        bool ok;
        std::string message;
        std::string flags;
        const char *error;
    };
    // In the first case the 12 bytes are "Subject: x" plus CR LF, and the message comes back
    // without that line end. In the case that announces 20 bytes only 12 are present, 5 in "abc"
    // with its CR LF and 7 in "aaab OK"; the call succeeds and returns those 12. The last five
    // cases fail, each with its own log text, so a caller can tell a refused fetch from an answer
    // that cannot be parsed.
    const Case cases[] = {
        {"the Part's split lines",
         "FETCH",
         {"* 1 FETCH (RFC822 {12}\r\n", "Subject: x\r\n", ")\r\n", "aaab OK\r\n"},
         true,
         "Subject: x",
         "-----",
         nullptr},
        {"flags before and after the literal, none inside",
         "FETCH",
         {"* 1 FETCH (FLAGS (\\Answered) BODY[] " + literal(body) + " FLAGS (\\Seen))\r\n",
          "aaab OK\r\n"},
         true,
         "Subject: x\r\n\r\n\\Seen body\r\r\n" + std::string("\0z", 2),
         "S--A-",
         nullptr},
        {"flags of another message's line do not count",
         "FETCH",
         {"* 5 FETCH (FLAGS (\\Deleted))\r\n", "* 1 FETCH (RFC822 " + literal("a") + ")\r\n",
          "aaab OK\r\n"},
         true,
         "a",
         "-----",
         nullptr},
        {"a last line without CR LF keeps its characters",
         "FETCH",
         {"* 1 FETCH (RFC822 {20}\r\n", "abc\r\n", "aaab OK"},
         true,
         "abc\r\naaab OK",
         "-----",
         nullptr},
        {"not FETCH",
         "SEARCH",
         {"aaab OK\r\n"},
         false,
         "",
         "-----",
         "Unexpected command, expected FETCH"},
        {"NO answer",
         "FETCH",
         {"aaab NO no such message\r\n"},
         false,
         "",
         "-----",
         "IMAP message fetch failed, check the message ID to make sure it exists"},
        {"no literal",
         "FETCH",
         {"* 1 FETCH (FLAGS ())\r\n", "aaab OK\r\n"},
         false,
         "",
         "-----",
         "IMAP message not found, check the message ID to make sure it exists"},
        {"brace without a number",
         "FETCH",
         {"* 1 FETCH (X {abc})\r\n", "aaab OK\r\n"},
         false,
         "",
         "-----",
         "Did not receive message size"},
        {"brace without its close",
         "FETCH",
         {"* 1 FETCH (X {12\r\n", "aaab OK\r\n"},
         false,
         "",
         "-----",
         "Failed to parse message size"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto rs = answer(c.command, c.lines);
        StringBuffer out;
        // All flags start as true, so the expected "-----" proves that getMessage resets them,
        // also on the paths where it fails.
        bool s = true, d = true, f = true, a = true, r = true;
        Logger log;
        EXPECT_EQ(rs->getMessage(out, s, d, f, a, r, &log), c.ok) << logText(log);
        EXPECT_EQ(str(out), c.message);
        EXPECT_EQ(flagString(s, d, f, a, r), c.flags);
        if (c.error) {
            EXPECT_NE(logText(log).find(c.error), std::string::npos) << logText(log);
        }
        // Without a log the result is the same.
        EXPECT_EQ(rs->getMessage(out, s, d, f, a, r, nullptr), c.ok);
    }
}

TEST(ImapResultSet, SummariesOfSeveralMessages) {
    // The attachment's name contains parentheses. They stand inside a quoted string and must not
    // count as list nesting, or the walk would lose its place.
    const std::string structure =
        "BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 5 1 NIL "
        "NIL NIL NIL)(\"application\" \"pdf\" (\"name\" \"a (1).pdf\") NIL NIL \"base64\" 1234 "
        "NIL (\"attachment\" (\"filename\" \"a (1).pdf\")) NIL NIL) \"mixed\" (\"boundary\" "
        "\"b\") NIL NIL NIL)";
    const std::string hdr1 = "Subject: one\r\n\r\n";
    // The three messages differ in the order of their items. The first has everything before a
    // literal header, the second has FLAGS after a literal header full of protocol words, and the
    // third sends its header as a quoted string with the structure behind it.
    auto rs = answer(
        "FETCH", {"* 1 FETCH (UID 11 FLAGS (\\Seen \\Flagged) RFC822.SIZE 4321 " + structure +
                      " BODY[HEADER] " + literal(hdr1) + ")\r\n",
                  "* 2 FETCH (UID 12 RFC822.SIZE 99 BODY[HEADER] " + literal(kPlantedHeader) +
                      " FLAGS (\\Answered))\r\n",
                  "* 3 FETCH (UID 13 FLAGS () BODY[HEADER] \"Subject: q\" " + structure + ")\r\n",
                  "aaab OK done\r\n"});
    ExtPtrArray out;
    ASSERT_TRUE(rs->parseSummaries(true, out));
    ASSERT_EQ(out.getSize(), 3) << "the planted header starts no message";
    // These pointers refer to the objects held by the array, so every check on them has to come
    // before removeAllObjects.
    const auto *m1 = out.elementAtT<ImapMsgSummary>(0);
    const auto *m2 = out.elementAtT<ImapMsgSummary>(1);
    const auto *m3 = out.elementAtT<ImapMsgSummary>(2);
    // With true passed to parseSummaries the number is the UID, 11, and not the sequence number 1
    // that opens the line.
    EXPECT_EQ(m1->getNumber(), 11u);
    EXPECT_TRUE(m1->getByUid());
    EXPECT_EQ(m1->getSize(), 4321u);
    EXPECT_EQ(flagString(*m1), "S-F--");
    EXPECT_EQ(str(m1->getHeader()), hdr1);
    // The structure has two parts, but the text part has no file name and is not listed.
    ASSERT_EQ(m1->getNumAttachments(), 1);
    EXPECT_EQ(str(m1->getAttachment(0)->getFileName()), "a (1).pdf");
    // This is the size given in BODYSTRUCTURE, which counts the base64 text as transferred, not
    // the decoded file.
    EXPECT_EQ(m1->getAttachment(0)->getSize(), 1234u);

    EXPECT_EQ(m2->getNumber(), 12u);
    EXPECT_EQ(m2->getSize(), 99u) << "not the planted 77";
    EXPECT_EQ(flagString(*m2), "---A-") << "flags after BODY[HEADER] count, planted ones not";
    EXPECT_EQ(str(m2->getHeader()), kPlantedHeader);

    EXPECT_EQ(m3->getNumber(), 13u);
    EXPECT_EQ(str(m3->getHeader()), "Subject: q");
    EXPECT_EQ(m3->getNumAttachments(), 0) << "BODYSTRUCTURE after BODY[HEADER] is not read";
    out.removeAllObjects();

    ExtPtrArray none;
    // An answer without lines is a success with no summaries, not an error.
    EXPECT_TRUE(answer("FETCH", {})->parseSummaries(false, none));
    EXPECT_EQ(none.getSize(), 0);
}

TEST(ImapResultSet, SummaryOfOneMessage) {
    // Item names are in lower case here and must still be recognised.
    auto rs = answer("FETCH", {"* 4 FETCH (flags (\\Deleted) rfc822.size 321 bodystructure "
                               "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1 NIL NIL NIL NIL) "
                               "body[header] " +
                                   literal("Subject: s\r\n\r\n") + ")\r\n",
                               "aaab OK\r\n"});
    ImapMsgSummary m;
    ASSERT_TRUE(rs->parseSummary(m));
    // The number stays 0 although the line starts with sequence number 4: parseSummary does not
    // take it over, so the caller has to know which message was asked for.
    EXPECT_EQ(m.getNumber(), 0u);
    EXPECT_EQ(m.getSize(), 321u);
    EXPECT_EQ(flagString(m), "-D---");
    EXPECT_EQ(str(m.getHeader()), "Subject: s\r\n\r\n");
    EXPECT_EQ(m.getNumAttachments(), 0);

    // A header is required. Flags alone do not make a summary, and neither does a BODY[HEADER]
    // that is NIL.
    ImapMsgSummary missing;
    EXPECT_FALSE(answer("FETCH", {"* 4 FETCH (FLAGS ())\r\n"})->parseSummary(missing));
    EXPECT_FALSE(answer("FETCH", {"* 4 FETCH (BODY[HEADER] NIL)\r\n"})->parseSummary(missing));
}

// The attachment walk over BODYSTRUCTURE: the named top-level parts, in order.
TEST(ImapResultSet, AttachmentsOfTopLevelParts) {
    // A text part has a line count after its size, here 5 and then 1, so its disposition sits one
    // field later than in the parts built below.
    const std::string text =
        "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 5 1 NIL NIL "
        "NIL NIL)";
    // The fields after the type are parameters, id, description, encoding, size, MD5, disposition,
    // language and location. The walk depends on these positions, so the NILs must stay even where
    // they carry nothing.
    auto part = [](const std::string &type, const std::string &disposition, int size) {
        return "(" + type + " NIL NIL NIL \"base64\" " + std::to_string(size) + " NIL " +
               disposition + " NIL NIL)";
    };
    struct Case {
        const char *what;
        std::string structure;
        std::vector<std::pair<std::string, uint32_t>> expected;
    };
    // A part is listed if it has a file name and its disposition is attachment or inline, in any
    // letter case; form-data is not enough. The file name need not be the first parameter, as
    // "(x).png" after "size" shows. In the RFC 2231 names %E4 is decoded from iso-8859-1 to UTF-8,
    // but "filename*1" has no star at its end, so its "%41" stays as written. When a named part
    // has no size the walk stops and keeps what it has: 1.txt is listed, 3.txt is not.
    const Case cases[] = {
        {"two attachments after a text part",
         "(" + text +
             part("\"application\" \"pdf\"", "(\"attachment\" (\"filename\" \"a.pdf\"))", 100) +
             part("\"image\" \"png\"", "(\"ATTACHMENT\" (\"FILENAME\" \"b.png\"))", 200) +
             " \"mixed\" NIL NIL NIL)",
         {{"a.pdf", 100}, {"b.png", 200}}},
        {"a nameless inline image before them is skipped",
         "(" + text + part("\"image\" \"gif\"", "(\"inline\" NIL)", 9) +
             part("\"application\" \"pdf\"", "(\"attachment\" (\"filename\" \"smile :).txt\"))",
                  100) +
             part("\"image\" \"png\"", "(\"inline\" (\"size\" \"3\" \"filename\" \"(x).png\"))",
                  200) +
             " \"mixed\" NIL NIL NIL)",
         {{"smile :).txt", 100}, {"(x).png", 200}}},
        {"escaped and literal names",
         "(" +
             part("\"application\" \"x\"", "(\"attachment\" (\"filename\" \"q\\\"u\\\\o.txt\"))",
                  1) +
             part("\"application\" \"y\"",
                  "(\"attachment\" (\"filename\" " + literal("li)t(.txt") + "))", 2) +
             " \"mixed\")",
         {{"q\"u\\o.txt", 1}, {"li)t(.txt", 2}}},
        {"RFC 2231 names",
         "(" +
             part("\"application\" \"x\"",
                  "(\"attachment\" (\"filename*\" \"utf-8''%E2%82%AC%20rates.txt\"))", 3) +
             part("\"a\" \"b\"",
                  "(\"attachment\" (\"filename*0*\" \"iso-8859-1''%E4\" \"filename*1\" "
                  "\"%41.txt\"))",
                  4) +
             part("\"a\" \"b\"",
                  "(\"attachment\" (\"filename*0\" \"pla\" \"filename*1\" \"in.txt\"))", 5) +
             " \"mixed\")",
         {{"\xE2\x82\xAC rates.txt", 3}, {"\xC3\xA4%41.txt", 4}, {"plain.txt", 5}}},
        {"other dispositions and nested multiparts are no top-level attachments",
         "(" + part("\"a\" \"b\"", "(\"form-data\" (\"filename\" \"f.txt\"))", 1) + "((" + text +
             part("\"a\" \"b\"", "(\"attachment\" (\"filename\" \"inner.txt\"))", 2) +
             " \"mixed\") \"alternative\" NIL NIL NIL) \"mixed\")",
         {}},
        {"a message/rfc822 part's disposition follows its envelope and body",
         "((\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 50 (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL "
         "NIL) " +
             text + " 3 NIL (\"attachment\" (\"filename\" \"fwd.eml\")) NIL NIL) \"mixed\")",
         {{"fwd.eml", 50}}},
        {"a named part without a size ends the walk",
         "(" + part("\"a\" \"b\"", "(\"attachment\" (\"filename\" \"1.txt\"))", 1) +
             "(\"a\" \"b\" NIL NIL NIL \"7bit\" NIL NIL (\"attachment\" (\"filename\" "
             "\"2.txt\"))) " +
             part("\"a\" \"b\"", "(\"attachment\" (\"filename\" \"3.txt\"))", 3) + " \"mixed\")",
         {{"1.txt", 1}}},
        {"a single-part message has no top-level parts",
         part("\"application\" \"pdf\"", "(\"attachment\" (\"filename\" \"a.pdf\"))", 1),
         {}},
        {"a list that never closes", "(" + text + "(\"a\" \"b\"", {}},
        {"nesting past the cap", std::string(200, '(') + std::string(200, ')'), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The structure stands before BODY[HEADER] because it is not read after it. The literal of
        // 0 bytes supplies the header that completes the message.
        auto rs = answer("FETCH", {"* 1 FETCH (UID 1 BODYSTRUCTURE " + c.structure +
                                   " BODY[HEADER] {0}\r\n)\r\n"});
        ExtPtrArray out;
        ASSERT_TRUE(rs->parseSummaries(true, out));
        // Even a structure that never closes or nests 200 levels deep still yields its message,
        // only with an empty attachment list.
        ASSERT_EQ(out.getSize(), 1);
        const auto *m = out.elementAtT<ImapMsgSummary>(0);
        std::vector<std::pair<std::string, uint32_t>> got;
        for (int i = 0; i < m->getNumAttachments(); ++i)
            got.emplace_back(str(m->getAttachment(i)->getFileName()),
                             m->getAttachment(i)->getSize());
        // The pairs are compared in order, so a wrong sequence fails as well as a wrong name or
        // size.
        EXPECT_EQ(got, c.expected);
        out.removeAllObjects();
    }
}
