// The zip facades: forwarding by id, the registry's lifetime, neutral results and walking the
// entries, and entry handles across changes of the archive.
#include "compress/zip/ZipDn.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZip2.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"
#include "tests/support/ZipBuilder.h"
#include "tests/support/ZlibReference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::XString;
using vantrel::ZipDn;
using vantrel::ZipEntryDn;
namespace vt = vantrel::test;

namespace {

// Builds an archive in which each entry's data is its own name, so the bytes a test reads tell it
// which entry they came from. The facades that appendBytes returns belong to the caller; freeing
// them here leaves the entries in the archive. The check inside is an EXPECT because an ASSERT
// can't be used in a function that returns a value.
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
    // The output buffer starts non-empty, as a reused one would, and the archive read back from it
    // must still show exactly the two entries.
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
    // Valid indexes here are 0 and 1; one past the end and a negative index both give null.
    EXPECT_EQ(reader.GetEntryByIndex(2), nullptr);
    EXPECT_EQ(reader.GetEntryByIndex(-1), nullptr);
}

// The archive facade is destroyed at the end of the inner block while the entry lives on outside
// it. Name and data must still be readable afterwards, so the entry itself has to keep alive what
// it reads from.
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
        // NextEntry runs on the current facade before reset frees it, so the walk never calls a
        // deleted object. Each step returns a new facade owned by the caller, and null after the
        // last entry ends the loop.
        e.reset(e->NextEntry());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));

    std::unique_ptr<ZipEntryDn> middle(zip->GetEntryByIndex(1));
    // DeleteEntry only borrows the facade: the entry leaves the archive, but the unique_ptr still
    // owns and frees the object.
    EXPECT_TRUE(zip->DeleteEntry(middle.get()));
    EXPECT_EQ(zip->get_NumEntries(), 2);
    EXPECT_FALSE(zip->DeleteEntry(nullptr));
    // This facade has no registry behind it, so it can't stand for an entry of the archive and the
    // deletion is refused.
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
    // Two bytes per character, low byte first, with no byte order mark. The length 4 is explicit
    // because the text contains zero bytes.
    EXPECT_EQ(vt::bytesOf(data), std::string("a\0b\0", 4));
    // The second append reuses the name "t" and still succeeds, so a name need not be unique
    // within an archive.
    std::unique_ptr<ZipEntryDn> ansi(zip.AppendAnsi(name, text));
    ASSERT_NE(ansi, nullptr);
    EXPECT_EQ(ansi->get_UncompressedLength(), 2u);

    // An entry facade without a registry gives neutral results.
    ZipEntryDn none(nullptr, 1, 0);
    DataBuffer untouched;
    // One byte of old content makes it visible that a failing Inflate leaves the output alone
    // instead of clearing it.
    untouched.append("x", 1);
    EXPECT_FALSE(none.Inflate(untouched));
    EXPECT_EQ(untouched.getSize(), 1u);
    EXPECT_EQ(none.get_UncompressedLength(), 0u);
    EXPECT_EQ(none.NextEntry(), nullptr);
}

// Handles made every way keep reading their own entry, and walk on from it, while entries are
// added, deleted before them and renamed.
TEST(ZipDn, EntryHandlesFollowTheirEntriesThroughChanges) {
    auto zip = withEntries({"e0", "e1", "e2", "e3", "e4", "e5"});
    XString e4 = vt::xs("e4");
    XString e5 = vt::xs("e5*");
    std::unique_ptr<ZipEntryDn> probe(zip->GetEntryByIndex(2));
    ASSERT_NE(probe, nullptr);
    // One handle per way of getting one. name is the entry's original name, data what it must
    // inflate to, and the last two are the names its successor must have before and after the
    // changes, empty where there is none.
    struct Held {
        const char *how;
        std::unique_ptr<ZipEntryDn> handle;
        std::string name, data, next, nextAfterChanges;
    };
    // The rows are evaluated from top to bottom, so "late" is appended after the other handles
    // were taken. By the first check the archive holds seven entries, and e5 is followed by
    // "late".
    Held held[] = {
        {"FirstEntry", std::unique_ptr<ZipEntryDn>(zip->FirstEntry()), "e0", "e0", "e1", ""},
        {"GetEntryByID", std::unique_ptr<ZipEntryDn>(zip->GetEntryByID(probe->get_EntryID())), "e2",
         "e2", "e3", "e3"},
        {"GetEntryByIndex", std::unique_ptr<ZipEntryDn>(zip->GetEntryByIndex(3)), "e3", "e3", "e4",
         "renamed"},
        {"GetEntryByName", std::unique_ptr<ZipEntryDn>(zip->GetEntryByName(e4)), "e4", "e4", "e5",
         "e5"},
        {"FirstMatchingEntry", std::unique_ptr<ZipEntryDn>(zip->FirstMatchingEntry(e5)), "e5", "e5",
         "late", "late"},
        {"appendBytes", std::unique_ptr<ZipEntryDn>(zip->appendBytes("late", "late", 4)), "late",
         "late", "", "later"},
    };
    auto check = [&](const char *stage, bool changed) {
        for (Held &h : held) {
            ASSERT_NE(h.handle, nullptr) << h.how;
            XString name;
            h.handle->get_FileName(name);
            DataBuffer data;
            const bool read = h.handle->Inflate(data);
            std::unique_ptr<ZipEntryDn> next(h.handle->NextEntry());
            XString nextName;
            if (next)
                next->get_FileName(nextName);
            // Only the handle on e4 sees a new name. Its data stays "e4", since renaming doesn't
            // touch the content.
            const std::string expectedName = changed && h.name == "e4" ? "renamed" : h.name;
            EXPECT_EQ(name.getUtf8(), expectedName) << stage << ", " << h.how;
            EXPECT_TRUE(read) << stage << ", " << h.how;
            EXPECT_EQ(vt::bytesOf(data), h.data) << stage << ", " << h.how;
            EXPECT_EQ(nextName.getUtf8(), changed ? h.nextAfterChanges : h.next)
                << stage << ", " << h.how;
        }
    };
    check("unchanged", false);

    std::unique_ptr<ZipEntryDn> later(zip->appendBytes("later", "later", 5));
    std::unique_ptr<ZipEntryDn> e1(zip->GetEntryByIndex(1));
    // e1 goes first and e0 second, so the entries behind them move forward by two places. A handle
    // that remembered only a position would now read the wrong entry.
    ASSERT_TRUE(zip->DeleteEntry(e1.get()));
    ASSERT_TRUE(zip->DeleteEntry(held[0].handle.get()));
    XString renamed = vt::xs("renamed");
    // The rename goes through the handle on e4, and the handle on e3 must then report "renamed" as
    // its successor.
    held[3].handle->put_FileName(renamed);
    // Seven entries, plus "later", minus e0 and e1.
    EXPECT_EQ(zip->get_NumEntries(), 6);
    // The deleted first entry still reads its data, but no longer leads anywhere.
    check("after adding, deleting in front and renaming", true);
}

// A handle whose entry was deleted reads it only while the archive stays as it was; once the
// archive is rewritten, reopened or closed, every call fails without touching the outputs, as
// it does for a kept handle of a closed archive.
TEST(ZipDn, HandleOfAnEndedEntryFailsCleanly) {
    // deleted says whether the entry is removed through its handle before change runs; change then
    // ends the state of the archive that the handle was reading.
    struct Case {
        const char *what;
        bool deleted;
        std::function<void(ZipDn &, const std::string &other)> change;
    };
    const Case cases[] = {
        {"deleted, archive rewritten", true,
         [](ZipDn &z, const std::string &) { ASSERT_TRUE(z.WriteZip(nullptr)); }},
        {"deleted, other archive opened", true,
         [](ZipDn &z, const std::string &other) {
             ASSERT_TRUE(z.OpenFromMemory(other.data(), static_cast<uint32_t>(other.size())));
         }},
        {"deleted, archive closed", true, [](ZipDn &z, const std::string &) { z.CloseZip(); }},
        {"kept, archive closed", false, [](ZipDn &z, const std::string &) { z.CloseZip(); }},
    };
    DataBuffer otherBytes;
    // The other archive also has three entries, so a handle that went by position would find
    // "other two" instead of failing.
    ASSERT_TRUE(withEntries({"other one", "other two", "other three"})->WriteToMemory(otherBytes));
    const std::string other = vt::bytesOf(otherBytes);
    for (const Case &c : cases) {
        // Declared before the archive, so it is destroyed after it, when nothing uses the file any
        // more.
        vt::TempDir dir;
        auto zip = withEntries({"one", "two", "three"});
        XString path = vt::xs(dir.file("a.zip"));
        XString temp = vt::xs(dir.path());
        zip->put_FileName(path);
        zip->put_TempDir(temp);
        // Written and reopened, so that the entries read the archive file.
        ASSERT_TRUE(zip->WriteZip(nullptr)) << c.what;
        std::unique_ptr<ZipEntryDn> two(zip->GetEntryByIndex(1));
        ASSERT_NE(two, nullptr) << c.what;
        // Shows that deletion alone doesn't end the handle, so the failures further down are
        // caused by the change that follows.
        if (c.deleted) {
            ASSERT_TRUE(zip->DeleteEntry(two.get())) << c.what;
            DataBuffer still;
            EXPECT_TRUE(two->Inflate(still)) << c.what;
            EXPECT_EQ(vt::bytesOf(still), "two") << c.what;
        }
        c.change(*zip, other);

        DataBuffer data;
        data.append("kept", 4);
        EXPECT_FALSE(two->Inflate(data)) << c.what;
        EXPECT_FALSE(two->Copy(data)) << c.what;
        EXPECT_EQ(vt::bytesOf(data), "kept") << c.what;
        vantrel::StringBuffer text;
        EXPECT_FALSE(two->CopyToBase64(text)) << c.what;
        EXPECT_FALSE(two->InflateToStringAnsi2(text)) << c.what;
        EXPECT_EQ(text.getSize(), 0u) << c.what;
        XString out = vt::xs(dir.file("out"));
        EXPECT_FALSE(two->Extract(out)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << c.what;
        XString name;
        two->get_FileName(name);
        EXPECT_STREQ(name.getUtf8(), "") << c.what;
        EXPECT_EQ(two->get_UncompressedLength(), 0u) << c.what;
        EXPECT_EQ(two->NextEntry(), nullptr) << c.what;
        EXPECT_FALSE(zip->DeleteEntry(two.get())) << c.what;
    }
}

} // namespace

namespace {

// Failures of an entry's calls are looked up here too, in the log of the archive the entry belongs
// to.
std::string zipLog(ZipDn &zip) {
    XString text;
    zip.GetLogText(text, false);
    return text.getUtf8();
}

} // namespace

// A size limit stops inflation where the plain data would pass it, for data handed over
// compressed and for stored entries whatever their records claim; the output is then empty.
TEST(ZipDn, InflateStopsAtItsSizeLimit) {
    // 8 MiB of zeros, which deflate to a small fraction of that, so the compressed size says
    // little about how much inflation will produce.
    constexpr uint64_t kPlain = 8u << 20;
    const std::string deflated = vt::zlibRawDeflateZeros(kPlain);
    const DataBuffer compressed = vt::fromBytes(deflated);
    XString name = vt::xs("data.dat");

    ZipDn zip;
    // With a limit of 8388607 the data is one byte too long, and the refused append must leave no
    // entry behind.
    std::unique_ptr<ZipEntryDn> refused(zip.AppendCompressed(name, compressed, kPlain - 1));
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(zipLog(zip).find("passes the size limit"), std::string::npos) << zipLog(zip);
    EXPECT_EQ(zip.get_NumEntries(), 0);

    std::unique_ptr<ZipEntryDn> held(zip.AppendCompressed(name, compressed, kPlain));
    ASSERT_NE(held, nullptr) << zipLog(zip);
    DataBuffer out;
    EXPECT_FALSE(held->Inflate(out, kPlain - 1));
    EXPECT_EQ(out.getSize(), 0u);
    EXPECT_NE(zipLog(zip).find("passes the size limit"), std::string::npos) << zipLog(zip);
    // The limit is inclusive: data of exactly that size passes. The buffer that the failed call
    // left empty is used again.
    ASSERT_TRUE(held->Inflate(out, kPlain));
    EXPECT_EQ(out.getSize(), kPlain);

    // An opened archive's entry, its size claimed truly, too high and too low.
    struct Case {
        const char *what;
        int64_t claimed;
        uint64_t limit;
        bool inflates;
        const char *logged;
    };
    // The claimed size can't replace counting the real output. A claim of 0xFFFFFFF0 still ends at
    // the 1 MiB limit, and a claim of 100 stops inflation although the limit would have allowed
    // all 8 MiB, which is why that row expects a different message.
    const Case cases[] = {
        {"true size within the limit", kPlain, kPlain, true, nullptr},
        {"true size past the limit", kPlain, 1u << 20, false, "passes the size limit"},
        {"size claimed far too high", 0xFFFFFFF0, 1u << 20, false, "passes the size limit"},
        {"size claimed too low", 100, kPlain, false, "longer than its stored size"},
    };
    for (const Case &c : cases) {
        vt::ZipBuilderEntry e;
        e.name = "zeros.bin";
        e.data = deflated;
        e.method = 8;
        // The checksum is that of the plain zeros, so in the failing rows only the size or the
        // limit can be at fault.
        e.crc = vt::crcOf(std::string(kPlain, '\0'));
        e.uncompressedSize = c.claimed;
        const std::string archive = vt::buildZip({e});
        ZipDn reader;
        ASSERT_TRUE(reader.OpenFromMemory(archive.data(), static_cast<uint32_t>(archive.size())))
            << c.what;
        std::unique_ptr<ZipEntryDn> entry(reader.GetEntryByIndex(0));
        ASSERT_NE(entry, nullptr) << c.what;
        DataBuffer plain;
        EXPECT_EQ(entry->Inflate(plain, c.limit), c.inflates) << c.what << "\n" << zipLog(reader);
        EXPECT_EQ(plain.getSize(), c.inflates ? kPlain : 0u) << c.what;
        if (c.logged) {
            EXPECT_NE(zipLog(reader).find(c.logged), std::string::npos) << c.what << "\n"
                                                                        << zipLog(reader);
        }
    }
}
