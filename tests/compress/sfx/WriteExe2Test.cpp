// ClsZip2::WriteExe2: the caller's stub, then the simple archive of every kind of entry.
#include "compress/sfx/SfxRuntime.h"
#include "compress/sfx/SimpleArchive.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/log/LogNull.h"
#include "platform/files/BeneathDir.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
namespace vt = vantrel::test;
using namespace vantrel;

namespace {

const std::string kStub = "MZ the caller's stub";

// The XString objects are named variables so that they live through the call. A failure is
// explained in the log of the archive object, which the tests read afterwards.
bool writeExe2(vt::ArchiveObject &a, const std::string &stub, const std::string &exe, bool encrypt,
               const char *password) {
    XString s = vt::xs(stub), e = vt::xs(exe), p = vt::xs(password);
    return a->WriteExe2(s, e, encrypt, 0, p, nullptr);
}

// Unpacks the program's archive beneath `dir`; false when any step fails.
bool unpack(const std::string &exe, const std::string &dir, const char *password,
            StringBuffer *title = nullptr) {
    const std::string bytes = vt::readFileBytes(exe);
    SaMemoryInput input(bytes.data(), bytes.size());
    SimpleArchive a;
    a.setInput(&input);
    if (!a.findStart() || !a.readHeader() || !a.readSettings())
        return false;
    // The title is fetched before any password is set, as settings can be read without one.
    if (title != nullptr)
        a.getSetting("appTitle", *title);
    a.setPassword(password);
    // The password is checked only for an encrypted archive, and before the target directory is
    // created, so a wrong password leaves no directory behind.
    if (a.isEncrypted() && !a.checkPassword())
        return false;
    platform::BeneathDir target;
    fs::create_directories(dir);
    if (!target.open(dir.c_str()))
        return false;
    LogNull log;
    bool finished = false;
    // Stops at the first record that fails; records unpacked before it stay in the directory.
    while (!finished)
        if (!a.unpackNext(target, finished, nullptr, log))
            return false;
    return true;
}

TEST(WriteExe2, EveryKindOfEntryGoesIn) {
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("stub.exe"), kStub);
    fs::create_directories(dir.file("src/sub"));
    vt::writeFileBytes(dir.file("src/sub/file.txt"), "from a file");
    // An archive opened from a file gives mapped entries.
    vt::ArchiveObject maker;
    maker.addData("mapped/m.txt", "from an opened archive");
    ASSERT_TRUE(maker.writeTo(dir.file("in.zip"))) << maker.log();
    // The archive object is built afresh in each round and gets three kinds of entry: one from the
    // opened zip, one from a file on disk and one from memory.
    for (bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt);
        vt::ArchiveObject a;
        ASSERT_TRUE(a.open(dir.file("in.zip")));
        a.addFile("sub/file.txt", dir.file("src/sub/file.txt"));
        a.addData("memory.txt", "from memory");
        XString title = vt::xs("Title");
        a->put_ExeTitle(title);
        const std::string exe = dir.file(encrypt ? "e.exe" : "p.exe");
        ASSERT_TRUE(writeExe2(a, dir.file("stub.exe"), exe, encrypt, "pw")) << a.log();
        // No icon is set here, so the program must begin with the caller's stub, byte for byte.
        EXPECT_EQ(vt::readFileBytes(exe).substr(0, kStub.size()), kStub);
        const std::string out = dir.file(encrypt ? "out-e" : "out-p");
        StringBuffer shown;
        ASSERT_TRUE(unpack(exe, out, "pw", &shown));
        EXPECT_STREQ(shown.getString(), "Title");
        EXPECT_EQ(vt::readFileBytes(out + "/mapped/m.txt"), "from an opened archive");
        EXPECT_EQ(vt::readFileBytes(out + "/sub/file.txt"), "from a file");
        EXPECT_EQ(vt::readFileBytes(out + "/memory.txt"), "from memory");
        if (encrypt) {
            EXPECT_FALSE(unpack(exe, dir.file("wrong"), "wrong"));
        }
    }
}

TEST(WriteExe2, FailuresLeaveNoProgram) {
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("stub.exe"), kStub);
    vt::writeFileBytes(dir.file("old.exe"), "the old program");
    vt::writeFileBytes(dir.file("gone.txt"), "soon gone");
    struct Case {
        const char *what;
        bool encrypt;
        const char *password;
        bool vanished;
        const char *reason;
    };
    // The blank password has to fail at the header. In the second case the reason is the name of
    // the lost file, so the log must say which entry could not be read.
    const Case cases[] = {
        {"encrypted without a password", true, " ", false, "Failed to write header."},
        {"an entry whose file has vanished", false, "", true, "gone.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::ArchiveObject a;
        a.addData("a.txt", "a");
        a.addFile("gone.txt", dir.file("gone.txt"));
        // The file is moved only after addFile has taken it, so the failure arises while the
        // program is being written and not when the entry is added.
        if (c.vanished)
            fs::rename(dir.file("gone.txt"), dir.file("away.txt"));
        // Both targets matter: a failed write must not leave a new file, and must not damage a
        // program that already has the target's name.
        for (const char *target : {"new.exe", "old.exe"}) {
            EXPECT_FALSE(
                writeExe2(a, dir.file("stub.exe"), dir.file(target), c.encrypt, c.password));
            EXPECT_NE(a.log().find(c.reason), std::string::npos) << a.log();
        }
        EXPECT_FALSE(fs::exists(dir.file("new.exe")));
        EXPECT_EQ(vt::readFileBytes(dir.file("old.exe")), "the old program");
        if (c.vanished)
            fs::rename(dir.file("away.txt"), dir.file("gone.txt"));
    }
    vt::ArchiveObject a;
    EXPECT_FALSE(writeExe2(a, dir.file("missing.exe"), dir.file("new.exe"), false, ""));
    EXPECT_FALSE(fs::exists(dir.file("new.exe")));
}

// The icon goes into a copy of the stub in TempDir, which is gone afterwards; the current
// directory sees nothing.
TEST(WriteExe2, IconCopyStaysInTempDir) {
    vt::TempDir dir;
    vt::TempDir temp;
    LogNull log;
    // Setting an icon needs a real executable, which the short text used in the other tests is
    // not. The built-in stub comes compressed with bzip2 and is unpacked here.
    DataBuffer packed;
    SfxRuntime::getStub(packed);
    DataBuffer stub;
    ASSERT_TRUE(VantrelBzip2::uncompressBuffer(packed, stub, log));
    const std::string stubBytes = vt::bytesOf(stub);
    vt::writeFileBytes(dir.file("stub.exe"), stubBytes);
    const fs::path before = fs::current_path();
    // Moves into the test's directory so that a stray file written under a relative name shows up
    // in the count below.
    fs::current_path(dir.path());
    vt::ArchiveObject a;
    a.addData("a.txt", "a");
    XString icon = vt::xs(vt::dataPath("pe/probe.ico")), tempDir = vt::xs(temp.path());
    a->put_ExeIconFile(icon);
    a->put_TempDir(tempDir);
    const bool ok = writeExe2(a, dir.file("stub.exe"), dir.file("out.exe"), false, "");
    // The current directory belongs to the whole process, so it is put back before the ASSERT,
    // which would leave the test at once on failure.
    fs::current_path(before);
    ASSERT_TRUE(ok) << a.log();
    EXPECT_TRUE(fs::is_empty(temp.path()));
    // The two entries are stub.exe and out.exe. The count has to come before the unpacking below,
    // which adds the directory "x".
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    const std::string out = vt::readFileBytes(dir.file("out.exe"));
    // The start must differ from the stub this time, since the icon was put into the copy.
    // Unpacking then shows that the archive can still be found behind the changed stub.
    EXPECT_NE(out.substr(0, stubBytes.size()), stubBytes);
    EXPECT_TRUE(unpack(dir.file("out.exe"), dir.file("x"), ""));
    EXPECT_EQ(vt::readFileBytes(dir.file("x/a.txt")), "a");
}

} // namespace
