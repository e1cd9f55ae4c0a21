/*
 * Tests the standard and the IMAP flavour of UTF-7 in both directions, with UTF-16LE bytes in
 * DataBuffers as the plain form. Tables of cases run through checkEncode and checkDecode, which
 * take the codec as a function pointer, so both flavours share the same checks. Output buffers
 * there start with some content, because the codecs append to what is present. The last two tests
 * cover odd input lengths, one buffer used as input and output, and random round trips.
 */
#include "foundation/unicode/Utf7.h"
#include "foundation/containers/DataBuffer.h"
#include "tests/support/BufferHelpers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using vantrel::DataBuffer;

using vantrel::test::bytesOf;
using vantrel::test::fromBytes;

namespace {

// Writes the low byte of each unit first and adds no byte-order mark, so U+00E9 becomes E9 00.
// Surrogates are not checked, which lets the cases feed lone ones to the encoders.
DataBuffer utf16le(const std::u16string &s) {
    DataBuffer db;
    for (char16_t c : s) {
        db.appendChar(static_cast<unsigned char>(c & 0xFF));
        db.appendChar(static_cast<unsigned char>(c >> 8));
    }
    return db;
}

// Reverses utf16le. The unsigned casts keep bytes from 0x80 up from being sign-extended into the
// high byte of the unit.
std::u16string unitsOf(const DataBuffer &db) {
    std::string b = bytesOf(db);
    std::u16string s;
    // The condition i + 1 < size drops an odd last byte instead of reading past the end.
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        s.push_back(static_cast<char16_t>(static_cast<unsigned char>(b[i]) |
                                          static_cast<unsigned char>(b[i + 1]) << 8));
    return s;
}

using Codec = bool (*)(const DataBuffer &, DataBuffer &);

struct EncodeCase {
    const char *what;
    std::u16string text;
    std::string encoded;
};

// The "pre:" prefix has to survive, which proves that the encoder appends and does not clear its
// output.
void checkEncode(Codec encode, const EncodeCase &c) {
    SCOPED_TRACE(c.what);
    DataBuffer out = fromBytes("pre:");
    EXPECT_TRUE(encode(utf16le(c.text), out));
    EXPECT_EQ(bytesOf(out), "pre:" + c.encoded);
}

struct DecodeCase {
    const char *what;
    std::string encoded;
    std::u16string text;
    bool ok;
};

// The text is compared even when ok is false, so the cases also fix how much a decoder delivers
// from malformed input. The output starts with a whole UTF-16 unit, which keeps the appended units
// aligned for unitsOf.
void checkDecode(Codec decode, const DecodeCase &c) {
    SCOPED_TRACE(c.what);
    DataBuffer out = utf16le(u"<");
    EXPECT_EQ(decode(fromBytes(c.encoded), out), c.ok);
    EXPECT_EQ(unitsOf(out), u"<" + c.text);
}

} // namespace

TEST(Utf7, Encode) {
    // The expected runs can be worked out by hand: U+00E9 is 00000000 11101001, and two zero bits
    // fill it up to 000000 001110 100100, which are the values 0, 14 and 36, or "AOk". In the "Hi
    // Mom" case the first hyphen after "Jjo" closes the run and the second is the one from the
    // text.
    const EncodeCase cases[] = {
        {"empty", u"", ""},
        {"plus sign", u"A+B", "A+-B"},
        {"e acute", u"\u00E9", "+AOk-"},
        {"leading byte-order mark is skipped", u"\uFEFFa", "a"},
        {"only a byte-order mark", u"\uFEFF", ""},
        {"later byte-order mark is kept", u"a\uFEFF", "a+/v8-"},
        {"RFC 2152: Japanese", u"\u65E5\u672C\u8A9E", "+ZeVnLIqe-"},
        // Optional direct characters such as '!' are base64-encoded, and every run is closed.
        {"RFC 2152: Hi Mom", u"Hi Mom -\u263A-!", "Hi Mom -+Jjo--+ACE-"},
        {"RFC 2152: A not identical to Alpha", u"A\u2262\u0391.", "A+ImIDkQ-."},
        {"direct set", u"azAZ09'(),-./:? \t\r\n", "azAZ09'(),-./:? \t\r\n"},
        {"tilde and backslash", u"~\\", "+AH4AXA-"},
        {"plus inside a run", u"\u00E9+", "+AOkAKw-"},
        {"surrogate pair", u"\U0001F600", "+2D3eAA-"},
        {"lone surrogate passes as a unit", u"\xD800x", "+2AA-x"},
        {"NUL", std::u16string(1, u'\0'), "+AAA-"},
    };
    for (const auto &c : cases)
        checkEncode(vantrel::encodeUtf7, c);
}

TEST(Utf7, Decode) {
    // A run ends at the first character outside the alphabet; a hyphen there is swallowed, while
    // another character, such as the '.' after "ImIDkQ", is kept. In "+AOl-" the last value is 37
    // instead of 36, so a leftover bit is 1: the result is false although U+00E9 is delivered.
    // "+AA-" carries only 12 bits, too few for a unit, and gives nothing.
    const DecodeCase cases[] = {
        {"empty", "", u"", true},
        {"plus minus", "Hi+-there", u"Hi+there", true},
        {"RFC 2152: Hi Mom", "Hi Mom -+Jjo--!", u"Hi Mom -\u263A-!", true},
        {"RFC 2152: A not identical to Alpha", "A+ImIDkQ.", u"A\u2262\u0391.", true},
        {"RFC 2152: Japanese", "+ZeVnLIqe-", u"\u65E5\u672C\u8A9E", true},
        {"RFC 2152: pound sign", "Item 3 is +AKM-1.", u"Item 3 is \u00A31.", true},
        {"run at the end of the input", "+AOk", u"\u00E9", true},
        {"surrogate pair", "+2D3eAA-", u"\U0001F600", true},
        {"two runs", "+AOk-+AOk-", u"\u00E9\u00E9", true},
        {"8-bit byte",
         "a\xE9"
         "b",
         u"a\uFFFD"
         "b",
         false},
        {"run with no character", "+AA-x", u"x", false},
        {"leftover bits not zero", "+AOl-", u"\u00E9", false},
        {"lone plus at the end", "a+", u"a", false},
        {"plus followed by a non-base64 character", "+!", u"!", false},
    };
    for (const auto &c : cases)
        checkDecode(vantrel::decodeUtf7, c);
}

TEST(Utf7, ImapEncode) {
    const EncodeCase cases[] = {
        {"umlaut", u"Entw\u00FCrfe", "Entw&APw-rfe"},
        {"ampersand", u"&", "&-"},
        {"slash stays", u"a/b", "a/b"},
        {"ends with a non-ASCII character", u"caf\u00E9", "caf&AOk-"},
        {"RFC 3501 example", u"~peter/mail/\u53F0\u5317/\u65E5\u672C\u8A9E",
         "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"plus and tilde are direct", u"+~", "+~"},
        {"controls are encoded", u"a\tb", "a&AAk-b"},
        // An ampersand always closes a run and is written as "&-".
        {"ampersand after a run", u"\u00E9&", "&AOk-&-"},
        {"leading byte-order mark is skipped", u"\uFEFFINBOX", "INBOX"},
        {"surrogate pair", u"\U0001F600", "&2D3eAA-"},
    };
    for (const auto &c : cases)
        checkEncode(vantrel::encodeImapUtf7, c);
}

TEST(Utf7, ImapDecode) {
    // In "&,v8-" the values 63, 47 and 60 give the bits 1111111011111111 and two zero bits, which
    // is U+FEFF; the decoder keeps this mark, although the encoders skip a leading one. A slash
    // ends a run and stays in the text. Each 8-bit byte becomes its own U+FFFD, so a two-byte
    // UTF-8 character gives two.
    const DecodeCase cases[] = {
        {"e acute", "&AOk-", u"\u00E9", true},
        {"ampersand", "&-", u"&", true},
        {"no closing hyphen", "&AOk", u"\u00E9", true},
        {"leftover bits not zero", "&AO-", u"", false},
        {"RFC 3501 example", "~peter/mail/&U,BTFw-/&ZeVnLIqe-",
         u"~peter/mail/\u53F0\u5317/\u65E5\u672C\u8A9E", true},
        {"comma is the 63rd value", "&,v8-", u"\uFEFF", true},
        {"slash is not in the alphabet", "&AOk/", u"\u00E9/", true},
        {"8-bit byte", "\xC3\xA9", u"\uFFFD\uFFFD", false},
    };
    for (const auto &c : cases)
        checkDecode(vantrel::decodeImapUtf7, c);
}

TEST(Utf7, OddLengthAndSameBuffer) {
    for (Codec encode : {vantrel::encodeUtf7, vantrel::encodeImapUtf7}) {
        DataBuffer out;
        // A single byte makes no whole unit, so the encoder fails and writes nothing.
        EXPECT_FALSE(encode(fromBytes("A"), out));
        EXPECT_EQ(out.getSize(), 0u);
        DataBuffer odd = utf16le(u"a\u00E9");
        // The fifth byte is half a unit. The two whole units before it must still be encoded and
        // the run closed, with false as the only sign of the leftover.
        odd.appendChar('x');
        out.clear();
        EXPECT_FALSE(encode(odd, out));
        EXPECT_EQ(bytesOf(out), encode == vantrel::encodeUtf7 ? "a+AOk-" : "a&AOk-");
    }
    DataBuffer db = utf16le(u"\u00E9");
    // With one buffer on both sides the input must be fixed before the first append, or the
    // encoder would go on to read its own output. The result is the two input bytes followed by
    // the five of "+AOk-"; the explicit length 7 is needed because of the NUL among them.
    EXPECT_TRUE(vantrel::encodeUtf7(db, db));
    EXPECT_EQ(bytesOf(db), std::string("\xE9\x00+AOk-", 7));
}

TEST(Utf7, RandomTextsRoundTrip) {
    // Any UTF-16 text, lone surrogates included, comes back unchanged from both flavours; the
    // modified form is printable ASCII.
    std::mt19937 rng(7);
    // The pool favours units that switch between direct and encoded text, such as '+', '&', '-'
    // and '/', plus lone surrogates. About one unit in four is drawn from the full 16-bit range
    // instead.
    const std::u16string pool = u"aZ09+&-/,.!~ \t\r\n\u00E9\u20AC\uFEFF\uFFFF\xD800\xDFFF";
    std::uniform_int_distribution<int> length(0, 12), pick(0, static_cast<int>(pool.size()) - 1),
        any(0, 0xFFFF), kind(0, 3);
    for (int round = 0; round < 3000; ++round) {
        std::u16string s;
        for (int n = length(rng); n > 0; --n)
            s.push_back(kind(rng) == 0 ? static_cast<char16_t>(any(rng)) : pool[pick(rng)]);
        // The encoders skip a leading byte-order mark, so such a text could not come back
        // unchanged.
        if (!s.empty() && s[0] == 0xFEFF)
            s[0] = u'x';
        SCOPED_TRACE(round);
        for (bool imap : {false, true}) {
            DataBuffer encoded, decoded;
            ASSERT_TRUE(
                (imap ? vantrel::encodeImapUtf7 : vantrel::encodeUtf7)(utf16le(s), encoded));
            ASSERT_TRUE((imap ? vantrel::decodeImapUtf7 : vantrel::decodeUtf7)(encoded, decoded));
            ASSERT_EQ(unitsOf(decoded), s);
            // Tab, CR and LF stay direct in the standard form, so the printable check can bind
            // only the IMAP one.
            for (char c : bytesOf(encoded))
                ASSERT_TRUE((c >= 0x20 && c < 0x7F) || !imap);
        }
    }
}
