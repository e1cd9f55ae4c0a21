#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/DateTime.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>
#include <Vantrel/StringArray.h>
#include <Vantrel/Xml.h>

#include <array>
#include <cstdint>
#include <memory>

namespace vantrel {
class ClsXmp;
}

namespace Vantrel {

/// The XMP metadata of JPEG and TIFF images: each packet as an Xml tree, its properties
/// (simple, array, structure) read and written by prefixed name, packets added, replaced and
/// removed, and the image saved with every other byte kept.
///
/// Load an image (LoadAppFile, LoadFromBuffer), take a packet's tree with GetEmbedded, edit it
/// with the property members or as any Xml, and save (SaveAppFile, SaveToBuffer): the save
/// writes every tree handed out back into its packet. GetEmbedded returns a new handle on the
/// same tree each time, so edits through any of them reach the save; NewXmp and Append add a
/// packet. A property name is "prefix:name"; its prefix selects the rdf:Description that
/// declares the prefix's namespace, which is made when there is none (built-in prefixes such
/// as dc, xmp, exif, tiff, photoshop and Iptc4xmpCore, or those of AddNsMapping).
///
/// JPEG packets live in APP1 segments (at most 65,533 bytes each with the segment's name);
/// TIFF packets in tag 700. TIFF files holding offsets a rewrite cannot keep valid (SubIFDs,
/// FreeOffsets, MakerNote, entries of type IFD, old-style JPEG tables) and BigTIFF files are
/// refused. The load and save members keep an error log: when they fail, LastErrorText and the
/// other LastError members say why. The property members do not log.
class VANTREL_API Xmp {
public:
    /// No image loaded; StructInnerDescrip on.
    Xmp();
    Xmp(const Xmp &) = delete;
    Xmp &operator=(const Xmp &) = delete;
    /// Frees the object; trees handed out stay usable.
    ~Xmp();

    /// The number of packets the image holds now.
    int32_t get_NumEmbedded();
    /// Whether AddStructProp makes a new structure with an inner rdf:Description (else with
    /// rdf:parseType="Resource").
    /// @{
    bool get_StructInnerDescrip();
    void put_StructInnerDescrip(bool on);
    /// @}
    /// The component's version number as text.
    String get_Version();

    /// Loads the packets of a JPEG or TIFF file, the kind named by the extension (.jpg, .jpeg,
    /// .tif, .tiff); the trees handed out before no longer belong to this object.
    bool LoadAppFile(const String &path);
    /// Loads the packets of image bytes of the kind "jpg", "jpeg", "tif" or "tiff".
    bool LoadFromBuffer(const ByteArray &bytes, const String &kind);
    /// A handle on the tree of the packet at the index (from 0), the same tree every time. An
    /// index without a packet gives an empty tree, which the save ignores; null outside 0 to
    /// 255.
    std::unique_ptr<Xml> GetEmbedded(int32_t index);
    /// Adds the tree (shared, not copied) as a new packet at the next save; false for null or
    /// when 256 trees are waiting.
    bool Append(Xml *tree);
    /// Removes the packet at the index; later indexes shift down. Always true.
    bool RemoveEmbedded(int32_t index);
    /// Removes every packet and forgets the trees handed out. Always true.
    bool RemoveAllEmbedded();
    /// Writes the trees back and saves the image to the file (the loaded one too), which is
    /// replaced as a whole: a failure leaves it as it was. The saved file is then loaded.
    bool SaveAppFile(const String &path);
    /// Writes the trees back and returns the rewritten image, which the next save starts
    /// from; empty on failure.
    ByteArray SaveToBuffer();
    /// A new tree holding an empty x:xmpmeta and rdf:RDF, for Append.
    std::unique_ptr<Xml> NewXmp();
    /// Maps a prefix the component does not know to a namespace URI (built-in prefixes keep
    /// theirs).
    void AddNsMapping(const String &prefix, const String &uri);
    /// Removes the prefix's mapping.
    void RemoveNsMapping(const String &prefix);
    /// The ISO 8601 date text ("2024-05-01T10:20:30Z", zone offsets applied) as a date;
    /// 0001-01-01 for a text that is no such date.
    DateTime StringToDate(const String &text);
    /// The date to the second as ISO 8601 text ("2024-05-01T10:20:30Z").
    String DateToString(const DateTime &date);

    /// A simple property's value (its element's content, else its description's attribute);
    /// null when absent.
    String GetSimpleStr(Xml *tree, const String &propName);
    /// A simple property as a decimal integer; 0 when absent.
    int32_t GetSimpleInt(Xml *tree, const String &propName);
    /// A simple property as a date (StringToDate); the current local time when absent.
    DateTime GetSimpleDate(Xml *tree, const String &propName);
    /// Sets a simple property: its attribute when the description holds it as one, else its
    /// element. False for a name that is no "prefix:name" or a prefix without a namespace.
    bool AddSimpleStr(Xml *tree, const String &propName, const String &propVal);
    /// AddSimpleStr with the decimal integer.
    bool AddSimpleInt(Xml *tree, const String &propName, int32_t propVal);
    /// AddSimpleStr with DateToString's text.
    bool AddSimpleDate(Xml *tree, const String &propName, const DateTime &propVal);
    /// Removes a simple property's element (not an attribute), and its description when
    /// nothing is left in it. Always true.
    bool RemoveSimple(Xml *tree, const String &propName);
    /// The items of an array property; null when absent.
    std::unique_ptr<StringArray> GetArray(Xml *tree, const String &propName);
    /// Replaces an array property by one of the kind ("bag", "seq", else an alternative;
    /// "rdf:Bag" and any case too) holding the items. False as AddSimpleStr, and for null items.
    bool AddArray(Xml *tree, const String &arrType, const String &propName, StringArray *values);
    /// Removes an array property, as RemoveSimple. Always true.
    bool RemoveArray(Xml *tree, const String &propName);
    /// A structure field's value; null when absent.
    String GetStructValue(Xml *tree, const String &structName, const String &propName);
    /// The names of a structure's fields; null when the structure is absent.
    std::unique_ptr<StringArray> GetStructPropNames(Xml *tree, const String &structName);
    /// Sets a structure field, making the structure when absent (StructInnerDescrip chooses
    /// its shape). False as AddSimpleStr, also for the field's name and prefix.
    bool AddStructProp(Xml *tree, const String &structName, const String &propName,
                       const String &propVal);
    /// Removes a structure, as RemoveSimple. Always true.
    bool RemoveStruct(Xml *tree, const String &structName);
    /// Removes a structure field. Always true.
    bool RemoveStructProp(Xml *tree, const String &structName, const String &propName);

    /// The error log of the last load or save as text, with CR LF line ends.
    String get_LastErrorText();
    /// The error log of the last load or save as XML, with CR LF line ends.
    String get_LastErrorXml();
    /// The error log of the last load or save as HTML, with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the XML error log to the file; false for an empty path or when it cannot be
    /// written.
    bool SaveLastError(const String &path);

    /// Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    // Wraps an existing facade, which this object then owns.
    VANTREL_LOCAL explicit Xmp(vantrel::ClsXmp *native);
    VANTREL_LOCAL vantrel::ClsXmp *native() const noexcept { return m_xmp.get(); }

    // The first description of the tree's rdf:RDF that declares the prefix; null when none.
    VANTREL_LOCAL std::unique_ptr<Xml> findDescrip(Xml &tree, const String &prefix);
    // A new last description declaring the prefix's namespace, with the about value of the
    // others; null when the prefix has no namespace or the tree no rdf:RDF.
    VANTREL_LOCAL std::unique_ptr<Xml> addDescrip(Xml &tree, const String &prefix);
    // The about value of the first description, else a fresh "uuid:" one.
    VANTREL_LOCAL String getAbout(Xml &tree);
    // The contents of the items of an array element's container.
    VANTREL_LOCAL std::unique_ptr<StringArray> buildArray(Xml &element);
    // findDescrip, else addDescrip.
    VANTREL_LOCAL std::unique_ptr<Xml> descriptionFor(Xml &tree, const String &prefix);
    // Puts each cached tree into its packet.
    VANTREL_LOCAL void writeBack();
    VANTREL_LOCAL void emptyCache();

    FacadePtr<vantrel::ClsXmp> m_xmp;
    // Entry i is the tree handed out for packet index i, or a tree waiting to be added.
    std::array<std::unique_ptr<Xml>, 256> m_cache;
    bool m_structInnerDescrip = true;
};

} // namespace Vantrel
