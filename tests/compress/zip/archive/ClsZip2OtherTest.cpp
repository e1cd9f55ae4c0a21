// Cutting an archive off a file, appending again, the password test and the proxy setting of the
// web open.
#include "include/compress/ClsZip2.h"

#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZipEntry2.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vantrel::XString;
namespace vt = vantrel::test;

namespace {

// Two entries, the second holding the content twice; PasswordTestAndWebOpen relies on that count
// of two.
std::string smallArchive(const std::string &content = "payload") {
    vt::ArchiveObject zip;
    zip.addData("a.txt", content);
    zip.addData("b.txt", content + content);
    return zip.toMemory();
}

// ChopZip has to return true for each file in the table, even where there is nothing to cut and
// the bytes must stay as they were. The missing file at the end is the case that returns false.
TEST(ClsZip2Chop, CutsOnlyAWholeArchive) {
    // The literal is split after \x7f because a hex escape takes in the hex digits that follow it,
    // and the E of ELF is one.
    const std::string prefix = "\x7f"
                               "ELF binary bytes, with PK\x03\x04 inside them";
    const std::string archive = smallArchive();
    struct Case {
        const char *what;
        std::string file;
        std::string left;
    };
    vt::ArchiveObject emptyZip;
    // The last case drops 22 bytes, the length of a ZIP end record without a comment. The local
    // headers are still there, but without the end record nothing may be cut.
    const std::vector<Case> cases = {
        {"plain archive", archive, ""},
        {"prefix and archive", prefix + archive, prefix},
        {"prefix and empty archive", prefix + emptyZip.toMemory(), prefix},
        {"binary holding a local header signature", prefix + std::string(40, 'z'),
         prefix + std::string(40, 'z')},
        {"short file", "PK", "PK"},
        {"no signature", std::string(100, 'q'), std::string(100, 'q')},
        {"archive with its end record cut away", prefix + archive.substr(0, archive.size() - 22),
         prefix + archive.substr(0, archive.size() - 22)},
    };
    vt::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("f.bin");
        vt::writeFileBytes(path, c.file);
        vt::ArchiveObject zip;
        XString p = vt::xs(path);
        EXPECT_TRUE(zip->ChopZip(p));
        EXPECT_EQ(vt::readFileBytes(path), c.left);
    }
    vt::ArchiveObject zip;
    XString missing = vt::xs(dir.file("missing"));
    EXPECT_FALSE(zip->ChopZip(missing));
}

// The second round meets a file that already ends in the first round's archive. Afterwards the
// 3000 prefix bytes must be intact and the archive read back must hold one entry with the second
// round's content.
TEST(ClsZip2Chop, RewriteAppendTwiceLeavesOneArchive) {
    vt::TempDir dir;
    const std::string prefix(3000, '\x90');
    const std::string path = dir.file("prog");
    vt::writeFileBytes(path, prefix);
    for (const char *content : {"first", "second round"}) {
        vt::ArchiveObject zip;
        zip.addData("x.txt", content);
        XString p = vt::xs(path);
        ASSERT_TRUE(zip->RewriteAppend(p, nullptr)) << zip.log();
    }
    const std::string bytes = vt::readFileBytes(path);
    ASSERT_EQ(bytes.compare(0, prefix.size(), prefix), 0);
    vt::ArchiveObject reread;
    ASSERT_TRUE(reread.open(path)) << reread.log();
    ASSERT_EQ(reread->get_NumEntries(), 1);
    vantrel::DataBuffer data;
    ASSERT_TRUE(reread->entryAt(0)->Inflate(data));
    EXPECT_EQ(vt::bytesOf(data), "second round");
}

TEST(ClsZip2Other, PasswordTestAndWebOpen) {
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("plain.zip"), smallArchive());
    vt::ArchiveObject locked;
    locked.addData("s.txt", "secret");
    locked->put_PasswordProtect(true);
    locked->SetPassword("pw");
    ASSERT_TRUE(locked.writeTo(dir.file("locked.zip")));

    vt::ArchiveObject zip;
    XString plain = vt::xs(dir.file("plain.zip"));
    XString enc = vt::xs(dir.file("locked.zip"));
    XString empty;
    // The check takes a path, so the object needs no open archive. An empty path gives false as
    // well; the log message is what tells a bad argument from an unprotected archive.
    EXPECT_FALSE(zip->IsPasswordProtected(plain));
    EXPECT_TRUE(zip->IsPasswordProtected(enc));
    EXPECT_FALSE(zip->IsPasswordProtected(empty));
    EXPECT_NE(zip.log().find("null parameter"), std::string::npos);

    struct Proxy {
        const char *setting;
        const char *port;
    };
    // A setting without a port falls back to 80, while h:8080 keeps its own. The port is read from
    // the log of the failed open.
    for (const Proxy &c : {Proxy{"h:8080", "8080"}, Proxy{"host", "80"}}) {
        XString proxy = vt::xs(c.setting);
        zip->put_Proxy(proxy);
        // Opening here gives each round two entries to lose, so the count at the end shows that a
        // failed web open leaves the open archive in place.
        ASSERT_TRUE(zip.open(dir.file("plain.zip")));
        // A URL that does not parse fails before anything connects.
        XString url = vt::xs("not a url");
        EXPECT_FALSE(zip->OpenFromWeb(url));
        const std::string log = zip.log();
        EXPECT_NE(log.find("ProxyPort"), std::string::npos);
        EXPECT_NE(log.find(c.port), std::string::npos);
        EXPECT_NE(log.find("Failed to download the Zip archive."), std::string::npos);
        EXPECT_EQ(zip->get_NumEntries(), 2);
    }
}

TEST(ClsZip2Other, DirectoryAsXmlNestsSortedLevels) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> parts; // in order in the text
    };
    // In the second case b.txt is added first but expected after directory a, and the explicit
    // entry a/ shares one level with a/x.txt.
    const std::vector<Case> cases = {
        {{}, {"<zip_contents"}},
        {{"b.txt", "a/x.txt", "a/"},
         {"<dir name=\"a\">", "<file>x.txt</file>", "</dir>", "<file>b.txt</file>"}},
        // Directories of one tag keep the order they were first seen in.
        {{"a/c/2.txt", "a/b/1.txt"},
         {"<dir name=\"a\">", "<dir name=\"c\">", "2.txt", "<dir name=\"b\">", "1.txt", "</dir>"}},
    };
    for (const Case &c : cases) {
        vt::ArchiveObject zip;
        for (const std::string &n : c.names)
            if (n.back() == '/')
                zip.addData(n, "")->setDirectory(true);
            else
                zip.addData(n, "data");
        vantrel::StringBuffer xml;
        ASSERT_TRUE(zip->GetDirectoryAsXML(xml));
        const std::string text = xml.getString();
        SCOPED_TRACE(text);
        // Each search starts where the part before was found, so the parts must appear in the
        // listed order. Text between them is not compared.
        size_t at = 0;
        for (const std::string &part : c.parts) {
            at = text.find(part, at);
            ASSERT_NE(at, std::string::npos) << part;
        }
        // First and last occurrence agree when directory a is written once. They also agree, both
        // as npos, in the case without entries.
        EXPECT_EQ(text.find("<dir name=\"a\">"), text.rfind("<dir name=\"a\">"));
    }
}

} // namespace
