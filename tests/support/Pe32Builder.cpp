/*
 * Builds PE32 images and icon files as byte strings and reads such images back. buildPe32 picks
 * the section list, gives each section its address and file place, fills the contents that depend
 * on addresses, then writes the headers, the raw bytes, the trailing tables and, last, the
 * checksum. Reading goes the other way: parsePe32 checks the headers and cuts out the sections,
 * and listPeResources walks the tree that data directory 2 points to. Both sides share the
 * little-endian put and get helpers, and no state is kept between calls.
 */
#include "tests/support/Pe32Builder.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace vantrel::test {

namespace {

constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kImageBase = 0x400000;

// Rounds by division, so `a` need not be a power of two but must not be 0. alignUp(0x300, 0x200)
// is 0x4FF / 0x200 * 0x200 = 0x400; a multiple, 0 included, stays as it is.
uint32_t alignUp(uint32_t x, uint32_t a) {
    return (x + a - 1) / a * a;
}

// Writing past the end first grows the string with zeros, so fields can be written in any order
// and skipped ones read as 0. Bits of `v` above the low 16 are dropped.
void put16(std::string &s, size_t at, uint32_t v) {
    if (s.size() < at + 2)
        s.resize(at + 2);
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string &s, size_t at, uint32_t v) {
    put16(s, at, v & 0xFFFF);
    put16(s, at + 2, v >> 16);
}

// Does no bounds check: the caller must know that both bytes exist. The casts keep a byte of 0x80
// or more from being sign-extended where char is signed.
uint32_t get16(const std::string &s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8;
}

uint32_t get32(const std::string &s, size_t at) {
    return get16(s, at) | get16(s, at + 2) << 16;
}

std::string utf8Of(const std::u16string &u) {
    std::string out;
    for (char16_t c : u) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A directory level's key: named entries sort before numbered ones, names by code unit.
struct Key {
    bool named;
    std::u16string name;
    uint16_t id;
    // Compares only the field in use, so two named keys with equal names are one map key whatever
    // their ids.
    bool operator<(const Key &o) const {
        if (named != o.named)
            return named;
        return named ? name < o.name : id < o.id;
    }
};

// The resource section in the usual layout: every directory (breadth-first), the data
// entries, the name strings, then the data, each block 8-aligned.
std::string buildResourceSection(const std::vector<Pe32Resource> &resources, uint32_t rva) {
    using Langs = std::map<uint16_t, const Pe32Resource *>;
    using Names = std::map<Key, Langs>;
    std::map<Key, Names> types;
    for (const auto &r : resources) {
        Key type{!r.typeName.empty(), r.typeName, r.typeId};
        Key name{!r.name.empty(), r.name, r.nameId};
        // A later resource with the same type, name and language replaces the earlier one. The
        // maps hold pointers into `resources`, which must stay unchanged while they are used.
        types[type][name][r.language] = &r;
    }
    // Everything is measured before anything is written, since entries point forward. A directory
    // takes 16 bytes plus 8 per entry: one numbered resource needs 3 * 24 = 72 bytes, so its data
    // entry is at 72 and its data at 88. With no resources only the 16-byte root remains.
    size_t dirs = 16 + 8 * types.size();
    size_t leaves = 0;
    std::vector<std::u16string> strings;
    for (auto &[t, names] : types) {
        if (t.named)
            strings.push_back(t.name);
        dirs += 16 + 8 * names.size();
        for (auto &[n, langs] : names) {
            if (n.named)
                strings.push_back(n.name);
            dirs += 16 + 8 * langs.size();
            leaves += langs.size();
        }
    }
    const uint32_t entriesAt = static_cast<uint32_t>(dirs);
    uint32_t stringsAt = entriesAt + static_cast<uint32_t>(16 * leaves);
    uint32_t dataAt = stringsAt;
    // A string is a 16-bit length and its code units, without a terminator. Only the total counts
    // here; nameField places the strings later in its own order.
    for (auto &s : strings)
        dataAt += static_cast<uint32_t>(2 + 2 * s.size());
    dataAt = alignUp(dataAt, 8);
    std::string out;
    uint32_t dirNext = 0, entryNext = entriesAt, stringNext = stringsAt, dataNext = dataAt;
    // Gives an entry's first field: the number, or the string's section offset with the top bit
    // set. Each call for a named key stores the string again, so call it once per entry or the
    // strings outgrow the space measured for them.
    auto nameField = [&](const Key &k) -> uint32_t {
        if (!k.named)
            return k.id;
        const uint32_t at = stringNext;
        put16(out, at, static_cast<uint32_t>(k.name.size()));
        for (size_t i = 0; i < k.name.size(); ++i)
            put16(out, at + 2 + 2 * i, k.name[i]);
        stringNext += static_cast<uint32_t>(2 + 2 * k.name.size());
        return at | 0x80000000u;
    };
    // Reserves a directory with room for its entries and returns its offset; the caller fills the
    // entries in. The order of calls is the order of the directories in the section.
    auto directory = [&](size_t named, size_t ids) {
        const uint32_t at = dirNext;
        put32(out, at + 12, 0);
        put16(out, at + 12, static_cast<uint32_t>(named));
        put16(out, at + 14, static_cast<uint32_t>(ids));
        dirNext += static_cast<uint32_t>(16 + 8 * (named + ids));
        return at;
    };
    auto counts = [](const auto &m) {
        size_t named = 0;
        for (auto &kv : m)
            named += kv.first.named ? 1 : 0;
        return std::pair<size_t, size_t>(named, m.size() - named);
    };
    // Breadth-first: the root, then each type's directory, then each name's.
    auto [tn, ti] = counts(types);
    const uint32_t root = directory(tn, ti);
    // A type's entries can be filled only when its name directories have offsets, and those come
    // after all the type directories. The pointers stay valid because the maps no longer change.
    std::vector<std::tuple<uint32_t, const Names *>> typeDirs;
    size_t slot = 0;
    for (auto &[t, names] : types) {
        auto [nn, ni] = counts(names);
        const uint32_t d = directory(nn, ni);
        put32(out, root + 16 + 8 * slot, nameField(t));
        // The top bit marks the target as a further directory; the language entries below leave it
        // clear, which marks a data entry.
        put32(out, root + 20 + 8 * slot, d | 0x80000000u);
        typeDirs.emplace_back(d, &names);
        ++slot;
    }
    for (auto &[typeDir, names] : typeDirs) {
        slot = 0;
        for (auto &[n, langs] : *names) {
            const uint32_t d = directory(0, langs.size());
            put32(out, typeDir + 16 + 8 * slot, nameField(n));
            put32(out, typeDir + 20 + 8 * slot, d | 0x80000000u);
            size_t l = 0;
            for (auto &[lang, r] : langs) {
                put32(out, d + 16 + 8 * l, lang);
                put32(out, d + 20 + 8 * l, entryNext);
                // Unlike the offsets in the directories, which count from the section's start,
                // this is an RVA. With `rva` 0x4000 and the data at 88 it is 0x4058.
                put32(out, entryNext, rva + dataNext);
                put32(out, entryNext + 4, static_cast<uint32_t>(r->data.size()));
                put32(out, entryNext + 8, 0);
                put32(out, entryNext + 12, 0);
                entryNext += 16;
                // replace() throws when its position is past the end, so the gap left by strings
                // or alignment is filled with zeros first.
                if (out.size() < dataNext)
                    out.resize(dataNext);
                out.replace(dataNext, std::min(r->data.size(), out.size() - dataNext), r->data);
                dataNext = alignUp(dataNext + static_cast<uint32_t>(r->data.size()), 8);
                ++l;
            }
            ++slot;
        }
    }
    // Pads the last data block to its 8-byte boundary as well.
    out.resize(std::max<size_t>(out.size(), dataNext));
    return out;
}

// The fields are set by position in buildPe32, so their order matters. A virtualSize of 0 means
// the size of `bytes`; `raw` false means the section takes no room in the file. `va` and `ptr` are
// set during layout.
struct Section {
    std::string name;
    std::string bytes;
    uint32_t virtualSize;
    bool raw = true;
    uint32_t characteristics = 0x40000040; // initialised data, readable
    uint32_t va = 0, ptr = 0;
};

// Repeatable filler: the same seed gives the same bytes, and a shorter run is the start of a
// longer one, so tests can compare contents exactly.
std::string patterned(size_t n, uint8_t seed) {
    std::string s(n, '\0');
    uint32_t x = 0x9E3779B9u * (seed + 1);
    for (auto &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

} // namespace

std::string buildPe32(const Pe32Options &o) {
    std::vector<Section> sections;
    Section text{".text", patterned(0x300, 1), 0x300};
    text.characteristics = 0x60000020;
    Section data{".data", patterned(0x180, 2), 0x180};
    data.characteristics = 0xC0000040;
    Section bss{".bss", "", 0x800, false, 0xC0000080};
    Section rsrc{".rsrc", "", 0};
    sections.push_back(text);
    if (o.resourcesSecond && o.withResources)
        sections.push_back(rsrc);
    sections.push_back(data);
    if (o.bssBeforeResources)
        sections.push_back(bss);
    if (!o.resourcesSecond && o.withResources)
        sections.push_back(rsrc);
    if (o.relocationsAfterResources)
        sections.push_back(Section{".reloc", "", 0, true, 0x42000040});
    if (o.sectionAfterResources)
        sections.push_back(Section{".extra", patterned(0x90, 3), 0x90, true, 0xC0000040});

    const uint32_t count = static_cast<uint32_t>(sections.size());
    // The headers are written at 0x80 whatever the option says; a given lfanew changes only the
    // field that points to them.
    const uint32_t lfanew = o.lfanew >= 0 ? static_cast<uint32_t>(o.lfanew) : 0x80;
    const uint32_t tableAt = 0x80 + 24 + 224;
    const uint32_t headers = alignUp(tableAt + 40 * count, kFileAlignment);
    // Addresses first (the resource data entries and relocations need them), then contents.
    uint32_t va = kSectionAlignment, ptr = headers;
    // With the default options the headers take 0x400 bytes. .text gets address 0x1000 and file
    // offset 0x400, .data 0x2000 and 0x800, .bss 0x3000 and no file bytes, .rsrc 0x4000 and 0xA00.
    for (auto &s : sections) {
        s.va = va;
        if (s.name == ".rsrc")
            s.bytes = o.rawResourceSection.empty() ? buildResourceSection(o.resources, s.va)
                                                   : o.rawResourceSection;
        // The blocks use the addresses of .text, .data and .rsrc, which are already set because
        // .reloc is placed after them in the list.
        if (s.name == ".reloc") {
            std::string r;
            auto block = [&](uint32_t page, std::vector<uint16_t> entries) {
                const size_t at = r.size();
                put32(r, at, page);
                put32(r, at + 4, static_cast<uint32_t>(8 + 2 * entries.size()));
                for (size_t i = 0; i < entries.size(); ++i)
                    put16(r, at + 8 + 2 * i, entries[i]);
            };
            // An entry holds its type in the top 4 bits and the offset in the page below: 0x3010
            // is type 3 at 0x010. The 0x0000 entry pads the block to a multiple of 4 bytes, here 8
            // + 2 * 4 = 16.
            block(sections[0].va, {0x3010, 0x3024, 0x3100, 0x0000});
            for (auto &d : sections) {
                if (d.name == ".data")
                    block(d.va, {0x3008, 0x3040});
            }
            if (o.relocationIntoResources) {
                for (auto &d : sections) {
                    if (d.name == ".rsrc")
                        block(d.va, {0x3000, 0x0000});
                }
            }
            s.bytes = r;
        }
        if (s.virtualSize == 0)
            s.virtualSize = static_cast<uint32_t>(s.bytes.size());
        // Addresses advance by the size in memory, file offsets by the size in the file, so .bss
        // moves only the former. After the loop `va` is the end of the image, written below as its
        // size.
        va = alignUp(va + std::max<uint32_t>(s.virtualSize, 1), kSectionAlignment);
        if (s.raw) {
            s.ptr = ptr;
            ptr += alignUp(static_cast<uint32_t>(s.bytes.size()), kFileAlignment);
        }
    }

    std::string image(headers, '\0');
    put16(image, 0, 0x5A4D);
    put32(image, 60, lfanew);
    const std::string stub = "This program cannot be run in DOS mode.\r\r\n$";
    image.replace(64, stub.size(), stub);
    const uint32_t nt = 0x80;
    put32(image, nt, 0x00004550);
    put16(image, nt + 4, 0x14C);
    // An overridden count changes this field alone; the table below still has a row for each real
    // section.
    put16(image, nt + 6, o.sectionCount >= 0 ? static_cast<uint32_t>(o.sectionCount) : count);
    put16(image, nt + 20, 224);
    put16(image, nt + 22, 0x0102);
    put16(image, nt + 24, o.magic);
    put32(image, nt + 40, sections[0].va);
    put32(image, nt + 52, kImageBase);
    put32(image, nt + 56, kSectionAlignment);
    put32(image, nt + 60, kFileAlignment);
    put16(image, nt + 64, 4);
    put16(image, nt + 72, 4);
    put32(image, nt + 80, va);
    put32(image, nt + 84, headers);
    put16(image, nt + 92, 3);
    put32(image, nt + 96, 0x200000);
    put32(image, nt + 100, 0x1000);
    put32(image, nt + 104, 0x100000);
    put32(image, nt + 108, 0x1000);
    put32(image, nt + 116, 16);
    for (uint32_t i = 0; i < count; ++i) {
        const Section &s = sections[i];
        const uint32_t at = tableAt + 40 * i;
        // The name field is 8 bytes, zero-padded by the blank image, so a section name must not be
        // longer than that.
        image.replace(at, s.name.size(), s.name);
        put32(image, at + 8, s.virtualSize);
        put32(image, at + 12, s.va);
        put32(image, at + 16,
              s.raw ? alignUp(static_cast<uint32_t>(s.bytes.size()), kFileAlignment) : 0);
        put32(image, at + 20, s.raw ? s.ptr : 0);
        put32(image, at + 36, s.characteristics);
        // Directory 2 names the resources and 5 the relocations, with the size before padding to
        // the file alignment.
        if (s.name == ".rsrc") {
            put32(image, nt + 120 + 8 * 2, s.va);
            put32(image, nt + 124 + 8 * 2, static_cast<uint32_t>(s.bytes.size()));
        }
        if (s.name == ".reloc") {
            put32(image, nt + 120 + 8 * 5, s.va);
            put32(image, nt + 124 + 8 * 5, static_cast<uint32_t>(s.bytes.size()));
        }
    }
    // The image is exactly `headers` bytes long here, so appending the padded sections in table
    // order puts each at the `ptr` it was given.
    for (const auto &s : sections) {
        if (!s.raw)
            continue;
        std::string raw = s.bytes;
        raw.resize(alignUp(static_cast<uint32_t>(raw.size()), kFileAlignment));
        image += raw;
    }
    if (!o.symbolTable.empty()) {
        put32(image, nt + 12, static_cast<uint32_t>(image.size()));
        image += o.symbolTable;
    }
    image += o.overlay;
    if (!o.certificate.empty()) {
        // The certificate table starts on an 8-byte boundary, so the padding must come before its
        // offset is taken.
        image.resize(alignUp(static_cast<uint32_t>(image.size()), 8));
        const uint32_t at = static_cast<uint32_t>(image.size());
        std::string cert;
        // The length inside the table leaves out the trailing padding, while the directory size
        // includes it: 5 certificate bytes give 13 here and 16 there.
        put32(cert, 0, static_cast<uint32_t>(8 + o.certificate.size()));
        put16(cert, 4, 0x0200);
        put16(cert, 6, 0x0002);
        cert += o.certificate;
        cert.resize(alignUp(static_cast<uint32_t>(cert.size()), 8));
        image += cert;
        // Directory 4 holds a file offset, not an RVA, as the table is not mapped into memory.
        put32(image, nt + 120 + 8 * 4, at);
        put32(image, nt + 124 + 8 * 4, static_cast<uint32_t>(cert.size()));
    }
    if (image.size() >= nt + 92)
        put32(image, nt + 88, peChecksumOf(image));
    return image;
}

// On failure `ok` stays false and `error` says why, but fields and sections read before that point
// remain filled in.
PeInfo parsePe32(const std::string &image) {
    PeInfo info;
    if (image.size() < 64 || get16(image, 0) != 0x5A4D) {
        info.error = "no MZ";
        return info;
    }
    info.lfanew = get32(image, 60);
    const size_t nt = info.lfanew;
    // 248 bytes cover the signature, the file header and an optional header with 16 directories
    // (120 + 16 * 8), so the fixed reads below stay inside.
    if (nt + 248 > image.size() || get32(image, nt) != 0x00004550) {
        info.error = "no NT headers";
        return info;
    }
    const uint32_t count = get16(image, nt + 6);
    info.pointerToSymbolTable = get32(image, nt + 12);
    info.sectionAlignment = get32(image, nt + 56);
    info.fileAlignment = get32(image, nt + 60);
    info.sizeOfImage = get32(image, nt + 80);
    info.checkSum = get32(image, nt + 88);
    for (int i = 0; i < 16; ++i) {
        info.directoryRva[i] = get32(image, nt + 120 + 8 * i);
        info.directorySize[i] = get32(image, nt + 124 + 8 * i);
    }
    const size_t table = nt + 24 + get16(image, nt + 20);
    if (table + 40 * size_t{count} > image.size()) {
        info.error = "section table outside";
        return info;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = table + 40 * i;
        PeSection s;
        s.name = image.substr(at, 8);
        // A name that fills all 8 bytes has no zero; find() then returns npos and substr keeps the
        // whole name.
        s.name = s.name.substr(0, s.name.find('\0'));
        s.virtualSize = get32(image, at + 8);
        s.virtualAddress = get32(image, at + 12);
        s.sizeOfRawData = get32(image, at + 16);
        s.pointerToRawData = get32(image, at + 20);
        // A section without file bytes, such as .bss, is listed with empty `bytes`.
        if (s.pointerToRawData != 0 && s.sizeOfRawData != 0) {
            if (size_t{s.pointerToRawData} + s.sizeOfRawData > image.size()) {
                info.error = "section " + s.name + " outside";
                return info;
            }
            s.bytes = image.substr(s.pointerToRawData, s.sizeOfRawData);
        }
        info.sections.push_back(s);
    }
    info.ok = true;
    return info;
}

PeResources listPeResources(const std::string &image) {
    PeResources out;
    const PeInfo info = parsePe32(image);
    if (!info.ok) {
        out.error = info.error;
        return out;
    }
    const uint32_t rva = info.directoryRva[2];
    const PeSection *sec = nullptr;
    for (const auto &s : info.sections) {
        if (rva >= s.virtualAddress &&
            rva < s.virtualAddress + std::max(s.virtualSize, s.sizeOfRawData))
            sec = &s;
    }
    if (rva == 0 || sec == nullptr) {
        out.error = "no resource section";
        return out;
    }
    const std::string &b = sec->bytes;
    const size_t root = rva - sec->virtualAddress;
    // Data is looked up by RVA in every section, not just the one with the tree. Empty data is
    // accepted at any address.
    auto fileOf = [&](uint32_t dataRva, uint32_t size, std::string &data) {
        for (const auto &s : info.sections) {
            if (dataRva >= s.virtualAddress &&
                dataRva + size <= s.virtualAddress + s.sizeOfRawData) {
                data = s.bytes.substr(dataRva - s.virtualAddress, size);
                return true;
            }
        }
        return size == 0;
    };
    std::string error;
    // Gives the path part for an entry and sets `error` when the string leaves the section. `raw`
    // keeps the UTF-16 units, which the sort check compares, and is left alone for a number.
    auto nameOf = [&](uint32_t field, std::u16string *raw) -> std::string {
        if ((field & 0x80000000u) == 0)
            return std::to_string(field & 0xFFFF);
        const size_t at = root + (field & 0x7FFFFFFF);
        if (at + 2 > b.size() || at + 2 + 2 * get16(b, at) > b.size()) {
            error = "name outside";
            return {};
        }
        std::u16string u;
        for (uint32_t i = 0; i < get16(b, at); ++i)
            u += static_cast<char16_t>(get16(b, at + 2 + 2 * i));
        if (raw)
            *raw = u;
        return utf8Of(u);
    };
    // Depth-first, at most three levels, as the format has them.
    auto walk = [&](auto &self, size_t dir, const std::string &prefix, int depth) -> void {
        if (!error.empty())
            return;
        // The depth limit also ends a tree whose entries point back to an earlier directory.
        if (depth > 3 || root + dir + 16 > b.size()) {
            error = "directory outside or too deep";
            return;
        }
        const size_t named = get16(b, root + dir + 12), ids = get16(b, root + dir + 14);
        if (root + dir + 16 + 8 * (named + ids) > b.size()) {
            error = "entries outside";
            return;
        }
        bool seenId = false;
        std::u16string lastName;
        uint32_t lastId = 0;
        for (size_t i = 0; i < named + ids; ++i) {
            const size_t e = root + dir + 16 + 8 * i;
            const uint32_t name = get32(b, e), target = get32(b, e + 4);
            std::u16string raw;
            const std::string text = nameOf(name, &raw);
            const bool isNamed = (name & 0x80000000u) != 0;
            // Names must not fall, numbers must strictly rise, and each entry must be on its side
            // of the `named` count. Wrong order only clears `sorted`; the walk goes on.
            if (isNamed && (seenId || (i > 0 && raw < lastName) || i >= named))
                out.sorted = false;
            if (!isNamed && ((seenId && (name & 0xFFFF) <= lastId) || i < named))
                out.sorted = false;
            if (isNamed)
                lastName = raw;
            else {
                lastId = name & 0xFFFF;
                seenId = true;
            }
            const std::string path = prefix.empty() ? text : prefix + "/" + text;
            if (target & 0x80000000u) {
                self(self, target & 0x7FFFFFFF, path, depth + 1);
            } else {
                const size_t d = root + target;
                if (d + 16 > b.size()) {
                    error = "data entry outside";
                    return;
                }
                PeResourceLeaf leaf;
                leaf.path = path;
                leaf.dataRva = get32(b, d);
                if (!fileOf(leaf.dataRva, get32(b, d + 4), leaf.data)) {
                    error = "data outside";
                    return;
                }
                out.leaves.push_back(leaf);
            }
        }
    };
    walk(walk, 0, "", 1);
    // Leaves found before an error stay in the list, so check `ok` before relying on them.
    out.error = error;
    out.ok = error.empty();
    return out;
}

// Finds the field through the header offset at 60, so the image must hold at least 64 bytes.
uint32_t peChecksumOf(const std::string &image) {
    const size_t field = get32(image, 60) + 88;
    uint32_t sum = 0;
    for (size_t i = 0; i < image.size(); i += 2) {
        uint32_t word = static_cast<uint8_t>(image[i]);
        if (i + 1 < image.size())
            word |= static_cast<uint32_t>(static_cast<uint8_t>(image[i + 1])) << 8;
        if (i == field || i == field + 2)
            word = 0;
        sum += word;
        // One fold per step is enough to keep the sum within 16 bits: 0xFFFF + 2 = 0x10001 becomes
        // 0x0002.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum + static_cast<uint32_t>(image.size());
}

// The images are made first because the directory needs their sizes, then the directory entries
// and the images are appended in the same order.
std::string buildIcon(int count, uint8_t seed) {
    std::string ico;
    put16(ico, 0, 0);
    put16(ico, 2, 1);
    put16(ico, 4, static_cast<uint32_t>(count));
    std::vector<std::string> images;
    for (int i = 0; i < count; ++i) {
        const uint32_t side = 16 * static_cast<uint32_t>(i + 1);
        // BITMAPINFOHEADER (the height counts the XOR and AND masks), the pixels, the mask.
        std::string dib;
        put32(dib, 0, 40);
        put32(dib, 4, side);
        put32(dib, 8, 2 * side);
        put16(dib, 12, 1);
        put16(dib, 14, 32);
        put32(dib, 20, side * side * 4);
        dib.resize(40);
        dib += patterned(size_t{side} * side * 4, static_cast<uint8_t>(seed + i));
        // Mask rows are one bit per pixel, padded to 4 bytes: a side of 16 gives 4 * 16 = 64
        // bytes, a side of 48 gives 8 * 48 = 384.
        dib += std::string(size_t{(side + 31) / 32 * 4} * side, '\0');
        images.push_back(dib);
    }
    // The first image follows the 6-byte header and all the 16-byte entries. For two images that
    // is 38, and the second starts at 38 + 40 + 1024 + 64 = 1166.
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(count);
    for (int i = 0; i < count; ++i) {
        const size_t at = 6 + 16 * static_cast<size_t>(i);
        const uint32_t side = 16 * static_cast<uint32_t>(i + 1);
        // Indexing does not grow the string as put16 and put32 do, so the entry must exist first.
        ico.resize(at + 16);
        ico[at] = static_cast<char>(side);
        ico[at + 1] = static_cast<char>(side);
        put16(ico, at + 4, 1);
        put16(ico, at + 6, 32);
        put32(ico, at + 8, static_cast<uint32_t>(images[i].size()));
        put32(ico, at + 12, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    for (auto &img : images)
        ico += img;
    return ico;
}

} // namespace vantrel::test
