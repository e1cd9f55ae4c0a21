/*
 * Checks the conversions used for mail text: Base64, quoted-printable, and the B and Q encoded
 * words of headers. Tables of inputs and expected outputs cover single conversions, and seeded
 * random data is encoded and decoded again. Small helpers turn each result form (StringBuffer,
 * DataBuffer or allocated block) into a std::string, so comparisons include zero bytes. Buffers
 * often start with some text, which shows whether a call appends, replaces or leaves its output
 * alone on failure. For allocated results, a null block and an empty one are kept apart.
 */
#include "foundation/text/ContentCoding.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/Memory.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

using vantrel::ContentCoding;
using vantrel::DataBuffer;
using vantrel::StringBuffer;

namespace {

// Keeps the errors and named values written to it.
class RecordingLog : public vantrel::LogBase {
public:
    bool logError(const char *text) override {
        // A null text is stored as an empty string, because building a std::string from null is
        // undefined.
        errors.emplace_back(text ? text : "");
        return true;
    }
    bool logData(const char *name, const char *value) override {
        data.emplace_back(std::string(name) + "=" + (value ? value : ""));
        return true;
    }
    bool hasError(const std::string &text) const {
        // The whole message must match, not a part of it, so a changed wording makes the tests
        // fail.
        for (const auto &e : errors)
            if (e == text)
                return true;
        return false;
    }
    std::vector<std::string> errors;
    std::vector<std::string> data;
};

std::string str(const StringBuffer &sb) {
    // The stored size is used instead of the terminator, so zero bytes inside the text survive the
    // comparison.
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

std::string str(const DataBuffer &db) {
    return db.getSize() ? std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize())
                        : std::string();
}

// Takes a block from an allocating member and frees it.
// `n` is read only after the call that fills it has run.
template <class T> std::optional<std::string> take(T *block, const uint32_t &n) {
    // A null block becomes nullopt, which keeps "no result" distinct from an empty result.
    if (!block)
        return std::nullopt;
    std::string s(reinterpret_cast<const char *>(block), n);
    // This reads one byte beyond the n content bytes, so each allocating member must reserve room
    // for a terminator and write it.
    EXPECT_EQ(block[n], 0) << "block not terminated";
    vantrel::vtFree(block);
    return s;
}

std::string encodeLines(const std::string &in, int lineLength) {
    ContentCoding cc;
    cc.setLineLength(lineLength);
    StringBuffer out;
    // encodeBase64 appends to its output; the fresh buffer makes the returned text the encoding
    // alone.
    EXPECT_TRUE(cc.encodeBase64(in.data(), static_cast<uint32_t>(in.size()), out));
    return str(out);
}

std::string encodeQp(const std::string &in, int lineLength = 72) {
    ContentCoding cc;
    cc.setLineLength(lineLength);
    StringBuffer out;
    EXPECT_TRUE(cc.encodeQuotedPrintable(in.data(), static_cast<uint32_t>(in.size()), out));
    return str(out);
}

std::optional<std::string> decodeQp(const std::string &in) {
    uint32_t n = 0;
    return take(
        ContentCoding::decodeQuotedPrintable(in.data(), static_cast<uint32_t>(in.size()), &n), n);
}

std::string decodeWords(const std::string &in, vantrel::LogBase *log = nullptr) {
    // The words are decoded in place: the same buffer holds the header text before the call and
    // UTF-8 afterwards.
    StringBuffer sb(in.data(), static_cast<int>(in.size()), 0);
    ContentCoding::decodeEncodedWordsToUtf8(sb, log);
    return str(sb);
}

} // namespace

TEST(ContentCoding, LineLength) {
    ContentCoding cc;
    EXPECT_EQ(cc.getLineLength(), 72);
    // Values that are too small are raised: 5 is stored as 10.
    cc.setLineLength(5);
    EXPECT_EQ(cc.getLineLength(), 10);
    cc.setLineLength(76);
    EXPECT_EQ(cc.getLineLength(), 76);
}

TEST(ContentCoding, Base64Encoding) {
    struct Case {
        const char *what;
        std::string in;
        int lineLength;
        std::string out;
    };
    const std::string a54(54, 'a');
    std::string line72;
    for (int i = 0; i < 18; ++i)
        line72 += "YWFh";
    // A break is added once a line has reached the set length, and it is checked after whole
    // groups of four characters. Length 10 therefore gives lines of 12. 54 bytes make 18 groups,
    // exactly 72 characters, so the line gets its break and the closing CR LF then adds an empty
    // line. 60 bytes at length 76 give 19 groups and then one more.
    const Case cases[] = {
        {"empty", "", 72, ""},
        {"RFC 4648 f", "f", 72, "Zg==\r\n"},
        {"RFC 4648 fo", "fo", 72, "Zm8=\r\n"},
        {"RFC 4648 foobar", "foobar", 72, "Zm9vYmFy\r\n"},
        {"54 bytes fill the line: an empty line follows", a54, 72, line72 + "\r\n\r\n"},
        {"55 bytes", a54 + "a", 72, line72 + "\r\nYQ==\r\n"},
        {"length 5 becomes 10, lines of 12", std::string(12, 'a'), 5, "YWFhYWFhYWFh\r\nYWFh\r\n"},
        {"76 columns", std::string(60, 'a'), 76, line72 + "YWFh\r\nYWFh\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encodeLines(c.in, c.lineLength), c.out);
    }

    ContentCoding cc;
    StringBuffer out("key=");
    // The NoCrLf form appends behind existing text and adds no closing line break, even when the
    // output is exactly 72 characters.
    EXPECT_TRUE(cc.encodeBase64NoCrLf(a54.data(), 54, out));
    EXPECT_EQ(str(out), "key=" + line72);

    uint32_t n = 99;
    EXPECT_EQ(take(cc.encodeBase64NoCrLfAlloc("foob", 4, &n), n), "Zm9vYg==");
    EXPECT_EQ(take(ContentCoding::encodeB("fooba", 5, &n), n), "Zm9vYmE=");
    // Empty input gives a null block with the count set to 0; without a place for the count the
    // call also returns null.
    EXPECT_EQ(ContentCoding::encodeB("", 0, &n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ContentCoding::encodeB("x", 1, nullptr), nullptr);
}

TEST(ContentCoding, Base64Decoding) {
    struct Case {
        const char *what;
        std::string in;
        std::optional<std::string> lenient; // nullopt: null result
        std::optional<std::string> strict;  // nullopt: refused
    };
    // The two expectations part on bytes outside the alphabet. In "Zm*v" the lenient decoder reads
    // '*' as '+', value 62, so the values 25, 38, 62 and 47 give the bytes 66 6F AF. It skips '~'
    // and 8-bit bytes, while the checked decoder refuses the whole input. A lone last character
    // carries six bits, too few for a byte; two characters carry twelve and yield one.
    const Case cases[] = {
        {"plain", "Zm9vYmFy", "foobar", "foobar"},
        {"blanks and line breaks inside", " Zm9v\r\n\tYm Fy\n", "foobar", "foobar"},
        {"padding", "Zm9vYg==", "foob", "foob"},
        {"stops at the first =", "Zm8=Zm9v", "fo", "fo"},
        {"stops at a zero byte", std::string("Zm9v\0Zm9v", 9), "foo", "foo"},
        {"a lone trailing character adds no byte", "Zm9vY", "foo", "foo"},
        {"partial group", "Zm9vYg", "foob", "foob"},
        {"asterisk: below '+', counts as '+' when lenient", "Zm*v", "fo\xAF", std::nullopt},
        {"colon: in range but not in the alphabet", "Zm:v", "f\x7F\xEF", std::nullopt},
        {"byte above 'z'", "Zm9v~", "foo", std::nullopt},
        {"8-bit byte", "Zm9v\xC3", "foo", std::nullopt},
        {"only white space", " \r\n", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t n = 0;
        const auto len = static_cast<uint32_t>(c.in.size());
        EXPECT_EQ(take(ContentCoding::decodeBase64(c.in.data(), len, &n), n), c.lenient);
        bool ok = false;
        // The ok flag decides about success. The block alone cannot, since it is also null for
        // empty input.
        auto strict = take(ContentCoding::decodeBase64Checked(c.in.data(), len, &n, &ok), n);
        EXPECT_EQ(strict, c.strict);
        EXPECT_EQ(ok, c.strict.has_value());

        DataBuffer db;
        // Earlier content shows the rule of decodeBase64ToDb: success replaces it, and refused
        // data leaves it untouched.
        db.append("old", 3);
        RecordingLog log;
        EXPECT_EQ(ContentCoding::decodeBase64ToDb(c.in.data(), len, db, &log),
                  c.strict.has_value());
        EXPECT_EQ(str(db), c.strict ? *c.strict : std::string("old"));
        EXPECT_EQ(log.hasError("Invalid base64 data"), !c.strict.has_value());
    }

    uint32_t n = 7;
    bool ok = false;
    // Empty input is valid, so ok is true although the result is null. A missing count pointer is
    // an error, so there ok is false.
    EXPECT_EQ(ContentCoding::decodeBase64Checked("", 0, &n, &ok), nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ContentCoding::decodeBase64Checked("Zm9v", 4, nullptr, &ok), nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ContentCoding::decodeBase64("", 0, &n), nullptr);
    EXPECT_EQ(ContentCoding::decodeBase64("Zm9v", 4, nullptr), nullptr);

    DataBuffer db;
    db.append("old", 3);
    // Success with no input still replaces the content, which leaves the buffer empty.
    EXPECT_TRUE(ContentCoding::decodeBase64ToDb("", 0, db));
    EXPECT_EQ(db.getSize(), 0u);

    StringBuffer sb("x:");
    // Unlike the DataBuffer form, this one appends. Null text counts as success and adds nothing.
    EXPECT_TRUE(ContentCoding::decodeBase64ToSb(sb, "Zm9v\r\nYmFy"));
    EXPECT_TRUE(ContentCoding::decodeBase64ToSb(sb, nullptr));
    EXPECT_EQ(str(sb), "x:foobar");
}

TEST(ContentCoding, Base64RoundTripsEveryLength) {
    // The fixed seed repeats the same bytes on each run, so a failure can be reproduced from the
    // traced length.
    std::mt19937 rng(7);
    ContentCoding cc;
    for (int length = 0; length < 300; ++length) {
        SCOPED_TRACE(length);
        std::string in(static_cast<size_t>(length), '\0');
        for (char &ch : in)
            ch = static_cast<char>(rng());
        StringBuffer text;
        ASSERT_TRUE(cc.encodeBase64(in.data(), static_cast<uint32_t>(in.size()), text));
        uint32_t n = 0;
        bool ok = false;
        auto back = take(ContentCoding::decodeBase64Checked(
                             text.getString(), static_cast<uint32_t>(text.getSize()), &n, &ok),
                         n);
        EXPECT_TRUE(ok);
        // For length 0 the decoder returns null with ok set, which value_or turns into the empty
        // string.
        EXPECT_EQ(back.value_or(""), in);
    }
}

TEST(ContentCoding, RefusesOutputLargerThanAStringHolds) {
    // The sizes are checked before any input byte is read, so a short buffer is enough.
    const char small[4] = {};
    ContentCoding cc;
    RecordingLog log;
    StringBuffer out("kept");
    // 0xC0000000 input bytes need 4/3 as many characters, exactly 2 to the power of 32. In 32-bit
    // arithmetic that wraps to 0, so the size has to be computed in a wider type or limited
    // beforehand.
    EXPECT_FALSE(cc.encodeBase64(small, 0xC0000000u, out, &log));
    EXPECT_FALSE(cc.encodeBase64NoCrLf(small, 0xC0000000u, out, &log));
    EXPECT_EQ(str(out), "kept");
    EXPECT_TRUE(log.hasError("The output would be too large"));
    uint32_t n = 5;
    // 0x7FFFFFFF bytes need 2863311532 characters: this fits in an unsigned 32-bit count but
    // exceeds the largest signed int, 2147483647.
    EXPECT_EQ(ContentCoding::encodeB(small, 0x7FFFFFFFu, &n), nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(ContentCoding, QuotedPrintableEncoding) {
    struct Case {
        const char *what;
        std::string in;
        std::string out;
    };
    const std::string a72(72, 'a');
    // Several escapes depend on position. A blank or TAB is escaped only at the end of a line or
    // of the text, and a dot or "From" only at a line start, where a soft break also begins a new
    // line. An escape is never split: 24 escapes of three characters fill 72 columns, and the 25th
    // follows the soft break. The break is left out when CR LF or the end of the text comes next.
    const Case cases[] = {
        {"inner blank stays", "a b\r\n", "a b\r\n"},
        {"blank before CR LF", "a \r\n", "a=20\r\n"},
        {"TAB at the end", "tab\t", "tab=09"},
        {"blank at the end", "end ", "end=20"},
        {"8-bit byte", "\xE9", "=E9"},
        {"equals sign", "a=b", "a=3Db"},
        {"dot at the start", ".x", "=2Ex"},
        {"dot elsewhere", "x.", "x."},
        {"From at a line start", "From me", "=46rom me"},
        {"From after CR LF", "x\r\nFrom y", "x\r\n=46rom y"},
        {"From inside a line", "x From", "x From"},
        {"Fro is not From", "Fro", "Fro"},
        {"bare LF and CR are escaped", "a\nb\rc", "a=0Ab=0Dc"},
        {"controls and DEL", std::string("\0\x1F\x7F", 3), "=00=1F=7F"},
        {"soft break after 72 columns", a72 + "bb", a72 + "=\r\nbb"},
        {"no soft break before CR LF", a72 + "\r\nb", a72 + "\r\nb"},
        {"no soft break at the end", a72, a72},
        {"escapes fill a line", std::string(25, '\xE9'),
         [] {
             std::string s;
             for (int i = 0; i < 24; ++i)
                 s += "=E9";
             return s + "=\r\n=E9";
         }()},
        {"dot after a soft break", a72 + ".", a72 + "=\r\n=2E"},
        {"0xFF before FFFF does not read back as the sign-extended form",
         "\xFF"
         "FFFFE9",
         "=FF=46FFFE9"},
    };
    // In the last case plain output would be "=FFFFFFE9", which the decoder takes for the single
    // byte E9. Writing the first F as =46 keeps the bytes apart.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encodeQp(c.in), c.out);
    }
    // A huge line length: CR LF pairs stay, nothing is soft-broken.
    EXPECT_EQ(encodeQp(std::string(200, 'a') + "\r\n\x01", 9999999),
              std::string(200, 'a') + "\r\n=01");
}

TEST(ContentCoding, QuotedPrintableDecoding) {
    struct Case {
        const char *what;
        std::string in;
        std::optional<std::string> out;
    };
    // Decoding works line by line: trailing white space goes, and a bare LF or a CR LF comes out
    // as CR LF. A trailing "=" joins the line to the next one. Malformed escapes stay as text.
    // "=FFFFFFE9" is read as the one byte E9, but "=FFFFFFZZ" has no valid last byte, so only
    // "=FF" is decoded and the rest is kept.
    const Case cases[] = {
        {"soft line break", "abc=\ndef", "abcdef"},
        {"soft line break with CR LF and trailing blanks", "abc=  \r\ndef", "abcdef"},
        {"escape in either case", "a=3d=3D=e9\n", "a==\xE9\r\n"},
        {"line ends become CR LF", "a\nb\r\n\r\nc", "a\r\nb\r\n\r\nc"},
        {"trailing white space dropped", "a = b \t\r\nc", "a = b\r\nc"},
        {"sign-extended escape", "x=FFFFFFE9", "x\xE9"},
        {"=FF followed by F's that are no byte", "=FFFFFFZZ",
         "\xFF"
         "FFFFZZ"},
        {"8-bit bytes are kept", "caf\xE9 \xFF\n", "caf\xE9 \xFF\r\n"},
        {"malformed escape kept", "a=ZZb=4", "a=ZZb=4"},
        {"escape cut by the line end", "a=4\nb", "a=4\r\nb"},
        {"half-hex escape kept", "=G1=1G", "=G1=1G"},
        {"input stops at a zero byte", std::string("ab\0cd", 5), "ab"},
        {"only a soft break", "=\n", ""},
        {"first byte zero", std::string("\0abc", 4), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // "Only a soft break" gives an empty but non-null block, while empty input or a leading
        // zero byte gives null.
        EXPECT_EQ(decodeQp(c.in), c.out);
        DataBuffer db;
        db.append("old", 3);
        RecordingLog log;
        EXPECT_EQ(ContentCoding::decodeQuotedPrintableToDb(
                      c.in.data(), static_cast<uint32_t>(c.in.size()), db, &log),
                  c.out.has_value());
        // A null decoding result makes the DataBuffer form return false and keep "old"; an empty
        // non-null one empties the buffer.
        EXPECT_EQ(str(db), c.out.value_or("old"));
    }
}

TEST(ContentCoding, QuotedPrintableRoundTripAndLineLimit) {
    // Random bytes with CR LF pairs: the encoding reads back exactly and no line is longer than
    // RFC 2045 allows (76 characters including the soft break's "=").
    std::mt19937 rng(11);
    // The set favours characters with special rules, and "rom" lets "From" turn up by chance. It
    // has no zero byte, because the decoder stops there and the round trip could not hold.
    const std::string alphabet = std::string("aF. =\t\xFF\xE9\r\n\x01") + "rom";
    for (int round = 0; round < 200; ++round) {
        std::string in;
        int length = static_cast<int>(rng() % 400);
        for (int i = 0; i < length; ++i)
            in += rng() % 8 == 0 ? std::string("\r\n")
                                 : std::string(1, alphabet[rng() % alphabet.size()]);
        std::string encoded = encodeQp(in);
        size_t start = 0;
        while (start < encoded.size()) {
            size_t end = encoded.find("\r\n", start);
            if (end == std::string::npos)
                end = encoded.size();
            EXPECT_LE(end - start, 76u) << encoded;
            // This steps over the CR LF; after the last line it passes the end of the text, which
            // ends the loop.
            start = end + 2;
        }
        EXPECT_EQ(decodeQp(encoded).value_or(""), in) << encoded;
    }
}

TEST(ContentCoding, QEncoding) {
    uint32_t n = 0;
    struct Case {
        const char *what;
        std::string in;
        std::string out;
    };
    // A blank becomes an underscore, so a real underscore has to be escaped, as do the equals sign
    // and question mark that have a meaning inside a word.
    const Case encodeCases[] = {
        {"blank and question mark", "a b?", "a_b=3F"},
        {"equals and underscore", "=_", "=3D=5F"},
        {"controls and 8-bit", "\t\x7F\x80\xFF", "=09=7F=80=FF"},
        {"printable kept", "A-z~@^`", "A-z~@^`"},
    };
    for (const auto &c : encodeCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            take(ContentCoding::encodeQ(c.in.data(), static_cast<uint32_t>(c.in.size()), &n), n),
            c.out);
    }
    EXPECT_EQ(ContentCoding::encodeQ("", 0, &n), nullptr);

    // Decoding accepts only upper-case hex digits after "=" and keeps anything else as text. Raw
    // blanks, question marks, controls and bytes such as 85 are dropped, while A0 and above pass
    // through.
    const Case decodeCases[] = {
        {"lower-case hex is no escape", "a_b=3f", "a b=3f"},
        {"upper-case hex", "=3F=E9", "?\xE9"},
        {"equals at the end", "x=", "x="},
        {"equals with one byte", "x=4", "x=4"},
        {"blank, question mark and controls dropped", "a b?\t\x85", "ab"},
        {"0xA0 and above kept", "\xA0\xE9", "\xA0\xE9"},
    };
    for (const auto &c : decodeCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            take(ContentCoding::decodeQ(c.in.data(), static_cast<int32_t>(c.in.size()), &n), n),
            c.out);
    }
    // A length of 0 does not mean empty here: the text is taken up to its terminator, so "a_b" is
    // still decoded.
    EXPECT_EQ(take(ContentCoding::decodeQ("a_b", 0, &n), n), "a b");
    EXPECT_EQ(ContentCoding::decodeQ("", -1, &n), nullptr);
}

TEST(ContentCoding, EncodedWords) {
    struct Case {
        const char *what;
        std::string value;
        const char *charset;
        std::string out; // empty: refused
    };
    // The charset picks the form: big5 and Shift_JIS get B words, the other names here get Q
    // words. A value that already holds encoded words is kept, and a fold (CR LF plus a blank)
    // does not change that. A bare CR LF does, because copying it would start a new header line,
    // so the value is encoded and the break becomes =0D=0A. Charset names with blanks, line
    // breaks, colons or 8-bit bytes are refused.
    const Case cases[] = {
        {"big5 gets a B word", "abc", "big5", "=?big5?B?YWJj?="},
        {"B list ignores case", "abc", "Shift_JIS", "=?Shift_JIS?B?YWJj?="},
        {"upper-case iso-8859-1 gets a Q word", "a b", "ISO-8859-1", "=?ISO-8859-1?Q?a_b?="},
        {"null charset is utf-8", "\xC3\xA9", nullptr, "=?utf-8?Q?=C3=A9?="},
        {"already encoded is kept", "=?utf-8?q?x?=", "utf-8", "=?utf-8?q?x?="},
        {"already encoded and folded is kept", "=?utf-8?q?x?=\r\n =?utf-8?q?y?=", "utf-8",
         "=?utf-8?q?x?=\r\n =?utf-8?q?y?="},
        {"already encoded with a bare line break is encoded", "?q?\r\nBcc: x", "utf-8",
         "=?utf-8?Q?=3Fq=3F=0D=0ABcc:_x?="},
        {"language suffix is part of the token", "a", "utf-8*en", "=?utf-8*en?Q?a?="},
        {"blank in charset", "a", "utf 8", ""},
        {"line break in charset", "a", "utf-8?=\r\nBcc: x", ""},
        {"especial in charset", "a", "iso-8859-1:1987", ""},
        {"8-bit charset", "a", "\xE9", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer out("S: ");
        RecordingLog log;
        bool ok = ContentCoding::appendEncodedWord(
            c.value.data(), static_cast<uint32_t>(c.value.size()), c.charset, out, &log);
        EXPECT_EQ(ok, !c.out.empty());
        // For a refused name the expected addition is empty, so the buffer must still read "S: "
        // alone.
        EXPECT_EQ(str(out), "S: " + c.out);
        EXPECT_EQ(log.hasError("Invalid charset name"), c.out.empty());
    }

    StringBuffer out;
    RecordingLog log;
    // The B form insists on a charset name, while the Q form falls back to utf-8 for an empty one.
    // A zero-length value succeeds and writes nothing, so the buffer ends up with the Q word
    // alone.
    EXPECT_FALSE(ContentCoding::appendEncodedWordB("a", 1, nullptr, out, &log));
    EXPECT_FALSE(ContentCoding::appendEncodedWordB("a", 1, "", out, &log));
    EXPECT_TRUE(ContentCoding::appendEncodedWordB("a", 0, "utf-8", out, &log));
    EXPECT_TRUE(ContentCoding::appendEncodedWordQ("a", 1, "", out, &log));
    EXPECT_EQ(str(out), "=?utf-8?Q?a?=");
}

TEST(ContentCoding, FoldedWords) {
    struct Case {
        const char *what;
        bool useB;
        std::string value;
        const char *charset;
        std::string out;
    };
    const std::string ascii40 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
    // Long values are cut by UTF-16 units, 17 to a Q word and 12 to a B word, and joined with CR
    // LF TAB. 30 bytes of "x" as B give 12, 12 and 6. In the surrogate case the first word ends
    // after 11 units, and the second takes the pair plus ten letters. The UTF-16 value has 26
    // bytes, which is 13 units, so the split is 12 and 1.
    const Case cases[] = {
        {"40 ASCII bytes as Q: 17, 17 and 6", false, ascii40, "utf-8",
         "=?utf-8?Q?abcdefghijklmnopq?=\r\n\t=?utf-8?Q?rstuvwxyzABCDEFGH?=\r\n\t"
         "=?utf-8?Q?IJKLMN?="},
        {"short value is one word in any charset", false, "caf\xE9", "iso-8859-2",
         "=?iso-8859-2?Q?caf=E9?="},
        {"B pieces of 12 units", true, std::string(30, 'x'), "utf-8",
         "=?utf-8?B?eHh4eHh4eHh4eHh4?=\r\n\t=?utf-8?B?eHh4eHh4eHh4eHh4?=\r\n\t"
         "=?utf-8?B?eHh4eHh4?="},
        // 11 ASCII units and U+1F600 (a surrogate pair at units 12 and 13): the pair moves on.
        {"surrogate pair is not cut", true,
         "abcdefghijk\xF0\x9F\x98\x80"
         "abcdefghijklmnopqrs",
         "utf-8",
         "=?utf-8?B?YWJjZGVmZ2hpams=?=\r\n\t=?utf-8?B?8J+YgGFiY2RlZmdoaWo=?=\r\n\t"
         "=?utf-8?B?a2xtbm9wcXJz?="},
        {"a name not in the table is read as utf-8", false, std::string(35, 'y'), "x-unknown",
         "=?x-unknown?Q?yyyyyyyyyyyyyyyyy?=\r\n\t=?x-unknown?Q?yyyyyyyyyyyyyyyyy?=\r\n\t"
         "=?x-unknown?Q?y?="},
        {"UTF-16 bytes", true, std::string("a\0b\0c\0d\0e\0f\0g\0h\0i\0j\0k\0l\0m\0", 26), "utf-16",
         "=?utf-16?B?YQBiAGMAZABlAGYAZwBoAGkAagBrAGwA?=\r\n\t=?utf-16?B?bQA=?="},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer out("Subject: ");
        const auto len = static_cast<uint32_t>(c.value.size());
        bool ok = c.useB ? ContentCoding::encodeFoldedB(c.value.data(), len, c.charset, out)
                         : ContentCoding::encodeFoldedQ(c.value.data(), len, c.charset, out);
        EXPECT_TRUE(ok);
        EXPECT_EQ(str(out), "Subject: " + c.out);
        // Unfolded again, the words give the value back.
        StringBuffer back(out.getString() + 9);
        DataBuffer raw;
        // The offset of 9 has skipped "Subject: ". Raw decoding drops the folds and leaves the
        // bytes in their charset, so they must equal the original value.
        EXPECT_TRUE(ContentCoding::decodeEncodedWords(back, raw));
        EXPECT_EQ(str(raw), c.value);
    }

    // A long value in a table code page is folded between characters, and the words decode
    // back to the value's text.
    StringBuffer out("kept");
    const std::string latin2(40, '\xB3');
    EXPECT_TRUE(ContentCoding::encodeFoldedQ(latin2.data(), 40, "iso-8859-2", out));
    EXPECT_NE(str(out).find("\r\n\t"), std::string::npos);
    // rfind with position 0 can match only at the very start, so this is a test for the prefix.
    EXPECT_EQ(str(out).rfind("kept=?iso-8859-2?Q?", 0), 0u);
    std::string lstroke;
    for (int i = 0; i < 40; ++i)
        lstroke += "\xC5\x82";
    // The first four characters are "kept", not part of the words. Byte B3 of iso-8859-2 is
    // U+0142, which is C5 82 in UTF-8.
    EXPECT_EQ(decodeWords(str(out).substr(4)), lstroke);
    out.setString("kept");

    RecordingLog badName;
    // A name with a blank is refused before anything is appended, which the unchanged "kept"
    // confirms.
    EXPECT_FALSE(ContentCoding::encodeFoldedB(ascii40.data(), 40, "a b", out, &badName));
    EXPECT_TRUE(badName.hasError("Invalid charset name"));
    EXPECT_EQ(str(out), "kept");
}

TEST(ContentCoding, DecodesHeaderText) {
    struct Case {
        const char *what;
        std::string in;
        std::string out;
    };
    // White space is dropped only between two adjacent words; next to ordinary text it stays.
    // Something that starts like a word but breaks the syntax is copied as it stands, and the scan
    // goes on, so a later valid word is still decoded. The utf-32 case is little-endian: its bytes
    // 01 F6 01 00 form U+1F601. An unknown charset gives the decoded bytes unconverted.
    const Case cases[] = {
        {"Q word and trailing text", "=?utf-8?Q?caf=C3=A9?= ok", "caf\xC3\xA9 ok"},
        {"8bit is read as utf-8", "=?8bit?B?w6k=?=", "\xC3\xA9"},
        {"malformed word is kept and decoding goes on", "A =?bad =?utf-8?q?x?=", "A =?bad x"},
        {"unclosed word at the end", "A =?utf-8?q?x", "A =?utf-8?q?x"},
        {"unknown encoding letter", "=?utf-8?X?abc?= z", "=?utf-8?X?abc?= z"},
        {"blank in the charset", "=? a?q?b?=", "=? a?q?b?="},
        {"word may not span lines", "=?utf-8?q?a\r\n b?=", "=?utf-8?q?a\r\n b?="},
        {"blank between adjacent words dropped", "=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},
        {"fold between adjacent words dropped", "=?utf-8?q?a?=\r\n\t=?utf-8?q?b?=", "ab"},
        {"text between words kept", "=?utf-8?q?a?= x =?utf-8?q?b?=", "a x b"},
        {"blank before the first word kept", "Re: =?utf-8?q?a?=", "Re: a"},
        {"empty encoded text",
         "[=?utf-8?q?"
         "?=]",
         "[]"},
        {"language suffix", "=?utf-8*en?Q?hi?=", "hi"},
        {"utf-16be", "=?utf-16be?B?AGEAYg==?=", "ab"},
        {"utf-32", "=?utf-32?B?AfYBAA==?=", "\xF0\x9F\x98\x81"},
        {"utf-7", "=?utf-7?Q?+ZeVnLIqe-?=", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"unknown charset gives raw bytes", "=?x-unknown?Q?caf=E9?=", "caf\xE9"},
        {"lone =? at the end", "a =?", "a =?"},
        {"zero byte from a word is kept", "=?utf-8?Q?a=00b?=", std::string("a\0b", 3)},
        {"no words", "plain, text", "plain, text"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decodeWords(c.in), c.out);
    }

    // Table code pages are converted to UTF-8.
    EXPECT_EQ(decodeWords("=?iso-8859-1?Q?caf=E9?= ok"), "caf\xC3\xA9 ok");
    EXPECT_EQ(decodeWords("=?windows-1252?Q?=80?="), "\xE2\x82\xAC");
    EXPECT_EQ(decodeWords("=?shift_jis?B?k/qWe4zq?="), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");

    // Many "=?" without a close are each looked at once, not searched again to the line end.
    std::string many;
    // The text is 1.4 million characters. A search to the line end from each "=?" would take on
    // the order of 140 billion steps, which the wide limit of five seconds is meant to expose.
    for (int i = 0; i < 200000; ++i)
        many += "=?a?q?x";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(decodeWords(many), many);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ContentCoding, DecodesRawWordsAndEscapesCommas) {
    StringBuffer text("x =?iso-8859-1?Q?caf=E9?= =?x?B?AAE=?= y");
    DataBuffer out;
    out.append("old|", 4);
    // This form appends bytes without charset conversion: E9 stays one byte, and the B word adds
    // 00 and 01. The blank between the two words is dropped, which leaves 14 bytes in all.
    EXPECT_TRUE(ContentCoding::decodeEncodedWords(text, out));
    EXPECT_EQ(str(out), std::string("old|x caf\xE9\0\x01 y", 14));

    struct Case {
        const char *what;
        std::string in;
        std::string out;
        bool escaped;
    };
    // A comma from inside a word becomes "_COMMA_", so a list can still be split at the commas
    // that stand outside words. The flag reports whether any such replacement was made.
    const Case cases[] = {
        {"comma in a word", "=?utf-8?Q?Doe,_John?= <j@x>", "Doe_COMMA_ John <j@x>", true},
        {"comma outside words stays", "a, b", "a, b", false},
        {"word without comma", "=?utf-8?B?w6k=?=, x", "\xC3\xA9, x", false},
        {"empty word skipped",
         "=?utf-8?q?"
         "?=a",
         "a", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer sb(c.in.c_str());
        // The flag starts with the opposite of the expected value, so the call has to set it in
        // both directions.
        bool escaped = !c.escaped;
        ContentCoding::decodeEncodedWordsEscapeCommas(sb, escaped);
        EXPECT_EQ(str(sb), c.out);
        EXPECT_EQ(escaped, c.escaped);
    }
}
