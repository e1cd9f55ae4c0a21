// Zips carried in executables: added, replaced, removed and opened again through the archive
// object, and what a refused or failed edit leaves behind (the executable byte for byte, no
// temporary file).
#include "include/compress/ClsZip2.h"

#include "foundation/text/XString.h"
#include "tests/support/Pe32Builder.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using vantrel::XString;
namespace vt = vantrel::test;
namespace fs = std::filesystem;

namespace {

// The names directly inside `dir`, as a set, because directory_iterator gives no particular order.
// Comparing the whole set makes a leftover temporary file show up whatever it is called.
std::set<std::string> listing(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// The mask keeps the permission, set-id and sticky bits and drops the file type, so 0100755 gives
// 0755. `st` starts zeroed, so a failed stat gives 0 and not a stray value.
unsigned modeOf(const std::string &path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// An image that already has two resources, so an embedded zip has to be placed among existing
// ones.
vt::Pe32Options withIcon() {
    vt::Pe32Options o;
    o.resources.push_back(vt::Pe32Resource{3, u"", 1, u"", 1033, std::string(200, 'i')});
    o.resources.push_back(vt::Pe32Resource{14, u"", 1, u"", 1033, std::string(20, 'g')});
    return o;
}

// A small archive written by the archive object, as a file.
std::string writeZip(const std::string &path, const std::vector<std::string> &names) {
    // Returns the same bytes it writes, so a test can embed the archive from the file or from
    // memory.
    vt::ArchiveObject zip;
    for (const auto &n : names)
        zip.addData(n, "content of " + n);
    const std::string bytes = zip.toMemory();
    vt::writeFileBytes(path, bytes);
    return bytes;
}

struct Scene {
    // Declared first because the initialisers of `exe` and `zip` call it, and members are
    // initialised in declaration order.
    vt::TempDir dir;
    std::string exe = dir.file("app.exe");
    std::string zip = dir.file("z.zip");
    // The image as built, kept for comparing the executable byte for byte after a refused edit.
    std::string original;

    explicit Scene(const vt::Pe32Options &options = withIcon()) {
        original = vt::buildPe32(options);
        vt::writeFileBytes(exe, original);
        // A mode set explicitly, independent of the umask, so the tests can tell whether an edit
        // preserves it.
        chmod(exe.c_str(), 0755);
        writeZip(zip, {"one.txt", "two.txt"});
    }
};

std::vector<std::string> openNames(vt::ArchiveObject &a, const std::string &exe,
                                   const std::string &name) {
    XString e = vt::xs(exe), n = vt::xs(name);
    // A failed open becomes a marker name, which keeps it distinct from an archive that opened
    // with no entries and lets callers compare one value.
    if (!a->OpenEmbedded(e, n))
        return {"<failed>"};
    return a.names();
}

TEST(ClsZip2Embedded, AddOpenReplaceRemove) {
    // Each function changes the standard options for one layout. What stands behind the resources
    // in these images must not prevent an edit that makes them grow.
    const std::vector<std::pair<const char *, std::function<void(vt::Pe32Options &)>>> images = {
        {"resources last", [](auto &) {}},
        {"base relocations after the resources",
         [](auto &o) { o.relocationsAfterResources = true; }},
        {"an overlay and a certificate table",
         [](auto &o) {
             o.overlay = "overlay";
             o.certificate = "signature";
         }},
    };
    for (const auto &[what, change] : images) {
        SCOPED_TRACE(what);
        vt::Pe32Options o = withIcon();
        change(o);
        Scene s(o);
        vt::ArchiveObject a;
        XString exe = vt::xs(s.exe), data = vt::xs("data"), zip = vt::xs(s.zip);
        ASSERT_TRUE(a->AddEmbedded(exe, data, zip)) << a.log();
        // The edit puts a new file in place of the executable, so the mode has to be carried over
        // to it.
        EXPECT_EQ(modeOf(s.exe), 0755u);
        EXPECT_EQ(listing(s.dir.path()), (std::set<std::string>{"app.exe", "z.zip"}));
        EXPECT_EQ(openNames(a, s.exe, "data"), (std::vector<std::string>{"one.txt", "two.txt"}));
        // Resource names are matched with regard to case: "DATA" does not find "data".
        EXPECT_EQ(openNames(a, s.exe, "DATA"), std::vector<std::string>{"<failed>"});
        EXPECT_TRUE(vt::appearsInOrder(a.log(), {"Resource not found within EXE", "DATA"}))
            << a.log();

        // Adding again keeps the first; opening finds it.
        writeZip(s.zip, {"three.txt"});
        ASSERT_TRUE(a->AddEmbedded(exe, data, zip)) << a.log();
        EXPECT_EQ(openNames(a, s.exe, "data"), (std::vector<std::string>{"one.txt", "two.txt"}));
        // z.zip now holds three.txt, so this result tells a replacement apart from the add above,
        // which also reported success but kept the old content.
        ASSERT_TRUE(a->ReplaceEmbedded(exe, data, zip)) << a.log();
        EXPECT_EQ(openNames(a, s.exe, "data"), std::vector<std::string>{"three.txt"});

        XString absent = vt::xs("absent");
        const std::string before = vt::readFileBytes(s.exe);
        // Removing a name that is not there counts as success.
        ASSERT_TRUE(a->RemoveEmbedded(exe, absent)) << a.log();
        EXPECT_EQ(vt::readFileBytes(s.exe), before) << "an absent name rewrites the same file";
        ASSERT_TRUE(a->RemoveEmbedded(exe, data)) << a.log();
        EXPECT_EQ(openNames(a, s.exe, "data"), std::vector<std::string>{"<failed>"});

        const std::string bytes = writeZip(s.dir.file("m.zip"), {"memory.txt"});
        // The name is free again after the removal, so this add takes effect; with the resource
        // still present the old content would have stayed.
        ASSERT_TRUE(
            a->AddEmbeddedFromMemory(exe, data, bytes.data(), static_cast<uint32_t>(bytes.size())))
            << a.log();
        EXPECT_EQ(openNames(a, s.exe, "data"), std::vector<std::string>{"memory.txt"});
        EXPECT_EQ(modeOf(s.exe), 0755u);
    }
}

// Every refusal leaves the executable byte for byte and no temporary file beside it.
TEST(ClsZip2Embedded, RefusalsLeaveTheExecutable) {
    // A resource directory of 16 bytes followed by one 8-byte entry. Byte 14 sets the count of
    // numbered entries to 1, and byte 16 gives the entry its number. Byte 23 is the top byte of
    // the entry's offset: its high bit marks a subdirectory, and the remaining offset of 0 is the
    // root itself. Following it would go on for ever without the depth limit named in the expected
    // message.
    std::string loop(24, '\0');
    loop[14] = 1;
    loop[16] = 10;
    loop[23] = '\x80'; // the only entry points back at the root directory
    struct Case {
        const char *what;
        std::function<void(vt::Pe32Options &)> change;
        const char *message;
    };
    // Each case pairs one change to a valid image with the message that must be logged, so a
    // refusal for another reason does not pass. The last function captures by reference because it
    // uses `loop`.
    const std::vector<Case> cases = {
        {"no resources", [](auto &o) { o.withResources = false; }, "Resources pointer is NULL (1)"},
        {"a data section after .rsrc", [](auto &o) { o.sectionAfterResources = true; },
         "follows the resource section"},
        {"PE32+", [](auto &o) { o.magic = 0x20B; }, "Only PE32 images are handled"},
        {"e_lfanew past the end", [](auto &o) { o.lfanew = 0x10000000; },
         "Failed to find NT header"},
        {"a directory loop", [&](auto &o) { o.rawResourceSection = loop; },
         "nested more than three levels deep"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Pe32Options o = withIcon();
        c.change(o);
        Scene s(o);
        vt::ArchiveObject a;
        XString exe = vt::xs(s.exe), data = vt::xs("data"), zip = vt::xs(s.zip);
        EXPECT_FALSE(a->AddEmbedded(exe, data, zip));
        EXPECT_NE(a.log().find(c.message), std::string::npos) << a.log();
        // Without resources there is nothing to remove: the rewrite is the same file.
        EXPECT_EQ(a->RemoveEmbedded(exe, data), o.withResources == false) << a.log();
        // Checked after both the add and the remove, so neither may have altered the file.
        EXPECT_EQ(vt::readFileBytes(s.exe), s.original);
        EXPECT_EQ(listing(s.dir.path()), (std::set<std::string>{"app.exe", "z.zip"}));
    }

    Scene s;
    vt::ArchiveObject a;
    XString exe = vt::xs(s.exe), data = vt::xs("data"), zip = vt::xs(s.zip);
    XString missing = vt::xs(s.dir.file("missing.zip"));
    // The image is valid here and just the zip is missing, so the failure comes from reading the
    // new content. The comparison with the original further down covers these two calls as well.
    EXPECT_FALSE(a->ReplaceEmbedded(exe, data, missing));
    EXPECT_FALSE(a->AddEmbedded(exe, data, missing));
    EXPECT_NE(a.log().find("Failed to read the resource's file"), std::string::npos) << a.log();

    // The directory stays writable, and there a rename could replace even a read-only file. The
    // refusal must therefore come from the executable's own mode.
    chmod(s.exe.c_str(), 0555);
    EXPECT_FALSE(a->AddEmbedded(exe, data, zip));
    EXPECT_NE(a.log().find("Failed to delete existing EXE file"), std::string::npos) << a.log();
    EXPECT_EQ(vt::readFileBytes(s.exe), s.original);
    EXPECT_EQ(listing(s.dir.path()), (std::set<std::string>{"app.exe", "z.zip"}));
}

// A rename that fails (here: the executable belongs to another user in a sticky directory)
// leaves the executable as it was and removes the new file. Run as the user nobody in a child.
TEST(ClsZip2Embedded, FailedRenameKeepsTheExecutable) {
    // Changing to another user in the child takes root rights, so without them the test is
    // skipped.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the executable to another user";
    // In this style the child starts the test program afresh and runs this test again from its
    // beginning. It therefore builds its own Scene and sets the modes below as root before it
    // gives up its rights.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Scene s;
    // Anyone may create files in this directory, but the sticky bit keeps a user from renaming
    // over or deleting files that belong to others. The new file can be written, and the step that
    // fails is the rename.
    chmod(s.dir.path().c_str(), 01777);
    // Writable for everyone, so the edit is not already refused because of the executable's mode.
    chmod(s.exe.c_str(), 0777);
    // The other user must be able to read the zip, or the edit would fail before reaching the
    // rename.
    chmod(s.zip.c_str(), 0644);
    auto asNobody = [&] {
        // The group goes first, because once the user is changed the process has no right to
        // change its group. Status 2 separates a failed setup from a failed check, which gives 1.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            vt::exitChild(2);
        vt::ArchiveObject a;
        XString exe = vt::xs(s.exe), data = vt::xs("data"), zip = vt::xs(s.zip);
        const bool ok = a->AddEmbedded(exe, data, zip);
        const bool logged =
            vt::appearsInOrder(a.log(), {"fromFilename", "toFilename", "Failed to move EXE file"});
        // The listing is part of the condition: the new file written before the rename must have
        // been removed again.
        const bool kept = vt::readFileBytes(s.exe) == s.original &&
                          listing(s.dir.path()) == std::set<std::string>{"app.exe", "z.zip"};
        // The details go to stderr, which the death test shows when the exit status is not the
        // expected one.
        if (ok || !logged || !kept)
            std::fprintf(stderr, "ok %d logged %d kept %d\n%s", ok, logged, kept, a.log().c_str());
        // The exit status carries the verdict, since expectations recorded inside the child would
        // not reach the parent.
        vt::exitChild(!ok && logged && kept ? 0 : 1);
    };
    EXPECT_EXIT(asNobody(), ::testing::ExitedWithCode(0), "");
    // Closes the directory to other users again.
    chmod(s.dir.path().c_str(), 0700);
}

TEST(ClsZip2Embedded, OpenMyEmbeddedFindsNoWindowsExecutable) {
    vt::ArchiveObject a;
    // An entry present beforehand, to show below that a failed open does not clear the archive.
    a.addData("kept.txt", "kept");
    XString name = vt::xs("zip");
    // The running test program is not a Windows executable, so the search stops at the missing DOS
    // signature, before any resource is looked up.
    EXPECT_FALSE(a->OpenMyEmbedded(name));
    EXPECT_TRUE(vt::appearsInOrder(
        a.log(), {"OpenMyEmbedded", "Failed to find DOS signature", "Failed to open my EXE"}))
        << a.log();
    EXPECT_EQ(a.names(), std::vector<std::string>{"kept.txt"});
}

} // namespace
