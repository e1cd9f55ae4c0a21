// The archive object's look-up by name through its index: each answer checked after the list
// and the names change, the first of equal names, and the name rules of opened archives.
#include "compress/zip/archive/EntryNameIndex.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZip2.h"
#include "include/compress/ClsZipEntry2.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/ZipArchiveObject.h"
#include "tests/support/ZipBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using vantrel::ClsZip2;
using vantrel::ClsZipEntry2;
using vantrel::DataBuffer;
using vantrel::XString;
namespace vt = vantrel::test;

namespace {

// What a look-up gave: the entry's data and list position, "-" when nothing was found.
std::string found(ClsZip2 &zip, const std::string &name) {
    // One string holds the whole answer, such as "dup1@2" for the data dup1 at list position 2, so
    // a single comparison checks both. The words for a failed read or a wrong position hold no
    // '@', so they can't pass for a hit.
    XString x = vt::xs(name);
    int position = -1;
    ClsZipEntry2 *e = zip.GetEntryByName(x, &position);
    if (e == nullptr)
        return "-";
    DataBuffer data;
    if (!e->inflateToBuffer(data, nullptr))
        return "unreadable";
    // An index could hand back the right entry with a number from before a deletion, so the
    // position is looked up in the list itself and has to lead to the same object.
    if (zip.entryAt(position) != e)
        return "wrong position";
    return vt::bytesOf(data) + "@" + std::to_string(position);
}

// Null when no entry has the name. With equal names it is the first in the list, so the steps that
// delete or rename by name act on that one.
ClsZipEntry2 *named(ClsZip2 &zip, const std::string &name) {
    XString x = vt::xs(name);
    return zip.GetEntryByName(x);
}

void renameEntry(ClsZip2 &zip, const std::string &from, const std::string &to) {
    XString x = vt::xs(to);
    ClsZipEntry2 *e = named(zip, from);
    ASSERT_NE(e, nullptr) << from;
    e->put_FileName(x);
}

} // namespace

// Every step changes the list or a name after the look-ups before it built the index; the
// look-ups after it must see the change as a scan of the list would.
TEST(EntryNameIndex, FollowsEveryChangeOfTheList) {
    // Positions at the start: a 0, b 1, the two dup 2 and 3, dir/c 4.
    vt::ArchiveObject a;
    a.addData("a", "a1");
    a.addData("b", "b1");
    a.addData("dup", "dup1");
    a.addData("dup", "dup2");
    a.addData("dir/c", "c1");

    struct Step {
        const char *what;
        std::function<void(ClsZip2 &)> change;
        std::vector<std::pair<std::string, std::string>> expect;
    };
    // The steps share one archive and build on each other, so their order matters and a new step
    // can shift the positions that later ones expect. After the fourth step, for example, the data
    // in list order is b1, dup2, c1, d1, a2.
    const Step steps[] = {
        {"as added: the first of two equal names",
         [](ClsZip2 &) {},
         {{"a", "a1@0"}, {"dup", "dup1@2"}, {"dir\\c", "c1@4"}, {"d", "-"}}},
        {"appended after the index was built",
         [&](ClsZip2 &z) {
             XString name = vt::xs("d");
             DataBuffer data;
             data.append("d1", 2);
             ASSERT_NE(z.AppendData("AppendData", name, data), nullptr);
             // This second "a" lands at position 6, behind the first at 0, and must not be the one
             // found until that first one is deleted two steps later.
             a.addData("a", "a2");
         },
         {{"d", "d1@5"}, {"a", "a1@0"}}},
        {"deleting the first of equal names uncovers the second",
         [](ClsZip2 &z) { ASSERT_TRUE(z.DeleteEntry(named(z, "dup"))); },
         {{"dup", "dup2@2"}, {"dir/c", "c1@3"}, {"d", "d1@4"}}},
        {"deleting moves the later entries up",
         [](ClsZip2 &z) { ASSERT_TRUE(z.DeleteEntry(named(z, "a"))); },
         {{"a", "a2@4"}, {"b", "b1@0"}, {"d", "d1@3"}}},
        {"renaming frees the old name and takes the new one",
         [](ClsZip2 &z) { renameEntry(z, "dir/c", "sub\\c2"); },
         {{"dir/c", "-"}, {"sub/c2", "c1@2"}, {"sub\\c2", "c1@2"}}},
        {"renaming a later entry onto an existing name: the earlier entry wins",
         [](ClsZip2 &z) { renameEntry(z, "d", "b"); },
         {{"b", "b1@0"}, {"d", "-"}}},
        {"renaming the first of two equal names away uncovers the second",
         [](ClsZip2 &z) { renameEntry(z, "b", "zz"); },
         {{"b", "d1@3"}, {"zz", "b1@0"}}},
        {"renaming an earlier entry onto an existing name: the renamed one wins",
         [](ClsZip2 &z) { renameEntry(z, "dup", "b"); },
         {{"b", "dup2@1"}, {"dup", "-"}}},
        {"once the earlier one goes, the later one is found",
         [](ClsZip2 &z) { ASSERT_TRUE(z.DeleteEntry(named(z, "b"))); },
         {{"b", "d1@2"}, {"zz", "b1@0"}, {"sub/c2", "c1@1"}}},
        {"replacing the data keeps the name",
         [](ClsZip2 &z) {
             DataBuffer data;
             data.append("new", 3);
             ASSERT_TRUE(named(z, "a")->ReplaceData(data));
         },
         {{"a", "new@3"}}},
        {"replacing an entry by one of the same name",
         [](ClsZip2 &z) {
             // With b1 gone and zz2 at the end, the list is c1, d1, new, zz2: the same name now
             // means another entry at another place, 3 instead of 0.
             ASSERT_TRUE(z.DeleteEntry(named(z, "zz")));
             XString name = vt::xs("zz");
             DataBuffer data;
             data.append("zz2", 3);
             ASSERT_NE(z.AppendData("AppendData", name, data), nullptr);
         },
         {{"zz", "zz2@3"}, {"sub/c2", "c1@0"}}},
        {"reopened from its own bytes",
         [&](ClsZip2 &z) {
             const std::string bytes = a.toMemory();
             ASSERT_TRUE(z.OpenFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())));
         },
         {{"sub/c2", "c1@0"}, {"b", "d1@1"}, {"a", "new@2"}, {"zz", "zz2@3"}, {"d", "-"}}},
        {"another archive opened, its names in another order",
         [](ClsZip2 &z) {
             // The names move against the list before: a goes from 2 to 0 and sub/c2 from 0 to 2,
             // dup comes back and b disappears. An index left over from the earlier archive would
             // fail these look-ups.
             vt::ArchiveObject other;
             other.addData("a", "other a");
             other.addData("dup", "other dup");
             other.addData("sub/c2", "other c");
             const std::string bytes = other.toMemory();
             ASSERT_TRUE(z.OpenFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())));
         },
         {{"a", "other a@0"}, {"dup", "other dup@1"}, {"sub/c2", "other c@2"}, {"b", "-"}}},
        {"closed", [](ClsZip2 &z) { ASSERT_TRUE(z.CloseZip()); }, {{"a", "-"}, {"sub/c2", "-"}}},
    };
    // A failed ASSERT inside a step returns from its lambda only, so the loop still runs the
    // look-ups and the later steps. As these build on the failed one, the first failure reported
    // is the one to start from.
    for (const Step &step : steps) {
        step.change(a.zip());
        for (const auto &[name, expected] : step.expect)
            EXPECT_EQ(found(a.zip(), name), expected) << step.what << ": " << name;
    }
}

// Names as other writers store them: backslashes inside stored names stand for slashes both
// ways, case counts, and the first of equal stored names is the one found.
TEST(EntryNameIndex, NameRulesOfAnOpenedArchive) {
    std::vector<vt::ZipBuilderEntry> entries;
    for (const auto &[name, data] : std::vector<std::pair<std::string, std::string>>{
             {"Read.me", "mixed"},
             {"READ.ME", "upper"},
             {"win\\dir\\file.txt", "backslashes"},
             {"unix/dir/file.txt", "slashes"},
             {"twice", "first"},
             {"twice", "second"},
             {"tail/", ""},
         }) {
        entries.emplace_back();
        entries.back().name = name;
        entries.back().data = data;
    }
    const std::string bytes = vt::buildZip(entries);
    vt::ArchiveObject a;
    ASSERT_TRUE(a.openMemory(bytes)) << a.log();
    // The look-up takes the whole name: a leading part such as unix/dir, a last part such as
    // file.txt, or tail without its slash finds nothing. "tail/" is found with no data, which
    // shows as "@6" and so stays apart from the "-" of a miss.
    const std::pair<const char *, const char *> cases[] = {
        {"Read.me", "mixed@0"},
        {"READ.ME", "upper@1"},
        {"read.me", "-"},
        {"win/dir/file.txt", "backslashes@2"},
        {"win\\dir\\file.txt", "backslashes@2"},
        {"win/dir\\file.txt", "backslashes@2"},
        {"unix\\dir\\file.txt", "slashes@3"},
        {"unix/dir", "-"},
        {"file.txt", "-"},
        {"twice", "first@4"},
        {"tail/", "@6"},
        {"tail", "-"},
        {"", "-"},
    };
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(found(a.zip(), name), expected) << name;
}

// Appends, deletions and renames in a fixed pseudo-random order, once over a few names, so that
// most names are held several times, and once over many, so that most are held once: after each
// change every name gives the entry that a scan of the list finds first.
TEST(EntryNameIndex, AgreesWithAScanThroughMixedChanges) {
    std::vector<std::string> few = {"n0", "n1", "dir/n2", "dir\\n3", "N0", "n5"};
    std::vector<std::string> many;
    // Neighbours differ in their slash only: i = 6 gives dir/m3 and i = 7 gives dir\m3, so the 40
    // spellings stand for 20 names.
    for (int i = 0; i < 40; ++i)
        many.push_back((i % 2 ? "dir\\m" : "dir/m") + std::to_string(i / 2));
    for (const std::vector<std::string> *names : {&few, &many}) {
        vt::ArchiveObject a;
        uint32_t x = 12345;
        auto next = [&x](size_t below) {
            // The product wraps at 32 bits, which is well defined for unsigned values. The upper
            // half is used because the low bits of such a generator repeat after few steps.
            // 'below' must not be 0.
            x = x * 1103515245u + 12345u;
            return static_cast<int>((x >> 16) % below);
        };
        for (int step = 0; step < 600; ++step) {
            const int size = a->get_NumEntries();
            // With fewer than four entries the step appends, so the list can't run empty under the
            // deletions and the entry picked below exists.
            const int op = size < 4 ? 0 : next(3);
            const std::string &name = (*names)[static_cast<size_t>(next(names->size()))];
            if (op == 0) {
                a.addData(name, "step " + std::to_string(step));
            } else if (op == 1) {
                ASSERT_TRUE(a->DeleteEntry(a->entryAt(next(static_cast<size_t>(size)))));
            } else {
                XString to = vt::xs(name);
                a->entryAt(next(static_cast<size_t>(size)))->put_FileName(to);
            }
            for (const std::string &wanted : *names) {
                // The expected key is folded here by hand: only backslashes change and case stays,
                // so dir\n3 is sought as dir/n3. The scan stops at the first match, which is the
                // entry the index has to give.
                std::string folded = wanted;
                std::replace(folded.begin(), folded.end(), '\\', '/');
                int first = -1;
                for (int i = 0; i < a->get_NumEntries() && first < 0; ++i) {
                    if (vantrel::EntryNameIndex::keyOf(*a->entryAt(i)) == folded)
                        first = i;
                }
                XString w = vt::xs(wanted);
                int position = -1;
                ClsZipEntry2 *e = a->GetEntryByName(w, &position);
                // Pointers are compared, since entries with equal names can't be told apart by
                // name.
                ASSERT_EQ(e, first >= 0 ? a->entryAt(first) : nullptr)
                    << names->size() << " names, step " << step << ", " << wanted;
                if (e != nullptr) {
                    ASSERT_EQ(position, first)
                        << names->size() << " names, step " << step << ", " << wanted;
                }
            }
        }
    }
}
