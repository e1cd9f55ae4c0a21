// The zip facades: forwarding by id, the registry's lifetime, neutral results and walking the
// entries.
#include "compress/zip/ZipDn.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/ClsZip2.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::XString;
using vantrel::ZipDn;
using vantrel::ZipEntryDn;
namespace vt = vantrel::test;

namespace {

std::unique_ptr<ZipDn> withEntries(const std::vector<std::string> &names) {
    std::unique_ptr<ZipDn> zip(ZipDn::CreateZipDn());
    for (const std::string &n : names) {
        std::unique_ptr<ZipEntryDn> e(zip->appendBytes(n.c_str(), n.data(), n.size()));
        EXPECT_NE(e, nullptr);
    }
    return zip;
}

TEST(ZipDn, InMemoryRoundTripAsOtherComponentsUseIt) {
    auto zip = withEntries({"a.txt", "b/c.txt"});
    DataBuffer bytes;
    bytes.append("stale", 5);
    ASSERT_TRUE(zip->WriteToMemory(bytes));

    ZipDn reader;
    ASSERT_TRUE(reader.OpenFromMemory(bytes.getData2(), bytes.getSize()));
    EXPECT_EQ(reader.get_NumEntries(), 2);
    std::unique_ptr<ZipEntryDn> second(reader.GetEntryByIndex(1));
    ASSERT_NE(second, nullptr);
    DataBuffer data;
    ASSERT_TRUE(second->Inflate(data));
    EXPECT_EQ(vt::bytesOf(data), "b/c.txt");
    EXPECT_EQ(reader.GetEntryByIndex(2), nullptr);
    EXPECT_EQ(reader.GetEntryByIndex(-1), nullptr);
}

TEST(ZipDn, EntryKeepsTheArchiveAlive) {
    std::unique_ptr<ZipEntryDn> entry;
    {
        auto zip = withEntries({"keep.txt"});
        entry.reset(zip->FirstEntry());
    }
    ASSERT_NE(entry, nullptr);
    DataBuffer data;
    ASSERT_TRUE(entry->Inflate(data));
    EXPECT_EQ(vt::bytesOf(data), "keep.txt");
    XString name;
    entry->get_FileName(name);
    EXPECT_STREQ(name.getUtf8(), "keep.txt");
    EXPECT_EQ(entry->NextEntry(), nullptr);
}

TEST(ZipDn, NextEntryWalksAndDeleteRemoves) {
    auto zip = withEntries({"1", "2", "3"});
    std::vector<std::string> seen;
    std::unique_ptr<ZipEntryDn> e(zip->FirstEntry());
    while (e) {
        XString n;
        e->get_FileName(n);
        seen.push_back(n.getUtf8());
        e.reset(e->NextEntry());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));

    std::unique_ptr<ZipEntryDn> middle(zip->GetEntryByIndex(1));
    EXPECT_TRUE(zip->DeleteEntry(middle.get()));
    EXPECT_EQ(zip->get_NumEntries(), 2);
    EXPECT_FALSE(zip->DeleteEntry(nullptr));
    ZipEntryDn orphan(nullptr, 5, 0);
    EXPECT_FALSE(zip->DeleteEntry(&orphan));
}

TEST(ZipDn, TextEntriesAndNeutralResults) {
    ZipDn zip;
    XString name = vt::xs("t");
    XString text = vt::xs("ab");
    std::unique_ptr<ZipEntryDn> wide(zip.AppendUnicode(name, text));
    ASSERT_NE(wide, nullptr);
    DataBuffer data;
    ASSERT_TRUE(wide->Inflate(data));
    EXPECT_EQ(vt::bytesOf(data), std::string("a\0b\0", 4));
    std::unique_ptr<ZipEntryDn> ansi(zip.AppendAnsi(name, text));
    ASSERT_NE(ansi, nullptr);
    EXPECT_EQ(ansi->get_UncompressedLength(), 2u);

    // An entry facade without a registry gives neutral results.
    ZipEntryDn none(nullptr, 1, 0);
    DataBuffer untouched;
    untouched.append("x", 1);
    EXPECT_FALSE(none.Inflate(untouched));
    EXPECT_EQ(untouched.getSize(), 1u);
    EXPECT_EQ(none.get_UncompressedLength(), 0u);
    EXPECT_EQ(none.NextEntry(), nullptr);
}

} // namespace
