/*
 * Loads an executable's resource section into a tree, edits the tree and writes it out as a new
 * section. loadRoot reads directories recursively but leaves the resource bytes in the source
 * file, noting only where they are. Edits add, remove or replace leaves, whose bytes then come
 * from memory or from a separate file. computeSize must run after the last edit and before
 * writeSection: it stores in each node the offsets that writeSection puts into the entries. Both
 * walk the nodes in the order collect gives, so the tree must not change between them.
 */
#include "compress/exe/ExeResource.h"

#include "compress/exe/ExeImage.h"
#include "compress/exe/ExeOutput.h"
#include "compress/exe/ExeSourceFile.h"
#include "compress/exe/IconFile.h"
#include "compress/exe/IconResource.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "platform/files/File.h"

#include <cstring>

namespace vantrel {

namespace {

// The longest name getNameText gives, in ANSI bytes.
constexpr int kMaxNameTextBytes = 499;

void logOffset(LogBase &log, const char *name, uint64_t value) {
    log.logData(name, std::to_string(value).c_str());
}

} // namespace

ExeResource::ExeResource(ExeImage *image) : m_image(image) {}

ExeResource::~ExeResource() {
    m_namedChildren.removeAllObjects();
    m_idChildren.removeAllObjects();
}

bool ExeResource::loadRoot(ExeSourceFile &source, uint64_t rootOffset, uint64_t limit,
                           LogBase &log) {
    // Entries are 8 bytes each and lie inside the section, so the section's size bounds their
    // number even when directories share entries or point back at each other.
    LoadState state{
        source,        rootOffset,
        limit,         limit > rootOffset ? (limit - rootOffset) / pe::kResourceEntrySize : 0,
        source.size(), log};
    // The root has no entry pointing at it, so the two values that loadEntry would set are set
    // here. The last budget in the state, dataLeft, starts at the file's size and is shared by all
    // leaves.
    m_isDirectory = true;
    m_depth = 0;
    return loadDirectory(state, 0);
}

// Logs the offset relative to the section root, as the entries store it, and returns false so that
// callers can return the call directly.
bool ExeResource::outside(LoadState &state, uint32_t offset, const char *message) const {
    state.log.logError(message);
    logOffset(state.log, "offset", offset);
    logOffset(state.log, "sectionSize", state.limit - state.root);
    return false;
}

bool ExeResource::loadDirectory(LoadState &state, uint32_t offset) {
    // Offsets in the tree count from the root directory, not from the parent. The sum is 64-bit,
    // so a large 32-bit offset cannot wrap round and pass the limit check.
    const uint64_t at = state.root + offset;
    const char *kOutside = "A resource directory lies outside the resource section";
    if (at + pe::kResourceDirectorySize > state.limit)
        return outside(state, offset, kOutside);
    if (!state.source.read(at, m_directory, sizeof m_directory))
        return outside(state, offset, kOutside);
    const uint32_t count = static_cast<uint32_t>(load16le(m_directory + pe::kNamedEntriesAt)) +
                           load16le(m_directory + pe::kIdEntriesAt);
    const uint64_t entriesAt = at + pe::kResourceDirectorySize;
    if (entriesAt + uint64_t{count} * pe::kResourceEntrySize > state.limit)
        return outside(state, offset, kOutside);
    // The check above bounds one directory; this one bounds the whole tree. A directory reached
    // through several entries is loaded, and charged, once for each, so a tree that shares
    // directories runs out of budget instead of growing without end.
    if (count > state.entriesLeft) {
        state.log.logError("The resource directories hold more entries than the resource "
                           "section has room for");
        logOffset(state.log, "offset", offset);
        return false;
    }
    state.entriesLeft -= count;
    std::vector<unsigned char> entries(size_t{count} * pe::kResourceEntrySize);
    if (!state.source.read(entriesAt, entries.data(), entries.size()))
        return outside(state, offset, kOutside);
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char *entry = entries.data() + size_t{i} * pe::kResourceEntrySize;
        // The child joins its parent's list before it is loaded, so it still belongs to the tree
        // when loading fails part way.
        auto *child = new ExeResource(m_image);
        // The entry's own high bit says whether it is named, whatever the counts claim, so
        // that the counts written back agree with the entries.
        if ((load32le(entry) & pe::kHighBit) != 0)
            m_namedChildren.append(child);
        else
            m_idChildren.append(child);
        if (!child->loadEntry(state, entry, m_depth + 1))
            return false;
    }
    return true;
}

// Takes an 8-byte entry: a name or id, then a target. The high bit of each half selects its
// meaning and the other 31 bits are the offset. For example, 0x80000120 followed by 0x80000050 is
// a name stored at 0x120 and a subdirectory at 0x50; 0x0000000A followed by 0x00000090 is id 10
// with a data entry at 0x90.
bool ExeResource::loadEntry(LoadState &state, const unsigned char *entry, uint32_t depth) {
    std::memcpy(m_entry, entry, sizeof m_entry);
    m_depth = depth;
    const uint32_t name = load32le(entry);
    const uint32_t target = load32le(entry + 4);
    m_isDirectory = (target & pe::kHighBit) != 0;
    m_hasName = (name & pe::kHighBit) != 0;
    if (m_hasName) {
        const uint32_t offset = name & ~pe::kHighBit;
        const char *kOutside = "A resource name lies outside the resource section";
        const uint64_t at = state.root + offset;
        unsigned char length[2];
        if (at + 2 > state.limit || !state.source.read(at, length, 2))
            return outside(state, offset, kOutside);
        // The length counts UTF-16 units, not bytes, and precedes the text: a name of 4 units
        // takes 2 + 8 = 10 bytes.
        const uint32_t units = load16le(length);
        if (at + 2 + uint64_t{units} * 2 > state.limit)
            return outside(state, offset, kOutside);
        const unsigned char *p = state.source.view(at + 2, units * 2);
        // An empty name has no bytes to view, so a null pointer is an error only when there are
        // units to read.
        if (p == nullptr && units != 0)
            return outside(state, offset, kOutside);
        m_name.resize(units);
        for (uint32_t i = 0; i < units; ++i)
            m_name[i] = static_cast<char16_t>(load16le(p + 2 * i));
    } else {
        m_id = static_cast<uint16_t>(name & 0xFFFF);
    }
    const uint32_t offset = target & ~pe::kHighBit;
    if (m_isDirectory) {
        // The root is at depth 0 and its children at depth 1, so an entry on the deepest level
        // must lead to data. This also ends the recursion when a directory points back at one
        // above it.
        if (depth >= pe::kResourceLevels) {
            state.log.logError("The resource tree is nested more than three levels deep");
            logOffset(state.log, "offset", offset);
            return false;
        }
        return loadDirectory(state, offset);
    }
    const uint64_t at = state.root + offset;
    if (at + pe::kResourceDataEntrySize > state.limit ||
        !state.source.read(at, m_dataEntry, sizeof m_dataEntry))
        return outside(state, offset, "A resource data entry lies outside the resource section");
    // Unlike the other offsets in the section, this is an address in the loaded image, so the
    // image has to translate it into the file offset that writeLeafData later copies from.
    const uint32_t rva = load32le(m_dataEntry);
    m_dataSize = load32le(m_dataEntry + 4);
    if (!m_image->locateData(rva, m_dataSize, m_sourceOffset)) {
        state.log.logError("Resource data lies outside the file");
        logOffset(state.log, "dataRva", rva);
        logOffset(state.log, "dataSize", m_dataSize);
        return false;
    }
    // Leaves may share the same bytes, yet each is written out separately. Charging every leaf to
    // one budget keeps the total copied from the source within the size of the source file.
    if (m_dataSize > state.dataLeft) {
        state.log.logError("The resource data entries claim more bytes than the file holds");
        logOffset(state.log, "offset", offset);
        return false;
    }
    state.dataLeft -= m_dataSize;
    m_inSource = true;
    return true;
}

bool ExeResource::addData(const std::u16string &name, const void *data, uint32_t size) {
    auto *leaf = new ExeResource(m_image);
    leaf->m_isDirectory = false;
    if (size != 0)
        leaf->m_data.append(data, size);
    leaf->m_dataSize = size;
    return addLeaf(name, leaf);
}

// Only the path is kept here. computeSize takes the size and writeLeafData reads the contents, so
// the file must stay in place and keep its size until the section is written.
bool ExeResource::addFile(const std::u16string &name, const char *utf8Path) {
    auto *leaf = new ExeResource(m_image);
    leaf->m_isDirectory = false;
    leaf->m_fromFile = true;
    leaf->m_sourcePath = utf8Path;
    return addLeaf(name, leaf);
}

// Call this on the root, since its id children are searched as resource types. The leaf goes in as
// root, RCDATA type, named node, language leaf, and the type is created when there is none. An
// existing resource of the same name is not replaced: the new node is placed after it, so a caller
// that wants a replacement calls removeNamed first.
bool ExeResource::addLeaf(const std::u16string &name, ExeResource *leaf) {
    leaf->m_id = pe::kAddedLanguage;
    leaf->m_depth = 3;
    ExeResource *type = nullptr;
    for (int i = 0; i < m_idChildren.getSize() && type == nullptr; ++i) {
        if (getIdChild(i)->m_id == pe::kTypeRcData)
            type = getIdChild(i);
    }
    if (type == nullptr) {
        type = new ExeResource(m_image);
        type->m_id = pe::kTypeRcData;
        type->m_depth = 1;
        insertId(type);
    }
    auto *node = new ExeResource(m_image);
    node->m_hasName = true;
    node->m_name = name;
    node->m_depth = 2;
    node->m_idChildren.append(leaf);
    type->insertNamed(node);
    return true;
}

// Before the first child that sorts after the new one, so that equal names keep the order
// they were added in and a lookup finds the older one first.
void ExeResource::insertNamed(ExeResource *child) {
    int at = 0;
    // Names compare unit by unit and case matters, so "Zed" goes before "abc".
    while (at < m_namedChildren.getSize() && !(child->m_name < getNamedChild(at)->m_name))
        ++at;
    m_namedChildren.insertAt(at, child);
}

// Keeps ascending order, provided the list is already sorted: with types 3 and 14 present, type 10
// goes between them. An equal id goes after the existing one.
void ExeResource::insertId(ExeResource *child) {
    int at = 0;
    while (at < m_idChildren.getSize() && getIdChild(at)->m_id <= child->m_id)
        ++at;
    m_idChildren.insertAt(at, child);
}

// Removes matching nodes on every level and under every type, not just RCDATA. A directory that
// loses its last child stays in the tree and is written empty.
void ExeResource::removeNamed(const std::u16string &name) {
    // Runs backwards so that a removal does not shift the indexes still to be visited.
    for (int i = m_namedChildren.getSize() - 1; i >= 0; --i) {
        if (getNamedChild(i)->m_name == name)
            delete static_cast<ExeResource *>(m_namedChildren.removeAt(i));
    }
    for (int i = 0; i < m_namedChildren.getSize(); ++i)
        getNamedChild(i)->removeNamed(name);
    for (int i = 0; i < m_idChildren.getSize(); ++i)
        getIdChild(i)->removeNamed(name);
}

// Looks at the named children of this level first, then searches below each id child in turn.
// Named children that do not match are not searched further.
ExeResource *ExeResource::findNamed(const std::u16string &name) {
    for (int i = 0; i < m_namedChildren.getSize(); ++i) {
        ExeResource *named = getNamedChild(i);
        if (named->m_name != name || named->m_idChildren.getSize() == 0)
            continue;
        ExeResource *c = named->getIdChild(0);
        // Below a named resource, c is already the language leaf. Below a named type, c is a
        // resource directory, and its first id child is the leaf.
        return c->m_idChildren.getSize() == 0 ? c : c->getIdChild(0);
    }
    for (int i = 0; i < m_idChildren.getSize(); ++i) {
        ExeResource *r = getIdChild(i)->findNamed(name);
        if (r != nullptr)
            return r->m_idChildren.getSize() == 0 ? r : r->getIdChild(0);
    }
    return nullptr;
}

// Follows the first id child on each level, so of several resources or languages only the first is
// found. *resource is set only when a leaf is returned.
ExeResource *ExeResource::firstLeafOfType(uint16_t type, ExeResource **resource) {
    for (int i = 0; i < m_idChildren.getSize(); ++i) {
        ExeResource *t = getIdChild(i);
        if (t->m_id != type || t->m_idChildren.getSize() == 0)
            continue;
        ExeResource *r = t->getIdChild(0);
        ExeResource *leaf = r->getIdChild(0);
        if (leaf == nullptr || leaf->m_isDirectory)
            return nullptr;
        *resource = r;
        return leaf;
    }
    return nullptr;
}

bool ExeResource::setIcon(const char *utf8IcoPath, LogBase &log) {
    ExeResource *groupResource = nullptr;
    ExeResource *iconResource = nullptr;
    ExeResource *group = firstLeafOfType(pe::kTypeGroupIcon, &groupResource);
    ExeResource *icon = firstLeafOfType(pe::kTypeIcon, &iconResource);
    if (group == nullptr || icon == nullptr) {
        log.logError("The executable has no icon to replace");
        return false;
    }
    IconFile file;
    if (!file.loadFile(utf8IcoPath, log))
        return false;
    DataBuffer record;
    DataBuffer image;
    // The group names the icon resource that now holds the first image.
    if (!IconResource::buildGroupIcon(file, iconResource->m_id, record) ||
        !IconResource::getIconImage(file, 0, image)) {
        log.logData("filename", utf8IcoPath);
        log.logError("The icon file holds no readable image");
        return false;
    }
    // Both buffers are complete before either leaf changes, so a bad icon file leaves the old icon
    // whole. Only the first group and the first icon are replaced; other icon resources stay as
    // they are.
    group->setData(record);
    icon->setData(image);
    return true;
}

void ExeResource::setData(const DataBuffer &data) {
    m_data.clear();
    m_data.append(data);
    m_dataSize = data.getSize();
    // writeLeafData tests these flags before it uses m_data, so both must be cleared or the old
    // bytes would be written under the new size.
    m_inSource = false;
    m_fromFile = false;
    m_sourcePath.clear();
}

// Lists a node before its children, and named children before id children, the order in which a
// directory's entries are written too.
void ExeResource::collect(std::vector<ExeResource *> &out) {
    out.push_back(this);
    for (int i = 0; i < m_namedChildren.getSize(); ++i)
        getNamedChild(i)->collect(out);
    for (int i = 0; i < m_idChildren.getSize(); ++i)
        getIdChild(i)->collect(out);
}

// Lays the section out as all directories, all data entries, all names, then all data, with
// offsets from the section start. A root, one type, one resource named "CFG" and one 5-byte leaf
// give directories at 0, 24 and 48, the data entry at 72, the name at 88 and the data at 96. The
// data ends at 101, and 3 bytes of padding make the size 104.
bool ExeResource::computeSize(uint64_t &size, LogBase &log) {
    std::vector<ExeResource *> nodes;
    collect(nodes);
    uint64_t offset = 0;
    for (ExeResource *n : nodes) {
        if (!n->m_isDirectory)
            continue;
        n->m_directoryOffset = static_cast<uint32_t>(offset);
        offset +=
            pe::kResourceDirectorySize + uint64_t{pe::kResourceEntrySize} *
                                             (static_cast<uint64_t>(n->m_namedChildren.getSize()) +
                                              static_cast<uint64_t>(n->m_idChildren.getSize()));
    }
    for (ExeResource *n : nodes) {
        if (n->m_isDirectory)
            continue;
        n->m_dataEntryOffset = static_cast<uint32_t>(offset);
        offset += pe::kResourceDataEntrySize;
    }
    for (ExeResource *n : nodes) {
        if (!n->m_hasName)
            continue;
        n->m_nameOffset = static_cast<uint32_t>(offset);
        offset += 2 * uint64_t{n->m_name.size()} + 2;
    }
    for (ExeResource *n : nodes) {
        if (n->m_isDirectory)
            continue;
        if (n->m_fromFile) {
            platform::FileStatus st;
            if (!platform::getFileStatus(n->m_sourcePath.c_str(), st) || !st.isRegular) {
                StringBuffer err;
                err.appendLastWindowsError();
                log.logData("osErrorInfo", err.getString());
                log.logData("resourceFile", n->m_sourcePath.c_str());
                log.logError("Failed to read the resource's file");
                return false;
            }
            if (st.size > 0xFFFFFFFFu) {
                log.logData("resourceFile", n->m_sourcePath.c_str());
                log.logError("The resource's file is larger than 4 GB");
                return false;
            }
            // Kept so that writeLeafData can tell whether the file has changed since its space was
            // laid out.
            n->m_fileSize = st.size;
            n->m_dataSize = static_cast<uint32_t>(st.size);
        }
        n->m_dataOffset = static_cast<uint32_t>(offset);
        offset += n->m_dataSize;
        n->m_padding = offset % 8 == 0 ? 0 : static_cast<uint32_t>(8 - offset % 8);
        offset += n->m_padding;
        // Tested after each leaf, so the next data offset is not cut to 32 bits from a sum that
        // has outgrown them.
        if (offset > 0xFFFFFFFFu)
            break;
    }
    if (offset > 0xFFFFFFFFu) {
        log.logError("The resources do not fit a 32-bit image");
        return false;
    }
    size = offset;
    return true;
}

// Writes the four groups in the order computeSize laid them out, since the stored offsets hold
// only for that order. The size computeSize gave does not include the final alignment fill.
bool ExeResource::writeSection(ExeOutput &out, ExeSourceFile &source, uint32_t alignment,
                               uint32_t sectionRva, LogBase &log) {
    std::vector<ExeResource *> nodes;
    collect(nodes);
    const uint64_t start = out.position();
    // Every entry is brought up to date before the first byte goes out, because a directory
    // contains its children's entries. Only counts, offsets and sizes are replaced; the other
    // bytes of a loaded directory or data entry are kept.
    for (ExeResource *n : nodes) {
        if (n->m_isDirectory) {
            store16le(n->m_directory + pe::kNamedEntriesAt,
                      static_cast<uint16_t>(n->m_namedChildren.getSize()));
            store16le(n->m_directory + pe::kIdEntriesAt,
                      static_cast<uint16_t>(n->m_idChildren.getSize()));
        } else {
            // The data address is relative to the image, so the section's RVA is added: offset
            // 0x60 in a section at 0x5000 becomes 0x5060. Name and directory offsets stay relative
            // to the section and get the high bit, so 0x58 becomes 0x80000058.
            store32le(n->m_dataEntry, n->m_dataOffset + sectionRva);
            store32le(n->m_dataEntry + 4, n->m_dataSize);
        }
        store32le(n->m_entry, n->m_hasName ? (n->m_nameOffset | pe::kHighBit) : n->m_id);
        store32le(n->m_entry + 4,
                  n->m_isDirectory ? (n->m_directoryOffset | pe::kHighBit) : n->m_dataEntryOffset);
    }
    for (ExeResource *n : nodes) {
        if (!n->m_isDirectory)
            continue;
        // Results of these small writes are not checked one by one; the output remembers a
        // failure, and the return value at the end reports it.
        out.write(n->m_directory, sizeof n->m_directory);
        for (int i = 0; i < n->m_namedChildren.getSize(); ++i)
            out.write(n->getNamedChild(i)->m_entry, pe::kResourceEntrySize);
        for (int i = 0; i < n->m_idChildren.getSize(); ++i)
            out.write(n->getIdChild(i)->m_entry, pe::kResourceEntrySize);
    }
    for (ExeResource *n : nodes) {
        if (!n->m_isDirectory)
            out.write(n->m_dataEntry, sizeof n->m_dataEntry);
    }
    std::vector<unsigned char> text;
    for (ExeResource *n : nodes) {
        if (!n->m_hasName)
            continue;
        text.resize(2 + 2 * n->m_name.size());
        // The length goes first and no terminator follows, which matches the 2 + 2 * length bytes
        // that computeSize reserved.
        store16le(text.data(), static_cast<uint16_t>(n->m_name.size()));
        for (size_t i = 0; i < n->m_name.size(); ++i)
            store16le(text.data() + 2 + 2 * i, static_cast<uint16_t>(n->m_name[i]));
        out.write(text.data(), text.size());
    }
    for (ExeResource *n : nodes) {
        if (n->m_isDirectory)
            continue;
        if (!n->writeLeafData(out, source, log) || !out.fill(0, n->m_padding))
            return false;
    }
    const uint64_t size = out.position() - start;
    // A section of 104 bytes with an alignment of 512 gets 408 filler bytes. An alignment of 0
    // means no filler.
    if (alignment != 0 && size % alignment != 0)
        out.fill('X', alignment - size % alignment);
    return !out.failed();
}

// Must write exactly m_dataSize bytes, because the offsets of all later leaves were worked out
// from it. The bytes come from the source executable, from memory or from a file opened only now.
bool ExeResource::writeLeafData(ExeOutput &out, ExeSourceFile &source, LogBase &log) {
    if (m_inSource)
        return out.copySource(source, m_sourceOffset, m_dataSize);
    if (!m_fromFile)
        return out.write(m_data.getData2(), m_data.getSize());
    platform::File file;
    uint64_t size = 0;
    if (!file.openForRead(m_sourcePath.c_str()) || !file.getSize(size)) {
        StringBuffer err;
        err.appendLastWindowsError();
        log.logData("osErrorInfo", err.getString());
        log.logData("resourceFile", m_sourcePath.c_str());
        log.logError("Failed to read the resource's file");
        return false;
    }
    // The size is compared before and after the copy: a different size at the start would not fit
    // the space laid out, and a file that grew meanwhile would be stored cut short.
    if (size == m_fileSize && out.copyFile(file, m_dataSize, m_sourcePath.c_str()) &&
        file.getSize(size) && size == m_fileSize)
        return true;
    // When the output itself failed, it has already logged the reason.
    if (!out.failed()) {
        log.logData("resourceFile", m_sourcePath.c_str());
        log.logError("The resource's file changed size while it was written");
    }
    return false;
}

// Adds nothing for a leaf. An id with no entry in the table is given as a number, so type 3 gives
// "ICON" and type 12 gives "12".
void ExeResource::getTypeName(StringBuffer &out) const {
    if (!m_isDirectory)
        return;
    static const char *const kNames[] = {
        nullptr, "CURSOR",      "BITMAP", "ICON",         "MENU",  "DIALOG", "STRING",    "FONTDIR",
        "FONT",  "ACCELERATOR", "RCDATA", "MESSAGETABLE", nullptr, nullptr,  "GROUP_ICON"};
    // The range test has to come before the lookup, since ids can go far past the table's 15
    // entries.
    if (!m_hasName && m_id < sizeof kNames / sizeof kNames[0] && kNames[m_id] != nullptr)
        out.append(kNames[m_id]);
    else if (!m_hasName)
        out.appendInt(m_id);
    else
        getNameText(out);
}

void ExeResource::getNameText(StringBuffer &out) const {
    if (!m_hasName) {
        out.appendInt(m_id);
        return;
    }
    XString name;
    name.setFromUnicode2(m_name.data(), static_cast<int>(m_name.size()));
    const char *ansi = name.getAnsi();
    // Stops at the first zero byte or at the limit, whichever comes first, so a name with an
    // embedded null is given only up to it.
    out.appendN(ansi, static_cast<int>(strnlen(ansi, kMaxNameTextBytes)));
}

} // namespace vantrel
