#pragma once
#include "compress/exe/PeFormat.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/VantrelObject.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

class ExeImage;
class ExeOutput;
class ExeSourceFile;
class LogBase;
class StringBuffer;

// One node of an executable's resource tree. The root stands for the root
// IMAGE_RESOURCE_DIRECTORY; every other node for one IMAGE_RESOURCE_DIRECTORY_ENTRY of its
// parent's directory with what it points to: a subdirectory, or (a leaf) a data entry and the
// resource's bytes. Below the root come the types, then the names or numbers, then the
// languages: the tree is at most three levels deep.
//
// Names stay as read, in UTF-16, and are written back unchanged; a caller's name is converted
// to UTF-16 to be compared, case-sensitively. Children are kept in the order the format requires
// (named entries first, sorted by their UTF-16 code units, then numbered ones by ascending
// number): added nodes go into their place, nodes read keep the order they had.
//
// A leaf's bytes are in one of three places: in the source executable (a loaded leaf keeps the
// offset and size and its bytes are copied in blocks when written), in memory owned by the node,
// or in a file read when the section is written.
class ExeResource : public VantrelObject {
public:
    explicit ExeResource(ExeImage *image);
    // Deletes the children.
    ~ExeResource() override;
    ExeResource(const ExeResource &) = delete;
    ExeResource &operator=(const ExeResource &) = delete;

    // Builds the tree below the root directory at `rootOffset` of the source, every record
    // lying before `limit` (the end of the section's data). False, with what lies outside
    // logged, for a record past the limit, a tree deeper than three levels, more entries than
    // the section can hold or leaves that together claim more data than the file holds.
    bool loadRoot(ExeSourceFile &source, uint64_t rootOffset, uint64_t limit, LogBase &log);

    // Adds a named RCDATA resource (type 10, language 1) holding a copy of the bytes; a name
    // already there keeps its resources, and the new one goes after them.
    bool addData(const std::u16string &name, const void *data, uint32_t size);
    // The same with bytes read from the file when the section is written.
    bool addFile(const std::u16string &name, const char *utf8Path);
    // Deletes, with their subtrees, the named nodes of that name at every level.
    void removeNamed(const std::u16string &name);
    // The first resource of that name: a named type's first resource, else a named resource
    // under any numbered type; its first language leaf. Null when there is none.
    ExeResource *findNamed(const std::u16string &name);
    // Replaces the first icon and the first icon group by the first image of the .ico file.
    // False, with the reason logged, when the tree has no icon group or icon to replace or the
    // file is not a readable icon file.
    bool setIcon(const char *utf8IcoPath, LogBase &log);
    // Replaces a leaf's bytes by an owned copy; an empty buffer leaves no data.
    void setData(const DataBuffer &data);

    // The size of the serialised section before its final padding, with every node's offsets
    // set; file-backed leaves take their sizes from their files now. False, logged, when such a
    // file cannot be read or the section would not fit 32 bits.
    bool computeSize(uint64_t &size, LogBase &log);
    // Writes the section laid out by computeSize at the output's position, its data entries
    // pointing at `sectionRva`, then "X" bytes up to a multiple of `alignment`. False, logged,
    // when a write fails or a file-backed leaf's file is missing or changed size.
    bool writeSection(ExeOutput &out, ExeSourceFile &source, uint32_t alignment,
                      uint32_t sectionRva, LogBase &log);

    // For a directory node, the type's name for the numbers the format names, any other number
    // in decimal; a leaf appends nothing.
    void getTypeName(StringBuffer &out) const;
    // The name in the ANSI code page (at most 499 bytes), or the number in decimal.
    void getNameText(StringBuffer &out) const;

    bool isDirectory() const { return m_isDirectory; }
    bool hasName() const { return m_hasName; }
    uint16_t getId() const { return m_id; }
    const std::u16string &getName() const { return m_name; }
    const unsigned char *getEntry() const { return m_entry; }
    int getNamedCount() const { return m_namedChildren.getSize(); }
    int getIdCount() const { return m_idChildren.getSize(); }
    ExeResource *getNamedChild(int i) const { return m_namedChildren.elementAtT<ExeResource>(i); }
    ExeResource *getIdChild(int i) const { return m_idChildren.elementAtT<ExeResource>(i); }
    uint32_t getDepth() const { return m_depth; }

    // A leaf's bytes.
    uint32_t getDataSize() const { return m_dataSize; }
    bool isFromFile() const { return m_fromFile; }
    bool isInSource() const { return m_inSource; }
    uint64_t getSourceOffset() const { return m_sourceOffset; }
    const DataBuffer &getOwnedData() const { return m_data; }
    const std::string &getSourcePath() const { return m_sourcePath; }

private:
    // What a walk of the tree being loaded has left: the records' bounds and the entries the
    // section still has room for.
    struct LoadState {
        ExeSourceFile &source;
        uint64_t root;
        uint64_t limit;
        uint64_t entriesLeft;
        // The leaves' data together lie in the file once, so they hold no more than its size.
        uint64_t dataLeft;
        LogBase &log;
    };

    bool loadDirectory(LoadState &state, uint32_t offset);
    bool loadEntry(LoadState &state, const unsigned char *entry, uint32_t depth);
    bool outside(LoadState &state, uint32_t offset, const char *message) const;
    // Adds a leaf under a new named node in the RCDATA type, made in its place when missing.
    bool addLeaf(const std::u16string &name, ExeResource *leaf);
    void insertNamed(ExeResource *child);
    void insertId(ExeResource *child);
    // The nodes in the walk order: a node, its named children, then its numbered children.
    void collect(std::vector<ExeResource *> &out);
    // The first leaf below a numbered type that has at least one numbered child, and that
    // child (the resource whose number the icon group names).
    ExeResource *firstLeafOfType(uint16_t type, ExeResource **resource);
    bool writeLeafData(ExeOutput &out, ExeSourceFile &source, LogBase &log);

    ExeImage *m_image;
    uint32_t m_directoryOffset = 0;
    uint32_t m_nameOffset = 0;
    uint32_t m_dataOffset = 0;
    uint32_t m_dataEntryOffset = 0;
    unsigned char m_dataEntry[pe::kResourceDataEntrySize] = {};
    unsigned char m_directory[pe::kResourceDirectorySize] = {};
    unsigned char m_entry[pe::kResourceEntrySize] = {};
    bool m_isDirectory = true;
    bool m_fromFile = false;
    std::string m_sourcePath;
    // The size the file had when the section was laid out.
    uint64_t m_fileSize = 0;
    bool m_hasName = false;
    std::u16string m_name;
    uint16_t m_id = 0;
    bool m_inSource = false;
    uint64_t m_sourceOffset = 0;
    DataBuffer m_data;
    uint32_t m_dataSize = 0;
    uint32_t m_padding = 0;
    uint32_t m_depth = 0;
    ExtPtrArray m_namedChildren;
    ExtPtrArray m_idChildren;
};

} // namespace vantrel
