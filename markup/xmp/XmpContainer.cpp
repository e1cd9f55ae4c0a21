/*
 * Keeps the XMP packets of one JPEG or TIFF image in a slot table, lets callers edit them there,
 * and writes the image again from that table. Both loads note the source and the kind and go
 * through read; both saves go through rewrite, which fetches the image again and hands it to write
 * with the slots. A file load keeps just the path, so the file must still be there at the save,
 * while a load from bytes keeps a copy. Removing a packet empties its slot without moving the
 * others, because the slots below the loaded count are matched to the image's packets by position.
 */
#include "markup/xmp/XmpContainer.h"

#include "foundation/files/FileDataSource.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "markup/xmp/ImageSource.h"
#include "markup/xmp/Jpeg.h"
#include "markup/xmp/Tiff.h"
#include "markup/xmp/XmpConstants.h"

#include <algorithm>
#include <memory>
#include <string_view>

namespace vantrel {

namespace {

// What a rewrite may add to an image beyond its packets' sizes (padding, new entries).
constexpr uint64_t kSaveRoom = 1u << 16;

// The blank at the end belongs to the match: a start tag that closes at once or goes on with a
// line break is not found.
constexpr std::string_view kMetaStart = "<x:xmpmeta ";
constexpr std::string_view kMetaEnd = "</x:xmpmeta>";
constexpr std::string_view kRdfStart = "<rdf:RDF ";
constexpr std::string_view kRdfEnd = "</rdf:RDF>";

// The view borrows the buffer's memory, so it must not be used once the buffer is changed or
// deleted.
std::string_view textOf(const StringBuffer &sb) {
    return std::string_view(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// Where a packet's document lies: from "<x:xmpmeta " through "</x:xmpmeta>", else from
// "<rdf:RDF " through "</rdf:RDF>". Packets may hold NUL bytes (padding), so the search covers
// the whole text.
struct DocumentSpan {
    // No start means no document at all; a start without an end means that the closing tag is
    // absent. Callers report the two cases differently.
    size_t start = std::string_view::npos;
    size_t end = std::string_view::npos;
    bool meta = true;
};

// The span is half open. In "<?xpacket?><x:xmpmeta a></x:xmpmeta>" the start is 11, the end tag is
// found at 24 and is 12 bytes long, so the end is 36.
DocumentSpan findDocument(std::string_view packet) {
    DocumentSpan span;
    span.start = packet.find(kMetaStart);
    if (span.start == std::string_view::npos) {
        span.meta = false;
        span.start = packet.find(kRdfStart);
        if (span.start == std::string_view::npos)
            return span;
    }
    const std::string_view endTag = span.meta ? kMetaEnd : kRdfEnd;
    // The search begins at the start tag, so a stray end tag before it does not count. An
    // x:xmpmeta that is never closed gives no end, even when a complete rdf:RDF lies inside it.
    const size_t end = packet.find(endTag, span.start);
    if (end != std::string_view::npos)
        span.end = end + endTag.size();
    return span;
}

// A new packet: the header, an empty document, 40 lines of padding and the trailer.
void makeNewPacket(StringBuffer &out) {
    out.clear();
    out.append("<?xpacket begin='\xEF\xBB\xBF' id='");
    out.append(kXmpPacketId);
    out.append("'?><x:xmpmeta xmlns:x=\"");
    out.append(kXmpMetaNamespace);
    out.append("\"><rdf:RDF xmlns:rdf=\"");
    out.append(kRdfNamespace);
    out.append("\"></rdf:RDF></x:xmpmeta>");
    // Each line is 100 blanks and a line feed, 4040 bytes in all. XMP allows such white space
    // before the trailer so that a document can grow in place, and end='w' marks the packet as
    // writable.
    for (int i = 0; i < 40; ++i) {
        out.appendCharN(' ', 100);
        out.appendChar('\n');
    }
    out.append("<?xpacket end='w'?>");
}

// Works on a copy, so the path keeps its case for opening the file. The suffix itself must be
// given in lower case.
bool endsWithNoCase(const StringBuffer &text, const char *suffix) {
    StringBuffer lower(text);
    lower.toLowerCaseAscii();
    return lower.endsWith(suffix);
}

} // namespace

XmpContainer::~XmpContainer() {
    clear();
}

void XmpContainer::clear() {
    removeAllEmbedded();
    // Reset apart from the packets, because removeAllEmbedded leaves the count alone.
    m_slots.loaded = 0;
    m_source.clear();
    m_kind = Kind::None;
    m_fromBytes = false;
    m_held.freeData();
}

// Empty slots are passed over without using up the index. With slots 0 and 2 held and slot 1
// removed, index 1 drops to 0 at slot 0, stays there at slot 1 and yields slot 2.
int XmpContainer::slotOfIndex(int index) const {
    if (index < 0)
        return -1;
    for (int s = 0; s < XmpSlots::kMax; ++s) {
        if (m_slots.packet[s] && index-- == 0)
            return s;
    }
    return -1;
}

// Expects an emptied table, which the callers see to beforehand. An image that is not of the given
// kind clears the whole container, with the source and the held bytes.
bool XmpContainer::read(ImageSource &source, Kind kind, LogBase &log) {
    bool recognised = false;
    if (kind == Kind::Jpeg) {
        Jpeg::readXmp(source, m_slots, recognised, log);
    } else {
        Tiff tiff;
        tiff.readXmp(source, m_slots, recognised, log);
    }
    if (!recognised) {
        clear();
        return false;
    }
    // A failure after the header keeps the packets read before it.
    m_live = m_slots.loaded;
    return true;
}

bool XmpContainer::write(ImageSource &source, Kind kind, Output &out, LogBase &log) {
    if (kind == Kind::Jpeg)
        return Jpeg::writeXmp(source, out, m_slots, log);
    Tiff tiff;
    return tiff.writeXmp(source, out, m_slots, log);
}

bool XmpContainer::loadAppFile(const char *utf8Path, LogBase &log) {
    // Clearing comes first, so a load that fails also gives up the image held before.
    clear();
    m_source.setString(utf8Path ? utf8Path : "");
    m_source.trim();
    if (endsWithNoCase(m_source, ".jpg") || endsWithNoCase(m_source, ".jpeg")) {
        m_kind = Kind::Jpeg;
    } else if (endsWithNoCase(m_source, ".tif") || endsWithNoCase(m_source, ".tiff")) {
        m_kind = Kind::Tiff;
    } else {
        log.logError("Unrecognized file type");
        log.logData("filename", m_source.getString());
        clear();
        return false;
    }
    // The file is open just for the duration of the load; rewrite opens it again by the path in
    // m_source.
    std::unique_ptr<FileDataSource> file(FileDataSource::openFileUtf8(m_source.getString(), &log));
    uint32_t low = 0;
    uint32_t high = 0;
    if (!file || !file->getFileSize64(&low, &high)) {
        clear();
        return false;
    }
    ImageSource source(*file, static_cast<uint64_t>(high) << 32 | low);
    return read(source, m_kind, log);
}

bool XmpContainer::loadFromBuffer(const DataBuffer &bytes, const char *kind, LogBase &log) {
    clear();
    m_source.setString(kind ? kind : "");
    m_source.trim();
    m_source.toLowerCaseAscii();
    if (m_source.equals("jpg") || m_source.equals("jpeg")) {
        m_kind = Kind::Jpeg;
    } else if (m_source.equals("tif") || m_source.equals("tiff")) {
        m_kind = Kind::Tiff;
    } else {
        log.logError("Unrecognized file type");
        log.logData("filename", m_source.getString());
        clear();
        return false;
    }
    // Room beyond the image, so that the result of a save fits the same block.
    const uint64_t room = static_cast<uint64_t>(bytes.getSize()) + kSaveRoom;
    // The sum is made in 64 bits and capped, since a plain cast could wrap: 4294967295 bytes plus
    // the extra 65536 would come out as 65535. This only reserves memory; the append below decides
    // whether the load succeeds.
    m_held.ensureCapacity(static_cast<uint32_t>(std::min<uint64_t>(room, 0xFFFFFFFFu)));
    if (!m_held.append(bytes)) {
        log.logError("Out of memory for the image bytes");
        clear();
        return false;
    }
    // From here on rewrite takes the image from m_held, and m_source is the kind, not a path.
    m_fromBytes = true;
    ImageSource source(m_held.getData2(), m_held.getSize());
    return read(source, m_kind, log);
}

bool XmpContainer::rewrite(DataBuffer &out, LogBase &log) {
    out.clear();
    if (m_kind == Kind::None) {
        log.logError("No image is loaded");
        return false;
    }
    // Room for the whole image up front: the copy then grows no buffer.
    uint64_t room = kSaveRoom;
    // A loaded packet is counted here and again within the image's own size, which makes the
    // estimate generous. One packet of 4200 bytes gives 65536 + 4200 + 64 = 69800 before the image
    // is added.
    for (const StringBuffer *packet : m_slots.packet)
        if (packet)
            room += static_cast<uint64_t>(packet->getSize()) + 64;
    OutputDataBuffer output(&out);
    if (m_fromBytes) {
        out.ensureCapacity(
            static_cast<uint32_t>(std::min<uint64_t>(room + m_held.getSize(), 0xFFFFFFFFu)));
        ImageSource source(m_held.getData2(), m_held.getSize());
        return write(source, m_kind, output, log);
    }
    // The size is asked for anew, and the slots are matched to the file by position, so the file
    // should still hold the packets that the load found, in the same order.
    std::unique_ptr<FileDataSource> file(FileDataSource::openFileUtf8(m_source.getString(), &log));
    uint32_t low = 0;
    uint32_t high = 0;
    if (!file || !file->getFileSize64(&low, &high))
        return false;
    const uint64_t size = static_cast<uint64_t>(high) << 32 | low;
    out.ensureCapacity(static_cast<uint32_t>(std::min<uint64_t>(room + size, 0xFFFFFFFFu)));
    ImageSource source(*file, size);
    return write(source, m_kind, output, log);
}

// An image loaded from bytes can be saved here as well, since rewrite chooses the source.
bool XmpContainer::saveAppFile(const char *utf8Path, LogBase &log) {
    StringBuffer path(utf8Path ? utf8Path : "");
    path.trim();
    DataBuffer image;
    // The whole image is rewritten before the output file is touched, so the output may be
    // the loaded file itself.
    bool ok = rewrite(image, log);
    if (ok)
        ok = image.saveToFileUtf8(path.getString(), &log);
    // Runs after a failure too, so the edits are gone and another attempt has to begin with a
    // load.
    clear();
    return ok;
}

bool XmpContainer::saveToBuffer(DataBuffer &out, LogBase &log) {
    if (!rewrite(out, log)) {
        out.clear();
        return false;
    }
    // The next save starts from this one's result: the held bytes become a copy of it (in
    // their own block when it has room) and the packets are read again from it, so the
    // packets added by this save are the file's from now on.
    if (out.getSize() <= m_held.getCapacity()) {
        m_held.clear();
        m_held.append(out);
    } else {
        // Built aside, so that running out of memory leaves the held bytes and the packets
        // untouched.
        DataBuffer copy;
        if (!copy.append(out)) {
            log.logError("Out of memory for the image bytes");
            out.clear();
            return false;
        }
        m_held.takeBuffer(copy);
    }
    // The edited packets have to go before the read fills the table again from slot 0.
    removeAllEmbedded();
    m_slots.loaded = 0;
    // The result is already complete in the output, so reading it back neither logs nor changes
    // the return value.
    LogNull quiet;
    ImageSource source(m_held.getData2(), m_held.getSize());
    read(source, m_kind, quiet);
    return true;
}

bool XmpContainer::getEmbedded(int index, StringBuffer &out, LogBase &log) {
    const int slot = slotOfIndex(index);
    if (slot < 0)
        return false;
    const std::string_view packet = textOf(*m_slots.packet[slot]);
    const DocumentSpan span = findDocument(packet);
    if (span.start == std::string_view::npos) {
        log.logError("Failed to find start of XMP document");
        return false;
    }
    if (span.end == std::string_view::npos) {
        log.logError(span.meta ? "Failed to find </x:xmpmeta>" : "Failed to find </rdf:RDF>");
        return false;
    }
    // Emptied only once the document is found, so a failure leaves the caller's text as it was.
    out.clear();
    return out.appendN(packet.data() + span.start, static_cast<int>(span.end - span.start));
}

// The document is taken from its start tag through its last byte: an XML declaration in front is
// dropped, but whatever follows the end tag goes into the packet too.
bool XmpContainer::replaceXml(int index, const StringBuffer &document, LogBase &log) {
    const std::string_view text = textOf(document);
    const size_t docStart = text.find(kMetaStart);
    // The document is checked first: a refused one leaves no new packet behind.
    if (docStart == std::string_view::npos) {
        log.logError("Cannot replace XMP packet, new XML is missing x:xmpmeta");
        return false;
    }
    int slot = slotOfIndex(index);
    if (slot < 0) {
        // An empty slot below the loaded count stands for a removed packet of the file, so new
        // packets go behind those. With two loaded, the first removed and index 5 asked for, the
        // packet lands in slot 2 and is then reached as index 1, not 5.
        for (int s = m_slots.loaded; s < XmpSlots::kMax && slot < 0; ++s)
            if (!m_slots.packet[s])
                slot = s;
        if (slot < 0) {
            log.logError("Cannot replace XMP packet, existing packet not found.");
            log.logError("Every packet slot is in use");
            return false;
        }
        auto *packet = new StringBuffer();
        // The new packet already holds an empty x:xmpmeta, so the replacement below treats it like
        // a loaded one.
        makeNewPacket(*packet);
        m_slots.packet[slot] = packet;
        ++m_live;
    }
    StringBuffer &packet = *m_slots.packet[slot];
    const std::string_view old = textOf(packet);
    // An old packet with a bare rdf:RDF is accepted as well; the new x:xmpmeta element then takes
    // the place of the RDF element.
    const DocumentSpan span = findDocument(old);
    if (span.start == std::string_view::npos) {
        log.logError("Cannot replace XMP packet, old XML is missing x:xmpmeta");
        return false;
    }
    if (span.end == std::string_view::npos) {
        log.logError("Cannot replace XMP packet, old XML is missing /x:xmpmeta");
        return false;
    }
    // Assembled apart, because the old text is a view into the packet and must stay intact until
    // its header and tail are copied. For a packet of 100 bytes with the span 11 to 36, a document
    // of 30 bytes gives 11 + 30 + 64 = 105: the padding does not shrink to make up for growth.
    StringBuffer updated;
    if (!updated.appendN(old.data(), static_cast<int>(span.start)) ||
        !updated.appendN(text.data() + docStart, static_cast<int>(text.size() - docStart)) ||
        !updated.appendN(old.data() + span.end, static_cast<int>(old.size() - span.end))) {
        log.logError("Out of memory for the XMP packet");
        return false;
    }
    // Packets may hold NUL bytes: copied by length.
    packet.clear();
    return packet.appendSb(updated);
}

bool XmpContainer::getPacket(int index, StringBuffer &out) const {
    const int slot = slotOfIndex(index);
    if (slot < 0)
        return false;
    out.clear();
    return out.appendSb(*m_slots.packet[slot]);
}

// The text is stored as given, without a look for a document in it; getEmbedded and replaceXml
// report that later.
bool XmpContainer::setPacket(int index, const StringBuffer &packet) {
    const int slot = slotOfIndex(index);
    if (slot < 0)
        return false;
    // Clearing the slot would empty the argument as well if both were the same buffer.
    if (&packet == m_slots.packet[slot])
        return true;
    m_slots.packet[slot]->clear();
    return m_slots.packet[slot]->appendSb(packet);
}

// The slot stays empty and the loaded count stays as it is, which is how the save learns that this
// packet of the file is to be left out. Removing index 0 twice removes the first and then the
// second live packet.
bool XmpContainer::removeEmbedded(int index) {
    const int slot = slotOfIndex(index);
    if (slot < 0)
        return false;
    delete m_slots.packet[slot];
    m_slots.packet[slot] = nullptr;
    --m_live;
    return true;
}

// Leaves the loaded count alone: a save after this call drops the packets of the file, whereas
// clear forgets the image altogether.
void XmpContainer::removeAllEmbedded() {
    for (StringBuffer *&packet : m_slots.packet) {
        delete packet;
        packet = nullptr;
    }
    m_live = 0;
}

} // namespace vantrel
