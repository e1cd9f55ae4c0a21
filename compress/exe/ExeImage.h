// Editing the resources of 32-bit Windows executables (Microsoft PE/COFF, PE32 images).
#pragma once
#include "compress/exe/ExeDosHeader.h"
#include "compress/exe/ExeNtHeader.h"
#include "compress/exe/ExeSectionTable.h"
#include "compress/exe/ExeSourceFile.h"

#include <cstdint>
#include <string>

namespace vantrel {

class DataBuffer;
class ExeOutput;
class ExeResource;
class LogBase;
class ProgressEvent;
namespace platform {
class FileReplacer;
}

// One opened executable: copies of its headers and section table, its resource tree, and the
// file itself, read at offsets and never mapped. Edits change only the tree; writing lays out a
// new file in which only the resource section changes: the sections before it keep their
// bytes, offsets and RVAs, a base-relocation section after it moves with its data directory,
// and the bytes after the last section (the overlay) follow, less a certificate table, which no
// longer matches an edited image. The header's CheckSum is recomputed.
//
// Loading checks every header, section, directory, resource entry, name and data entry against
// the file and names what lies outside. Writing refuses, before anything is written, an image
// whose layout it cannot keep: another section after the resource section, a resource section
// among the first two sections, a section named .rsrc without the resource table, a base
// relocation naming a page at or past the resource section, or another data directory pointing
// there.
class ExeImage {
public:
    // A new image (the caller deletes it), or null with the reason logged; a null log logs
    // nothing.
    static ExeImage *loadFile(const char *utf8Path, LogBase *log);
    // loadFile on the running program's own file.
    static ExeImage *loadMyExe(LogBase *log);
    virtual ~ExeImage();
    ExeImage(const ExeImage &) = delete;
    ExeImage &operator=(const ExeImage &) = delete;

    // Writes the edited image to the path through a replacement file renamed over it (the mode
    // of a replaced file is kept), so that a failure leaves the file as it was. The optional
    // sink hears the progress.
    bool writeFile(const char *utf8Path, ProgressEvent *sink, LogBase *log);
    // Writes the edited image into a replacement already begun for `utf8Path`; the caller
    // commits or abandons it.
    bool writeTo(platform::FileReplacer &out, const char *utf8Path, ProgressEvent *sink,
                 LogBase &log);

    // Named RCDATA resources (type 10, language 1). Names are ANSI and compare case-sensitively.
    // A copy of the bytes; false with "Resources pointer is NULL (3)" without a resource tree.
    bool addResourceData(const char *ansiName, const void *data, uint32_t size, LogBase *log);
    // The file's content at writing time; false with "Resources pointer is NULL (1)" without a
    // resource tree.
    bool addResourceFromFile(const char *ansiName, const char *utf8Path, LogBase *log);
    // Removes every resource of that name; nothing without a tree.
    void removeNamedResource(const char *ansiName);
    // The first language leaf of the first resource of that name under any type, or null.
    ExeResource *findNamedResource(const char *ansiName);
    // `out` is cleared and gets the bytes of the first resource of that name; false when there
    // is none (with a log: "Failed to find named resource") or it cannot be read.
    bool getNamedResource(const char *ansiName, DataBuffer &out, LogBase *log);
    // Reads a leaf's getDataSize() bytes into `out`.
    bool readResourceData(const ExeResource &leaf, unsigned char *out, LogBase &log);
    // Replaces the first icon and icon group by the first image of the .ico file; false when
    // there is no tree or no icon to replace, or the file is no readable icon file.
    bool setIcon(const char *utf8IcoPath, LogBase *log);

    // The headers as read.
    uint32_t getDataDirectoryRva(int index) const;
    uint32_t getDataDirectorySize(int index) const;
    // The section header, as read, whose range holds the RVA (its span is VirtualSize, or
    // SizeOfRawData when that is 0), or null.
    const ExeSection *findSectionByRva(uint32_t rva) const;
    // The file offset of the RVA in the section that holds it; false when none does or the
    // byte is beyond the section's data.
    bool rvaToFileOffset(uint32_t rva, uint64_t &offset) const;
    // Where `size` bytes at the RVA lie in the file: in the section holding the RVA, or else in
    // the first section whose name begins with ".rsrc"; false unless they all lie in that
    // section's data.
    bool locateData(uint32_t rva, uint32_t size, uint64_t &offset) const;

    // The root of the resource tree, or null when the image has no resource table.
    ExeResource *getResources() const { return m_resources; }
    // The file's size when loaded; after a write, the size of the file written.
    uint64_t getSize() const { return m_size; }
    uint64_t getOverlayOffset() const { return m_overlayOffset; }
    uint64_t getOverlaySize() const { return m_overlaySize; }
    const ExeDosHeader &getDosHeader() const { return m_dosHeader; }
    // The copies the last write laid out (as read until then).
    const ExeNtHeader &getNtHeader() const { return m_ntHeader; }
    const ExeSectionTable &getSections() const { return m_sections; }

private:
    // What a layout pass decided.
    struct Layout {
        int rsrc = -1;
        int reloc = -1;
        uint64_t rsrcContent = 0;
        // Where the overlay starts in the new file.
        uint64_t imageEnd = 0;
        uint64_t certOffset = 0;
        uint64_t certSize = 0;
        uint64_t outputSize = 0;
    };

    ExeImage() = default;
    bool load(const char *utf8Path, LogBase &log);
    bool fail(LogBase &log, const char *message) const;
    // Lays out the new file from the headers as read; false, with the reason, when the image's
    // layout cannot be kept.
    bool layoutSections(Layout &plan, LogBase &log);
    bool checkBaseRelocations(const ExeSection &rsrc, LogBase &log);
    bool writeImage(ExeOutput &out, const Layout &plan, LogBase &log);

    std::string m_path;
    ExeSourceFile m_source;
    uint64_t m_size = 0;
    ExeDosHeader m_dosHeader;
    ExeNtHeader m_sourceNtHeader;
    ExeNtHeader m_ntHeader;
    ExeSectionTable m_sourceSections;
    ExeSectionTable m_sections;
    // End of the section table: the header bytes copied as they are.
    uint64_t m_headersEnd = 0;
    uint64_t m_overlayOffset = 0;
    uint64_t m_overlaySize = 0;
    ExeResource *m_resources = nullptr;
};

} // namespace vantrel
