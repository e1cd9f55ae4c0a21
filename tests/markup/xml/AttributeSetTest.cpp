/*
 * Checks AttributeSet, an ordered list of name and value pairs in which a name may occur more than
 * once. The tests fill a set through the fill helper, change or query it, and compare the whole
 * content as one string built by listOf, so a wrong order or a leftover entry shows as well as a
 * wrong value. Later tests cover lookups by name, by index and by pattern, and adding text that
 * the set itself owns.
 */
#include "markup/xml/AttributeSet.h"
#include "foundation/text/StringBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;

namespace {

// "name=value" pairs of the set, blank-separated, read through getNameValue.
std::string listOf(const AttributeSet &set) {
    // Walks the indexes from 0 up to the count, and each of them must be readable. The two buffers
    // are reused, so this also relies on getNameValue replacing their old text rather than adding
    // to it.
    std::string out;
    StringBuffer name, value;
    for (int i = 0; i < set.getNumAttributes(); ++i) {
        EXPECT_TRUE(set.getNameValue(i, name, value));
        out += std::string(i ? " " : "") + name.getString() + "=" + value.getString();
    }
    return out;
}

// Passes false as the last argument, which appends without touching earlier attributes of the same
// name. The result is not checked, so a table row may include names that add nothing.
void fill(AttributeSet &set, const std::vector<std::pair<const char *, const char *>> &pairs) {
    for (const auto &p : pairs)
        set.addAttribute(p.first, p.second, false);
}

} // namespace

TEST(AttributeSet, AddingKeepsOrderAndRepeatedNames) {
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> added;
        const char *list;
    };
    // A missing name drops the pair, but a missing value does not: a null value is kept as an
    // empty one and prints as "a=".
    const Case cases[] = {
        {"order kept, names repeat", {{"a", "1"}, {"b", "2"}, {"a", "3"}}, "a=1 b=2 a=3"},
        {"empty and null names add nothing", {{"", "x"}, {nullptr, "y"}, {"k", "v"}}, "k=v"},
        {"null and empty values", {{"a", nullptr}, {"b", ""}, {"c", "3"}}, "a= b= c=3"},
        {"multi-byte text", {{"n\xc3\xa9", "\xe2\x82\xac"}}, "n\xc3\xa9=\xe2\x82\xac"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AttributeSet set;
        fill(set, c.added);
        EXPECT_EQ(listOf(set), c.list);
    }

    // With true as the last argument, every "a" is removed and the new one goes to the end, so
    // "a=1 b=2 a=3" becomes "b=2 a=4". An empty name is refused and must leave the set as it was.
    AttributeSet set;
    fill(set, {{"a", "1"}, {"b", "2"}, {"a", "3"}});
    EXPECT_TRUE(set.addAttribute("a", "4", true));
    EXPECT_EQ(listOf(set), "b=2 a=4");
    EXPECT_FALSE(set.addAttribute("", "4", true));
    EXPECT_EQ(listOf(set), "b=2 a=4");
}

TEST(AttributeSet, RemovingTakesEveryAttributeOfTheName) {
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> added;
        const char *removed;
        const char *list;
    };
    // Names have to match over their full length, and values are not searched: removing "a" leaves
    // "ab", "abc" and the pair x=a alone.
    const Case cases[] = {
        {"first and last", {{"a", "1"}, {"b", "2"}, {"a", "3"}}, "a", "b=2"},
        {"adjacent repeats", {{"a", "1"}, {"a", ""}, {"a", "3"}, {"c", "4"}}, "a", "c=4"},
        {"prefix names stay", {{"ab", "1"}, {"a", "2"}, {"abc", "3"}}, "a", "ab=1 abc=3"},
        {"a name that equals a value", {{"x", "a"}, {"a", "x"}}, "a", "x=a"},
        {"absent name", {{"a", "1"}}, "z", "a=1"},
        {"empty name", {{"a", "1"}}, "", "a=1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AttributeSet set;
        fill(set, c.added);
        set.removeAttribute(c.removed);
        EXPECT_EQ(listOf(set), c.list);
        // Holds for the absent and the empty name too, where nothing was removed.
        EXPECT_FALSE(set.hasAttribute(c.removed));
    }
    AttributeSet set;
    fill(set, {{"a", "1"}});
    // A cleared set must be usable again, with no trace of the old attribute.
    set.removeAll();
    EXPECT_EQ(set.getNumAttributes(), 0);
    fill(set, {{"b", "2"}});
    EXPECT_EQ(listOf(set), "b=2");
}

TEST(AttributeSet, LookUps) {
    AttributeSet set;
    // The order matters, because the index checks further down count on it: index 3 is ab=zz,
    // index 4 is p=x-17.txt, and 5 is the first index out of range.
    fill(set, {{"a", "ab"}, {"a", "abc"}, {"e", ""}, {"ab", "zz"}, {"p", "x-17.txt"}});
    struct Case {
        const char *what;
        const char *name;
        const char *value;
        bool withValue;
    };
    const Case cases[] = {
        {"first value", "a", "ab", true},
        // A first value that is only a prefix of the wanted one must not hide a later exact one.
        {"later exact value behind a prefix", "a", "abc", true},
        {"value of another name", "a", "zz", false},
        {"longer than any", "a", "abcd", false},
        {"shorter than any", "a", "a", false},
        {"empty value wanted and held", "e", "", true},
        {"empty value wanted, not held", "a", "", false},
        {"absent name", "zz", "zz", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set.hasAttrWithValue(c.name, c.value), c.withValue);
    }

    struct Pattern {
        const char *what;
        const char *name;
        const char *pattern;
        bool matches;
    };
    // The pattern has to cover the whole value, and any attribute of the name may match. For "a"
    // the pattern "abc" fails on the first value "ab" and succeeds on the second. An empty value
    // fits "**" but not "?", which needs one character.
    const Pattern patterns[] = {
        {"star", "p", "*", true},
        {"prefix and suffix", "p", "x-*.txt", true},
        {"case matters", "p", "X-*", false},
        {"a later value matches", "a", "abc", true},
        {"empty value against empty pattern", "e", "", true},
        {"empty value against stars", "e", "**", true},
        {"empty value against text", "e", "?", false},
        {"null pattern", "p", nullptr, false},
        {"absent name", "q", "*", false},
    };
    for (const auto &c : patterns) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set.hasAttrMatching(c.name, c.pattern), c.matches);
    }

    // Starts with old text to show that a lookup replaces it. An attribute with an empty value
    // returns true with empty text, so the return value is what tells it apart from an absent
    // name.
    StringBuffer out("stale");
    EXPECT_TRUE(set.getValueByName("a", out));
    EXPECT_STREQ(out.getString(), "ab");
    EXPECT_TRUE(set.getValueByName("e", out));
    EXPECT_STREQ(out.getString(), "");
    EXPECT_FALSE(set.getValueByName("nope", out));
    EXPECT_TRUE(set.getName(3, out));
    EXPECT_STREQ(out.getString(), "ab");
    EXPECT_TRUE(set.getValue(4, out));
    EXPECT_STREQ(out.getString(), "x-17.txt");
    StringBuffer name("stale"), value("stale");
    // These are the indexes just outside the valid range 0 to 4. A failed read must also empty the
    // output, so a caller never sees the text of an earlier call.
    for (int index : {-1, 5}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(set.getName(index, out));
        EXPECT_STREQ(out.getString(), "");
        EXPECT_FALSE(set.getValue(index, out));
        EXPECT_FALSE(set.getNameValue(index, name, value));
        EXPECT_STREQ(name.getString(), "");
        EXPECT_STREQ(value.getString(), "");
    }
    // Starts at -1, so the later 0 can only have been set by the call. The value is read by
    // pointer and length, and a miss gives a null pointer and length 0.
    int length = -1;
    const char *found = set.findValue("ab", length);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found, static_cast<size_t>(length)), "zz");
    EXPECT_EQ(set.findValue("none", length), nullptr);
    EXPECT_EQ(length, 0);

    // A set that never held anything answers each query with false, even for an empty wanted
    // value, and removing from it does no harm.
    AttributeSet empty;
    EXPECT_EQ(empty.getNumAttributes(), 0);
    EXPECT_FALSE(empty.hasAttribute("a"));
    EXPECT_FALSE(empty.hasAttrWithValue("a", ""));
    EXPECT_FALSE(empty.getValueByName("a", out));
    empty.removeAttribute("a");
}

TEST(AttributeSet, TextsTakenFromTheSetItself) {
    AttributeSet set;
    fill(set, {{"name", "value"}, {"other", "x"}});
    const char *name, *value;
    int nameLength, valueLength;
    ASSERT_TRUE(set.getNameValuePtrs(0, name, nameLength, value, valueLength));
    // Replacing an attribute with its own bytes must not read freed or moved text.
    EXPECT_TRUE(set.addAttributeN(name, nameLength, value, valueLength, true));
    EXPECT_EQ(listOf(set), "other=x name=value");
    // Appends a copy of the first pair, now other=x, while the arguments still point into the set.
    // The pointers are fetched again in each round because an append may move the text. The set
    // starts with 2 pairs, so 200 appends give 202.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(set.getNameValuePtrs(0, name, nameLength, value, valueLength));
        ASSERT_TRUE(set.addAttributeN(name, nameLength, value, valueLength, false));
    }
    EXPECT_EQ(set.getNumAttributes(), 202);
}
