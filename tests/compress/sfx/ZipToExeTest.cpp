/*
 * Builds self-extracting Windows executables from small archives and reads them back as images to
 * see what went in. A Settings value goes through writeExe, which applies it to a two-entry
 * archive and calls WriteExe; rcdata then loads the written file and returns its resources as
 * pairs of name and bytes for comparison. Embedded archives are opened again, after decryption
 * where encryption was asked for, to show that the payload survives. The tests write into a
 * TempDir that also serves as the archive's own temporary directory, so files left behind by a run
 * can be counted there.
 */
#include "compress/sfx/ZipToExe.h"
#include "compress/exe/ExeImage.h"
#include "compress/exe/ExeResource.h"
#include "compress/exe/ExeSection.h"
#include "compress/sfx/SfxRuntime.h"
#include "compress/sfx/SfxShared.h"
#include "crypto/ciphers/EasyCrypt.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/log/LogNull.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace vt = vantrel::test;
using namespace vantrel;

namespace {

// The RCDATA resources of an executable, in the order of its resource directory (the format
// sorts the names).
std::vector<std::pair<std::string, std::string>> rcdata(const std::string &exe) {
    LogNull log;
    // loadFile returns a bare pointer, and the unique_ptr takes ownership so that the early return
    // below frees the image too.
    std::unique_ptr<ExeImage> image(ExeImage::loadFile(exe.c_str(), &log));
    std::vector<std::pair<std::string, std::string>> out;
    // A file that does not load and an image without resources both give an empty list. A caller
    // that expects emptiness has to prove first that the image loads, as the stub test does.
    if (!image || image->getResources() == nullptr)
        return out;
    ExeResource *root = image->getResources();
    for (int t = 0; t < root->getIdCount(); ++t) {
        ExeResource *type = root->getIdChild(t);
        // 10 is the Windows resource type id for RCDATA. The loop walks types with numeric ids, so
        // a type with a text name is not looked at.
        if (type->getId() != 10)
            continue;
        for (int n = 0; n < type->getNamedCount(); ++n) {
            StringBuffer name;
            type->getNamedChild(n)->getNameText(name);
            // Declared inside the loop so that each resource starts from an empty buffer and no
            // bytes carry over from the one before.
            DataBuffer bytes;
            image->getNamedResource(name.getString(), bytes, &log);
            out.emplace_back(name.getString(), vt::bytesOf(bytes));
        }
    }
    return out;
}

// Keeps order and duplicates, so comparing the result with an expected list also catches a
// resource that was written twice or out of place.
std::vector<std::string> namesOf(const std::vector<std::pair<std::string, std::string>> &r) {
    std::vector<std::string> out;
    for (const auto &p : r)
        out.push_back(p.first);
    return out;
}

// The defaults stand for an archive nobody configured: empty texts, no encryption and a key length
// of 128. With them the executable must carry a single resource, "zip", so a new field needs a
// default that adds no resource.
struct Settings {
    std::string title, caption, unzipDir, params, autoRun;
    bool noInterface = false, autoTemp = false;
    int encryption = 0;
    int keyLength = 128;
};

// WriteExe of a two-entry archive with the settings; the log on failure.
bool writeExe(const Settings &s, const std::string &exe, const vt::TempDir &dir,
              std::string *log = nullptr) {
    vt::ArchiveObject a;
    a.addData("hello.txt", "hello, world\n");
    a.addData("sub/setup.exe", std::string(3000, 'x'));
    // The archive's temporary files go into the directory that also receives the executable.
    // ResourcesFollowTheSettings relies on this when it counts the files left there.
    XString v = vt::xs(dir.path());
    a->put_TempDir(v);
    // Pairs each text with the setter that receives it. The first member is a reference into s, so
    // the table must not outlive the settings. Empty texts are passed to their setters as well,
    // which means that an empty string has to count as not set.
    const std::pair<const std::string &, void (ClsZip2::*)(XString &)> texts[] = {
        {s.title, &ClsZip2::put_ExeTitle},
        {s.caption, &ClsZip2::put_ExeUnzipCaption},
        {s.unzipDir, &ClsZip2::put_ExeUnzipDir},
        {s.params, &ClsZip2::put_AutoRunParams},
        {s.autoRun, &ClsZip2::put_AutoRun}};
    for (const auto &[text, put] : texts) {
        // The setters take a non-const XString reference, so the converted text needs a named
        // variable; a temporary would not bind.
        XString x = vt::xs(text);
        (a.zip().*put)(x);
    }
    a->put_ExeNoInterface(s.noInterface);
    a->put_AutoTemp(s.autoTemp);
    a->put_Encryption(s.encryption);
    a->put_EncryptKeyLength(s.keyLength);
    // The password is given just for encrypted runs, so the other cases also show that no password
    // is needed to write a plain executable.
    if (s.encryption != 0)
        a->SetPassword("secret");
    XString target = vt::xs(exe);
    const bool ok = a->WriteExe(target, nullptr);
    if (log != nullptr)
        *log = a.log();
    return ok;
}

// Takes a plain function pointer, which a lambda without captures converts to. A lambda that
// captures would not compile here, which is why encrypted() exists for values that come from a
// test case.
Settings with(void (*set)(Settings &)) {
    Settings s;
    set(s);
    return s;
}

Settings encrypted(int encryption, int keyLength) {
    Settings s;
    s.encryption = encryption;
    s.keyLength = keyLength;
    return s;
}

// Text resources are stored with their terminating zero, so z("T") is the two bytes 'T' and 0. The
// zero is added as a counted string because appending the literal "\0" would stop at once and add
// nothing.
std::string z(const std::string &text) {
    return text + std::string(1, '\0');
}

// The runtime stub is kept bzip2-compressed, so it is unpacked first, checked for the "MZ"
// signature and then written to disk, because ExeImage is loaded from a file here.
TEST(SfxRuntime, CarriesAPe32GuiStubWithResourcesLast) {
    DataBuffer packed;
    SfxRuntime::getStub(packed);
    ASSERT_GE(packed.getSize(), 8u);
    DataBuffer stub;
    LogNull log;
    ASSERT_TRUE(VantrelBzip2::uncompressBuffer(packed, stub, log));
    const std::string bytes = vt::bytesOf(stub);
    ASSERT_EQ(bytes.substr(0, 2), "MZ");
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("stub.exe"), bytes);
    std::unique_ptr<ExeImage> image(ExeImage::loadFile(dir.file("stub.exe").c_str(), &log));
    ASSERT_TRUE(image);
    const ExeSectionTable &sections = image->getSections();
    ASSERT_GT(sections.getCount(), 0);
    // With ".rsrc" as the last section, adding resources can lengthen it without any later section
    // having to move.
    EXPECT_EQ(sections.getHeader(sections.getCount() - 1)->nameText(), ".rsrc");
    // A resource already present in the stub would turn up in the name lists that the other tests
    // compare. The image loaded above, so an empty list here means no RCDATA and not a failed
    // load.
    EXPECT_TRUE(rcdata(dir.file("stub.exe")).empty());
}

TEST(ZipToExe, ResourcesFollowTheSettings) {
    using R = std::vector<std::string>;
    // names is the complete expected list in directory order. content holds just the resources
    // whose bytes are compared, so binary ones such as "zip" can be left out.
    struct Case {
        const char *what;
        Settings settings;
        R names;
        std::map<std::string, std::string> content;
    };
    // The three autorun cases differ in where the program name ends up: without a folder or
    // AutoTemp it is stored as "autorun", and with either of them as "autotemp". The stored text
    // is the same in both, for example "setup.exe" plus its zero.
    const Case cases[] = {
        {"nothing set: only the archive", {}, {"zip"}, {}},
        {"no interface",
         with([](Settings &s) { s.noInterface = true; }),
         {"noInterface", "zip"},
         {{"noInterface", z("yes")}}},
        {"every text",
         with([](Settings &s) {
             s.title = "T";
             s.caption = "C";
             s.unzipDir = "D";
             s.params = "-q";
         }),
         {"appTitle", "autoParams", "progressCaption", "unzipDir", "zip"},
         {{"appTitle", z("T")},
          {"progressCaption", z("C")},
          {"unzipDir", z("D")},
          {"autoParams", z("-q")}}},
        {"autorun without a folder runs in place",
         with([](Settings &s) {
             s.title = "T";
             s.autoRun = "setup.exe";
         }),
         {"appTitle", "autorun", "zip"},
         {{"autorun", z("setup.exe")}}},
        {"autorun with AutoTemp",
         with([](Settings &s) {
             s.autoRun = "setup.exe";
             s.autoTemp = true;
         }),
         {"autotemp", "zip"},
         {{"autotemp", z("setup.exe")}}},
        {"autorun with a folder of its own",
         with([](Settings &s) {
             s.unzipDir = "D";
             s.autoRun = "setup.exe";
         }),
         {"autotemp", "unzipDir", "zip"},
         {{"autotemp", z("setup.exe")}}},
        {"encrypted, with autorun",
         with([](Settings &s) {
             // Encryption adds the "encrypted" record and leaves the choice of "autorun" as it
             // was. The bytes of that record are checked in EncryptedRecordAndArchive, so no
             // content is listed here.
             s.title = "T";
             s.autoRun = "setup.exe";
             s.encryption = 1;
             s.keyLength = 192;
         }),
         {"appTitle", "autorun", "encrypted", "zip"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, since the count at the end expects to find one file and
        // leftovers of an earlier case would spoil it.
        vt::TempDir dir;
        const std::string exe = dir.file("out.exe");
        std::string log;
        ASSERT_TRUE(writeExe(c.settings, exe, dir, &log)) << log;
        const auto resources = rcdata(exe);
        EXPECT_EQ(namesOf(resources), c.names);
        for (const auto &[name, bytes] : resources) {
            // Guards the lookup below: at() throws for a name without listed content.
            if (c.content.count(name) != 0) {
                EXPECT_EQ(bytes, c.content.at(name)) << name;
            }
        }
        // Only the executable stays: no stub copy, no archive, no encrypted copy.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

// Two runs with equal settings are compared by resource names, not by bytes. The archive inside
// the first one is then opened from memory to show that the "zip" resource is a complete Zip file
// by itself.
TEST(ZipToExe, EmbedsTheArchiveAndWritesTheSameResourcesTwice) {
    vt::TempDir dir;
    ASSERT_TRUE(writeExe(with([](Settings &s) { s.title = "T"; }), dir.file("a.exe"), dir));
    ASSERT_TRUE(writeExe(with([](Settings &s) { s.title = "T"; }), dir.file("b.exe"), dir));
    const auto a = rcdata(dir.file("a.exe"));
    const auto b = rcdata(dir.file("b.exe"));
    EXPECT_EQ(namesOf(a), namesOf(b));
    ASSERT_EQ(a.back().first, "zip");
    vt::ArchiveObject inside;
    ASSERT_TRUE(inside.openMemory(a.back().second)) << inside.log();
    // Names are handed out with backslashes.
    EXPECT_EQ(inside.names(), (std::vector<std::string>{"hello.txt", "sub\\setup.exe"}));
}

// The requested key length is brought to a usable one: 100 becomes 128 and 500 becomes 256, while
// 192 and 256 stay. The four encryption settings differ, yet the archive is decrypted with the
// same first argument each time, so they must all lead to the same cipher.
TEST(ZipToExe, EncryptedRecordAndArchive) {
    struct Case {
        int encryption, keyLength;
        uint32_t bits;
    };
    for (const Case &c :
         {Case{4, 100, 128}, Case{1, 192, 192}, Case{3, 256, 256}, Case{2, 500, 256}}) {
        SCOPED_TRACE(c.keyLength);
        vt::TempDir dir;
        const std::string exe = dir.file("e.exe");
        std::string log;
        ASSERT_TRUE(writeExe(encrypted(c.encryption, c.keyLength), exe, dir, &log)) << log;
        const auto r = rcdata(exe);
        ASSERT_EQ(namesOf(r), (std::vector<std::string>{"encrypted", "zip"}));
        const std::string &record = r[0].second;
        // Four bytes of key length, low byte first, and 32 bytes of encrypted check text. For 192
        // bits the first four are C0 00 00 00, for 256 bits 00 01 00 00.
        ASSERT_EQ(record.size(), 36u);
        EXPECT_EQ(vt::toHex(record.substr(0, 4)),
                  vt::toHex(std::string{static_cast<char>(c.bits & 0xFF),
                                        static_cast<char>(c.bits >> 8), 0, 0}));
        EasyCrypt crypt;
        DataBuffer check;
        // The check text is encrypted with 256 bits whatever key length the archive uses. Its 30
        // bytes fill two 16-byte cipher blocks, which gives the 32 bytes compared below.
        ASSERT_TRUE(crypt.encryptData(1, 256, "secret", sfx::kExeCheckText, 30, check));
        EXPECT_EQ(record.substr(4), vt::bytesOf(check).substr(0, 32));
        // The archive: one AES run over the whole file under the password.
        vt::writeFileBytes(dir.file("zip.enc"), r[1].second);
        LogNull quiet;
        ASSERT_TRUE(crypt.decryptFile(1, static_cast<int32_t>(c.bits), "secret",
                                      dir.file("zip.enc").c_str(), dir.file("zip.zip").c_str(),
                                      quiet));
        vt::ArchiveObject inside;
        ASSERT_TRUE(inside.open(dir.file("zip.zip"))) << inside.log();
        EXPECT_EQ(inside->get_NumEntries(), 2);
        // The encryption lies around the Zip file as a whole, so the archive inside must not
        // report its entries as encrypted.
        EXPECT_EQ(inside->get_Encryption(), 0);
    }
}

TEST(ZipToExe, PasswordProtectAloneGivesAPlainArchiveAndAWarning) {
    vt::TempDir dir;
    vt::ArchiveObject a;
    a.addData("hello.txt", "hello");
    a->put_PasswordProtect(true);
    a->SetPassword("secret");
    XString t = vt::xs(dir.path());
    a->put_TempDir(t);
    XString exe = vt::xs(dir.file("p.exe"));
    ASSERT_TRUE(a->WriteExe(exe, nullptr)) << a.log();
    EXPECT_NE(a.log().find("PasswordProtect does not apply"), std::string::npos) << a.log();
    // Writing the executable leaves PasswordProtect out of account but must not switch it off on
    // the caller's object.
    EXPECT_TRUE(a->get_PasswordProtect());
    const auto r = rcdata(dir.file("p.exe"));
    ASSERT_EQ(namesOf(r), std::vector<std::string>{"zip"});
    vt::ArchiveObject inside;
    ASSERT_TRUE(inside.openMemory(r[0].second));
    ClsZipEntry2 *e = inside->entryAt(0);
    ASSERT_NE(e, nullptr);
    DataBuffer data;
    // No password is set on this archive, so inflating the entry shows that it was stored
    // unencrypted.
    ASSERT_TRUE(e->inflateToBuffer(data, nullptr)) << inside.log();
    EXPECT_EQ(vt::bytesOf(data), "hello");
}

TEST(ZipToExe, FailuresLeaveNoTemporaryFiles) {
    vt::TempDir dir;
    vt::TempDir systemTemp;
    // Sends temporary files that do not follow the archive's TempDir to a directory of their own,
    // where they can be seen. Declared after systemTemp, the guard is destroyed before the
    // directory it names.
    vt::EnvGuard tmp("TMPDIR", systemTemp.path().c_str());
    // A target in a missing directory: the image cannot be written.
    std::string log;
    EXPECT_FALSE(writeExe(with([](Settings &s) { s.encryption = 4; }), dir.file("missing/out.exe"),
                          dir, &log));
    EXPECT_NE(log.find("Failed to create EXE."), std::string::npos) << log;
    // This directory is the archive's TempDir as well, so being empty means that the temporary
    // files are gone and that the missing target directory was not created.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_TRUE(fs::is_empty(systemTemp.path()));

    // The encryption of a Zip file that cannot be read fails, and its file goes.
    LogNull quiet;
    DataBuffer packed;
    SfxRuntime::getStub(packed);
    DataBuffer stub;
    ASSERT_TRUE(VantrelBzip2::uncompressBuffer(packed, stub, quiet));
    // From here on dir holds the stub, so the remaining checks for leftovers look at systemTemp
    // alone.
    vt::writeFileBytes(dir.file("stub.exe"), vt::bytesOf(stub));
    std::unique_ptr<ExeImage> image(ExeImage::loadFile(dir.file("stub.exe").c_str(), &quiet));
    ASSERT_TRUE(image);
    StringBuffer temp;
    EXPECT_FALSE(ZipToExe::encryptToTemp(image.get(), dir.file("none.zip").c_str(), 128, "secret",
                                         temp, &quiet));
    EXPECT_TRUE(fs::is_empty(systemTemp.path()));
    // An empty path and an empty password are both refused. The second call names a file that
    // exists, so the password is the one thing wrong with it.
    EXPECT_FALSE(ZipToExe::encryptToTemp(image.get(), "", 128, "secret", temp, &quiet));
    EXPECT_FALSE(
        ZipToExe::encryptToTemp(image.get(), dir.file("stub.exe").c_str(), 128, "", temp, &quiet));
}

} // namespace
