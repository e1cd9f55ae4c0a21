// Loading executables against hostile fields, and the layout of the file an edit writes: what
// keeps its place, what moves, what is refused before anything is written.
#include "compress/exe/ExeImage.h"

#include "compress/exe/ExeResource.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ProgressEvent.h"
#include "foundation/log/Logger.h"
#include "tests/support/LogText.h"
#include "tests/support/Pe32Builder.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace vantrel;
namespace vt = vantrel::test;
namespace fs = std::filesystem;

namespace {

// Overwrites four bytes in place, low byte first, as PE fields are stored. The string must already
// reach past at + 3, since nothing here grows it.
void set32(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i));
}

// Keeps only the low 16 bits of v, so a count above 65535 has to be split over two fields by the
// caller.
void set16(std::string &s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}

// Callers give either a name or a number: a numbered resource passes u"" and its id, a named one
// leaves the id at 0.
vt::Pe32Resource rc(uint16_t type, const std::u16string &name, std::string data, uint16_t id = 0) {
    vt::Pe32Resource r;
    r.typeId = type;
    r.name = name;
    r.nameId = id;
    r.data = std::move(data);
    return r;
}

// An image with an icon group, an icon and a string table, as a linker lays them out.
vt::Pe32Options typicalOptions() {
    // The types are listed as 3, 14, 6, 24, deliberately not in ascending order here; the layout
    // test below reads them back sorted, with a new type 10 between 6 and 14.
    vt::Pe32Options o;
    o.resources = {rc(3, u"", std::string(744, 'i'), 1), rc(14, u"", std::string(20, 'g'), 1),
                   rc(6, u"", "strings", 7), rc(24, u"", "<manifest/>", 1)};
    return o;
}

// Outcome of one load. The image is null when the loader refused the bytes, and the log text then
// says why.
struct Loaded {
    std::unique_ptr<ExeImage> image;
    std::string log;
};

// Writes the bytes to a file, because the loader takes a path, and loads that. The default name is
// reused, so each call in the same directory replaces the previous input. The Logger ends with
// this function; its text is copied out first.
Loaded loadBytes(const vt::TempDir &dir, const std::string &bytes, const char *name = "in.exe") {
    const std::string path = dir.file(name);
    vt::writeFileBytes(path, bytes);
    Logger log;
    Loaded l;
    l.image.reset(ExeImage::loadFile(path.c_str(), &log));
    l.log = vt::logText(log);
    return l;
}

// A raw resource section: the root directory with these entries (name field, target field)
// and then `tail`.
std::string rawTree(const std::vector<std::pair<uint32_t, uint32_t>> &entries, uint16_t named,
                    uint16_t ids, const std::string &tail = "") {
    // A directory header is 16 bytes, with the count of named entries at 12 and of numbered ones
    // at 14. The counts are taken as given and not derived from the entries, so a test can make
    // them disagree. Entries are 8 bytes each, which puts the tail at 16 + 8 * n: offset 24 for
    // one entry, the target several cases below use.
    std::string s(16, '\0');
    set16(s, 12, named);
    set16(s, 14, ids);
    for (auto [name, target] : entries) {
        std::string e(8, '\0');
        set32(e, 0, name);
        set32(e, 4, target);
        s += e;
    }
    return s + tail;
}

// Table of broken images, each made from one valid image by a change to its options, a patched
// field or a cut. The patch offsets count from the NT headers at 0x80: the optional header starts
// 24 bytes in, the data directories 120 bytes in, and each directory takes 8 bytes, address first
// and size at +4. The resource table is entry 2 (+16), the certificate table entry 4 (+32).
TEST(ExeImage, LoadRefusesHostileImages) {
    const std::string good = vt::buildPe32(typicalOptions());
    const vt::PeInfo info = vt::parsePe32(good);
    ASSERT_TRUE(info.ok) << info.error;
    // Points into info, which must stay alive while the cases are built. The section's raw offset
    // decides where the file is cut for the case truncated in the resource section.
    const vt::PeSection *rsrc = nullptr;
    for (const auto &s : info.sections)
        if (s.name == ".rsrc")
            rsrc = &s;
    ASSERT_NE(rsrc, nullptr);

    // Builds a whole new image from changed options, for damage that the builder can express, such
    // as a replaced resource section.
    auto with = [](auto change) {
        vt::Pe32Options o = typicalOptions();
        change(o);
        return vt::buildPe32(o);
    };
    // Patches a copy, so good stays intact and each case differs from it only in the field under
    // test.
    auto patched = [&](size_t at, uint32_t v) {
        std::string s = good;
        set32(s, at, v);
        return s;
    };
    auto patched16 = [&](size_t at, uint32_t v) {
        std::string s = good;
        set16(s, at, v);
        return s;
    };
    // A directory whose only entry points back at the root: a loop.
    const std::string loop = rawTree({{10, 0x80000000u}}, 0, 1);
    // A directory claiming 100000 entries in a section of a few hundred bytes.
    std::string many = rawTree({}, 0, 0);
    // The counts add up to 100000, which one 16-bit field could not hold, while the tree behind
    // them is nothing but its 16-byte header.
    set16(many, 12, 50000);
    set16(many, 14, 50000);
    // The message is searched for as a part of the log text, so a case passes only when the load
    // fails for the expected reason and not at some other check.
    struct Case {
        const char *what;
        std::string bytes;
        const char *message; // null: loads
    };
    // The cuts get longer to reach successive checks. 40 bytes end inside the 64-byte DOS header,
    // so the offset of the NT headers at 0x3C is missing. 0x80 + 100 = 228 bytes keep the PE
    // signature but end inside the NT headers, which take 248 bytes in a PE32 image with all
    // sixteen directories. The last cut leaves 8 bytes of resource data behind a complete section
    // table.
    const std::vector<Case> cases = {
        {"the image itself", good, nullptr},
        {"one byte", "M", "Failed to find DOS signature"},
        {"no MZ", std::string(512, 'x'), "Failed to find DOS signature"},
        {"an ELF file",
         "\x7f"
         "ELF" +
             std::string(200, '\0'),
         "Failed to find DOS signature"},
        {"truncated in the DOS header", good.substr(0, 40), "Failed to find NT header"},
        {"e_lfanew past the end", with([](auto &o) { o.lfanew = 0x7FFFFFF0; }),
         "Failed to find NT header"},
        {"truncated in the NT headers", good.substr(0, 0x80 + 100),
         "The NT headers lie outside the file"},
        {"no PE signature", patched(0x80, 0x00004551), "Failed to find PE signature"},
        {"PE32+", with([](auto &o) { o.magic = 0x20B; }), "Only PE32 images are handled"},
        {"a short optional header", patched16(0x80 + 20, 0xD0), "Only PE32 images are handled"},
        {"no file alignment", patched(0x80 + 60, 0), "alignment is invalid"},
        {"a file alignment that is no power of two", patched(0x80 + 60, 0x300),
         "alignment is invalid"},
        // A few bytes that would be padded to a file of 4 GB.
        {"a section alignment of almost 4 GB", patched(0x80 + 56, 0xFFFF1000),
         "alignment is invalid"},
        {"a section alignment below the file's", patched(0x80 + 56, 0x100), "alignment is invalid"},
        {"section table past the end", with([](auto &o) { o.sectionCount = 0xFFFF; }),
         "The section table lies outside the file"},
        {"truncated in the resource section", good.substr(0, rsrc->pointerToRawData + 8),
         "Section data lies outside the file"},
        {"resource table outside every section", patched(0x80 + 120 + 16, 0x00FF0000),
         "The resource table lies outside the file"},
        {"certificate table past the end", patched(0x80 + 120 + 32, 0x100000),
         nullptr /* the size is still 0 */},
        {"certificate table past the end (sized)",
         [&] {
             // The certificate entry holds a file offset, not an RVA. The table starts 8 bytes
             // before the end and claims 64, so it runs 56 bytes past the file. The size has to be
             // set too: the case before this one shows that a bad offset with size 0 still loads.
             std::string s = patched(0x80 + 120 + 32, static_cast<uint32_t>(good.size()) - 8);
             set32(s, 0x80 + 124 + 32, 64);
             return s;
         }(),
         "The certificate table lies outside the file"},
        {"a directory loop", with([&](auto &o) { o.rawResourceSection = loop; }),
         "nested more than three levels deep"},
        {"100000 entries in a small section", with([&](auto &o) { o.rawResourceSection = many; }),
         "lies outside the resource section"},
        {"entries past the section", with([&](auto &o) {
             // The high bit of the target marks a subdirectory and the rest is its offset from the
             // start of the section: 0x4000, far behind a tree of 24 bytes.
             o.rawResourceSection = rawTree({{10, 0x80000000u | 0x4000}}, 0, 1);
         }),
         "A resource directory lies outside the resource section"},
        {"a name past the section", with([&](auto &o) {
             // The high bit of the name field makes the rest an offset to a name string, here
             // 0x9000. The target, 24, is a data entry of zeros inside the section, which leaves
             // the name as the only thing out of range.
             o.rawResourceSection =
                 rawTree({{0x80000000u | 0x9000, 24}}, 1, 0, std::string(16, '\0'));
         }),
         "A resource name lies outside the resource section"},
        {"a data entry past the section", with([&](auto &o) {
             // With the high bit clear, the target is the offset of a data entry instead of a
             // subdirectory.
             o.rawResourceSection = rawTree({{10, 0x7000}}, 0, 1);
         }),
         "A resource data entry lies outside the resource section"},
        {"leaves sharing one data entry, together more than the file", with([&](auto &o) {
             // 40 types, each a leaf of the same data entry: 768 bytes of .text.
             std::vector<std::pair<uint32_t, uint32_t>> types;
             // The table takes 16 + 8 * 40 = 336 bytes, so the single data entry appended behind
             // it sits at offset 336, and all 40 types point there.
             for (uint32_t i = 1; i <= 40; ++i)
                 types.emplace_back(i, 16 + 8 * 40);
             std::string entry(16, '\0');
             // A data entry starts with the RVA of the data and then its size. Each leaf alone is
             // within the file; only the sum, 40 * 768 = 30720 bytes, exceeds it. The loader
             // therefore has to add up the sizes over the leaves instead of checking them one by
             // one.
             set32(entry, 0, 0x1000);
             set32(entry, 4, 0x300);
             o.rawResourceSection = rawTree(types, 0, 40, entry);
         }),
         "claim more bytes than the file holds"},
        {"data past the file", with([&](auto &o) {
             std::string entry(16, '\0');
             // The data entry itself is well placed at offset 24; it is the RVA inside it,
             // 0x40000, that no section covers.
             set32(entry, 0, 0x40000);
             set32(entry, 4, 16);
             o.rawResourceSection = rawTree({{10, 24}}, 0, 1, entry);
         }),
         "Resource data lies outside the file"},
    };
    vt::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Loaded l = loadBytes(dir, c.bytes);
        // The cases that load end here, since the checks below expect a null image and a message.
        if (c.message == nullptr) {
            EXPECT_NE(l.image, nullptr) << l.log;
            continue;
        }
        EXPECT_EQ(l.image, nullptr);
        EXPECT_NE(l.log.find(c.message), std::string::npos) << l.log;
    }
}

// The entry count is bounded by the section, not by a fixed cap: a section that holds 100000
// entries loads them all.
TEST(ExeImage, ManyEntriesThatFitLoad) {
    constexpr uint32_t kCount = 100000;
    // Header and entries take 16 + 800000 = 800016 bytes; that size is also the offset of the
    // shared directory appended below.
    std::string tree(16 + 8 * kCount, '\0');
    // 100000 does not fit one 16-bit count: the two counts share it, and every entry is a
    // numbered type pointing at one empty directory.
    set16(tree, 12, kCount - 60000);
    set16(tree, 14, 60000);
    const uint32_t shared = static_cast<uint32_t>(tree.size());
    // Ids run from 1 to 100000 with the high bit clear, so each entry is a number even among the
    // first 40000, which the header counts as named. The expected id count of 100000 holds only if
    // the entry's own bit decides its kind.
    for (uint32_t i = 0; i < kCount; ++i) {
        set32(tree, 16 + 8 * i, i + 1);
        set32(tree, 20 + 8 * i, 0x80000000u | shared);
    }
    // Sixteen zero bytes are a directory with both counts at 0. It must be appended after its
    // offset was taken from the tree's size.
    tree += std::string(16, '\0');
    vt::Pe32Options o;
    o.rawResourceSection = tree;
    vt::TempDir dir;
    Loaded l = loadBytes(dir, vt::buildPe32(o));
    ASSERT_NE(l.image, nullptr) << l.log;
    EXPECT_EQ(l.image->getResources()->getIdCount(), static_cast<int>(kCount));
}

// The result points into info.sections, so info must outlive it; null when no section has the
// name.
const vt::PeSection *sectionNamed(const vt::PeInfo &info, const std::string &name) {
    for (const auto &s : info.sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

// Returns the bytes of the written file, or an empty string when the write is refused, which is
// what the refusal tests compare with. The log is handed out in both cases, because a successful
// write can also leave a message, such as the one on a dropped certificate table.
std::string writeEdited(ExeImage &image, const std::string &path, std::string *log = nullptr) {
    Logger l;
    const bool ok = image.writeFile(path.c_str(), nullptr, &l);
    if (log != nullptr)
        *log = vt::logText(l);
    return ok ? vt::readFileBytes(path) : std::string();
}

// Only the resource section changes: the sections before it keep their bytes, offsets and
// RVAs; the base relocations after it move with their data directory and keep their bytes; the
// overlay follows the last section; the checksum is valid.
TEST(ExeImage, LayoutKeepsWhatPrecedesTheResources) {
    vt::Pe32Options o = typicalOptions();
    o.relocationsAfterResources = true;
    o.overlay = "overlay bytes after the image";
    const std::string source = vt::buildPe32(o);
    vt::TempDir dir;
    Loaded l = loadBytes(dir, source);
    ASSERT_NE(l.image, nullptr) << l.log;
    // 70000 bytes span more than seventeen pages of 4096, enough to push the relocations behind
    // the resources to a new address.
    const std::string payload = vt::mixedSample(70000, 5);
    ASSERT_TRUE(l.image->addResourceData("data", payload.data(),
                                         static_cast<uint32_t>(payload.size()), nullptr));
    std::string log;
    const std::string out = writeEdited(*l.image, dir.file("out.exe"), &log);
    ASSERT_FALSE(out.empty()) << log;

    const vt::PeInfo before = vt::parsePe32(source), after = vt::parsePe32(out);
    ASSERT_TRUE(after.ok) << after.error;
    ASSERT_EQ(before.sections.size(), after.sections.size());
    for (size_t i = 0; i < before.sections.size(); ++i) {
        const auto &b = before.sections[i], &a = after.sections[i];
        SCOPED_TRACE(b.name);
        // These two are expected to change and are checked one by one below.
        if (b.name == ".rsrc" || b.name == ".reloc")
            continue;
        EXPECT_EQ(a.virtualAddress, b.virtualAddress);
        EXPECT_EQ(a.pointerToRawData, b.pointerToRawData);
        EXPECT_EQ(a.sizeOfRawData, b.sizeOfRawData);
        EXPECT_EQ(a.virtualSize, b.virtualSize);
        EXPECT_EQ(a.bytes, b.bytes);
    }
    const vt::PeSection *rsrcB = sectionNamed(before, ".rsrc"),
                        *rsrcA = sectionNamed(after, ".rsrc");
    const vt::PeSection *relocB = sectionNamed(before, ".reloc"),
                        *relocA = sectionNamed(after, ".reloc");
    EXPECT_EQ(rsrcA->virtualAddress, rsrcB->virtualAddress);
    EXPECT_EQ(rsrcA->pointerToRawData, rsrcB->pointerToRawData);
    // The raw size is a multiple of the section alignment, not just of the smaller file alignment;
    // the virtual size is rounded only to 8.
    EXPECT_EQ(rsrcA->sizeOfRawData % after.sectionAlignment, 0u);
    EXPECT_EQ(rsrcA->virtualSize % 8, 0u);
    EXPECT_GE(rsrcA->virtualSize, payload.size());
    EXPECT_EQ(after.directoryRva[2], rsrcA->virtualAddress);
    // The directory gives the exact size of the tree and the section rounds it up to 8: 13 would
    // become 16.
    EXPECT_EQ(rsrcA->virtualSize, (after.directorySize[2] + 7) / 8 * 8);
    // The section ends in "X" bytes up to the section alignment.
    EXPECT_EQ(rsrcA->bytes.back(), 'X');
    // The search starts right at the directory's size, so the padding has to begin where the tree
    // ends.
    EXPECT_EQ(rsrcA->bytes.find_first_not_of('X', after.directorySize[2]), std::string::npos);

    EXPECT_EQ(relocA->bytes, relocB->bytes);
    // The next section starts at the first page boundary after the resources. With .rsrc at 0x3000
    // and a virtual size of 0x11234, the end is 0x14234 and .reloc goes to 0x15000.
    EXPECT_EQ(relocA->virtualAddress,
              (rsrcA->virtualAddress + rsrcA->virtualSize + 0xFFF) / 0x1000 * 0x1000);
    EXPECT_EQ(relocA->pointerToRawData, rsrcA->pointerToRawData + rsrcA->sizeOfRawData);
    EXPECT_EQ(after.directoryRva[5], relocA->virtualAddress);
    EXPECT_EQ(after.directorySize[5], before.directorySize[5]);
    EXPECT_EQ(after.sizeOfImage,
              (relocA->virtualAddress + relocA->virtualSize + 0xFFF) / 0x1000 * 0x1000);
    // Takes everything up to the end of the file, so this also fails if any byte is added after
    // the overlay.
    EXPECT_EQ(out.substr(relocA->pointerToRawData + relocA->sizeOfRawData), o.overlay);
    EXPECT_EQ(after.checkSum, vt::peChecksumOf(out));

    const vt::PeResources tree = vt::listPeResources(out);
    ASSERT_TRUE(tree.ok) << tree.error;
    EXPECT_TRUE(tree.sorted);
    std::vector<std::string> paths;
    for (const auto &leaf : tree.leaves) {
        paths.push_back(leaf.path);
        // Paths read type/name/language: the added resource is RCDATA (10), named "data", in
        // language 1, whereas the builder's resources have 1033.
        if (leaf.path == "10/data/1") {
            EXPECT_EQ(leaf.data, payload);
        }
    }
    // The new RCDATA type takes its place among the numbered types.
    EXPECT_EQ(paths, (std::vector<std::string>{"3/1/1033", "6/7/1033", "10/data/1", "14/1/1033",
                                               "24/1/1033"}));
    // A second write from the same image gives the same file.
    EXPECT_EQ(writeEdited(*l.image, dir.file("again.exe")), out);
}

// Layouts that the edit cannot keep are refused before anything is written.
TEST(ExeImage, LayoutsThatCannotBeKeptAreRefused) {
    struct Case {
        const char *what;
        std::function<void(vt::Pe32Options &)> change;
        const char *message;
    };
    // Each of these images loads and takes an addition; the refusal comes from writeFile.
    // Relocations may follow .rsrc because they can be moved along with their directory entry, but
    // the addresses of any other section are already built into the code that uses it.
    const std::vector<Case> cases = {
        {"a data section after .rsrc", [](auto &o) { o.sectionAfterResources = true; },
         "A section other than the base relocations follows the resource section"},
        {"a data section after .rsrc and .reloc",
         [](auto &o) {
             // Relocations come along here to show that finding them behind .rsrc does not end the
             // search for other sections.
             o.relocationsAfterResources = true;
             o.sectionAfterResources = true;
         },
         "A section other than the base relocations follows the resource section"},
        {".rsrc as the second section", [](auto &o) { o.resourcesSecond = true; },
         "The resource section is among the first two sections"},
        {"a relocation naming a page of .rsrc",
         [](auto &o) {
             o.relocationsAfterResources = true;
             o.relocationIntoResources = true;
         },
         "A base relocation names a page at or past the resource section"},
    };
    vt::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::Pe32Options o = typicalOptions();
        c.change(o);
        Loaded l = loadBytes(dir, vt::buildPe32(o));
        ASSERT_NE(l.image, nullptr) << l.log;
        ASSERT_TRUE(l.image->addResourceData("data", "x", 1, nullptr));
        std::string log;
        const std::string target = dir.file("target.exe");
        // An existing target makes an early write visible: its content must still be "old" after
        // the refusal.
        vt::writeFileBytes(target, "old");
        EXPECT_EQ(writeEdited(*l.image, target, &log), "");
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(vt::readFileBytes(target), "old");
        // The two files are in.exe and target.exe. Each round reuses both names, so the count
        // stays 2 unless the write leaves something behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
            << "no temporary file is left";
    }

    // A .rsrc section without the resource table, and another data directory pointing into
    // the resource section.
    const std::string good = vt::buildPe32(typicalOptions());
    std::string noTable = good;
    // Clears address and size of directory entry 2, while the section keeps its name in the
    // section table. This differs from an image with no .rsrc at all, which a later test rewrites
    // without trouble.
    set32(noTable, 0x80 + 120 + 16, 0);
    set32(noTable, 0x80 + 124 + 16, 0);
    std::string pointing = good;
    const vt::PeInfo goodInfo = vt::parsePe32(good);
    const vt::PeSection *rsrc = sectionNamed(goodInfo, ".rsrc");
    // Entry 6 gets an address 16 bytes into .rsrc and a size above 0. Rebuilding the section would
    // leave that entry pointing at other bytes.
    set32(pointing, 0x80 + 120 + 8 * 6, rsrc->virtualAddress + 16);
    set32(pointing, 0x80 + 124 + 8 * 6, 28);
    for (const auto &[bytes, message] :
         {std::pair{noTable, "The image has a .rsrc section but no resource table"},
          std::pair{pointing, "A data directory points into the resource section or past it"}}) {
        Loaded l = loadBytes(dir, bytes);
        ASSERT_NE(l.image, nullptr) << l.log;
        std::string log;
        // No resource was added this time, so the refusal depends on the layout alone and not on
        // an edit.
        EXPECT_EQ(writeEdited(*l.image, dir.file("target.exe"), &log), "");
        EXPECT_NE(log.find(message), std::string::npos) << log;
    }
}

// A certificate table is void after any edit: it goes with its bytes, the rest of the overlay
// stays. A COFF symbol table in the overlay moves with it.
TEST(ExeImage, OverlayKeptCertificateDropped) {
    vt::Pe32Options o = typicalOptions();
    o.symbolTable = std::string(18, 's') + "\x04\0\0\0"; // one symbol record, an empty string table
    o.overlay = "kept overlay";
    o.certificate = "signature bytes";
    const std::string source = vt::buildPe32(o);
    vt::TempDir dir;
    Loaded l = loadBytes(dir, source);
    ASSERT_NE(l.image, nullptr) << l.log;
    ASSERT_TRUE(l.image->addResourceData("data", "0123456789", 10, nullptr));
    std::string log;
    const std::string out = writeEdited(*l.image, dir.file("out.exe"), &log);
    ASSERT_FALSE(out.empty()) << log;
    EXPECT_NE(log.find("The certificate table is dropped"), std::string::npos) << log;
    const vt::PeInfo after = vt::parsePe32(out);
    EXPECT_EQ(after.directoryRva[4], 0u);
    EXPECT_EQ(after.directorySize[4], 0u);
    const vt::PeInfo before = vt::parsePe32(source);
    const vt::PeSection *rsrcB = sectionNamed(before, ".rsrc");
    // There are no relocations in this image, so .rsrc is the last section and the overlay starts
    // at the end of its raw data.
    const uint32_t overlayB = rsrcB->pointerToRawData + rsrcB->sizeOfRawData;
    const vt::PeSection *rsrc = sectionNamed(after, ".rsrc");
    const std::string tail = out.substr(rsrc->pointerToRawData + rsrc->sizeOfRawData);
    // The certificate's directory entry is a file offset, so subtracting the overlay's start gives
    // the length of what must stay. With an overlay at 0x1200 and a certificate at 0x1240, 0x40
    // bytes are kept, including any filler in front of the certificate.
    EXPECT_EQ(tail, source.substr(overlayB, before.directoryRva[4] - overlayB))
        << "the overlay up to the certificate";
    EXPECT_EQ(tail.substr(0, o.symbolTable.size() + o.overlay.size()), o.symbolTable + o.overlay);
    // The header stores the symbol table's place as a file offset, so it must be rewritten once
    // the overlay moves behind a larger section.
    EXPECT_EQ(after.pointerToSymbolTable, rsrc->pointerToRawData + rsrc->sizeOfRawData);
    EXPECT_EQ(out.substr(after.pointerToSymbolTable, o.symbolTable.size()), o.symbolTable);
    EXPECT_EQ(after.checkSum, vt::peChecksumOf(out));
}

// Truncates the resource's file once the write has begun.
class Shrinker : public ProgressEvent {
public:
    explicit Shrinker(std::string path) : m_path(std::move(path)) {}
    // The first progress report cuts the file to 10 bytes, after the write has taken its size for
    // the layout. Neither argument is used, so the changed size is the only cause of the failure.
    // m_done limits the cut to that first call.
    void percentDone(int32_t, bool *) override {
        if (!m_done)
            fs::resize_file(m_path, 10);
        m_done = true;
    }

private:
    std::string m_path;
    bool m_done = false;
};

// A file-backed resource whose file is missing or changes size fails the write; the target
// stays as it was.
TEST(ExeImage, FileBackedResourceMustStayAsLaidOut) {
    vt::TempDir dir;
    const std::string zip = dir.file("z.zip");
    const std::string target = dir.file("target.exe");
    {
        Loaded l = loadBytes(dir, vt::buildPe32(typicalOptions()));
        // The file does not exist yet and adding it still succeeds: only the path is recorded, and
        // the missing file shows up in the write.
        ASSERT_TRUE(l.image->addResourceFromFile("data", zip.c_str(), nullptr));
        vt::writeFileBytes(target, "old");
        std::string log;
        EXPECT_EQ(writeEdited(*l.image, target, &log), "");
        EXPECT_NE(log.find("Failed to read the resource's file"), std::string::npos) << log;
        EXPECT_EQ(vt::readFileBytes(target), "old");
    }
    {
        vt::writeFileBytes(zip, std::string(300000, 'z'));
        Loaded l = loadBytes(dir, vt::buildPe32(typicalOptions()));
        ASSERT_TRUE(l.image->addResourceFromFile("data", zip.c_str(), nullptr));
        Shrinker shrink(zip);
        Logger log;
        // Calls writeFile directly because writeEdited passes no progress object. The target still
        // holds "old" from the block above, whose write failed as well.
        EXPECT_FALSE(l.image->writeFile(target.c_str(), &shrink, &log));
        EXPECT_NE(vt::logText(log).find("changed size"), std::string::npos) << vt::logText(log);
        EXPECT_EQ(vt::readFileBytes(target), "old");
    }
    {
        vt::writeFileBytes(zip, "zip bytes");
        Loaded l = loadBytes(dir, vt::buildPe32(typicalOptions()));
        ASSERT_TRUE(l.image->addResourceFromFile("data", zip.c_str(), nullptr));
        const std::string out = writeEdited(*l.image, target);
        DataBuffer back;
        // Loads the result under its own name, to read the resource back from a file that was
        // really written instead of from the edited image in memory.
        Loaded reread = loadBytes(dir, out, "reread.exe");
        ASSERT_NE(reread.image, nullptr) << reread.log;
        ASSERT_TRUE(reread.image->getNamedResource("data", back, nullptr));
        // Built from pointer and size, so the comparison covers exactly the stored bytes and needs
        // no terminating zero.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(back.getData2()), back.getSize()),
                  "zip bytes");
    }
}

// An image without resources: additions are refused, a rewrite copies it with a fresh checksum.
TEST(ExeImage, ImageWithoutResources) {
    vt::Pe32Options o;
    o.withResources = false;
    o.overlay = "tail";
    const std::string source = vt::buildPe32(o);
    vt::TempDir dir;
    Loaded l = loadBytes(dir, source);
    ASSERT_NE(l.image, nullptr) << l.log;
    EXPECT_EQ(l.image->getResources(), nullptr);
    Logger log;
    // The path is never the problem here: the expected message is about the missing resource tree,
    // the same as for the addition from memory.
    EXPECT_FALSE(l.image->addResourceFromFile("data", "/nonexistent", &log));
    EXPECT_FALSE(l.image->addResourceData("data", "x", 1, &log));
    EXPECT_TRUE(vt::appearsInOrder(
        vt::logText(log), {"Resources pointer is NULL (1)", "Resources pointer is NULL (3)"}));
    DataBuffer none;
    EXPECT_FALSE(l.image->getNamedResource("data", none, nullptr));
    // Without a tree there is nothing to remove; the call returns and leaves the image as it was.
    l.image->removeNamedResource("data");
    // Equal byte for byte, overlay and checksum field included, so the recomputed checksum must
    // match the one the builder stored.
    EXPECT_EQ(writeEdited(*l.image, dir.file("out.exe")), source);
}

} // namespace
