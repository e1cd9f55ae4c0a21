/*
 * Checks a key and value pair whose missing parts read as empty strings, its access to the
 * underlying buffers, and its use as an XML attribute. The last test collects pairs in a pointer
 * array and hands it to the buffer's element writer, comparing the complete output text.
 */
#include "foundation/text/StringPair.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::StringPair;

TEST(StringPair, AbsentPartsReadAsEmpty) {
    struct Case {
        const char *what;
        const char *name;
        const char *value;
        const char *key;
        const char *val;
    };
    // The first two strings go to the constructor and the last two are what the getters must
    // return; a null part reads as "" and never as a null pointer.
    const Case cases[] = {
        {"both given", "charset", "utf-8", "charset", "utf-8"},
        {"null name", nullptr, "v", "", "v"},
        {"empty value", "n", "", "n", ""},
        {"both null", nullptr, nullptr, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringPair pair(c.name, c.value);
        EXPECT_STREQ(pair.getKey(), c.key);
        EXPECT_STREQ(pair.getValue(), c.val);
    }
    StringPair empty;
    EXPECT_STREQ(empty.getKey(), "");
    EXPECT_STREQ(empty.getValue(), "");
}

TEST(StringPair, BuffersAreCreatedOnDemand) {
    StringPair pair;
    vantrel::StringBuffer *key = pair.getKeyBuf();
    ASSERT_NE(key, nullptr);
    // A second call must return the same buffer, otherwise text appended through the first pointer
    // would be missing from getKey.
    EXPECT_EQ(pair.getKeyBuf(), key);
    key->append("name");
    EXPECT_STREQ(pair.getKey(), "name");

    pair.setValue("");
    EXPECT_STREQ(pair.getValue(), "");
    pair.setValue("first");
    // Setting replaces the old value; appending would give "firstsecond".
    pair.setValue("second");
    EXPECT_STREQ(pair.getValue(), "second");
    pair.setValue(nullptr);
    EXPECT_STREQ(pair.getValue(), "");
    // After the null the buffer starts out empty again, so the result is "x" and not "secondx".
    pair.getValueBuf()->append("x");
    EXPECT_STREQ(pair.getValue(), "x");
}

// StringBuffer::appendXmlElement takes its attributes as a list of StringPair.
TEST(StringPair, AttributeListsOfXmlElements) {
    vantrel::ExtPtrArray attrs;
    attrs.append(new StringPair("id", "a<b & \"c\""));
    // The null entry and the pair with an empty name must leave no trace in the output, while an
    // empty value is still written as empty="".
    attrs.append(nullptr);
    attrs.append(new StringPair("note", "line1\nline2\tx"));
    attrs.append(new StringPair("", "nameless"));
    attrs.append(new StringPair("empty", ""));
    struct Case {
        const char *what;
        const vantrel::ExtPtrArray *attrs;
        const char *content;
        const char *expected;
    };
    // LF and TAB in attributes become character references, because an XML parser turns the raw
    // bytes into spaces. "]]>" would end a CDATA section early, so it is split: "]]" closes the
    // first section and ">" opens the next.
    const Case cases[] = {
        {"no attributes", nullptr, "plain & simple", "<t>plain &amp; simple</t>\n"},
        {"attributes escaped, never CDATA", &attrs, "x",
         "<t id=\"a&lt;b &amp; &quot;c&quot;\" note=\"line1&#10;line2&#9;x\" empty=\"\">x</t>\n"},
        {"content with LF in CDATA", nullptr, "a\nb]]>c",
         "<t><![CDATA[a\nb]]]]><![CDATA[>c]]></t>\n"},
        {"null content", nullptr, nullptr, "<t></t>\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The initial "> " shows that the element is appended after existing text.
        vantrel::StringBuffer out("> ");
        ASSERT_TRUE(out.appendXmlElement("t", c.attrs, c.content));
        EXPECT_EQ(std::string(out.getString()), std::string("> ") + c.expected);
    }
    // Must come after the loop, which reads the pairs through the pointer to attrs held in the
    // table.
    attrs.removeAllObjects();
}
