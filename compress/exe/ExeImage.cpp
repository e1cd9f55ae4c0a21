/*
 * Reads a PE32 executable into checked copies of its headers, section table and resource tree, and
 * answers lookups and edits on them. loadMyExe goes through loadFile, which runs load() on a fresh
 * image and hands it out only when the checks pass. load() goes from the DOS header to the NT
 * headers, the section table and then the directories, each step relying on offsets found before.
 * Without a resource table m_resources stays null, and the resource calls refuse or do nothing.
 * Edits go to the tree alone, while lookups by RVA keep using the headers as read.
 */
#include "compress/exe/ExeImage.h"

#include "compress/exe/ExeResource.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace vantrel {

namespace {

// A caller's ANSI name in the UTF-16 form the tree keeps.
std::u16string nameFromAnsi(const char *ansiName) {
    XString x;
    x.setFromAnsi(ansiName);
    return std::u16string(x.getUnicode());
}

// Upper bounds for the alignments load() accepts. Writing pads the resource section's raw data to
// the section alignment, so the second bound also keeps that padding below 1 MiB.
constexpr uint32_t kMaxFileAlignment = 64 * 1024;
constexpr uint32_t kMaxSectionAlignment = 1024 * 1024;

void logNumber(LogBase &log, const char *name, uint64_t value) {
    log.logData(name, std::to_string(value).c_str());
}

} // namespace

ExeImage *ExeImage::loadFile(const char *utf8Path, LogBase *log) {
    LogNull quiet;
    // The unique_ptr frees a half-loaded image, with the resource tree it may already own, when
    // load() fails.
    std::unique_ptr<ExeImage> image(new ExeImage());
    if (!image->load(utf8Path, log != nullptr ? *log : quiet))
        return nullptr;
    return image.release();
}

ExeImage *ExeImage::loadMyExe(LogBase *log) {
    XString path;
    FileSys::getExePath(path);
    return loadFile(path.getUtf8(), log);
}

ExeImage::~ExeImage() {
    delete m_resources;
}

// Returns false in every case, so that a caller can log the reason with the file's name and leave
// in one statement.
bool ExeImage::fail(LogBase &log, const char *message) const {
    log.logError(message);
    log.logData("filename", m_path.c_str());
    return false;
}

bool ExeImage::load(const char *utf8Path, LogBase &log) {
    m_path = utf8Path != nullptr ? utf8Path : "";
    if (!m_source.open(m_path.c_str(), log))
        return false;
    const uint64_t size = m_source.size();
    m_size = size;
    if (size > 0xFFFFFFFFu)
        return fail(log, "The executable is larger than 4 GB");
    // Reads at most what the file has, so a short file still gets a fitting message: 10 bytes that
    // start with the DOS signature fail for the missing NT header, not for the signature.
    unsigned char dos[pe::kDosHeaderSize] = {};
    if (!m_source.read(0, dos, std::min<uint64_t>(size, sizeof dos)) || size < 2 ||
        load16le(dos) != pe::kDosSignature)
        return fail(log, "Failed to find DOS signature");
    if (size < sizeof dos)
        return fail(log, "Failed to find NT header");
    m_dosHeader.load(dos);
    // Held in 64 bits, so that adding header offsets to a large e_lfanew cannot wrap around.
    const uint64_t nt = m_dosHeader.ntHeadersOffset();
    unsigned char signature[4];
    if (!m_source.contains(nt, 4) || !m_source.read(nt, signature, 4)) {
        logNumber(log, "e_lfanew", nt);
        return fail(log, "Failed to find NT header");
    }
    if (load32le(signature) != pe::kPeSignature)
        return fail(log, "Failed to find PE signature");
    unsigned char magic[2];
    if (!m_source.read(nt + pe::kMagicAt, magic, 2))
        return fail(log, "The NT headers lie outside the file");
    if (load16le(magic) != pe::kPe32Magic) {
        logNumber(log, "magic", load16le(magic));
        return fail(log, "Only PE32 images are handled");
    }
    unsigned char headers[pe::kNtHeadersSize];
    if (!m_source.read(nt, headers, sizeof headers))
        return fail(log, "The NT headers lie outside the file");
    // Two copies on purpose: the source header stays as read and answers the lookups, while
    // m_ntHeader is the one a write changes. The section tables below are paired in the same way.
    m_sourceNtHeader.load(headers);
    m_ntHeader.load(headers);
    const ExeNtHeader &h = m_sourceNtHeader;
    // The position of the section table is computed from these fixed sizes, so an image with other
    // sizes would have its table read from the wrong place.
    if (h.sizeOfOptionalHeader() != pe::kOptionalHeaderSize ||
        h.numberOfRvaAndSizes() != pe::kDataDirectoryCount) {
        logNumber(log, "sizeOfOptionalHeader", h.sizeOfOptionalHeader());
        logNumber(log, "numberOfRvaAndSizes", h.numberOfRvaAndSizes());
        return fail(log, "Only PE32 images are handled");
    }
    // Alignments as the format allows them (powers of two, the file's at most 64 KiB, the
    // sections' at least the file's); the layout pads to them, so a wild value would make a
    // file of gigabytes out of a few bytes.
    const uint32_t fileAlignment = h.fileAlignment(), sectionAlignment = h.sectionAlignment();
    // A power of two shares no bit with the number below it: 0x200 & 0x1FF is 0, but 0x300 & 0x2FF
    // is 0x200, so 0x300 is refused.
    auto powerOfTwo = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
    if (!powerOfTwo(fileAlignment) || !powerOfTwo(sectionAlignment) ||
        fileAlignment > kMaxFileAlignment || sectionAlignment > kMaxSectionAlignment ||
        sectionAlignment < fileAlignment) {
        logNumber(log, "fileAlignment", fileAlignment);
        logNumber(log, "sectionAlignment", sectionAlignment);
        return fail(log, "The image's file or section alignment is invalid");
    }

    const uint64_t table = nt + pe::kOptionalHeaderOffset + pe::kOptionalHeaderSize;
    const uint32_t count = h.numberOfSections();
    const uint64_t tableSize = uint64_t{count} * pe::kSectionHeaderSize;
    std::vector<unsigned char> sections(tableSize);
    if (!m_source.read(table, sections.data(), tableSize)) {
        logNumber(log, "numberOfSections", count);
        return fail(log, "The section table lies outside the file");
    }
    m_sourceSections.load(sections.data(), count);
    m_sections.load(sections.data(), count);
    m_headersEnd = table + tableSize;
    // Starting from the end of the table places the overlay right behind the headers when no
    // section has raw data.
    uint64_t imageEnd = m_headersEnd;
    for (int i = 0; i < m_sourceSections.getCount(); ++i) {
        const ExeSection &s = *m_sourceSections.getHeader(i);
        if (!s.hasRawData())
            continue;
        if (!m_source.contains(s.pointerToRawData(), s.sizeOfRawData())) {
            log.logData("section_name", s.nameText().c_str());
            return fail(log, "Section data lies outside the file");
        }
        // Writing copies everything up to m_headersEnd as one block with the new headers in it, so
        // section data must not begin inside it.
        if (s.pointerToRawData() < m_headersEnd) {
            log.logData("section_name", s.nameText().c_str());
            return fail(log, "The section table overlaps the section data");
        }
        imageEnd = std::max<uint64_t>(imageEnd, uint64_t{s.pointerToRawData()} + s.sizeOfRawData());
    }
    // The overlay starts after the data of the section that ends last, whatever the table's
    // order, so that no section's bytes are taken for it.
    m_overlayOffset = imageEnd;
    // Cannot go below zero, because the table and each section's data were found to lie inside the
    // file. With section data ending at 0x4000 and 0x3000 in a file of 0x4800 bytes, the overlay
    // is 0x800 bytes at 0x4000.
    m_overlaySize = size - imageEnd;

    const uint32_t certSize = h.directorySize(pe::kDirectoryCertificate);
    // The certificate directory is the exception among the data directories: its address field is
    // a file offset, not an RVA, so it is compared with the file directly.
    if (certSize != 0 && !m_source.contains(h.directoryRva(pe::kDirectoryCertificate), certSize))
        return fail(log, "The certificate table lies outside the file");

    const uint32_t rva = h.directoryRva(pe::kDirectoryResource);
    if (rva == 0)
        return true;
    const ExeSection *s = findSectionByRva(rva);
    // A section's memory range can be longer than its data in the file, so holding the RVA is not
    // enough: the root must fall within the raw data.
    if (s == nullptr || !s->hasRawData() || rva - s->virtualAddress() >= s->sizeOfRawData()) {
        logNumber(log, "resourceRva", rva);
        return fail(log, "The resource table lies outside the file");
    }
    const uint64_t root = uint64_t{s->pointerToRawData()} + (rva - s->virtualAddress());
    const uint64_t limit = uint64_t{s->pointerToRawData()} + s->sizeOfRawData();
    // Stored in the member before loading, so that the destructor frees the tree when loadRoot
    // fails.
    m_resources = new ExeResource(this);
    if (!m_resources->loadRoot(m_source, root, limit, log)) {
        log.logData("section_name", s->nameText().c_str());
        return fail(log, "Failed to load the resource directory");
    }
    return true;
}

bool ExeImage::addResourceData(const char *ansiName, const void *data, uint32_t size,
                               LogBase *log) {
    if (m_resources == nullptr) {
        if (log != nullptr)
            log->logError("Resources pointer is NULL (3)");
        return false;
    }
    return m_resources->addData(nameFromAnsi(ansiName), data, size);
}

bool ExeImage::addResourceFromFile(const char *ansiName, const char *utf8Path, LogBase *log) {
    if (m_resources == nullptr) {
        if (log != nullptr)
            log->logError("Resources pointer is NULL (1)");
        return false;
    }
    return m_resources->addFile(nameFromAnsi(ansiName), utf8Path);
}

void ExeImage::removeNamedResource(const char *ansiName) {
    if (m_resources != nullptr)
        m_resources->removeNamed(nameFromAnsi(ansiName));
}

ExeResource *ExeImage::findNamedResource(const char *ansiName) {
    if (m_resources == nullptr)
        return nullptr;
    ExeResource *leaf = m_resources->findNamed(nameFromAnsi(ansiName));
    // A match that is a directory counts as not found, since callers go on to read the result's
    // data.
    return leaf != nullptr && !leaf->isDirectory() ? leaf : nullptr;
}

bool ExeImage::getNamedResource(const char *ansiName, DataBuffer &out, LogBase *log) {
    out.clear();
    ExeResource *leaf = findNamedResource(ansiName);
    if (leaf == nullptr) {
        if (log != nullptr) {
            log->logError("Failed to find named resource");
            log->logData("resourceName", ansiName);
        }
        return false;
    }
    LogNull quiet;
    if (!out.ensureCapacity(leaf->getDataSize()))
        return false;
    if (!readResourceData(*leaf, out.getData2(), log != nullptr ? *log : quiet))
        return false;
    // The size is set only after the read succeeded, because readResourceData fills the raw buffer
    // without touching it.
    out.setDataSize(leaf->getDataSize());
    return true;
}

// Fetches the bytes from wherever the leaf keeps them: the opened executable, its own buffer, or a
// file on disk that is read anew on each call. `out` must have room for getDataSize() bytes.
bool ExeImage::readResourceData(const ExeResource &leaf, unsigned char *out, LogBase &log) {
    const uint32_t size = leaf.getDataSize();
    if (leaf.isInSource()) {
        if (m_source.read(leaf.getSourceOffset(), out, size))
            return true;
        return fail(log, "Failed to read the resource from the executable");
    }
    if (!leaf.isFromFile()) {
        if (size != 0)
            std::memcpy(out, leaf.getOwnedData().getData2(), size);
        return true;
    }
    DataBuffer bytes;
    // The file may have changed since it was added. A different size is refused, because the
    // caller sized `out` by the recorded one.
    if (!bytes.loadFileUtf8(leaf.getSourcePath().c_str(), &log) || bytes.getSize() != size) {
        log.logData("resourceFile", leaf.getSourcePath().c_str());
        log.logError("Failed to read the resource's file");
        return false;
    }
    if (size != 0)
        std::memcpy(out, bytes.getData2(), size);
    return true;
}

bool ExeImage::setIcon(const char *utf8IcoPath, LogBase *log) {
    LogNull quiet;
    LogBase &l = log != nullptr ? *log : quiet;
    if (m_resources == nullptr) {
        l.logError("The executable has no resources");
        return false;
    }
    return m_resources->setIcon(utf8IcoPath, l);
}

uint32_t ExeImage::getDataDirectoryRva(int index) const {
    return m_sourceNtHeader.directoryRva(index);
}

uint32_t ExeImage::getDataDirectorySize(int index) const {
    return m_sourceNtHeader.directorySize(index);
}

const ExeSection *ExeImage::findSectionByRva(uint32_t rva) const {
    for (int i = 0; i < m_sourceSections.getCount(); ++i) {
        const ExeSection *s = m_sourceSections.getHeader(i);
        if (s->holdsRva(rva))
            return s;
    }
    return nullptr;
}

bool ExeImage::rvaToFileOffset(uint32_t rva, uint64_t &offset) const {
    const ExeSection *s = findSectionByRva(rva);
    // With a section at RVA 0x1000 that spans 0x3000 bytes but has only 0x200 bytes of data at
    // file offset 0x400, RVA 0x1010 gives 0x410, while 0x1300 is held by the section yet has no
    // byte in the file.
    if (s == nullptr || !s->hasRawData() || rva - s->virtualAddress() >= s->sizeOfRawData())
        return false;
    offset = uint64_t{s->pointerToRawData()} + (rva - s->virtualAddress());
    return true;
}

bool ExeImage::locateData(uint32_t rva, uint32_t size, uint64_t &offset) const {
    const ExeSection *s = findSectionByRva(rva);
    // Runs only when no section holds the RVA. The address may then lie past the section's memory
    // range and still within its raw data, which the checks below decide.
    for (int i = 0; s == nullptr && i < m_sourceSections.getCount(); ++i) {
        const ExeSection *c = m_sourceSections.getHeader(i);
        if (c->nameText().rfind(".rsrc", 0) == 0)
            s = c;
    }
    if (s == nullptr || rva < s->virtualAddress())
        return false;
    const uint64_t inSection = rva - s->virtualAddress();
    // Empty data succeeds with offset 0 even in a section without raw data; that offset names no
    // real position.
    if (size == 0) {
        offset = 0;
        return true;
    }
    if (!s->hasRawData() || inSection + size > s->sizeOfRawData())
        return false;
    offset = uint64_t{s->pointerToRawData()} + inSection;
    return true;
}

} // namespace vantrel
