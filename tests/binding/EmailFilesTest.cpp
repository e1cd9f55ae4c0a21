// The public Email class writing attachments and related items into a directory (hostile names,
// symlinks, collisions, OverwriteExisting) and zipping and unzipping its attachments.
#include <Vantrel/Email.h>

#include "binding/runtime/NativeAccess.h"
#include "compress/zip/ZipDn.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "tests/binding/EmailTestHelp.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

using Vantrel::ByteArray;
using Vantrel::Email;
using Vantrel::NativeAccess;
using vantrel::test::bytesOf;
using vantrel::test::logHas;
using vantrel::test::textOf;
using vantrel::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Every entry below `root` by its path relative to it, with a note of its kind.
std::map<std::string, std::string> listTree(const std::string &root) {
    // The iterator does not follow directory links by default, so a link leading out of the tree
    // adds one entry and nothing of what lies behind it.
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        // Keys are paths below the root: with the temporary directory as root, a file in its
        // target directory is listed as "target/x.txt".
        const std::string rel = e.path().lexically_relative(root).string();
        // Links are tested for first because is_directory and reading a file both follow them. A
        // link to victim.txt would otherwise be listed with the victim's bytes and pass for a
        // written file.
        if (e.is_symlink())
            out[rel] = "link";
        else if (e.is_directory())
            out[rel] = "dir";
        else
            out[rel] = vantrel::test::readFileBytes(e.path().string());
    }
    return out;
}

// The working directory belongs to the whole process, so a save that moved it would change what
// relative paths mean everywhere else.
std::string cwd() {
    return fs::current_path().string();
}

// An archive made by the library's zip engine from (name, bytes) pairs.
ByteArray makeZip(const std::vector<std::pair<std::string, std::string>> &entries) {
    // The checks here are EXPECT, not ASSERT, because a fatal gtest assertion can only stand in a
    // function that returns void.
    vantrel::ZipDn zip;
    for (const auto &[name, bytes] : entries) {
        vantrel::ZipEntryDn *entry = zip.appendBytes(name.c_str(), bytes.data(),
                                                     static_cast<uint32_t>(bytes.size()));
        EXPECT_NE(entry, nullptr) << name;
        // The caller owns the returned entry object. Deleting it does not take the entry out of
        // the archive, which is written afterwards with its bytes.
        delete entry;
    }
    vantrel::DataBuffer out;
    EXPECT_TRUE(zip.WriteToMemory(out));
    // The bytes are copied out because the buffer ends with this function.
    return ByteArray(out.getData2(), out.getData2() + out.getSize());
}

// The (name, bytes) of each entry of an archive, in order.
std::vector<std::pair<std::string, std::string>> readZip(const ByteArray &archive) {
    std::vector<std::pair<std::string, std::string>> out;
    vantrel::ZipDn zip;
    EXPECT_TRUE(zip.OpenFromMemory(archive.data(), static_cast<uint32_t>(archive.size())));
    for (int i = 0; i < zip.get_NumEntries(); ++i) {
        // GetEntryByIndex hands over an object the caller must free, hence the unique_ptr.
        std::unique_ptr<vantrel::ZipEntryDn> entry(zip.GetEntryByIndex(i));
        vantrel::XString name;
        entry->get_FileName(name);
        vantrel::DataBuffer data;
        EXPECT_TRUE(entry->Inflate(data));
        // Pointer and size are passed together so that bytes after a zero byte are not lost.
        out.emplace_back(name.getUtf8(), std::string(reinterpret_cast<const char *>(data.getData2()),
                                                     data.getSize()));
    }
    return out;
}

} // namespace

TEST(EmailFilesTest, HostileNamesStayInsideTheTarget) {
    // The position in this list matters: attachment i holds the text "file i", and the checks
    // below refer to 4, 5, 7 and 8 by number. Adding a name in the middle shifts them.
    const std::vector<std::string> names = {"../../x",  "sub/../../x.txt", "..",
                                            ".",        "a|b<c>.txt",      "C:x.txt",
                                            "ctl\x01\x1f\x7f.txt", "link.txt",  "dangle.txt",
                                            "/etc/abs.txt"};
    for (const bool overwrite : {true, false}) {
        SCOPED_TRACE(overwrite ? "overwrite on" : "overwrite off");
        // Each mode gets a new directory, so files and links of the first pass cannot influence
        // the second.
        TempDir tmp;
        const std::string target = tmp.file("target");
        fs::create_directories(target);
        fs::create_directories(tmp.file("outside"));
        vantrel::test::writeFileBytes(tmp.file("outside/victim.txt"), "victim");
        // Two kinds of trap: writing through link.txt would change the victim, while writing
        // through dangle.txt would create missing.txt outside the target.
        fs::create_symlink(tmp.file("outside/victim.txt"), target + "/link.txt");
        fs::create_symlink(tmp.file("outside/missing.txt"), target + "/dangle.txt");
        const std::string before = cwd();

        Email email;
        email.put_OverwriteExisting(overwrite);
        for (size_t i = 0; i < names.size(); ++i)
            ASSERT_TRUE(email.AddDataAttachment(names[i], bytesOf("file " + std::to_string(i))));
        // "." and ".." leave no name: those two fail, the rest are written.
        EXPECT_FALSE(email.SaveAllAttachments(target));
        EXPECT_TRUE(logHas(email, "leaves no name to write"));
        EXPECT_EQ(cwd(), before);

        // Nothing outside the target changed; the link targets are untouched.
        EXPECT_EQ(vantrel::test::readFileBytes(tmp.file("outside/victim.txt")), "victim");
        // exists follows links, but this path is the link's destination itself, so it turns true
        // just when something was written through dangle.txt.
        EXPECT_FALSE(fs::exists(tmp.file("outside/missing.txt")));
        EXPECT_FALSE(fs::exists(tmp.file("x")));
        EXPECT_FALSE(fs::exists("/etc/abs.txt"));
        const auto top = listTree(tmp.path());
        // rfind with position 0 is a "starts with" test. Anything beside the two directories made
        // above means that a name climbed out of the target.
        for (const auto &[rel, what] : top)
            EXPECT_TRUE(rel.rfind("target", 0) == 0 || rel.rfind("outside", 0) == 0) << rel;

        // Each written file's name, as the e-mail now gives it, holds the attachment's bytes.
        const auto files = listTree(target);
        // A set, so two attachments that report the same file count once and the size check below
        // fails.
        std::set<std::string> written;
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == "." || names[i] == "..")
                continue;
            const std::string name = email.GetAttachmentFilename(static_cast<int>(i)).utf8();
            // Takes what follows the last slash, backslash or colon. With none of them
            // find_last_of gives npos, and npos + 1 is 0, which keeps the whole name.
            const std::string leaf = name.substr(name.find_last_of("/\\:") + 1);
            ASSERT_TRUE(files.count(leaf)) << names[i] << " -> " << name;
            EXPECT_EQ(files.at(leaf), "file " + std::to_string(i)) << names[i];
            written.insert(leaf);
        }
        // Ten names less the two dots leave eight different files.
        EXPECT_EQ(written.size(), names.size() - 2);
        const std::regex renamed(R"(x_[A-Z0-9]{4}\.txt)");
        // "../../x" is written as "x"; the two names ending in "x.txt" collide in one call, so
        // one of them gets a new name even with overwriting on.
        EXPECT_TRUE(written.count("x"));
        EXPECT_TRUE(written.count("x.txt"));
        // The name with four random characters belongs to just one of the two x.txt attachments;
        // link.txt and dangle.txt get other prefixes, so they do not match this pattern.
        EXPECT_EQ(std::count_if(written.begin(), written.end(),
                                [&](const std::string &n) { return std::regex_match(n, renamed); }),
                  1);
        EXPECT_TRUE(written.count("a_bc.txt"));
        EXPECT_TRUE(written.count("ctl___.txt"));
        EXPECT_TRUE(written.count("abs.txt"));
        // The e-mail itself now carries the cleaned name: the bar became an underscore and the
        // angle brackets were dropped.
        EXPECT_EQ(email.GetAttachmentFilename(4).utf8(), "a_bc.txt");
        // "C:x.txt" comes after "sub/../../x.txt" in the list, so it finds x.txt taken and is the
        // one renamed.
        EXPECT_TRUE(std::regex_match(email.GetAttachmentFilename(5).utf8(), renamed));
        if (overwrite) {
            // The links themselves were replaced by the files.
            EXPECT_EQ(files.count("link.txt") ? files.at("link.txt") : "-", "file 7");
            // The fallback "-" keeps at() from throwing when the file is absent, so the test
            // reports a mismatch instead.
            EXPECT_EQ(files.count("dangle.txt") ? files.at("dangle.txt") : "-", "file 8");
            EXPECT_FALSE(fs::is_symlink(target + "/link.txt"));
        } else {
            // The links stay; the files went beside them under new names.
            EXPECT_EQ(files.count("link.txt") ? files.at("link.txt") : "-", "link");
            // A dangling link counts as a name in use, although an exists check that follows links
            // would call it free.
            EXPECT_EQ(files.count("dangle.txt") ? files.at("dangle.txt") : "-", "link");
            EXPECT_TRUE(std::regex_match(email.GetAttachmentFilename(7).utf8(),
                                         std::regex(R"(link_[A-Z0-9]{4}\.txt)")));
            EXPECT_TRUE(std::regex_match(email.GetAttachmentFilename(8).utf8(),
                                         std::regex(R"(dangle_[A-Z0-9]{4}\.txt)")));
        }
    }
}

// The first two blocks share report.pdf in one directory and depend on their order: it holds
// "old", then "new", and must still hold "new" after the save without overwriting.
TEST(EmailFilesTest, ExistingFilesAndRepeatedNames) {
    TempDir tmp;
    vantrel::test::writeFileBytes(tmp.file("report.pdf"), "old");
    {
        Email email;
        // OverwriteExisting is not set here, so this also pins its default: an existing file is
        // replaced.
        email.AddDataAttachment("report.pdf", bytesOf("new"));
        EXPECT_TRUE(email.SaveAttachedFile(0, tmp.path()));
        EXPECT_EQ(vantrel::test::readFileBytes(tmp.file("report.pdf")), "new");
        EXPECT_EQ(email.GetAttachmentFilename(0).utf8(), "report.pdf");
    }
    {
        Email email;
        email.put_OverwriteExisting(false);
        email.AddDataAttachment("report.pdf", bytesOf("newer"));
        EXPECT_TRUE(email.SaveAttachedFile(0, tmp.path()));
        EXPECT_EQ(vantrel::test::readFileBytes(tmp.file("report.pdf")), "new");
        // After a save the attachment reports the name that was really used, which is how a caller
        // finds a renamed file.
        const std::string name = email.GetAttachmentFilename(0).utf8();
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(report_[A-Z0-9]{4}\.pdf)"))) << name;
        EXPECT_EQ(vantrel::test::readFileBytes(tmp.file(name)), "newer");
    }
    {
        // Two attachments of one name in one call both survive, overwriting on.
        Email email;
        email.AddDataAttachment("image001.png", bytesOf("first"));
        email.AddDataAttachment("image001.png", bytesOf("second"));
        // The imgs directory does not exist yet; the save makes it.
        EXPECT_TRUE(email.SaveAllAttachments(tmp.file("imgs")));
        const auto files = listTree(tmp.file("imgs"));
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files.at("image001.png"), "first");
        // The first attachment keeps the plain name and the second gets a made one, so its file is
        // looked up through the e-mail.
        EXPECT_EQ(files.at(email.GetAttachmentFilename(1).utf8()), "second");
    }
}

TEST(EmailFilesTest, DirectoriesAndFailures) {
    TempDir tmp;
    Email empty;
    // Having nothing to save is a success that leaves a note in the log.
    EXPECT_TRUE(empty.SaveAllAttachments(tmp.path()));
    EXPECT_TRUE(logHas(empty, "No attachments to save."));

    Email email;
    email.AddDataAttachment("a.txt", bytesOf("a"));
    // Missing parents are made.
    EXPECT_TRUE(email.SaveAttachedFile(0, "  " + tmp.file("p/q/r") + " "));
    // The directory was passed with blanks around it; finding the file here shows that they were
    // trimmed.
    EXPECT_EQ(vantrel::test::readFileBytes(tmp.file("p/q/r/a.txt")), "a");
    // A directory that cannot be made, and an index with no attachment.
    vantrel::test::writeFileBytes(tmp.file("plain"), "x");
    // "plain" is a regular file, so no directory can be made below it.
    EXPECT_FALSE(email.SaveAttachedFile(0, tmp.file("plain/sub")));
    EXPECT_TRUE(logHas(email, "Directory does not exist"));
    EXPECT_FALSE(email.SaveAttachedFile(3, tmp.path()));
    EXPECT_TRUE(logHas(email, "Index out of range: no attachment at index = 3."));
    // A directory at the name is never replaced.
    fs::create_directories(tmp.file("d/a.txt"));
    // Overwriting is on by default here, and still the save fails rather than remove the
    // directory.
    EXPECT_FALSE(email.SaveAttachedFile(0, tmp.file("d")));
    EXPECT_TRUE(fs::is_directory(tmp.file("d/a.txt")));

    // Related items fall back on the name parameter, the location, then a made name.
    Email html;
    html.SetHtmlBody("<img src=\"cid:x\">");
    // A successful add returns a non-empty id, which is what this checks before the item is saved
    // by index.
    ASSERT_FALSE(html.AddRelatedData("pic.png", ByteArray{1, 2}).isNullOrEmpty());
    EXPECT_TRUE(html.SaveRelatedItem(0, tmp.file("rel")));
    EXPECT_EQ(vantrel::test::readFileBytes(tmp.file("rel/pic.png")), std::string("\x01\x02"));
    EXPECT_FALSE(html.SaveRelatedItem(0, tmp.file("plain/sub")));
    // There is one related item, so 0 is the last valid index.
    EXPECT_FALSE(html.SaveRelatedItem(4, tmp.path()));
}

TEST(EmailFilesTest, ZipAttachments) {
    Email email;
    EXPECT_TRUE(email.ZipAttachments(""));
    // With no attachments the call succeeds and adds no archive.
    EXPECT_EQ(email.get_NumAttachments(), 0);

    // A long run of one letter compresses well, which the size check at the end relies on.
    email.AddDataAttachment("one.txt", bytesOf(std::string(1000, 'a')));
    email.AddDataAttachment("../../evil.txt", bytesOf("evil"));
    email.AddDataAttachment("..", bytesOf("dots"));
    ASSERT_TRUE(email.ZipAttachments(""));
    EXPECT_TRUE(logHas(email, "not a safe path"));
    ASSERT_EQ(email.get_NumAttachments(), 1);
    EXPECT_EQ(email.GetAttachmentFilename(0).utf8(), "attach.zip");
    EXPECT_EQ(email.GetAttachmentContentType(0).utf8(), "application/zip");
    const auto entries = readZip(email.GetAttachmentData(0));
    // The archive replaces the three attachments, and its entries keep their order.
    // "../../evil.txt" loses its directories, and ".." has no usable name left, so it gets a made
    // one.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], std::make_pair(std::string("one.txt"), std::string(1000, 'a')));
    EXPECT_EQ(entries[1], std::make_pair(std::string("evil.txt"), std::string("evil")));
    EXPECT_EQ(entries[2], std::make_pair(std::string("attachedFile.dat"), std::string("dots")));
    // The data alone was 1000 bytes before zipping, so a smaller archive, headers of three entries
    // included, shows that it was compressed.
    EXPECT_LT(email.GetAttachmentSize(0), 1000);

    // And back.
    ASSERT_TRUE(email.UnzipAttachments());
    // Unzipping puts the three entries back in the place of the archive, in the same order.
    ASSERT_EQ(email.get_NumAttachments(), 3);
    EXPECT_EQ(email.GetAttachmentFilename(0).utf8(), "one.txt");
    EXPECT_EQ(textOf(email.GetAttachmentData(1)), "evil");
}

TEST(EmailFilesTest, UnzipAttachmentsDropsOnlyWhatItExpanded) {
    Email email;
    email.AddDataAttachment("keep.txt", bytesOf("keep"));
    // The upper-case extension must not keep the archive from being expanded. Its "dir/" and
    // "b.txt" entries give no attachment in the result below.
    email.AddDataAttachment("Files.ZIP", makeZip({{"dir/", ""},
                                                  {"a.txt", "alpha"},
                                                  {"b.txt", ""},
                                                  {"../../up/c.txt", "gamma"}}));
    // Begins with the signature of a Zip entry but has no archive structure behind it.
    email.AddDataAttachment("broken.zip", bytesOf("PK\x03\x04 not an archive"));
    ByteArray damaged = makeZip({{"d.txt", std::string(500, 'd')}});
    // A local header takes 30 bytes and the name "d.txt" 5, so without an extra field the data
    // starts at offset 35 and byte 40 is its sixth.
    damaged[40] ^= 0xFF; // inside the stored data: the CRC no longer matches
    email.AddDataAttachment("damaged.zip", damaged);

    // A false result does not mean that nothing happened: the good archive has been expanded by
    // then.
    EXPECT_FALSE(email.UnzipAttachments());
    EXPECT_TRUE(logHas(email, "Not every Zip attachment was expanded"));
    std::vector<std::string> names;
    for (int i = 0; i < email.get_NumAttachments(); ++i)
        names.push_back(email.GetAttachmentFilename(i).utf8());
    // What could not be expanded stays in its old order, the expanded archive is gone, and its
    // files are appended at the end. The damaged archive adds no partial d.txt.
    EXPECT_EQ(names,
              (std::vector<std::string>{"keep.txt", "broken.zip", "damaged.zip", "a.txt", "c.txt"}));
    EXPECT_EQ(textOf(email.GetAttachmentData(3)), "alpha");
    EXPECT_EQ(textOf(email.GetAttachmentData(4)), "gamma");
}

TEST(EmailFilesTest, UnzipStopsAtTheCallsLimit) {
    Email email;
    // The limit is set through the native object and counts the bytes expanded by one call, not
    // per archive: 6000 fits in 10000, while 6000 + 6000 = 12000 does not.
    NativeAccess::native(&email)->setUnzipLimit(10000);
    email.AddDataAttachment("small.zip", makeZip({{"s.txt", std::string(6000, 's')}}));
    email.AddDataAttachment("big.zip", makeZip({{"b.txt", std::string(6000, 'b')}}));
    // The first fits, the second would pass the call's total: it stays.
    EXPECT_FALSE(email.UnzipAttachments());
    EXPECT_TRUE(logHas(email, "size limit"));
    ASSERT_EQ(email.get_NumAttachments(), 2);
    // big.zip moves up to index 0 because small.zip was removed, and s.txt was appended after it.
    EXPECT_EQ(email.GetAttachmentFilename(0).utf8(), "big.zip");
    EXPECT_EQ(email.GetAttachmentFilename(1).utf8(), "s.txt");
    // A later call starts its own count.
    EXPECT_TRUE(email.UnzipAttachments());
    // Now b.txt has replaced big.zip, so the count stays at two: s.txt and b.txt.
    EXPECT_EQ(email.get_NumAttachments(), 2);
}
