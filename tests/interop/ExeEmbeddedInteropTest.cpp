// Executables edited by the embedded-archive members and the icon replacement, checked with
// tools we did not write: python3-pefile (warnings, checksum, sections, base relocations),
// wrestool and icotool (icoutils), llvm-readobj-14 and osslsigncode. The executables are the
// MinGW-built fixtures of tests/data/pe/ and images made by the test builder.
#include "compress/exe/ExeImage.h"
#include "compress/zip/ZipDn.h"
#include "foundation/log/Logger.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZip2.h"
#include "tests/support/LogText.h"
#include "tests/support/Pe32Builder.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
namespace vt = vantrel::test;
using vantrel::XString;

namespace {

// Makes one word for the shell out of a path that goes into the text of an "sh -c" command. A
// single quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote
// and opens them again: a'b becomes 'a'\''b'.
std::string quoted(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A python3 that imports pefile (Debian installs it for /usr/bin/python3); empty when none.
std::string pefilePython() {
    for (const char *python : {"/usr/bin/python3", "python3"}) {
        if (vt::runCommand({python, "-c", "import pefile"}).exitCode == 0)
            return python;
    }
    return {};
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave the helper and the test would run on.
#define REQUIRE_PE_TOOLS()                                                                         \
    do {                                                                                           \
        if (pefilePython().empty())                                                                \
            GTEST_SKIP() << "python3 cannot import pefile; install the Debian package "            \
                            "python3-pefile";                                                      \
        VT_REQUIRE_TOOL("wrestool", "icoutils");                                                   \
        VT_REQUIRE_TOOL("icotool", "icoutils");                                                    \
        VT_REQUIRE_TOOL("llvm-readobj-14", "llvm-14");                                             \
    } while (0)

// What pefile reads of an image: "warning <text>" per warning, "checksum ok|bad", one
// "section" line per section (name, RVA, virtual size, file offset, raw size, SHA-256 of the
// raw bytes) and one "reloc" line per base relocation (RVA, type).
const char *kPefileReport = R"(import hashlib, sys, pefile
pe = pefile.PE(sys.argv[1])
for w in pe.get_warnings():
    print('warning', w.replace(' ', '_'))
print('checksum', 'ok' if pe.verify_checksum() else 'bad')
for s in pe.sections:
    print('section', s.Name.rstrip(b'\0').decode(), s.VirtualAddress, s.Misc_VirtualSize,
          s.PointerToRawData, s.SizeOfRawData, hashlib.sha256(s.get_data()).hexdigest())
for block in getattr(pe, 'DIRECTORY_ENTRY_BASERELOC', []):
    for e in block.entries:
        print('reloc', e.rva, e.type)
)";

// Each section is a list of strings without the leading word: index 0 is the name, 1 the RVA, 2
// the virtual size, 3 the file offset, 4 the raw size and 5 the SHA-256. The tests use these
// indices directly.
struct PeReport {
    std::vector<std::string> warnings;
    // Stays false when the report has no checksum line, so a script that breaks off does not count
    // as a valid checksum.
    bool checksumOk = false;
    // Section lines in table order, and base relocations.
    std::vector<std::vector<std::string>> sections;
    // RVA and type joined with a slash, such as "4096/3", so that two lists can be compared as a
    // whole.
    std::vector<std::string> relocations;
};

// Runs the script on one image and sorts its lines by their first word. The function returns a
// value, where googletest's ASSERT macros cannot be used, so a failed run is recorded with EXPECT
// and an incomplete report is returned.
PeReport pefile(const std::string &path) {
    PeReport r;
    const vt::CommandResult out = vt::runCommand({pefilePython(), "-c", kPefileReport, path});
    EXPECT_EQ(out.exitCode, 0) << out.output;
    for (const auto &f : vt::fieldsPerLine(out.output)) {
        if (f.empty())
            continue;
        // The script replaces spaces in a warning with underscores, so the whole text arrives as
        // the single field f[1].
        if (f[0] == "warning")
            r.warnings.push_back(f.size() > 1 ? f[1] : "");
        else if (f[0] == "checksum")
            r.checksumOk = f.size() > 1 && f[1] == "ok";
        else if (f[0] == "section")
            r.sections.emplace_back(f.begin() + 1, f.end());
        else if (f[0] == "reloc" && f.size() == 3)
            r.relocations.push_back(f[1] + "/" + f[2]);
    }
    return r;
}

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. `st`
// starts zeroed, so a failed stat gives 0 and cannot be taken for the expected 0755.
unsigned modeOf(const std::string &path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A zip made by Python's zipfile: one member of `size` random bytes, stored.
std::string pythonZip(const std::string &path, const std::string &member, int size = 3000) {
    // The member name seeds the random bytes: one name gives the same data in each run, while
    // first.txt and second.txt differ, so a replaced archive can be told from the old one. The
    // file's bytes are returned for comparison with what the tools extract.
    const vt::CommandResult r =
        vt::runCommand({"python3", "-c",
                        "import random, sys, zipfile\n"
                        "data = random.Random(sys.argv[2]).randbytes(int(sys.argv[3]))\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "    z.writestr(sys.argv[2], data)\n",
                        path, member, std::to_string(size)});
    EXPECT_EQ(r.exitCode, 0);
    return vt::readFileBytes(path);
}

// The checks every edited executable passes: pefile finds no warnings and a valid checksum,
// the sections before .rsrc are as they were, the mode is kept, and the "data" resource is the
// expected archive for wrestool and llvm-readobj (or absent from both).
void checkEdited(const std::string &exe, const PeReport &source, const std::string *data) {
    // `source` is the report taken before the first edit, and `data` is null when the resource
    // should be gone. The ASSERT below leaves only this function, so the calling test continues
    // with its next step.
    const PeReport after = pefile(exe);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(after.warnings.empty()) << after.warnings.front();
    EXPECT_TRUE(after.checksumOk);
    ASSERT_EQ(after.sections.size(), source.sections.size());
    // Stops at .rsrc, since that section changes with the archive and whatever follows may have to
    // move. The comparison covers addresses, sizes, file offsets and the hash of the bytes.
    for (size_t i = 0; i < source.sections.size() && source.sections[i][0] != ".rsrc"; ++i)
        EXPECT_EQ(after.sections[i], source.sections[i]) << "section " << source.sections[i][0];
    EXPECT_EQ(modeOf(exe), 0755u);
    // Type 10 is RT_RCDATA, raw application data. The shell is there to discard wrestool's
    // messages, so that the output is the resource and nothing else; for a missing resource it has
    // to be empty.
    const vt::CommandResult extracted = vt::runCommand(
        {"sh", "-c", "wrestool -x --raw -t10 -n data " + quoted(exe) + " 2>/dev/null"});
    const vt::CommandResult listed = vt::runCommand({"llvm-readobj-14", "--coff-resources", exe});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    if (data != nullptr) {
        EXPECT_TRUE(extracted.output == *data)
            << "wrestool gives " << extracted.output.size() << " bytes for " << data->size();
        EXPECT_NE(listed.output.find("Name: data ["), std::string::npos) << listed.output;
    } else {
        EXPECT_TRUE(extracted.output.empty());
        EXPECT_EQ(listed.output.find("Name: data ["), std::string::npos) << listed.output;
    }
}

// The archive object directly, or the in-memory tool that other components use.
struct Editor {
    const char *name;
    std::function<bool(const char *op, const std::string &exe, const std::string &zip,
                       std::string &log)>
        run;
};

// Translates an operation name into one call on the archive object. The resource is always named
// "data"; "absent" and "DATA" are for the calls that must not find it. An unknown name does
// nothing and returns false.
bool runOn(vantrel::ClsZip2 &z, const char *op, const std::string &exePath,
           const std::string &zipPath, std::string &log) {
    XString exe = vt::xs(exePath), zip = vt::xs(zipPath), data = vt::xs("data");
    XString absent = vt::xs("absent"), upper = vt::xs("DATA");
    const std::string o = op;
    bool ok = false;
    if (o == "add")
        ok = z.AddEmbedded(exe, data, zip);
    else if (o == "replace")
        ok = z.ReplaceEmbedded(exe, data, zip);
    else if (o == "remove-absent")
        ok = z.RemoveEmbedded(exe, absent);
    else if (o == "remove")
        ok = z.RemoveEmbedded(exe, data);
    else if (o == "open")
        ok = z.OpenEmbedded(exe, data);
    else if (o == "open-upper")
        ok = z.OpenEmbedded(exe, upper);
    log = vt::logText(z);
    return ok;
}

// The same operations through ZipDn. A new object is made for each call, so an edit has to be
// visible in the file itself and not just in an object's memory, whereas the ClsZip2 editor keeps
// one archive object throughout.
bool runOnDn(const char *op, const std::string &exePath, const std::string &zipPath,
             std::string &log) {
    std::unique_ptr<vantrel::ZipDn> dn(vantrel::ZipDn::CreateZipDn());
    XString exe = vt::xs(exePath), zip = vt::xs(zipPath), data = vt::xs("data");
    XString absent = vt::xs("absent"), upper = vt::xs("DATA");
    const std::string o = op;
    bool ok = false;
    if (o == "add")
        ok = dn->AddEmbedded(exe, data, zip);
    else if (o == "replace")
        ok = dn->ReplaceEmbedded(exe, data, zip);
    else if (o == "remove-absent")
        ok = dn->RemoveEmbedded(exe, absent);
    else if (o == "remove")
        ok = dn->RemoveEmbedded(exe, data);
    else if (o == "open")
        ok = dn->OpenEmbedded(exe, data) && dn->get_NumEntries() == 1;
    else if (o == "open-upper")
        ok = dn->OpenEmbedded(exe, upper);
    log = vt::logText(*dn->getZip());
    return ok;
}

// Runs three executables through both editors, six passes in all. In a pass the steps build on one
// another in the same file: add, replace, remove an absent name, remove. After each step the file
// is checked against the report from before the first edit.
TEST(ExeEmbeddedInterop, EditsPassTheToolsChecks) {
    REQUIRE_PE_TOOLS();
    vt::TempDir dir;
    const std::string z1 = dir.file("z1.zip"), z2 = dir.file("z2.zip");
    const std::string zip1 = pythonZip(z1, "first.txt"), zip2 = pythonZip(z2, "second.txt");

    std::vector<std::pair<std::string, std::string>> fixtures = {
        {"MinGW program, .reloc after .rsrc", vt::dataPath("pe/probe.exe")},
        {"MinGW program, signed", vt::dataPath("pe/signed.exe")},
    };
    vt::Pe32Options built;
    // Resource types 3 and 14 are the Windows icon and icon group, and 1033 is US English. They
    // give the built image a resource section before the first archive is added.
    built.resources.push_back(vt::Pe32Resource{3, u"", 1, u"", 1033, std::string(300, 'i')});
    built.resources.push_back(vt::Pe32Resource{14, u"", 1, u"", 1033, std::string(20, 'g')});
    // Enough bytes that the "X" padding of the resource section stays a small part of the file.
    built.overlay = vt::mixedSample(40000, 9) + "overlay after the image";
    vt::writeFileBytes(dir.file("built.exe"), vt::buildPe32(built));
    fixtures.emplace_back("built image with an overlay", dir.file("built.exe"));

    // Declared before `editors`, whose first lambda holds a reference to it, so it lives longer
    // than the lambda.
    vantrel::test::ArchiveObject archive;
    const std::vector<Editor> editors = {
        {"ClsZip2", [&](const char *op, const std::string &exe, const std::string &zip,
                        std::string &log) { return runOn(archive.zip(), op, exe, zip, log); }},
        {"ZipDn", runOnDn},
    };
    for (const auto &[what, source] : fixtures) {
        for (const Editor &editor : editors) {
            SCOPED_TRACE(what + " through " + editor.name);
            const std::string exe = dir.file("edited.exe");
            fs::copy_file(source, exe, fs::copy_options::overwrite_existing);
            // The copy takes over the fixture's permissions, which may differ from one checkout to
            // another. Setting 0755 gives checkEdited a fixed mode to expect after the file has
            // been rewritten.
            chmod(exe.c_str(), 0755);
            const PeReport before = pefile(exe);
            // Each starting image needs a valid checksum; otherwise the later checksum checks
            // would say nothing about the edit.
            ASSERT_TRUE(before.checksumOk);
            std::string log;
            ASSERT_TRUE(editor.run("add", exe, z1, log)) << log;
            checkEdited(exe, before, &zip1);
            EXPECT_TRUE(editor.run("open", exe, z1, log)) << log;
            // Resource names are matched with their case: the archive is stored as "data", so
            // opening "DATA" must fail with the not-found message.
            EXPECT_FALSE(editor.run("open-upper", exe, z1, log));
            EXPECT_NE(log.find("Resource not found within EXE"), std::string::npos) << log;

            ASSERT_TRUE(editor.run("replace", exe, z2, log)) << log;
            checkEdited(exe, before, &zip2);
            // Removing a name that is not there counts as success, and the archive stored as
            // "data" must come through unchanged, which the check against `zip2` shows.
            ASSERT_TRUE(editor.run("remove-absent", exe, z2, log)) << log;
            checkEdited(exe, before, &zip2);
            ASSERT_TRUE(editor.run("remove", exe, z2, log)) << log;
            checkEdited(exe, before, nullptr);
        }
    }
}

// GNU ld's layout puts the base relocations after the resources: they move, and pefile reads
// the same relocations as before. A data section after the resources is refused, the file
// unchanged.
TEST(ExeEmbeddedInterop, GnuLdLayout) {
    REQUIRE_PE_TOOLS();
    vt::TempDir dir;
    const std::string zip = dir.file("z.zip");
    // Large enough that the resource section passes the next section alignment.
    pythonZip(zip, "member.txt", 20000);
    const std::string exe = dir.file("probe.exe");
    fs::copy_file(vt::dataPath("pe/probe.exe"), exe);
    const PeReport before = pefile(exe);
    // Both conditions are needed for the test to mean anything: there are relocations to compare,
    // and .reloc is the last section, which `sections.back()` relies on below.
    ASSERT_FALSE(before.relocations.empty());
    ASSERT_EQ(before.sections.back()[0], ".reloc");
    vt::ArchiveObject a;
    XString e = vt::xs(exe), data = vt::xs("data"), z = vt::xs(zip);
    ASSERT_TRUE(a->AddEmbedded(e, data, z)) << a.log();
    const PeReport after = pefile(exe);
    // The relocation entries name addresses in sections that stay put, so the list is the same
    // although the section that stores it gets a new RVA. Index 1 below is that RVA and index 5
    // the hash of its bytes.
    EXPECT_EQ(after.relocations, before.relocations);
    EXPECT_NE(after.sections.back()[1], before.sections.back()[1]) << "the .reloc section moved";
    EXPECT_EQ(after.sections.back()[5], before.sections.back()[5]) << "with its bytes";

    const std::string extra = dir.file("extra.exe");
    fs::copy_file(vt::dataPath("pe/extra.exe"), extra);
    const std::string original = vt::readFileBytes(extra);
    XString x = vt::xs(extra);
    // The log must name the section in the way, .extra, and then the reason. The file was read
    // beforehand, so a refusal that comes after a partial write would be noticed.
    EXPECT_FALSE(a->AddEmbedded(x, data, z));
    EXPECT_TRUE(vt::appearsInOrder(a.log(), {".extra", "follows the resource section"})) << a.log();
    EXPECT_EQ(vt::readFileBytes(extra), original);

    const std::string plain = dir.file("plain.exe");
    fs::copy_file(vt::dataPath("pe/plain.exe"), plain);
    XString p = vt::xs(plain);
    // plain.exe has no resource directory to extend, so the edit is refused with a message of its
    // own, and the copy must still equal the fixture.
    EXPECT_FALSE(a->AddEmbedded(p, data, z));
    EXPECT_NE(a.log().find("Resources pointer is NULL (1)"), std::string::npos) << a.log();
    EXPECT_EQ(vt::readFileBytes(plain), vt::readFileBytes(vt::dataPath("pe/plain.exe")));
}

// A three-image icon made by icotool replaces the fixture's icon: wrestool extracts an icon
// that icotool lists as that file's first image, and its bytes are that image's.
TEST(ExeEmbeddedInterop, SetIconKeepsTheFirstImage) {
    REQUIRE_PE_TOOLS();
    vt::TempDir dir;
    // Writes three PNG files by hand, without an imaging library: signature, then IHDR, IDAT and
    // IEND, each with its length and a CRC over type and data. Pixels are 8-bit RGBA, and each row
    // starts with filter byte 0, so a row of the 16-pixel image has 1 + 64 bytes. The side length
    // enters the pixel formula, so the images differ in more than size.
    const vt::CommandResult made = vt::runCommand(
        {"python3", "-c",
         "import struct, sys, zlib\n"
         "for side in (16, 32, 48):\n"
         "    rows = b''.join(b'\\0' + bytes((x * 5 + y * 3 + side) & 255 for x in range(side * 4))"
         " for y in range(side))\n"
         "    c = lambda k, d: struct.pack('>I', len(d)) + k + d + struct.pack('>I', zlib.crc32(k "
         "+ d))\n"
         "    open(sys.argv[1] + '/%d.png' % side, 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + "
         "c(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 6, 0, 0, 0)) + "
         "c(b'IDAT', zlib.compress(rows)) + c(b'IEND', b''))\n",
         dir.path()});
    ASSERT_EQ(made.exitCode, 0);
    const std::string ico = dir.file("three.ico");
    ASSERT_EQ(vt::runCommand({"icotool", "-c", "-o", ico, dir.file("16.png"), dir.file("32.png"),
                              dir.file("48.png")})
                  .exitCode,
              0);
    // Makes sure that the source really holds three images; with a single one, keeping only the
    // first would prove nothing.
    ASSERT_EQ(vt::fieldsPerLine(vt::runCommand({"icotool", "-l", ico}).output).size(), 3u);

    vantrel::Logger log;
    std::unique_ptr<vantrel::ExeImage> image(
        vantrel::ExeImage::loadFile(vt::dataPath("pe/probe.exe").c_str(), &log));
    ASSERT_NE(image, nullptr) << vt::logText(log);
    // setIcon changes the loaded image in memory, and writeFile puts the result into a new file,
    // so the fixture is not touched.
    ASSERT_TRUE(image->setIcon(ico.c_str(), &log)) << vt::logText(log);
    const std::string exe = dir.file("icon.exe");
    ASSERT_TRUE(image->writeFile(exe.c_str(), nullptr, &log)) << vt::logText(log);
    EXPECT_TRUE(pefile(exe).checksumOk);

    const std::string group = dir.file("group.ico");
    // For type 14 wrestool joins the group resource with the icon it refers to and writes an
    // ordinary .ico file, which icotool can then read like the source.
    ASSERT_EQ(
        vt::runCommand({"sh", "-c", "wrestool -x -t14 " + quoted(exe) + " > " + quoted(group)})
            .exitCode,
        0);
    const auto listedGroup = vt::fieldsPerLine(vt::runCommand({"icotool", "-l", group}).output);
    const auto listedSource = vt::fieldsPerLine(vt::runCommand({"icotool", "-l", ico}).output);
    ASSERT_EQ(listedGroup.size(), 1u);
    EXPECT_EQ(listedGroup[0], listedSource[0]);
    // icotool takes the first image out of both files: the bytes agree.
    fs::create_directories(dir.file("a"));
    // Separate directories, because icotool chooses the output names itself. The bytes are
    // therefore collected by listing each directory, not by a known file name.
    fs::create_directories(dir.file("b"));
    vt::runCommand({"icotool", "-x", "-i", "1", "-o", dir.file("a"), ico});
    vt::runCommand({"icotool", "-x", "-i", "1", "-o", dir.file("b"), group});
    std::vector<std::string> a, b;
    for (const auto &e : fs::directory_iterator(dir.file("a")))
        a.push_back(vt::readFileBytes(e.path().string()));
    for (const auto &e : fs::directory_iterator(dir.file("b")))
        b.push_back(vt::readFileBytes(e.path().string()));
    // With exactly one file on the source side, the comparison below also shows that the other
    // side has one, and the unspecified order of directory listings does not matter.
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a, b);
    // The icon resource that the group names is icon 1.
    EXPECT_NE(vt::runCommand({"wrestool", "-l", "-t3", exe}).output.find("--name=1 "),
              std::string::npos);
}

// After an edit the signed fixture has no signature: osslsigncode finds none, rather than a
// damaged one.
TEST(ExeEmbeddedInterop, SignatureIsDroppedNotDamaged) {
    VT_REQUIRE_TOOL("osslsigncode", "osslsigncode");
    vt::TempDir dir;
    const std::string exe = dir.file("signed.exe");
    fs::copy_file(vt::dataPath("pe/signed.exe"), exe);
    // Called before and after the edit. 2>&1 joins the messages on standard error to the output,
    // and the text is judged rather than the exit code.
    auto verify = [&] {
        return vt::runCommand({"sh", "-c", "osslsigncode verify -in " + quoted(exe) + " 2>&1"})
            .output;
    };
    const std::string before = verify();
    // The fixture must be recognised as signed first; otherwise "No signature found" after the
    // edit would not show that the edit removed anything.
    ASSERT_EQ(before.find("No signature found"), std::string::npos) << before;
    ASSERT_NE(before.find("Signature"), std::string::npos) << before;
    vt::ArchiveObject a;
    // The smallest zip file: the signature of the end-of-directory record and 18 zero bytes, 22 in
    // all, for an archive without entries. Its content plays no part here; any edit has to drop
    // the signature.
    const std::string bytes = "PK\x05\x06" + std::string(18, '\0');
    XString e = vt::xs(exe), data = vt::xs("data");
    ASSERT_TRUE(
        a->AddEmbeddedFromMemory(e, data, bytes.data(), static_cast<uint32_t>(bytes.size())))
        << a.log();
    EXPECT_NE(a.log().find("The certificate table is dropped"), std::string::npos) << a.log();
    const std::string after = verify();
    // Besides the missing signature, the output may hold no warning and no complaint about the
    // checksum, which a leftover table entry or a stale checksum would be expected to cause.
    EXPECT_NE(after.find("No signature found"), std::string::npos) << after;
    EXPECT_EQ(after.find("Warning"), std::string::npos) << after;
    EXPECT_EQ(after.find("invalid PE checksum"), std::string::npos) << after;
}

} // namespace
