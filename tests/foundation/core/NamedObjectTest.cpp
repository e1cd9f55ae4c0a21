/*
 * Checks an object that pairs a name with a value. The name is copied in, while the value is taken
 * over and deleted when it is replaced or when the object dies.
 */
#include "foundation/core/NamedObject.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

using vantrel::NamedObject;
using vantrel::VantrelObject;

namespace {
struct Tracked : VantrelObject {
    explicit Tracked(int &deaths) : deaths(deaths) {}
    ~Tracked() override { ++deaths; }
    int &deaths;
};
} // namespace

TEST(NamedObject, CopiesTheNameShrunkToFit) {
    char name[] = "content-type";
    NamedObject entry(name, nullptr);
    // The new text has the same 12 characters, so it fits the array. An entry that had kept the
    // caller's pointer would now show it.
    std::strcpy(name, "changed!!!!!");
    EXPECT_STREQ(entry.getName(), "content-type");
    ASSERT_NE(entry.getNameBuf(), nullptr);
    EXPECT_EQ(entry.getNameBuf()->getSize(), 12);
    // Allows at most four bytes beyond the text.
    EXPECT_LE(entry.getNameBuf()->getBufferSize(), 12 + 4);

    // A null name reads as an empty string, not as null.
    NamedObject unnamed(nullptr, nullptr);
    EXPECT_STREQ(unnamed.getName(), "");
    EXPECT_EQ(unnamed.getValue(), nullptr);
}

TEST(NamedObject, OwnsItsValue) {
    int deaths = 0;
    Tracked *first = new Tracked(deaths);
    {
        NamedObject entry("k", first);
        EXPECT_EQ(entry.getValue(), first);

        entry.setValue(first);
        EXPECT_EQ(deaths, 0) << "setting the same object keeps it";

        Tracked *second = new Tracked(deaths);
        entry.setValue(second);
        EXPECT_EQ(deaths, 1) << "the old value goes";
        EXPECT_EQ(entry.getValue(), second);

        // Hands the value back without deleting it, so deaths stays at 1 until the caller's
        // delete.
        VantrelObject *taken = entry.takeValue();
        EXPECT_EQ(taken, second);
        EXPECT_EQ(entry.getValue(), nullptr);
        delete taken;
        EXPECT_EQ(deaths, 2);

        entry.setValue(new Tracked(deaths));
    }
    EXPECT_EQ(deaths, 3) << "the destructor deletes the value";
}
