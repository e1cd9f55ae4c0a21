/*
 * Exercises the archive object in memory and on disk: its settings, entry look-up and deletion,
 * exclusion lists, entry lifetime, opening and password checks. Archives for the opening tests
 * come from archiveOf, which writes them with chosen encryption settings, and a second object then
 * reads the bytes directly or through a temporary file. Failures are judged by the return value
 * together with the text in the object's log. Passwords must be set before opening, because some
 * kinds of encryption are checked at that point.
 */
#include "include/compress/ClsZip2.h"

#include "compress/zip/ZipSystem.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsStringArray.h"
#include "include/compress/ClsZipEntry2.h"
#include "platform/system/CodePages.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using vantrel::ClsStringArray;
using vantrel::ClsZip2;
using vantrel::ClsZipEntry2;
using vantrel::StringBuffer;
using vantrel::XString;
namespace vt = vantrel::test;

namespace {

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A null entry gives an empty name, so a failed look-up can stand in the test tables as "" and
// needs no separate null check.
std::string nameOf(const ClsZipEntry2 *e) {
    StringBuffer out;
    if (e != nullptr)
        e->get_FileName(out);
    return out.getString();
}

std::string commentOf(ClsZip2 &zip) {
    StringBuffer out;
    zip.get_Comment(out);
    return out.getString();
}

// An archive of memory entries, written by the archive object with the settings given.
std::string archiveOf(const std::vector<std::string> &names, bool zipCrypto, int encryption,
                      const char *password) {
    vt::ArchiveObject a;
    for (const auto &n : names)
        a.addData(n, "content of " + n);
    // The two kinds of encryption are independent settings, and callers turn on one at most. The
    // key length is 256 in each archive, which is the value PasswordChecksWhenOpening expects to
    // read back for the encrypted entries that report one.
    a->put_PasswordProtect(zipCrypto);
    a->put_Encryption(encryption);
    a->put_EncryptKeyLength(256);
    a->SetPassword(password);
    bool ok = false;
    std::string bytes = a.toMemory(&ok);
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be used
    // in a function that returns a string.
    EXPECT_TRUE(ok) << a.log();
    return bytes;
}

} // namespace

// The first block pins down the defaults of a fresh object. The code page is compared with the
// platform's own answer, since it differs between systems, while the version is compared as a
// whole string and has to be updated here when the library's version changes.
TEST(ClsZip2, NewObjectAndSettings) {
    vt::ArchiveObject a;
    StringBuffer text;
    a->get_FileName(text);
    EXPECT_STREQ(text.getString(), "unnamed.zip");
    EXPECT_STREQ(a->get_TempDir(), ".");
    text.clear();
    a->get_AppendFromDir(text);
    EXPECT_STREQ(text.getString(), ".");
    EXPECT_EQ(a->get_EncryptKeyLength(), 128);
    EXPECT_EQ(a->get_Encryption(), 0);
    EXPECT_FALSE(a->get_PasswordProtect());
    EXPECT_EQ(a->get_NumEntries(), 0);
    EXPECT_EQ(a->get_OemCodePage(), vantrel::platform::getOemCodePage());
    XString version;
    a->get_VersionX(version);
    EXPECT_STREQ(version.getUtf8(), "12.4.0");

    // Blanks, tabs and line ends around the proxy setting are dropped; the host and port between
    // them stay as given.
    XString proxy = vt::xs(" \thost:8080\r\n");
    a->put_Proxy(proxy);
    text.clear();
    a->get_Proxy(text);
    EXPECT_STREQ(text.getString(), "host:8080");

    // Turning encryption off empties the comment, which then held the password marker.
    struct Case {
        int from, to;
        bool emptied;
    };
    // What empties the comment is a change from some encryption to none. From 0 to 0 nothing was
    // turned off, and from 2 to 3 encryption stays on, so the comment survives both.
    const Case cases[] = {{2, 0, true}, {0, 0, false}, {2, 3, false}, {4, 0, true}};
    for (const auto &c : cases) {
        // One object runs through the whole table, so the starting mode is set first and the
        // comment after it. That way the change to c.to is the one step that can empty the
        // comment.
        a->put_Encryption(c.from);
        XString comment = vt::xs("a comment");
        a->put_Comment(comment);
        a->put_Encryption(c.to);
        EXPECT_EQ(commentOf(a.zip()), c.emptied ? "" : "a comment") << c.from << " -> " << c.to;
    }

    // The entry gives NewZip something to drop, so the count of 0 below means something.
    a.addData("x", "y");
    XString name = vt::xs("other.zip");
    a->put_PasswordProtect(true);
    EXPECT_TRUE(a->NewZip(name));
    EXPECT_EQ(a->get_NumEntries(), 0);
    EXPECT_TRUE(a->get_PasswordProtect()) << "settings stay";
    text.clear();
    a->get_FileName(text);
    EXPECT_STREQ(text.getString(), "other.zip");
}

// Look-ups by index, whole name, id and pattern; deletion; the file count.
TEST(ClsZip2, FindsAndDeletesEntries) {
    vt::ArchiveObject a;
    // The two long names agree in their first 306 characters, 300 times n and then "/tail-". A
    // look-up that compared a shorter leading part would return tail-two, which is added first.
    const std::string longName = std::string(300, 'n') + "/tail-one";
    a.addData("dir/a.txt", "a");
    ClsZipEntry2 *upper = a.addData("dir/B.TXT", "b");
    a.addData(std::string(300, 'n') + "/tail-two", "2");
    ClsZipEntry2 *tail = a.addData(longName, "1");
    // The directory entry counts as an entry but not as a file, hence 5 entries and a file count
    // of 4.
    ClsZipEntry2 *directory = a.addData("dir/sub/", "");
    directory->setDirectory(true);
    EXPECT_EQ(a->get_NumEntries(), 5);
    EXPECT_EQ(a->get_FileCount(), 4);

    struct ByName {
        const char *what;
        std::string name;
        std::string found;
        const char *logged;
    };
    // An expected name of "" stands for a null result. Names are added with slashes but reported
    // with backslashes, so the entry added as dir/a.txt is expected as dir\a.txt.
    const ByName names[] = {
        {"backslashes stand for slashes", "dir\\a.txt", "dir\\a.txt", nullptr},
        {"case counts", "DIR/a.txt", "", "File not found in zip archive"},
        {"the whole of a long name", longName, nameOf(tail), nullptr},
        {"a prefix of a name is not the name", "dir/a", "", "File not found in zip archive"},
        {"empty", "", "", "null parameter"},
    };
    for (const auto &c : names) {
        XString x = vt::xs(c.name);
        EXPECT_EQ(nameOf(a->GetEntryByName(x)), c.found) << c.what;
        if (c.logged != nullptr) {
            EXPECT_TRUE(contains(a.log(), c.logged)) << c.what << "\n" << a.log();
        }
    }

    // The first match in archive order wins, and letter case does not count here, unlike in the
    // look-up by whole name. So *.TXT finds a.txt, which was added before B.TXT.
    const std::pair<const char *, const char *> patterns[] = {
        {"*.TXT", "dir\\a.txt"}, {"*", "dir\\a.txt"}, {"dir\\b*", "dir\\B.TXT"},
        {"*tail-t?o", ""},       {"zz*", ""},
    };
    for (auto [pattern, found] : patterns) {
        XString x = vt::xs(pattern);
        EXPECT_EQ(nameOf(a->FirstMatchingEntry(x)), found) << pattern;
    }
    XString none = vt::xs("zz*");
    a->FirstMatchingEntry(none);
    EXPECT_TRUE(contains(a.log(), "Matching file not found in zip archive.")) << a.log();
    EXPECT_TRUE(contains(a.log(), "zz*"));

    // The indexes just outside the valid range. With five entries that range is 0 to 4, and the
    // log has to give 4 as the largest.
    for (int index : {-1, 5}) {
        EXPECT_EQ(a->GetEntryByIndex(index), nullptr);
        EXPECT_TRUE(contains(a.log(), "Bad index")) << a.log();
        EXPECT_TRUE(contains(a.log(), "max_index: 4")) << a.log();
    }
    EXPECT_EQ(a->GetEntryByIndex(1), upper);
    EXPECT_EQ(a->GetEntryByID(upper->get_EntryID()), upper);
    EXPECT_EQ(a->GetEntryByID(-5), nullptr);
    EXPECT_EQ(a->FirstEntry(), a->entryAt(0));

    vt::ArchiveObject other;
    // The foreign entry has the same name as one in this archive, so a deletion that went by name
    // would lower the count to 4.
    ClsZipEntry2 *foreign = other.addData("dir/a.txt", "a");
    EXPECT_TRUE(a->DeleteEntry(foreign)) << "an entry of another archive changes nothing";
    EXPECT_EQ(a->get_NumEntries(), 5);
    EXPECT_FALSE(a->DeleteEntry(nullptr));
    // The list gives up its reference, which brings the count to 0, but the object is still there.
    // Its ID can therefore be read below to show that the look-up no longer finds it.
    EXPECT_TRUE(a->DeleteEntry(upper));
    EXPECT_EQ(a->get_NumEntries(), 4);
    EXPECT_EQ(upper->getRefCount(), 0u);
    EXPECT_FALSE(upper->isKindNone()) << "deleting only releases";
    EXPECT_EQ(a->GetEntryByID(upper->get_EntryID()), nullptr);
}

TEST(ClsZip2, ExclusionLists) {
    vt::ArchiveObject a;
    ClsStringArray patterns;
    patterns.appendString("old\\*.bak");
    patterns.appendString("*.o");
    a->SetExclusions(&patterns);
    // The returned list belongs to the caller, so it is held in a unique_ptr and freed when the
    // next one replaces it.
    std::unique_ptr<ClsStringArray> got(a->GetExclusions());
    ASSERT_EQ(got->get_Count(), 2);
    StringBuffer s;
    got->getString(0, s);
    EXPECT_STREQ(s.getString(), "old/*.bak");
    // Null empties the exclusions. GetExclusions still hands out a list afterwards, one with no
    // strings, and not null.
    a->SetExclusions(nullptr);
    got.reset(a->GetExclusions());
    EXPECT_EQ(got->get_Count(), 0);

    // Surrounding white space is trimmed and then the last part of the path is kept, whichever
    // separator is used: /src/build/obj becomes obj and C:\work\bin becomes bin.
    XString dir = vt::xs("  /src/build/obj \r\n");
    a->ExcludeDir(dir);
    XString win = vt::xs("C:\\work\\bin");
    a->ExcludeDir(win);
    ASSERT_EQ(a->getExcludedDirs().getSize(), 2);
    EXPECT_STREQ(a->getExcludedDirs().elementAtT<XString>(0)->getUtf8(), "obj");
    EXPECT_STREQ(a->getExcludedDirs().elementAtT<XString>(1)->getUtf8(), "bin");
}

// Clearing releases the list's references; an entry another list still holds keeps its data.
// Entries deleted before the clear end with it on the same terms.
TEST(ClsZip2, ClearingReleasesEntries) {
    vt::ArchiveObject a;
    ClsZipEntry2 *alone = a.addData("alone", "1");
    ClsZipEntry2 *shared = a.addData("shared", "2");
    ClsZipEntry2 *deleted = a.addData("deleted", "3");
    ClsZipEntry2 *deletedShared = a.addData("deleted shared", "4");
    // A second archive on the same system lists two of the four entries, which raises their
    // reference counts from 1 to 2.
    ClsZip2 second(&a.system());
    second.addEntryObject(shared);
    second.addEntryObject(deletedShared);
    EXPECT_EQ(shared->getRefCount(), 2u);
    // Deleting takes off one reference each: "deleted" falls to 0, "deleted shared" to 1. CloseZip
    // then ends those without a holder, while the pointers stay valid for asking their kind.
    EXPECT_TRUE(a->DeleteEntry(deleted));
    EXPECT_TRUE(a->DeleteEntry(deletedShared));
    EXPECT_TRUE(a->CloseZip());
    EXPECT_EQ(a->get_NumEntries(), 0);
    EXPECT_TRUE(alone->isKindNone());
    EXPECT_TRUE(deleted->isKindNone());
    EXPECT_FALSE(shared->isKindNone());
    EXPECT_FALSE(deletedShared->isKindNone());
    EXPECT_EQ(shared->getRefCount(), 1u);
    // This releases the last reference to the shared entry, so now its data goes too.
    second.clearArchive();
    EXPECT_TRUE(shared->isKindNone());
}

// Opening from files and memory, and what fails.
TEST(ClsZip2, OpensFilesAndMemory) {
    vt::TempDir dir;
    const std::string bytes = archiveOf({"d/", "d/one.txt", "d/two.txt"}, false, 0, "");
    vt::writeFileBytes(dir.file("good.zip"), bytes);

    vt::ArchiveObject a;
    EXPECT_TRUE(a.open(dir.file("good.zip"))) << a.log();
    EXPECT_EQ(a->get_NumEntries(), 3);
    EXPECT_EQ(a->get_Encryption(), 0);
    EXPECT_EQ(a->get_EncryptKeyLength(), 0) << "taken from the unencrypted entries";
    EXPECT_STREQ(a->getOpenedPathUtf8(), dir.file("good.zip").c_str());
    EXPECT_EQ(a->entryAt(0)->get_EntryType(), ClsZipEntry2::kMapped);

    // A failed open does not keep the archive that was open before. The entries are gone and the
    // opened path is empty, but the file name is already the one that was tried.
    EXPECT_FALSE(a.open(dir.file("missing.zip")));
    EXPECT_TRUE(contains(a.log(), "Failed to open Zip file.")) << a.log();
    EXPECT_EQ(a->get_NumEntries(), 0);
    EXPECT_STREQ(a->getFileNameUtf8(), dir.file("missing.zip").c_str());
    EXPECT_STREQ(a->getOpenedPathUtf8(), "");

    vt::writeFileBytes(dir.file("junk.zip"), "not an archive at all");
    EXPECT_FALSE(a.open(dir.file("junk.zip")));
    EXPECT_EQ(a->get_NumEntries(), 0);

    // The same object opens again after two failures. From memory there is no opened path, and the
    // image held by the archive takes its place.
    EXPECT_TRUE(a.openMemory(bytes)) << a.log();
    EXPECT_EQ(a->get_NumEntries(), 3);
    EXPECT_STREQ(a->getOpenedPathUtf8(), "");
    EXPECT_NE(a->getMemoryImage(), nullptr);
    EXPECT_FALSE(a->OpenFromMemory(bytes.data(), 0));
    EXPECT_TRUE(contains(a.log(), "Data length must be > 0"));

    // An archive without entries leaves the encryption settings as they were.
    vt::ArchiveObject b;
    // Neither 2 nor 192 is a default (those are 0 and 128), so a reset on opening would be
    // noticed.
    b->put_Encryption(2);
    b->put_EncryptKeyLength(192);
    EXPECT_TRUE(b.openMemory(archiveOf({}, false, 0, ""))) << b.log();
    EXPECT_EQ(b->get_Encryption(), 2);
    EXPECT_EQ(b->get_EncryptKeyLength(), 192);

    // An archive built without a system has to refuse the open with a logged error and stay empty.
    ClsZip2 orphan(nullptr);
    EXPECT_FALSE(orphan.OpenFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_TRUE(contains(vt::logText(orphan), "Internal error: Zip not contained."));
    EXPECT_EQ(orphan.get_NumEntries(), 0);
}

// Traditional encryption is checked on the first encrypted entry, the library's own ciphers on
// the marked comment; a wrong or empty password leaves the archive empty. Traditional encryption
// checks one byte, so one in 256 wrong passwords passes with a freshly written header: the wrong
// password is tried on a fixed archive ("zip -X -P secret" of the same two files) instead.
TEST(ClsZip2, PasswordChecksWhenOpening) {
    vt::TempDir dir;
    // A null message means that opening should succeed. File and memory opens log different
    // endings, such as (1A) and (1B), so each has its own column. A case with a fixture reads that
    // file in place of a freshly written archive.
    struct Case {
        const char *what;
        bool zipCrypto;
        int encryption;
        const char *tried;
        const char *fileMessage;
        const char *memoryMessage;
        const char *fixture = nullptr;
    };
    const Case cases[] = {
        {"ZipCrypto, right password", true, 0, "secret", nullptr, nullptr},
        {"ZipCrypto, wrong password", true, 0, "guess", "Password is incorrect. (1A)",
         "Password is incorrect. (1B)", "zip/zipcrypto-secret.zip"},
        {"own Twofish, right password", false, 2, "secret", nullptr, nullptr},
        {"own Twofish, wrong password", false, 2, "guess", "Invalid password (6)",
         "Invalid password (7)"},
        {"own AES, empty password", false, 1, "", "Invalid password (6)", "Invalid password (7)"},
        {"WinZip AES, not checked on opening", false, 4, "guess", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes =
            c.fixture ? vt::readFileBytes(std::string(VANTREL_TEST_DATA_DIR "/") + c.fixture)
                      : archiveOf({"a.txt", "b.txt"}, c.zipCrypto, c.encryption, "secret");
        ASSERT_FALSE(bytes.empty());
        vt::writeFileBytes(dir.file("p.zip"), bytes);
        for (bool memory : {false, true}) {
            vt::ArchiveObject a;
            // The password has to be in place before the open, which is when it is checked.
            a->SetPassword(c.tried);
            const bool ok = memory ? a.openMemory(bytes) : a.open(dir.file("p.zip"));
            const char *message = memory ? c.memoryMessage : c.fileMessage;
            EXPECT_EQ(ok, message == nullptr) << a.log();
            if (message != nullptr) {
                EXPECT_TRUE(contains(a.log(), message)) << a.log();
                EXPECT_EQ(a->get_NumEntries(), 0);
                continue;
            }
            // The object was given no encryption settings, so these values come from the archive
            // that was opened. ZipCrypto alone leaves the encryption at 0 and the key length at 0.
            EXPECT_EQ(a->get_NumEntries(), 2);
            EXPECT_EQ(a->get_PasswordProtect(), c.zipCrypto);
            EXPECT_EQ(a->get_Encryption(), c.encryption);
            EXPECT_EQ(a->get_EncryptKeyLength(), c.encryption == 0 ? 0 : 256);
        }
    }

    // A marked comment whose check value is no base64 is refused; one without "[" is not
    // checked.
    const std::string marked = archiveOf({"a.txt"}, false, 3, "secret");
    // The comment stands at the very end of an archive, so searching from the back finds its
    // bracket and not a chance '[' among the encrypted bytes.
    const size_t bracket = marked.rfind('[');
    ASSERT_NE(bracket, std::string::npos);
    std::string damaged = marked;
    // Overwrites what lies between the bracket and the last character, keeping the length so that
    // the comment length in the end record stays right. With 100 bytes and the bracket at 80, the
    // 18 bytes from 81 to 98 become '=' and byte 99 stays.
    damaged.replace(bracket + 1, marked.size() - bracket - 2,
                    std::string(marked.size() - bracket - 2, '='));
    vt::ArchiveObject a;
    a->SetPassword("secret");
    EXPECT_FALSE(a.openMemory(damaged));
    EXPECT_TRUE(contains(a.log(), "Invalid Zip file comment.")) << a.log();
    std::string unchecked = marked;
    // Without its bracket the comment no longer counts as marked, so even the wrong password set
    // next must not stop the open.
    unchecked[bracket] = '(';
    a->SetPassword("guess");
    EXPECT_TRUE(a.openMemory(unchecked)) << a.log();
}
