#pragma once
// The fixed names of XMP (XMP Specification Parts 1 and 3; Dublin Core and IPTC Core for their
// namespaces): the JPEG segment name, the packet's wrapper and the namespaces of the prefixes
// the editor knows without a mapping.

namespace vantrel {

// The name of the APP1 segment that carries an XMP packet in a JPEG file; a NUL follows it in
// the segment (28 bytes and the NUL).
inline constexpr char kXmpJpegName[] = "http://ns.adobe.com/xap/1.0/";
inline constexpr unsigned kXmpJpegNameLength = sizeof kXmpJpegName - 1;

// The namespace of the x:xmpmeta wrapper element.
inline constexpr char kXmpMetaNamespace[] = "adobe:ns:meta/";
// The RDF syntax namespace of rdf:RDF, rdf:Description and the array elements.
inline constexpr char kRdfNamespace[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
// The id of the "<?xpacket begin" processing instruction.
inline constexpr char kXmpPacketId[] = "W5M0MpCehiHzreSzNTczkc9d";

// The TIFF tag that holds an XMP packet.
inline constexpr unsigned kTiffTagXmp = 700;

struct XmpPrefixNamespace {
    const char *prefix;
    const char *uri;
};

// The built-in prefixes (compared without regard to case) and their namespaces.
inline constexpr XmpPrefixNamespace kXmpBuiltInNamespaces[] = {
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"xmpPLUS", "http://ns.adobe.com/xap/1.0/PLUS/"},
    {"Iptc4xmpCore", "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"},
    {"exif", "http://ns.adobe.com/exif/1.0/"},
    {"pdf", "http://ns.adobe.com/pdf/1.3/"},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/"},
    {"tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"xap", "http://ns.adobe.com/xap/1.0/"},
    {"xmp", "http://ns.adobe.com/xap/1.0/"},
    {"stRef", "http://ns.adobe.com/xap/1.0/sType/ResourceRef#"},
    {"xapMM", "http://ns.adobe.com/xap/1.0/mm/"},
    {"xapRights", "http://ns.adobe.com/xap/1.0/rights/"},
    {"xmpBJ", "http://ns.adobe.com/xap/1.0/bj/"},
    {"xmpTPg", "http://ns.adobe.com/xap/1.0/t/pg/"},
    {"xmpDM", "http://ns.adobe.com/xmp/1.0/DynamicMedia/"},
    {"crs", "http://ns.adobe.com/camera-raw-settings/1.0/"},
    {"aux", "http://ns.adobe.com/exif/1.0/aux/"},
};

} // namespace vantrel
