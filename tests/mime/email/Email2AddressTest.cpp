/*
 * Exercises how an e-mail takes in addresses and names, stores them and writes them out. Text
 * enters through the recipient and sender setters, is parsed or refused there, and is then read
 * back through getters, header fields and the rendered message, which can each show a different
 * form of the same name. The later tests go down to the encoders that turn names into encoded
 * words, first for a single word, then for folded phrases and whole address values. The setters
 * share state: the sender calls also touch the return path, and the bounce address is picked from
 * several of these fields, so the order of calls matters in places.
 */
#include "foundation/text/ContentCoding.h"
#include "mime/address/Rfc822Address.h"
#include "mime/email/Email2.h"
#include "tests/mime/email/EmailTestHelp.h"

#include <gtest/gtest.h>

using vantrel::Email2;
using vantrel::StringBuffer;
using vantrel::test::field;
using vantrel::test::newDefault;
using vantrel::test::render;
using vantrel::test::str;

namespace {

// Turns encoded words back into UTF-8 in place. Comparing the result with the input checks an
// encoder without fixing where it cuts the text.
std::string decodedWords(const std::string &text) {
    StringBuffer sb(text.c_str());
    vantrel::ContentCoding::decodeEncodedWordsToUtf8(sb);
    return str(sb);
}

// Runs one of the indexed getters and expects it to succeed, so it suits only indexes that exist;
// the out-of-range cases call the getter directly.
template <class Getter> std::string get(const Email2 &email, Getter getter, int index) {
    StringBuffer out;
    EXPECT_TRUE((email.*getter)(index, out));
    return str(out);
}

} // namespace

TEST(Email2Address, AddingRecipients) {
    auto email = newDefault();
    EXPECT_EQ(
        email->addMultipleTo("Ann <ann@example.com>, ANN@example.com, bob@example.com", nullptr),
        3);
    EXPECT_EQ(email->getNumTo(), 2);
    EXPECT_EQ(field(*email, "To"), "\"Ann\" <ann@example.com>, bob@example.com");
    EXPECT_EQ(email->addMultipleTo("bob@example.com, carl@example.com", nullptr), 2)
        << "dropped duplicates count";
    EXPECT_EQ(email->getNumTo(), 3);
    EXPECT_EQ(email->addMultipleTo(nullptr, nullptr), 0);

    EXPECT_FALSE(email->addTo("Nobody", ""));
    EXPECT_FALSE(email->addTo("Nobody", nullptr));
    // Unlike the list form, adding a single recipient does not look for duplicates.
    EXPECT_TRUE(email->addCc("", "dup@example.com"));
    EXPECT_TRUE(email->addCc("", "dup@example.com"));
    EXPECT_EQ(email->getNumCc(), 2) << "adding the same address twice keeps both";
    EXPECT_TRUE(email->addBcc("Hidden", "h@example.com"));
    // Blind recipients are kept apart from the header and can be read only through their own
    // getters, so the rendered message must not reveal them.
    EXPECT_FALSE(email->getHeader().hasField("Bcc"));
    EXPECT_EQ(render(*email).find("h@example.com"), std::string::npos);
    email->addMultipleBcc("i@example.com", nullptr);
    StringBuffer bcc;
    email->getBccList(bcc);
    EXPECT_EQ(str(bcc), "h@example.com,i@example.com");

    // The five forms of a recipient.
    auto named = newDefault();
    named->addTo("J\xC3\xB6rg", "<joerg@example.com>");
    named->addMultipleCc("=?utf-8?Q?M=C3=BCller=2C_Hans?= <hans@example.com>", nullptr);
    EXPECT_EQ(get(*named, &Email2::getToFull, 0), "\"J\xC3\xB6rg\" <joerg@example.com>");
    EXPECT_EQ(get(*named, &Email2::getToAddr, 0), "joerg@example.com");
    EXPECT_EQ(get(*named, &Email2::getToNameDecoded, 0), "J\xC3\xB6rg");
    // A comma inside an encoded display name does not split the list.
    EXPECT_EQ(named->getNumCc(), 1);
    EXPECT_EQ(get(*named, &Email2::getCcNameDecoded, 0), "M\xC3\xBCller, Hans");
    EXPECT_EQ(get(*named, &Email2::getCcFullDecoded, 0),
              "\"M\xC3\xBCller, Hans\" <hans@example.com>");
    StringBuffer out;
    // An index past the end or below zero returns false; it is not an error that stops the
    // program.
    EXPECT_FALSE(named->getToFull(1, out));
    EXPECT_FALSE(named->getCcAddr(-1, out));
    StringBuffer list;
    named->getToList(list, true);
    EXPECT_EQ(str(list), "\"J\xC3\xB6rg\" <joerg@example.com>");

    // copyRecipientsFrom adds through the list parser, dropping what is there.
    auto copy = newDefault();
    copy->addTo("", "joerg@example.com");
    copy->copyRecipientsFrom(*named);
    EXPECT_EQ(copy->getNumTo(), 1);
    EXPECT_EQ(copy->getNumCc(), 1);

    // Clearing a list also removes its header field, so no empty To or Cc line is left behind.
    named->clearTo();
    named->clearCc();
    EXPECT_FALSE(named->getHeader().hasField("To"));
    EXPECT_FALSE(named->getHeader().hasField("Cc"));
}

// An address goes into mail commands and header lines, where a line break would start a new one.
// The single-address setters therefore refuse the whole value, while the list parser may keep a
// cleaned part of it.
TEST(Email2Address, ControlBytesNeverReachTheEnvelope) {
    struct Case {
        const char *what;
        const char *address;
    };
    const Case cases[] = {
        {"CR LF and a command", "a@example.com\r\nRCPT TO:<evil@example.com>"},
        {"bare LF", "a@example.com\nx"},
        {"bare CR", "a@example.com\r"},
        {"another control byte", "a\x01@example.com"},
        {"DEL", "a\x7F@example.com"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto email = newDefault();
        // Valid values are set first, so that the refused calls further down can be shown to leave
        // them as they were.
        email->setFrom("Ann <ann@example.com>");
        email->setReplyTo("r@example.com");
        const std::string before = render(*email);
        EXPECT_FALSE(email->addTo("x", c.address));
        EXPECT_FALSE(email->addCc("x", c.address));
        EXPECT_FALSE(email->addBcc("x", c.address));
        // A list is unfolded and cut first; what it yields holds no control byte.
        email->addMultipleTo(c.address, nullptr);
        for (int i = 0; i < email->getNumTo(); ++i) {
            StringBuffer addr;
            email->getToAddr(i, addr);
            for (char ch : str(addr))
                EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << str(addr);
        }
        // The list call may have added a recipient, and with it a To field; it is removed before
        // the rendered text is compared.
        email->clearTo();
        email->setFrom(c.address);
        email->setFromAddress(c.address);
        email->setReplyTo(c.address);
        StringBuffer from;
        email->getFromAddress(from);
        EXPECT_EQ(str(from), "ann@example.com");
        EXPECT_EQ(field(*email, "Reply-To"), "r@example.com");
        EXPECT_EQ(render(*email).substr(0, 50), before.substr(0, 50));
    }

    // Display names lose their line breaks.
    auto email = newDefault();
    email->addTo("Ann\r\nBcc: x@example.com", "ann@example.com");
    StringBuffer name;
    email->getToName(0, name);
    EXPECT_EQ(str(name), "AnnBcc: x@example.com");
    email->setFromName("Bob\r\n");
    email->setFromAddress("bob@example.com");
    StringBuffer fromName;
    email->getFromName(fromName);
    EXPECT_EQ(str(fromName), "Bob");
}

TEST(Email2Address, Sender) {
    auto email = newDefault();
    email->setFrom("John Smith <john@example.com>");
    StringBuffer full, name;
    email->getFromFull(full);
    email->getFromName(name);
    // The getters return the name in its encoded form, even for plain ASCII, while the header
    // field holds the decoded text.
    EXPECT_EQ(str(name), "=?utf-8?Q?John_Smith?=");
    EXPECT_EQ(str(full), "\"=?utf-8?Q?John_Smith?=\" <john@example.com>");
    // Setting a sender also fills in the return path when there is none. The second setFrom below
    // changes From but leaves this first value alone.
    EXPECT_EQ(field(*email, "return-path"), "john@example.com");
    // The header holds the name decoded; it goes out as text, never as a quoted word.
    const std::string mime = render(*email);
    EXPECT_NE(mime.find("From: \"John Smith\" <john@example.com>"), std::string::npos) << mime;

    email->setFrom("J\xC3\xB6rg <j@example.com>");
    const std::string eightBit = render(*email);
    // A name with non-ASCII letters goes out as an encoded word without quotes, since encoded
    // words are not recognised inside a quoted string.
    EXPECT_NE(eightBit.find("From: =?utf-8?Q?J=C3=B6rg?= <j@example.com>"), std::string::npos)
        << eightBit;
    EXPECT_EQ(eightBit.find("\"=?"), std::string::npos);
    EXPECT_EQ(field(*email, "return-path"), "john@example.com") << "an existing one stays";

    email->setFrom("not an address");
    StringBuffer addr;
    email->getFromAddress(addr);
    EXPECT_EQ(str(addr), "j@example.com") << "a failed parse changes nothing";

    // A name given before the address.
    auto pending = newDefault();
    // The name is held back until an address arrives. An address without an at sign is refused and
    // does not use up the waiting name, so the valid address that follows still picks up "Ann".
    // After that, name and address can be replaced separately and the other half is kept.
    pending->setFromName("Ann");
    StringBuffer pendingName;
    pending->getFromName(pendingName);
    EXPECT_EQ(str(pendingName), "Ann");
    pending->setFromAddress("no-at-sign");
    EXPECT_FALSE(pending->hasFrom());
    pending->setFromAddress("ann@example.com");
    EXPECT_EQ(field(*pending, "From"), "\"Ann\" <ann@example.com>");
    pending->setFromName("Anna");
    EXPECT_EQ(field(*pending, "From"), "\"Anna\" <ann@example.com>");
    pending->setFromAddress("anna@example.com");
    EXPECT_EQ(field(*pending, "From"), "\"Anna\" <anna@example.com>");

    pending->setReplyTo("Desk <desk@example.com>");
    EXPECT_EQ(field(*pending, "Reply-To"), "\"Desk\" <desk@example.com>");
    // A Reply-To without a usable address is refused by the general field setter too, and the
    // earlier value stays.
    pending->setHeaderField("Reply-To", "bad");
    EXPECT_EQ(field(*pending, "Reply-To"), "\"Desk\" <desk@example.com>");
}

TEST(Email2Address, BounceAddress) {
    struct Case {
        const char *what;
        const char *returnPath;
        const char *from;    // setFrom
        const char *rawFrom; // a From field set without a From address
        const char *replyTo;
        const char *expected;
    };
    // The sources are tried in this order: the return path, the From address, the raw From field,
    // then Reply-To. An entry that yields no address, such as "<>", passes the search on to the
    // next one.
    const Case cases[] = {
        {"return-path first", "<bounce@example.com>", "a@example.com", nullptr, nullptr,
         "bounce@example.com"},
        {"empty angle brackets fall through", "<>", "a@example.com", nullptr, nullptr,
         "a@example.com"},
        {"the From field when there is no From address", nullptr, nullptr, "Raw <raw@example.com>",
         nullptr, "raw@example.com"},
        {"Reply-To last", nullptr, nullptr, nullptr, "<r@example.com>", "r@example.com"},
        {"nothing", nullptr, nullptr, nullptr, nullptr, ""},
    };
    for (const Case &c : cases) {
        auto email = std::make_unique<Email2>();
        if (c.from)
            email->setFrom(c.from);
        // This must follow setFrom, which fills in a return path of its own; that one is removed
        // before the value of the case is set.
        if (c.returnPath) {
            email->removeHeaderField("return-path");
            email->setHeaderField("Return-Path", c.returnPath);
        }
        if (c.rawFrom) {
            email->setHeaderField("X-Tmp", "");
            // Written into the header directly, as a parsed message holds it.
            const_cast<vantrel::MimeHeader &>(email->getHeader()).replaceField("From", c.rawFrom);
        }
        if (c.replyTo)
            const_cast<vantrel::MimeHeader &>(email->getHeader())
                .replaceField("Reply-To", c.replyTo);
        // Starting with old text shows that the output is replaced, and that it ends up empty when
        // no address is found.
        StringBuffer out("stale");
        email->getBounceAddress(out);
        EXPECT_EQ(str(out), c.expected) << c.what;
    }
}

TEST(Email2Address, WordEncoders) {
    struct Case {
        const char *what;
        std::string bytes;
        const char *charset;
        bool b;
        const char *expected;
    };
    // The byte-order mark is dropped only for utf-8, whose name is matched without regard to case
    // but written as the caller spelled it. In other charsets those three bytes are ordinary
    // characters. The literal is split before "a" because a hex escape takes in as many hex digits
    // as follow it.
    const Case cases[] = {
        {"byte-order mark alone", "\xEF\xBB\xBF", "utf-8", true, ""},
        {"byte-order mark and a letter",
         "\xEF\xBB\xBF"
         "a",
         "UTF-8", true, "=?UTF-8?B?YQ==?="},
        {"the mark stays in other charsets", "\xEF\xBB\xBF", "iso-8859-1", false,
         "=?iso-8859-1?Q?=EF=BB=BF?="},
        {"empty charset is utf-8 in Q", "a b", "", false, "=?utf-8?Q?a_b?="},
        {"empty charset is utf-8 in B", "a", "", true, "=?utf-8?B?YQ==?="},
        {"nothing for empty bytes", "", "utf-8", false, ""},
    };
    for (const Case &c : cases) {
        StringBuffer out;
        if (c.b)
            Email2::encodeWordB(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.charset,
                                out);
        else
            Email2::encodeWordQ(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.charset,
                                out);
        EXPECT_EQ(str(out), c.expected) << c.what;
    }
    StringBuffer out;
    // A null charset writes nothing, whereas an empty one means utf-8.
    Email2::encodeWordQ("a", 1, nullptr, out);
    EXPECT_EQ(str(out), "");

    struct Pick {
        const char *charset;
        const char *marker;
    };
    // encodeWord chooses between B and Q by the name of the charset; the one-letter text is the
    // same throughout, so it cannot influence the choice.
    for (const Pick &p :
         {Pick{"Shift_JIS", "?B?"}, Pick{"windows-1256", "?B?"}, Pick{"iso-8859-9", "?B?"},
          Pick{"iso-8859-2", "?Q?"}, Pick{"utf-8", "?Q?"}, Pick{"koi8-r", "?Q?"}}) {
        StringBuffer word;
        Email2::encodeWord("x", 1, p.charset, word);
        EXPECT_NE(str(word).find(p.marker), std::string::npos) << p.charset;
    }
}

TEST(Email2Address, PhrasesAndFolding) {
    struct Case {
        const char *what;
        const char *partCharset;
        std::string text;
        const char *charsetInWords;
        const char *marker;
    };
    const std::string longLatin = "Gr\xC3\xBC\xC3\x9F"
                                  "e aus K\xC3\xB6ln und M\xC3\xBCnchen, ein langer Name f\xC3\xBC"
                                  "r die Zeile";
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86"
                                 "\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88";
    // Thirty copies of eight characters make 240 characters or 720 bytes, enough to force many
    // pieces.
    std::string manyKanji;
    for (int i = 0; i < 30; ++i)
        manyKanji += japanese;
    // The charset of the part is used only if it can hold the text: the euro sign has no place in
    // iso-8859-1, so that case falls back to utf-8. For utf-8 the text itself decides the form,
    // with mostly ASCII Latin text going to Q and Japanese text to B.
    const Case cases[] = {
        {"Latin-1 text in its part charset", "iso-8859-1", longLatin, "iso-8859-1", "?Q?"},
        {"no part charset: utf-8, not us-ascii", "", longLatin, "utf-8", "?Q?"},
        {"the euro sign is not Latin-1: utf-8", "iso-8859-1", "5 \xE2\x82\xAC fee", "utf-8", "?Q?"},
        {"shift_jis text gets B words", "shift_jis", manyKanji, "shift_jis", "?B?"},
        {"iso-2022-jp text gets B words", "iso-2022-jp", manyKanji, "iso-2022-jp", "?B?"},
        {"utf-8 part", "utf-8", manyKanji, "utf-8", "?B?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto email = newDefault();
        email->setCharsetByName(c.partCharset);
        StringBuffer out;
        email->encodePhrase(c.text.c_str(), out);
        const std::string words = str(out);
        // Decoding must return the exact input, so no character may be lost or damaged where the
        // text was cut into pieces.
        EXPECT_EQ(decodedWords(words), c.text) << words;
        EXPECT_NE(words.find(std::string("=?") + c.charsetInWords + c.marker), std::string::npos)
            << words;
        // Pieces of at most 40 characters, joined by CR LF and a blank.
        if (c.text.size() > 60) {
            EXPECT_NE(words.find("?=\r\n =?"), std::string::npos) << words;
        }
    }

    // Text that already holds words is copied; the folded forms check their own kind.
    auto email = newDefault();
    StringBuffer out;
    email->encodePhrase("=?utf-8?q?x?= y", out);
    EXPECT_EQ(str(out), "=?utf-8?q?x?= y");
    out.clear();
    // The B form copies only text that already holds B words. Given a Q word it encodes the
    // characters of that word once more.
    email->encodeFoldedB("=?utf-8?Q?x?=", out);
    EXPECT_EQ(str(out), "=?utf-8?B?PT91dGYtOD9RP3g/PQ==?=") << "Q words are not B words";
    out.clear();
    // Empty and null input leave the output empty.
    email->encodeFoldedQ("", out);
    email->encodePhrase(nullptr, out);
    EXPECT_EQ(str(out), "");
}

TEST(Email2Address, AddressPhrases) {
    struct Case {
        const char *what;
        const char *charset;
        std::string text;
        std::string expected;
    };
    // Only the display name is encoded; the address in angle brackets stays readable. The o-umlaut
    // takes two bytes in UTF-8 but is the single byte F6 in iso-8859-1, hence =F6. The blank
    // before the bracket is added when the input has none.
    const Case cases[] = {
        {"no at sign: copied", "iso-8859-1", "just text", "just text"},
        {"quotes removed, name encoded", "iso-8859-1", "\"J\xC3\xB6rg\" <j@example.com>",
         "=?iso-8859-1?Q?J=F6rg?= <j@example.com>"},
        {"no blank before the bracket", "iso-8859-1", "J\xC3\xB6rg<j@example.com>",
         "=?iso-8859-1?Q?J=F6rg?= <j@example.com>"},
        {"a bare address", "iso-8859-1", "j@example.com", "j@example.com"},
    };
    for (const Case &c : cases) {
        auto email = newDefault();
        email->setCharsetByName(c.charset);
        StringBuffer out;
        email->encodeAddressPhrase(c.text.c_str(), out);
        EXPECT_EQ(str(out), c.expected) << c.what;
    }

    // The 399-byte cut never splits a character.
    std::string longName;
    // Adds a two-byte character until 500 bytes are reached. Characters start at even offsets, so
    // byte 399 is the first half of one; the cut steps back and leaves 398 bytes, or 199 whole
    // characters.
    while (longName.size() < 500)
        longName += "\xC3\xA9";
    auto email = newDefault();
    StringBuffer out;
    email->encodeAddressPhrase(longName.c_str(), out);
    EXPECT_EQ(out.getSize(), 398);

    // Header values of the recipients.
    auto latin = newDefault();
    latin->setCharsetByName("iso-8859-1");
    latin->addTo("J\xC3\xB6rg", "j@example.com");
    latin->addTo("Ann", "ann@example.com");
    latin->addTo("", "bare@example.com");
    StringBuffer value;
    latin->getToHeaderValue(value);
    // The three recipients show the three forms: an encoded word for a non-ASCII name, a quoted
    // string for an ASCII one and the bare address where there is no name. They are joined by a
    // comma, CR LF and a blank, which makes the following line a continuation of the same header
    // field.
    EXPECT_EQ(str(value), "=?iso-8859-1?Q?J=F6rg?= <j@example.com>,\r\n \"Ann\" "
                          "<ann@example.com>,\r\n bare@example.com");
}
