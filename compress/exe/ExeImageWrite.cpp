// Laying out and writing an edited executable (Microsoft PE/COFF, PE32 images).
#include "compress/exe/ExeImage.h"

#include "compress/exe/ExeOutput.h"
#include "compress/exe/ExeResource.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "platform/files/File.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace vantrel {

namespace {

// Largest value a 32-bit header field can take. The layout adds in 64 bits and compares with this
// before narrowing, so that an oversized image is refused instead of wrapping around.
constexpr uint64_t kMax32 = 0xFFFFFFFFu;

void logNumber(LogBase &log, const char *name, uint64_t value) {
    log.logData(name, std::to_string(value).c_str());
}

uint64_t rawEnd(const ExeSection &s) {
    return uint64_t{s.pointerToRawData()} + s.sizeOfRawData();
}

uint64_t virtualEnd(const ExeSection &s) {
    return uint64_t{s.virtualAddress()} + s.span();
}

} // namespace

// Walks the relocation table block by block and refuses it when a relocation targets an address
// from the start of the resource section on. layoutSections relies on this when it lets the
// relocation section move with its bytes unchanged.
bool ExeImage::checkBaseRelocations(const ExeSection &rsrc, LogBase &log) {
    const uint32_t rva = m_sourceNtHeader.directoryRva(pe::kDirectoryBaseReloc);
    const uint32_t size = m_sourceNtHeader.directorySize(pe::kDirectoryBaseReloc);
    if (size == 0)
        return true;
    uint64_t offset = 0;
    const ExeSection *holder = findSectionByRva(rva);
    // The whole table must lie in the section's raw data. This comes before the allocation, so
    // that a wild size in the directory does not reserve memory.
    if (holder == nullptr || !rvaToFileOffset(rva, offset) ||
        uint64_t{rva - holder->virtualAddress()} + size > holder->sizeOfRawData())
        return fail(log, "The base relocations lie outside the file");
    std::vector<unsigned char> table(size);
    if (!m_source.read(offset, table.data(), size))
        return fail(log, "The base relocations lie outside the file");
    // Each block names a page; a page at or past the resource section would be patched in the
    // sections that are rewritten or moved.
    for (uint64_t at = 0; at + pe::kRelocBlockHeaderSize <= size;) {
        const uint32_t page = load32le(table.data() + at);
        const uint32_t blockSize = load32le(table.data() + at + 4);
        // A block size below the header's own would stall the walk (0 would never advance), and
        // one beyond the rest of the table would read past the buffer.
        if (blockSize < pe::kRelocBlockHeaderSize || blockSize > size - at) {
            logNumber(log, "blockOffset", at);
            return fail(log, "A base relocation block is damaged");
        }
        // A page below the section can still reach into it through an entry's 12-bit offset. With
        // the section at 0x5000, page 0x4800 and entry 0x3900 give type 3 and target 0x5100, which
        // is refused. Entries of type 0 are padding and patch nothing.
        bool past = page >= rsrc.virtualAddress();
        for (uint64_t e = at + pe::kRelocBlockHeaderSize; !past && e + 2 <= at + blockSize;
             e += 2) {
            const uint16_t entry = load16le(table.data() + e);
            past = (entry >> 12) != 0 && uint64_t{page} + (entry & 0xFFF) >= rsrc.virtualAddress();
        }
        if (past) {
            logNumber(log, "page", page);
            return fail(log, "A base relocation names a page at or past the resource section");
        }
        at += blockSize;
    }
    return true;
}

// Decides every size and position of the new file and puts them into m_ntHeader, m_sections and
// the plan, which writeImage then follows. Nothing is written here, so a refusal leaves the output
// untouched.
bool ExeImage::layoutSections(Layout &plan, LogBase &log) {
    plan = Layout();
    // Each layout starts again from the headers as read, so that repeated writes do not build on
    // the changes of an earlier one.
    m_ntHeader.load(m_sourceNtHeader.bytes());
    m_sections.copyFrom(m_sourceSections);
    const uint32_t fileAlignment = m_ntHeader.fileAlignment();
    const uint32_t sectionAlignment = m_ntHeader.sectionAlignment();
    for (int i = 0; i < m_sections.getCount() && plan.rsrc < 0; ++i) {
        if (m_sections.getHeader(i)->isNamed(".rsrc"))
            plan.rsrc = i;
    }
    // Default for an image without resources: the overlay stays where it was. The resource branch
    // replaces it with the end of the last section it lays out.
    plan.imageEnd = m_overlayOffset;
    if (m_resources == nullptr && plan.rsrc >= 0)
        return fail(log, "The image has a .rsrc section but no resource table");

    if (m_resources != nullptr) {
        const uint32_t tableRva = m_sourceNtHeader.directoryRva(pe::kDirectoryResource);
        // The section is rewritten whole with the tree at its start, so a table that begins
        // elsewhere in it could not keep its RVA.
        if (plan.rsrc < 0 || m_sections.getHeader(plan.rsrc)->virtualAddress() != tableRva) {
            logNumber(log, "resourceRva", tableRva);
            return fail(log, "The resource table does not start a section named .rsrc");
        }
        if (plan.rsrc < 2)
            return fail(log, "The resource section is among the first two sections");
        ExeSection &rsrc = *m_sections.getHeader(plan.rsrc);
        const uint32_t relocRva = m_sourceNtHeader.directoryRva(pe::kDirectoryBaseReloc);
        const uint32_t relocSize = m_sourceNtHeader.directorySize(pe::kDirectoryBaseReloc);
        for (int i = 0; i < m_sections.getCount(); ++i) {
            const ExeSection &s = *m_sections.getHeader(i);
            if (i == plan.rsrc)
                continue;
            // A section counts as before only if it ends ahead of the resource section both in
            // memory and in the file, because either range may grow into what follows.
            const bool before = virtualEnd(s) <= rsrc.virtualAddress() &&
                                (!s.hasRawData() || rawEnd(s) <= rsrc.pointerToRawData());
            if (before)
                continue;
            // The base relocations may follow: their blocks name pages of the sections before
            // the resource section, which do not move, so the section moves as a whole.
            const bool relocations = plan.reloc < 0 && relocSize != 0 && s.holdsRva(relocRva) &&
                                     uint64_t{relocRva} + relocSize <= virtualEnd(s) &&
                                     s.virtualAddress() >= virtualEnd(rsrc) &&
                                     (!s.hasRawData() || s.pointerToRawData() >= rawEnd(rsrc));
            if (!relocations) {
                log.logData("section_name", s.nameText().c_str());
                return fail(log, "A section other than the base relocations follows the "
                                 "resource section");
            }
            // Taken at most once: with plan.reloc set, a second section behind the resources fails
            // the test above.
            plan.reloc = i;
        }
        if (!checkBaseRelocations(rsrc, log))
            return false;
        for (int d = 0; d < static_cast<int>(pe::kDataDirectoryCount); ++d) {
            if (d == pe::kDirectoryResource || d == pe::kDirectoryCertificate ||
                d == pe::kDirectoryBaseReloc)
                continue;
            const uint64_t rva = m_sourceNtHeader.directoryRva(d);
            const uint64_t size = m_sourceNtHeader.directorySize(d);
            // The sum is the directory's end, so one that starts below the resource section but
            // runs into it is refused, while one that ends exactly where the section starts
            // passes.
            if ((rva != 0 || size != 0) && rva + size > rsrc.virtualAddress()) {
                logNumber(log, "dataDirectory", static_cast<uint64_t>(d));
                return fail(log, "A data directory points into the resource section or past it");
            }
        }

        if (!m_resources->computeSize(plan.rsrcContent, log))
            return false;
        const uint64_t virtualSize = pe::alignUp(plan.rsrcContent, 8);
        // The section alignment is a multiple of the file alignment, both being powers of two, so
        // this rounding satisfies both. For 0x1234 bytes of content and an alignment of 0x1000,
        // the virtual size is 0x1238 and the raw size 0x2000.
        const uint64_t rawSize = pe::alignUp(plan.rsrcContent, sectionAlignment);
        if (uint64_t{rsrc.virtualAddress()} + virtualSize > kMax32 ||
            uint64_t{rsrc.pointerToRawData()} + rawSize > kMax32)
            return fail(log, "The resources do not fit a 32-bit image");
        // Set before the steps below, since rawEnd(rsrc) and virtualEnd(rsrc) read the new sizes
        // from this header.
        rsrc.setVirtualSize(static_cast<uint32_t>(virtualSize));
        rsrc.setSizeOfRawData(static_cast<uint32_t>(rawSize));
        m_ntHeader.setDirectory(pe::kDirectoryResource, tableRva,
                                static_cast<uint32_t>(plan.rsrcContent));
        plan.imageEnd = rawEnd(rsrc);
        if (plan.reloc >= 0) {
            ExeSection &reloc = *m_sections.getHeader(plan.reloc);
            // A resource section at RVA 0x5000 with virtual size 0x1238 ends at 0x6238, so with an
            // alignment of 0x1000 the relocations go to 0x7000. The file position is rounded
            // separately, by the file alignment.
            const uint64_t va = pe::alignUp(virtualEnd(rsrc), sectionAlignment);
            const uint64_t raw = reloc.hasRawData() ? pe::alignUp(rawEnd(rsrc), fileAlignment) : 0;
            if (va + reloc.span() > kMax32 || raw + reloc.sizeOfRawData() > kMax32)
                return fail(log, "The resources do not fit a 32-bit image");
            // Unsigned on purpose, as the section may also move down: from 0x8000 to 0x7000 the
            // difference is 0xFFFFF000, and adding it to a directory RVA of 0x8000 wraps to
            // 0x7000.
            const uint32_t moved = static_cast<uint32_t>(va) - reloc.virtualAddress();
            reloc.setVirtualAddress(static_cast<uint32_t>(va));
            if (reloc.hasRawData()) {
                reloc.setPointerToRawData(static_cast<uint32_t>(raw));
                plan.imageEnd = rawEnd(reloc);
            }
            m_ntHeader.setDirectory(pe::kDirectoryBaseReloc, relocRva + moved, relocSize);
        }
        // Computed after the relocation section has moved, as the highest section end in memory
        // rounded up to the section alignment.
        uint64_t sizeOfImage = 0;
        for (int i = 0; i < m_sections.getCount(); ++i)
            sizeOfImage = std::max(sizeOfImage, virtualEnd(*m_sections.getHeader(i)));
        sizeOfImage = pe::alignUp(sizeOfImage, sectionAlignment);
        if (sizeOfImage > kMax32)
            return fail(log, "The resources do not fit a 32-bit image");
        m_ntHeader.setSizeOfImage(static_cast<uint32_t>(sizeOfImage));
    }

    // A signature covers the image as it was: after any edit it is void, so the certificate
    // table goes with its bytes and the rest of the overlay stays.
    plan.certSize = m_sourceNtHeader.directorySize(pe::kDirectoryCertificate);
    plan.certOffset = m_sourceNtHeader.directoryRva(pe::kDirectoryCertificate);
    if (plan.certSize != 0) {
        // Dropping the table means leaving a gap in the overlay copy, which works only when the
        // table lies within the overlay.
        if (plan.certOffset < m_overlayOffset)
            return fail(log, "The certificate table does not follow the sections");
        m_ntHeader.setDirectory(pe::kDirectoryCertificate, 0, 0);
        log.logInfo("The certificate table is dropped: the edited image no longer matches its "
                    "signature");
    }
    // A COFF symbol table in the overlay moves with it.
    const uint64_t symbols = m_sourceNtHeader.pointerToSymbolTable();
    if (symbols != 0 && symbols >= m_overlayOffset) {
        // With the overlay moving from 0x6000 to 0x7000, symbols at 0x6800 go to 0x7800. If a
        // dropped certificate table of 0x200 bytes lay at 0x6000, they go to 0x7600. The minimum
        // counts only the part of that table that lies ahead of the symbols.
        uint64_t moved = symbols - m_overlayOffset + plan.imageEnd;
        if (plan.certSize != 0 && plan.certOffset < symbols)
            moved -= std::min(plan.certSize, symbols - plan.certOffset);
        if (moved > kMax32)
            return fail(log, "The resources do not fit a 32-bit image");
        m_ntHeader.setPointerToSymbolTable(static_cast<uint32_t>(moved));
    }
    // An image end of 0x7000, an overlay of 0x1000 bytes and a certificate table of 0x200 give
    // 0x7E00. Refusing larger totals also keeps the cast to 32 bits for the progress monitor
    // exact.
    plan.outputSize = plan.imageEnd + m_overlaySize - plan.certSize;
    if (plan.outputSize > kMax32)
        return fail(log, "The resources do not fit a 32-bit image");
    m_ntHeader.setCheckSum(0);
    return true;
}

// Writes the file strictly front to back as layoutSections planned it: headers, sections,
// resources, moved relocations, overlay. The plan must come from the latest layout, because the
// headers are taken from m_ntHeader and m_sections.
bool ExeImage::writeImage(ExeOutput &out, const Layout &plan, LogBase &log) {
    // The headers as they were, with the new NT headers and section table in place.
    std::vector<unsigned char> headers(m_headersEnd);
    if (!m_source.read(0, headers.data(), headers.size()))
        return fail(log, "Failed to read the source executable");
    // The bytes between these pieces, such as the DOS stub, remain from the source read above.
    std::memcpy(headers.data(), m_dosHeader.bytes(), pe::kDosHeaderSize);
    const uint64_t nt = m_dosHeader.ntHeadersOffset();
    std::memcpy(headers.data() + nt, m_ntHeader.bytes(), pe::kNtHeadersSize);
    const uint64_t table = nt + pe::kOptionalHeaderOffset + pe::kOptionalHeaderSize;
    for (int i = 0; i < m_sections.getCount(); ++i)
        std::memcpy(headers.data() + table + uint64_t(i) * pe::kSectionHeaderSize,
                    m_sections.getHeader(i)->bytes(), pe::kSectionHeaderSize);
    if (!out.write(headers.data(), headers.size()))
        return false;

    if (plan.rsrc < 0) {
        if (!out.copySource(m_source, m_headersEnd, m_overlayOffset - m_headersEnd))
            return false;
    } else {
        const ExeSection &rsrc = *m_sections.getHeader(plan.rsrc);
        // Everything before the resource section keeps its bytes and offsets.
        if (!out.copySource(m_source, m_headersEnd, rsrc.pointerToRawData() - m_headersEnd) ||
            !m_resources->writeSection(out, m_source, m_ntHeader.sectionAlignment(),
                                       rsrc.virtualAddress(), log))
            return false;
        if (plan.reloc >= 0) {
            // The bytes are read at the old position and land at the new one, so both tables are
            // needed: m_sourceSections for reading, m_sections for the target.
            const ExeSection &from = *m_sourceSections.getHeader(plan.reloc);
            const ExeSection &to = *m_sections.getHeader(plan.reloc);
            if (to.hasRawData() &&
                (!out.padTo(to.pointerToRawData()) ||
                 !out.copySource(m_source, from.pointerToRawData(), from.sizeOfRawData())))
                return false;
        }
    }
    if (!out.padTo(plan.imageEnd))
        return false;
    const uint64_t end = m_overlayOffset + m_overlaySize;
    if (plan.certSize == 0)
        return out.copySource(m_source, m_overlayOffset, m_overlaySize);
    // Copies the overlay in two runs around the certificate table. For an overlay of 0x1000 bytes
    // at 0x6000 and a table of 0x200 at 0x6400, these are 0x400 bytes from 0x6000 and 0xA00 from
    // 0x6600.
    return out.copySource(m_source, m_overlayOffset, plan.certOffset - m_overlayOffset) &&
           out.copySource(m_source, plan.certOffset + plan.certSize,
                          end - plan.certOffset - plan.certSize);
}

// Lays out, writes and then patches the checksum, which can be stored only once the rest of the
// file is out. On failure the replacement may be partly written, so the caller has to abandon it.
bool ExeImage::writeTo(platform::FileReplacer &replacer, const char *utf8Path, ProgressEvent *sink,
                       LogBase &log) {
    Layout plan;
    if (!layoutSections(plan, log))
        return false;
    // Blocks reserved up front: the writes allocate nothing, a full disk shows before anything
    // is written, and replacing a file by this one does not make the file system flush it
    // first. A file system that cannot reserve them is written all the same.
    replacer.file().preallocate(plan.outputSize);
    std::unique_ptr<ProgressMonitor> monitor;
    if (sink != nullptr)
        monitor = std::make_unique<ProgressMonitor>(sink, static_cast<uint32_t>(plan.outputSize));
    ExeOutput out(replacer, utf8Path, monitor.get(), log);
    if (!writeImage(out, plan, log))
        return false;
    // The headers already carry the planned offsets, so a different length means that the layout
    // and the writing disagree and the file must not be used.
    if (out.position() != plan.outputSize) {
        logNumber(log, "written", out.position());
        return fail(log, "The executable written does not have the size laid out");
    }
    // The CheckSum field was written as 0, as the sum counts it.
    unsigned char sum[4];
    store32le(sum, out.checksum());
    // Goes back to the CheckSum field by its absolute offset, since the file position is at the
    // end after writing.
    const int64_t at = static_cast<int64_t>(m_dosHeader.ntHeadersOffset() + pe::kCheckSumAt);
    if (!replacer.file().seek(at, platform::SeekFrom::Begin) || !replacer.file().writeAll(sum, 4)) {
        log.logData("filename", utf8Path);
        log.logError("Failed to write the checksum");
        return false;
    }
    // Brings the kept header in line with the file, so that getNtHeader() reports the checksum
    // written instead of the 0 set by the layout.
    m_ntHeader.setCheckSum(load32le(sum));
    if (monitor)
        monitor->consumeRemaining();
    m_size = plan.outputSize;
    return true;
}

bool ExeImage::writeFile(const char *utf8Path, ProgressEvent *sink, LogBase *log) {
    LogNull quiet;
    LogBase &l = log != nullptr ? *log : quiet;
    platform::FileReplacer replacer;
    // Never written in place: the source may be the very file being replaced.
    if (!replacer.begin(utf8Path, -1, platform::FileReplacer::kReplaceStrict)) {
        StringBuffer err;
        // The system error is taken before any logging, which could replace it.
        err.appendLastWindowsError();
        l.logData("osErrorInfo", err.getString());
        l.logData("filename", utf8Path);
        l.logError("Failed to create the executable");
        return false;
    }
    // The target path keeps its old content until commit(), so abandoning the replacement is all
    // the cleanup a failed write needs.
    if (!writeTo(replacer, utf8Path, sink, l)) {
        replacer.abandon();
        return false;
    }
    if (!replacer.commit()) {
        StringBuffer err;
        err.appendLastWindowsError();
        l.logData("osErrorInfo", err.getString());
        l.logData("filename", utf8Path);
        l.logError("Failed to put the executable in place");
        return false;
    }
    return true;
}

} // namespace vantrel
