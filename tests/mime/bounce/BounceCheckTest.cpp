// The bounce classifier through its facade: the subject rules, the sender patterns, the
// recipient markers and the body tests, on messages parsed from MIME text.
#include "include/mime/ClsBounce.h"

#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "mime/bounce/BounceCheck.h"
#include "mime/bounce/BouncePhrases.h"
#include "mime/email/Email2.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::BounceCheck;
using vantrel::BouncePhrases;
using vantrel::ClsBounce;
using vantrel::ClsEmail;
using vantrel::StringBuffer;
using vantrel::XString;

namespace {

// Holds copies of the classifier's three outputs, so they can be compared after the object that
// produced them is gone.
struct Result {
    int type;
    std::string address;
    std::string data;
};

// A new object for every message keeps an earlier result from showing through. CheckMime returns
// true even for mail that is no bounce, where the type is 0; its result says that the check ran,
// not what it found.
Result classify(const std::string &mime) {
    ClsBounce bounce;
    XString text;
    text.setFromUtf8(mime.c_str());
    EXPECT_TRUE(bounce.CheckMime(text));
    XString addr, data;
    bounce.get_BounceAddr(addr);
    bounce.get_BounceData(data);
    return {bounce.get_BounceType(), addr.getUtf8(), data.getUtf8()};
}

// The default sender is itself a bounce sign. Cases that must be decided by the subject, or must
// not count as a bounce at all, have to pass another address.
std::string message(const std::string &subject, const std::string &body,
                    const std::string &from = "MAILER-DAEMON@mx.example.com") {
    return "From: " + from + "\r\nTo: sender@example.org\r\nSubject: " + subject +
           "\r\nContent-Type: text/plain\r\n\r\n" + body;
}

} // namespace

// The counts guard against entries being lost, merged or added unnoticed. Removing duplicates from
// a table would fail here, since repeated phrases are part of the count.
TEST(BounceCheck, TablesKeepTheirCountsAndUtf8) {
    EXPECT_EQ(BouncePhrases::subjects().size(), 192u);
    EXPECT_EQ(BouncePhrases::senders().size(), 3u);
    EXPECT_EQ(BouncePhrases::recipientMarkers().size(), 184u);
    EXPECT_EQ(BouncePhrases::cannotReceive().size(), 2u);
    EXPECT_EQ(BouncePhrases::autoReplyBodies().size(), 14u);
    EXPECT_EQ(BouncePhrases::autoReplySubjects().size(), 11u);
    EXPECT_EQ(BouncePhrases::challengeResponse().size(), 1u);
    EXPECT_EQ(BouncePhrases::mailboxFull().size(), 14u);
    EXPECT_EQ(BouncePhrases::unsubscribe().size(), 2u);
    EXPECT_EQ(BouncePhrases::virus().size(), 49u);
    EXPECT_EQ(BouncePhrases::noSuchUser().size(), 1u);
    EXPECT_EQ(BouncePhrases::delayed().size(), 8u);
    // Duplicates stay where they stand, and letters above 127 are UTF-8.
    EXPECT_EQ(BouncePhrases::subjects()[18], BouncePhrases::subjects()[22]);
    EXPECT_EQ(BouncePhrases::subjects()[18], "Atencin: Virus detectado en e-mail");
    EXPECT_EQ(BouncePhrases::autoReplyBodies().back(), "Resposta Autom\xC3\xA1tica");
}

TEST(BounceCheck, SubjectRulesAndBodyMarkers) {
    // Filler that makes a message long. The phrase "no such user here" gives 1 with the address in
    // a short body, but 11 without an address once these 4000 characters follow.
    const std::string mb(4000, 'x');
    // A phrase with a wildcard has to cover the subject to its end, and letter case does not
    // matter. "warning: x@y - USER UNKNOWN!" therefore matches, while the same subject followed by
    // " more" gives 0.
    struct Case {
        const char *name;
        std::string mime;
        // Exact, because close variants differ by type alone: "It contains a virus." gives 10, and
        // the same text followed by "protect urself" gives 11, unless the subject names a virus as
        // well.
        int type;
        const char *address;
    } cases[] = {
        {"delivery failure paren", message("Delivery failure (joe@example.com)", "mailbox is full"),
         1, "joe@example.com"},
        {"unable to deliver, no @", message("Unable to deliver to joe", ""), 1, ""},
        {"unable to deliver", message("Unable to deliver to  ann@example.com now", ""), 1,
         "ann@example.com"},
        {"delivery failure user", message("DELIVERY FAILURE: User x (bo@example.com)", ""), 1,
         "bo@example.com"},
        {"user unknown with <", message("Returned mail: User unknown: <cy@example.com>", ""), 1,
         "cy@example.com"},
        {"nothing matches", message("Hello", "Final-Recipient: rfc822; a@b.com\r\nmailbox is full",
                                    "friend@example.com"),
         0, ""},
        {"marker and mailbox full",
         message("Undelivered Mail Returned to Sender",
                 "Final-Recipient: rfc822; bob@example.com\r\nmailbox is full\r\n"),
         2, "bob@example.com"},
        {"marker and delay",
         message("Delayed Mail (still being retried)",
                 "Final-Recipient: rfc822; dee@example.com\r\nThe server will continue to "
                 "attempt to deliver\r\n"),
         7, "dee@example.com"},
        {"utf-7 at sign",
         message("Returned mail", "Final-Recipient: rfc822; bob+AEA-example.com\r\n"), 1,
         "bob@example.com"},
        {"angle brackets and full stop",
         message("Returned mail",
                 "The following addresses had permanent fatal errors -----\r\n<erin@example.com>."
                 "\r\n"),
         1, "erin@example.com"},
        {"marker after a quoted name",
         message("Returned mail", "Failed Recipient: \"Erin E\" <erin@example.com>\r\n"), 1,
         "erin@example.com"},
        {"virus by subject",
         message("Returned mail: VIRUS IN YOUR MAIL", "contains a virus. protect urself"), 10, ""},
        {"virus body discounted",
         message("Returned mail", "It contains a virus. protect urself"), 11, ""},
        {"virus body", message("Returned mail", "It contains a virus."), 10, ""},
        {"auto-reply", message("Out of Office AutoReply: away", "I will be out of the office",
                               "carol@example.com"),
         6, "carol@example.com"},
        {"no such user, short", message("failure notice", "dave@example.com - no such user here."),
         1, "dave@example.com"},
        {"no such user, long",
         message("failure notice", "dave@example.com - no such user here. " + mb), 11, ""},
        {"user unknown without colon runs the body",
         message("Returned mail: User unknown", "Unknown user: gil@example.com\r\n"), 1,
         "gil@example.com"},
        {"wildcard whole subject",
         message("warning: x@y - USER UNKNOWN!", "", "friend@example.com"), 11, ""},
        {"wildcard not at the end",
         message("Warning: x@y - User unknown! more", "", "friend@example.com"), 0, ""},
        {"anchored condition",
         message("failure notice",
                 "Hi.\r\nSorry it didn't work out.\r\n\r\nTo: frank@example.com\r\n"),
         1, "frank@example.com"},
        {"utf-8 subject phrase",
         message("Atenci\xC3\xB3n: Virus detectado", "", "friend@example.com"), 11, ""},
        {"utf-8 body phrase",
         message("Returned mail", "Resposta Autom\xC3\xA1tica", "helen@example.com"), 6,
         "helen@example.com"},
        {"sender pattern", message("Hi", "", "Mailer-Daemon@host.example.com"), 11, ""},
    };
    for (const Case &c : cases) {
        const Result r = classify(c.mime);
        // Both checks carry the case name and do not stop the loop, so one run shows all the cases
        // that fail.
        EXPECT_EQ(r.type, c.type) << c.name;
        EXPECT_EQ(r.address, c.address) << c.name;
    }
}

TEST(BounceCheck, SubjectRulesLeaveTheDataEmpty) {
    // The subject decides this one, so the body text is not handed out as data. "Returned mail"
    // settles no address by itself, and there the body is examined and returned.
    const Result r = classify(message("Delivery failure (joe@example.com)", "body text"));
    EXPECT_EQ(r.data, "");
    const Result body = classify(message("Returned mail", "body text"));
    EXPECT_EQ(body.data, "body text");
}

TEST(BounceCheck, DeliveryReportAppendsItsStatusPart) {
    // The recipient stands just in the delivery-status part, so finding the address proves that
    // this part is added to the text before the markers are searched.
    const std::string mime =
        "From: MAILER-DAEMON@mx.example.com\r\nSubject: Undelivered Mail Returned to Sender\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=delivery-status; "
        "boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nI'm sorry.\r\n--b1\r\n"
        "Content-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example.com\r\n\r\n"
        "Final-Recipient: rfc822; nobody@bounce.example.com\r\nAction: failed\r\n"
        "Status: 5.1.1\r\n--b1--\r\n";
    const Result r = classify(mime);
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.address, "nobody@bounce.example.com");
    // rfind from position 0 tests for a prefix: the readable text must come first, and the status
    // part follows it after a line break.
    EXPECT_EQ(r.data.rfind("I'm sorry.", 0), 0u) << r.data;
    EXPECT_NE(r.data.find("\r\nReporting-MTA: dns; mx.example.com"), std::string::npos) << r.data;
}

// A text of megabytes against the wildcard phrases of the virus table and the markers: each
// scan is linear, so this finishes at once (a backtracking matcher would not).
TEST(BounceCheck, LargeDataIsScannedLinearly) {
    std::string body = "The mail message (";
    // 3 << 20 is 3,145,728 opening parentheses, placed where a wildcard has to run across them.
    body.append(3u << 20, '(');
    body += ") you sent to ";
    const Result r = classify(message("Returned mail", body));
    // The phrase is still incomplete, so the scan has to go through the whole body without finding
    // a virus or a recipient.
    EXPECT_EQ(r.type, 11);
    // Completes the phrase behind the long run. The change from 11 to 10 shows that the end of the
    // text is really reached and not cut off by a size limit.
    body += "x contains a virus";
    EXPECT_EQ(classify(message("Returned mail", body)).type, 10);
}

TEST(BounceCheck, AutoResponderSendersAreSettings) {
    ClsEmail email;
    ASSERT_TRUE(email.SetFromMimeText(
        StringBuffer("From: robot@responder.example\r\nSubject: Returned mail\r\n\r\nhello\r\n"),
        true));
    StringBuffer addr, data;
    BounceCheck check;
    // With no senders set, this mail is a bounce by its subject and has no recipient.
    EXPECT_EQ(check.checkEmail(*email.getEmail2(), addr, data), 11);
    // The setting belongs to this checker object and takes effect at the next check. The unchanged
    // mail now counts as an automatic reply, and its sender is given as the address. The second
    // argument may be null.
    check.setAutoResponderSenders("robot@responder.example", nullptr);
    EXPECT_EQ(check.checkEmail(*email.getEmail2(), addr, data), 6);
    EXPECT_STREQ(addr.getString(), "robot@responder.example");
}

TEST(BounceCheck, ExamineEmlReadsTheFileOrKeepsTheResults) {
    ClsBounce bounce;
    XString mime;
    // Puts a known result in place first; without it, "kept" could not be told apart from "never
    // set".
    mime.setFromUtf8(message("Delivery failure (joe@example.com)", "").c_str());
    ASSERT_TRUE(bounce.CheckMime(mime));
    XString missing;
    missing.setFromUtf8("/nonexistent/dir/none.eml");
    // The file cannot be read, so the call fails, and type and address must still be those of the
    // message checked before. A caller has to look at the return value to know which mail the
    // results describe.
    EXPECT_FALSE(bounce.ExamineEml(missing));
    EXPECT_EQ(bounce.get_BounceType(), 1);
    XString addr;
    bounce.get_BounceAddr(addr);
    EXPECT_STREQ(addr.getUtf8(), "joe@example.com");
}
