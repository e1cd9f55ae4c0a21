#pragma once
#include "foundation/core/ClsBase.h"
#include "markup/xmp/XmpContainer.h"

#include <memory>

namespace vantrel {

class ClsStringArray;
class DataBuffer;
class XString;

// The facade of the public Xmp class: the XMP packets of one loaded JPEG or TIFF image and the
// namespace mappings of the prefixes the editor does not know itself. The public class edits
// the packets' documents as XML trees and writes them back through ReplaceXml before a save.
//
// The load, save, ReplaceXml and GetEmbedded members clear the log and open a context named
// after them; the others do not log.
class ClsXmp : public ClsBase {
public:
    ClsXmp();
    ~ClsXmp() override;

    bool LoadAppFile(XString &path);
    // LoadAppFile under its own context, for the load that follows a file save.
    bool ReloadAppFile(XString &path);
    bool LoadFromBuffer(DataBuffer &bytes, XString &kind);
    // Rewrites the loaded image into the file; the packets are cleared afterwards.
    bool SaveAppFile(XString &path);
    // Rewrites the loaded image into `out`; the result becomes the image of the next save.
    bool SaveToBuffer(DataBuffer &out);
    // Puts the XML text's x:xmpmeta element into the packet, or into a new packet when the
    // index has none.
    bool ReplaceXml(int index, XString &xml);
    // The packet's XMP document; empty and false when there is none.
    bool GetEmbedded(int index, XString &out);
    bool RemoveEmbedded(int index);
    bool RemoveAllEmbedded();
    void Clear();

    int get_NumEmbedded();
    int get_NumEmbeddedInFile();
    void get_Version(XString &out);

    // "uuid:" and a fresh UUID, the about value of a first description.
    void GenerateAboutUuid(XString &out);
    // Maps the prefix (exact case) to the URI, replacing an earlier mapping of the prefix.
    // Mappings never override the built-in prefixes.
    void AddNsMapping(XString &prefix, XString &uri);
    void RemoveNsMapping(XString &prefix);
    // The namespace of the prefix (trimmed, a leading "xmlns:" removed): a built-in one
    // (prefix compared without case), else a mapping; empty and false for none.
    bool GetNamespaceURIX(XString &prefix, XString &out);

private:
    bool loadFile(XString &path);

    // Entry i of one list belongs to entry i of the other.
    std::unique_ptr<ClsStringArray> m_prefixes;
    std::unique_ptr<ClsStringArray> m_uris;
    XmpContainer m_container;
};

} // namespace vantrel
