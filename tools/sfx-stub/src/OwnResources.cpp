// PE/COFF resource tables (Microsoft PE Format, ".rsrc Section"), walked in the mapped image.
#include "tools/sfx-stub/src/OwnResources.h"

#include "tools/sfx-stub/src/WideText.h"

#include <windows.h>

#include <cstring>

namespace vantrel::sfxstub {

namespace {

// Finds a resource by descending the three levels of the resource tree in the mapped image: type,
// name, language. openImage checks the headers and gives the image's bounds and the place of the
// tree; Tree reads directories relative to its start, and findOwnRcData follows them to the data.
// The result points into the image and is not a copy. The text and existence queries are built on
// that one search.
constexpr uint16_t kRcDataType = 10;

// The image as the loader mapped it, with every read checked against its size.
struct Image {
    const unsigned char *base = nullptr;
    uint32_t size = 0;

    // Written as a subtraction so that the sum cannot wrap. With size 100, offset 90 and length 10
    // pass and length 11 fails; a huge offset fails the first test before the subtraction is made.
    bool has(uint32_t offset, uint32_t length) const {
        return offset <= size && length <= size - offset;
    }
    // Neither reader checks bounds itself, so callers test the range with has() first. memcpy
    // allows any alignment.
    uint16_t u16(uint32_t at) const {
        uint16_t v;
        std::memcpy(&v, base + at, sizeof v);
        return v;
    }
    uint32_t u32(uint32_t at) const {
        uint32_t v;
        std::memcpy(&v, base + at, sizeof v);
        return v;
    }
};

bool openImage(Image &img, uint32_t &dirRva, uint32_t &dirSize) {
    img.base = reinterpret_cast<const unsigned char *>(GetModuleHandleW(nullptr));
    if (img.base == nullptr)
        return false;
    // The headers are mapped first; SizeOfImage bounds everything after them.
    img.size = 0x40;
    if (img.u16(0) != IMAGE_DOS_SIGNATURE)
        return false;
    const uint32_t nt = img.u32(0x3C);
    img.size = nt + sizeof(IMAGE_NT_HEADERS32);
    if (img.u32(nt) != IMAGE_NT_SIGNATURE)
        return false;
    const auto *headers = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(img.base + nt);
    // Only 32-bit images (PE32) are accepted, because the header structure used here has that
    // layout. The count must exceed the resource index before that directory slot may be read.
    if (headers->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
        headers->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_RESOURCE)
        return false;
    img.size = headers->OptionalHeader.SizeOfImage;
    const IMAGE_DATA_DIRECTORY &dir =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE];
    dirRva = dir.VirtualAddress;
    dirSize = dir.Size;
    // An address of zero means that the program has no resources.
    return dirRva != 0 && img.has(dirRva, dirSize);
}

// The resource tree: offsets inside it are relative to its start and checked against its size.
struct Tree {
    const Image &img;
    uint32_t rva;
    uint32_t size;

    bool has(uint32_t offset, uint32_t length) const {
        return offset <= size && length <= size - offset;
    }
    // The entries of the directory at `offset`: named ones first, then those with numbers.
    bool entries(uint32_t offset, uint32_t &named, uint32_t &total) const {
        if (!has(offset, 16))
            return false;
        // A directory starts with 16 bytes that end in two counts, followed by entries of 8 bytes.
        // With 2 named and 3 numbered entries, `named` is 2, `total` is 5, and 40 bytes must
        // follow. Two 16-bit counts cannot make the product overflow.
        named = img.u16(rva + offset + 12);
        total = named + img.u16(rva + offset + 14);
        return has(offset + 16, total * 8);
    }
    // Each entry is two 32-bit fields, name and target. For entry 2 they lie 32 and 36 bytes into
    // the directory. Call entries() first, since it checks the range that `i` indexes.
    uint32_t entryName(uint32_t dir, uint32_t i) const { return img.u32(rva + dir + 16 + i * 8); }
    uint32_t entryTarget(uint32_t dir, uint32_t i) const { return img.u32(rva + dir + 20 + i * 8); }
    // Whether the string of a named entry (u16 length, UTF-16 units) equals the ASCII name.
    bool nameIs(uint32_t nameField, const char *name) const {
        // The top bit only marks the field as a string offset; the rest is the offset from the
        // start of the tree.
        const uint32_t at = nameField & 0x7FFFFFFFu;
        if (!has(at, 2))
            return false;
        const uint32_t length = img.u16(rva + at);
        if (length != std::strlen(name) || !has(at + 2, length * 2))
            return false;
        for (uint32_t k = 0; k < length; ++k)
            if (img.u16(rva + at + 2 + k * 2) != static_cast<unsigned char>(name[k]))
                return false;
        return true;
    }
};

} // namespace

bool findOwnRcData(const char *name, ResourceBytes &out) {
    Image img;
    uint32_t dirRva = 0;
    uint32_t dirSize = 0;
    if (!openImage(img, dirRva, dirSize))
        return false;
    const Tree tree{img, dirRva, dirSize};
    uint32_t named = 0;
    uint32_t total = 0;
    if (!tree.entries(0, named, total))
        return false;
    // RCDATA is a numbered type, so the search starts behind the named ones. A set top bit in a
    // target means a further directory; a clear one means data.
    for (uint32_t t = named; t < total; ++t) {
        const uint32_t type = tree.entryTarget(0, t);
        if (tree.entryName(0, t) != kRcDataType || (type & 0x80000000u) == 0)
            continue;
        const uint32_t typeDir = type & 0x7FFFFFFFu;
        uint32_t namedNames = 0;
        uint32_t names = 0;
        if (!tree.entries(typeDir, namedNames, names))
            return false;
        // Names are stored ahead of numbers, so numbered resources are left out by the bound.
        for (uint32_t n = 0; n < namedNames; ++n) {
            const uint32_t langs = tree.entryTarget(typeDir, n);
            if (!tree.nameIs(tree.entryName(typeDir, n), name) || (langs & 0x80000000u) == 0)
                continue;
            const uint32_t langDir = langs & 0x7FFFFFFFu;
            uint32_t namedLangs = 0;
            uint32_t langCount = 0;
            if (!tree.entries(langDir, namedLangs, langCount) || langCount == 0)
                return false;
            const uint32_t leaf = tree.entryTarget(langDir, 0);
            if ((leaf & 0x80000000u) != 0 || !tree.has(leaf, 16))
                return false;
            // Unlike the offsets in the tree, this address is relative to the image, so it is
            // checked against the image's size and not the tree's.
            const uint32_t dataRva = img.u32(dirRva + leaf);
            const uint32_t dataSize = img.u32(dirRva + leaf + 4);
            if (!img.has(dataRva, dataSize))
                return false;
            out.data = img.base + dataRva;
            out.size = dataSize;
            return true;
        }
        // The type has been found, so no later entry is searched.
        return false;
    }
    return false;
}

bool hasOwnResource(const char *name) {
    ResourceBytes r;
    return findOwnRcData(name, r);
}

// An absent resource and an empty text give the same result; hasOwnResource tells them apart.
std::wstring ownTextResource(const char *name) {
    ResourceBytes r;
    if (!findOwnRcData(name, r))
        return {};
    // The text ends at its zero byte, or with the resource.
    uint32_t length = 0;
    while (length < r.size && r.data[length] != 0)
        ++length;
    return utf8ToWide(reinterpret_cast<const char *>(r.data), length);
}

} // namespace vantrel::sfxstub
