/*
 * Checks a list of strings that can normalise what is added to it: trimming, line ends and
 * dropping of repeats are switched by the Trim, Crlf and Unique properties. Beside the entries the
 * list keeps a count of each text, which answers ContainsX and Unique, so removals have to keep
 * both in step. Appending normalises first and then looks for a repeat; prepending and inserting
 * store the text as it is. The helper stored reads the raw entries, which lets the tests tell what
 * was stored from what getString makes of it on reading.
 */
#include "include/foundation/ClsStringArray.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;

namespace {

// The length is passed explicitly, so the conversion does not depend on a terminator.
XString x(const std::string &utf8) {
    XString s;
    s.setFromUtf8N(utf8.data(), static_cast<int>(utf8.size()));
    return s;
}

// The entries as stored, without the normalisation that getString applies.
std::vector<std::string> stored(ClsStringArray &sa) {
    // Uses stringAt, because getString would normalise the entry and hide how it was stored.
    std::vector<std::string> out;
    for (int i = 0; i < sa.get_Count(); ++i)
        out.emplace_back(sa.stringAt(i));
    return out;
}

// ContainsX takes a named XString, hence the local copy.
bool contains(ClsStringArray &sa, const std::string &text) {
    XString t = x(text);
    return sa.ContainsX(t);
}

using Strings = std::vector<std::string>;

TEST(ClsStringArray, AddStepNormalisesAndCounts) {
    struct Case {
        const char *what;
        bool unique, trim, crlf;
        Strings added;
        Strings entries;
    };
    // With Crlf on, a lone LF becomes CR LF and a lone CR is dropped, so "x\ry" ends as "xy". With
    // Crlf off, CR LF becomes LF. Trimming and line ends are settled before the check for repeats:
    // " a " is trimmed to "a" and then counts as a repeat of "a".
    const Case cases[] = {
        {"duplicates kept", false, false, true, {"a", "b", "a"}, {"a", "b", "a"}},
        {"unique drops a repeat", true, false, true, {"a", "b", "a"}, {"a", "b"}},
        {"trim", false, true, true, {"  a \t", "\r\nb\r\n"}, {"a", "b"}},
        {"trim then unique", true, true, true, {"a", " a "}, {"a"}},
        {"lone LF made CR LF",
         false,
         false,
         true,
         {"x\ny", "x\r\ny", "x\ry"},
         {"x\r\ny", "x\r\ny", "xy"}},
        {"CR LF made LF", false, false, false, {"x\r\ny", "x\ny"}, {"x\ny", "x\ny"}},
        {"unique after line-end normalisation", true, false, false, {"x\r\ny", "x\ny"}, {"x\ny"}},
        {"empty text is an entry", false, false, true, {"", ""}, {"", ""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ClsStringArray sa;
        // The properties are set before the first append, since they act while a text is being
        // added.
        sa.put_Unique(c.unique);
        sa.put_Trim(c.trim);
        sa.put_Crlf(c.crlf);
        for (const auto &s : c.added) {
            XString t = x(s);
            // The result is true even when Unique drops the text: a skipped repeat is not a
            // failure.
            EXPECT_TRUE(sa.AppendX(t));
        }
        EXPECT_EQ(stored(sa), c.entries);
        for (const auto &e : c.entries)
            EXPECT_TRUE(contains(sa, e)) << e;
    }
}

TEST(ClsStringArray, CountsFollowRemovals) {
    ClsStringArray sa;
    for (const char *s : {"a", "b", "a"})
        sa.appendString(s);
    // The list goes from a, b, a to b, a. The count of "a" falls from 2 to 1, so it is still
    // found; the next removal brings it to 0.
    EXPECT_TRUE(sa.RemoveAt(0));
    EXPECT_TRUE(contains(sa, "a")) << "one 'a' is left";
    EXPECT_TRUE(sa.RemoveAt(1));
    EXPECT_FALSE(contains(sa, "a"));
    // One entry is left, so index 1 is now past the end and is refused without a change.
    EXPECT_FALSE(sa.RemoveAt(1));
    EXPECT_FALSE(sa.RemoveAt(-1));
    EXPECT_EQ(stored(sa), Strings{"b"});

    for (const char *s : {"c", "b", "c"})
        sa.appendString(s);
    XString b = x("b");
    // The list is b, c, b, c at this point. RemoveX takes out both "b" entries in one call and
    // leaves the others in order.
    EXPECT_TRUE(sa.RemoveX(b));
    EXPECT_EQ(stored(sa), (Strings{"c", "c"}));
    EXPECT_FALSE(sa.ContainsX(b));

    // Unique works again on a text once all its entries are gone.
    sa.put_Unique(true);
    sa.appendString("b");
    EXPECT_EQ(stored(sa), (Strings{"c", "c", "b"}));

    EXPECT_TRUE(sa.Clear());
    EXPECT_EQ(sa.get_Count(), 0);
    EXPECT_FALSE(contains(sa, "c"));
    // Unique was switched on above, so a count of "c" left over from before Clear would make this
    // append a dropped repeat.
    sa.appendString("c");
    EXPECT_EQ(sa.get_Count(), 1);
}

TEST(ClsStringArray, PrependAndInsertSkipNormalisation) {
    ClsStringArray sa;
    sa.put_Trim(true);
    sa.put_Unique(true);
    XString first = x(" p ");
    // Stored with its blanks in spite of Trim, and counted under that same untrimmed text.
    EXPECT_TRUE(sa.PrependX(first));
    EXPECT_TRUE(contains(sa, " p "));
    // The appended form is trimmed, so it is another text.
    XString again = x(" p ");
    sa.AppendX(again);
    EXPECT_EQ(stored(sa), (Strings{" p ", "p"}));
    // Now the trimmed "p" is already in the list, so this append is dropped and the count stays at
    // 2.
    sa.AppendX(again);
    EXPECT_EQ(sa.get_Count(), 2);

    struct Case {
        const char *what;
        int index;
        Strings entries;
    };
    const Case cases[] = {
        {"front", 0, {"n", "a", "b"}},
        {"middle", 1, {"a", "n", "b"}},
        {"end", 2, {"a", "b", "n"}},
        {"negative clamps to the front", -5, {"n", "a", "b"}},
        {"past the end clamps to the end", 99, {"a", "b", "n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ClsStringArray list;
        list.appendString("a");
        list.appendString("b");
        XString n = x("n");
        EXPECT_TRUE(list.InsertAtX(c.index, n));
        EXPECT_EQ(stored(list), c.entries);
    }
}

TEST(ClsStringArray, ReadingNormalisesInPlace) {
    ClsStringArray sa;
    sa.put_Crlf(false);
    sa.appendString("one\ntwo");
    XString lf = x("one\ntwo");
    // Changing Crlf rewrites the stored entries right away, in both directions.
    sa.put_Crlf(true);
    EXPECT_STREQ(sa.stringAt(0), "one\r\ntwo") << "Crlf re-normalises at once";
    // The count map keeps the text as it was added.
    EXPECT_TRUE(sa.ContainsX(lf));
    sa.put_Crlf(false);
    EXPECT_STREQ(sa.stringAt(0), "one\ntwo");

    // An entry placed without normalisation is normalised when read.
    XString raw = x(" a\nb ");
    sa.put_Crlf(true);
    sa.InsertAtX(1, raw);
    EXPECT_STREQ(sa.stringAt(1), " a\nb ");
    StringBuffer out("junk");
    // The stored LF comes out as CR LF, while the blanks stay because Trim is off. The old content
    // "junk" is replaced.
    EXPECT_TRUE(sa.getString(1, out));
    EXPECT_STREQ(out.getString(), " a\r\nb ");
    // An index past the end also empties the output, so the caller does not go on with the
    // previous text.
    EXPECT_FALSE(sa.getString(2, out));
    EXPECT_EQ(out.getSize(), 0);

    XString last;
    // LastStringX reads the last entry and leaves it in the list; the PopX that follows returns
    // the same text and removes it.
    EXPECT_TRUE(sa.LastStringX(last));
    EXPECT_STREQ(last.getUtf8(), " a\r\nb ");
    EXPECT_TRUE(sa.PopX(last));
    EXPECT_STREQ(last.getUtf8(), " a\r\nb ");
    EXPECT_TRUE(sa.pop(out));
    EXPECT_STREQ(out.getString(), "one\r\ntwo");
    // With no entries left both calls fail, and the output ends up empty.
    EXPECT_FALSE(sa.PopX(last));
    EXPECT_FALSE(sa.LastStringX(last));
    EXPECT_STREQ(last.getUtf8(), "");
}

TEST(ClsStringArray, FindSortAndSplit) {
    ClsStringArray sa;
    for (const char *s : {"b", "A", "a", "b", "\xc3\xa9"})
        sa.appendString(s);
    struct Find {
        const char *what;
        const char *text;
        int start;
        int index;
    };
    // The search starts at the given index and includes it: from 1, the next "b" is at 3. A
    // negative start behaves like 0, and a null text matches nothing.
    const Find finds[] = {
        {"first", "b", 0, 0},         {"from an index", "b", 1, 3},   {"case matters", "a", 0, 2},
        {"past the end", "b", 4, -1}, {"negative start", "A", -3, 1}, {"absent", "c", 0, -1},
        {"null", nullptr, 0, -1},
    };
    for (const auto &f : finds) {
        SCOPED_TRACE(f.what);
        EXPECT_EQ(sa.find(f.text, f.start), f.index);
    }

    sa.Sort(true);
    // The order is by byte value: "A" is 0x41, "a" 0x61, and the accented letter starts with 0xC3,
    // so it follows the ASCII letters.
    EXPECT_EQ(stored(sa), (Strings{"A", "a", "b", "b", "\xc3\xa9"}));
    sa.Sort(false);
    EXPECT_EQ(stored(sa), (Strings{"\xc3\xa9", "b", "b", "a", "A"}));

    ClsStringArray parts;
    XString text = x("--x----y--z");
    XString boundary = x("--");
    // The leading boundary and the doubled one enclose empty pieces, which are not added.
    EXPECT_TRUE(parts.SplitAndAppend(text, boundary));
    EXPECT_EQ(stored(parts), (Strings{"x", "y", "z"}));
}

TEST(ClsStringArray, TextAndSerialisedForms) {
    ClsStringArray sa;
    XString text = x("one\r\n\r\n  two  \n\nthree");
    EXPECT_TRUE(sa.LoadFromText(text));
    // Empty lines are skipped, whether they end in CR LF or LF. Blanks around a text stay while
    // Trim is off.
    EXPECT_EQ(stored(sa), (Strings{"one", "  two  ", "three"}));
    sa.Clear();
    sa.put_Trim(true);
    XString blanks = x("a\n   \n b\n");
    // The line of three blanks becomes empty by trimming and is then skipped like any empty line.
    sa.LoadFromText(blanks);
    EXPECT_EQ(stored(sa), (Strings{"a", "b"}));
    XString saved;
    EXPECT_TRUE(sa.SaveToText(saved));
    EXPECT_STREQ(saved.getUtf8(), "a\r\nb\r\n");

    ClsStringArray three;
    for (const char *s : {"a", "", "b"})
        three.appendString(s);
    XString ser;
    EXPECT_TRUE(three.SerializeX(ser));
    // Each entry is written as base64 with commas between them. The empty entry leaves nothing
    // between its two commas and still comes back as an entry.
    EXPECT_STREQ(ser.getUtf8(), "YQ==,,Yg==");
    ClsStringArray back;
    EXPECT_TRUE(back.AppendSerializedX(ser));
    EXPECT_EQ(stored(back), (Strings{"a", "", "b"}));

    // A long entry keeps its inner line breaks and still comes back whole.
    ClsStringArray longOne;
    // 200 bytes make 268 base64 characters, enough for the encoder to break the line.
    const std::string big(200, 'q');
    longOne.appendString(big.c_str());
    longOne.SerializeX(ser);
    EXPECT_NE(std::string(ser.getUtf8()).find("\r\n"), std::string::npos);
    ClsStringArray bigBack;
    bigBack.AppendSerializedX(ser);
    EXPECT_EQ(stored(bigBack), Strings{big});
}

TEST(ClsStringArray, ConsumerSlotAdds) {
    ClsStringArray sa;
    sa.put_Unique(true);
    // The calls go through the base type and still fill the list, so consumeString is dispatched
    // virtually. A null text is ignored.
    StringConsumer &consumer = sa;
    consumer.consumeString("k");
    consumer.consumeString("k");
    consumer.consumeString(nullptr);
    EXPECT_EQ(stored(sa), Strings{"k"});
    StringConsumer base;
    base.consumeString("ignored");
}

} // namespace
