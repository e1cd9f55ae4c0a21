#pragma once
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "markup/xmp/XmpSlots.h"

namespace vantrel {

class ImageSource;
class LogBase;
class Output;

// The XMP packets of one JPEG or TIFF image, read from a file or from bytes. Callers read a
// packet's XMP document, replace it, add new padded packets or remove packets, and write the
// image back with its packets updated and every other byte kept.
//
// Indexes count the live packets (held and not removed) in slot order; an index without a live
// packet makes the index-based members fail without a message. The other failures are logged.
class XmpContainer {
public:
    XmpContainer() = default;
    XmpContainer(const XmpContainer &) = delete;
    XmpContainer &operator=(const XmpContainer &) = delete;
    virtual ~XmpContainer();

    // Loads the packets of an image file, the kind taken from the extension (.jpg, .jpeg,
    // .tif, .tiff in any case). Fails for another extension, a file that cannot be read or
    // that is not of its kind; a failure later in the file keeps the packets read before it.
    bool loadAppFile(const char *utf8Path, LogBase &log);
    // The same for image bytes, which are copied; `kind` is "jpg", "jpeg", "tif" or "tiff"
    // (any case, blanks trimmed).
    bool loadFromBuffer(const DataBuffer &bytes, const char *kind, LogBase &log);
    // Rewrites the loaded file into the output file, which is replaced as a whole: a failure
    // leaves no output and an existing file as it was. The container is cleared afterwards.
    bool saveAppFile(const char *utf8Path, LogBase &log);
    // Rewrites the loaded bytes into `out`, and keeps the result as the loaded image (its
    // packets read again). On failure `out` is emptied and the held bytes and packets stay.
    bool saveToBuffer(DataBuffer &out, LogBase &log);

    // The XMP document of a packet: from "<x:xmpmeta " through "</x:xmpmeta>", or without that
    // element from "<rdf:RDF " through "</rdf:RDF>".
    bool getEmbedded(int index, StringBuffer &out, LogBase &log);
    // Puts the document (from its "<x:xmpmeta " on) in place of the packet's document, keeping
    // the packet's header, padding and trailer. Without a live packet at the index, a new padded
    // packet is made for it (refused when the document has no "<x:xmpmeta " or no slot is free).
    bool replaceXml(int index, const StringBuffer &document, LogBase &log);
    // The whole packet text.
    bool getPacket(int index, StringBuffer &out) const;
    bool setPacket(int index, const StringBuffer &packet);
    // Later indexes shift down by one; the packet's segment or entry is left out at the save.
    bool removeEmbedded(int index);
    void removeAllEmbedded();
    // Deletes the packets and forgets the image.
    void clear();

    int getNumEmbedded() const { return m_live; }
    int getNumEmbeddedInFile() const { return m_slots.loaded; }

private:
    enum class Kind { None, Jpeg, Tiff };

    // The slot of a live packet, or -1.
    int slotOfIndex(int index) const;
    bool read(ImageSource &source, Kind kind, LogBase &log);
    bool write(ImageSource &source, Kind kind, Output &out, LogBase &log);
    // Rewrites the image into `out` (emptied first).
    bool rewrite(DataBuffer &out, LogBase &log);

    // The trimmed path of a file load, or the trimmed, lower-cased kind of a load from bytes.
    StringBuffer m_source;
    Kind m_kind = Kind::None;
    bool m_fromBytes = false;
    DataBuffer m_held;
    XmpSlots m_slots;
    int m_live = 0;
};

} // namespace vantrel
