#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>
#include <memory>

namespace vantrel {
class ClsXml;
}

namespace Vantrel {

/// A handle on one node of an XML document: navigate, query, build, restructure, search and
/// sort the tree, load and save it as text or files, keep zipped, encrypted and binary data
/// in the content, and fetch documents over HTTP.
///
/// A new Xml stands on a new one-node document tagged "unnamed". The navigation members ending
/// in "2" move this handle and return whether they could; the others return a new handle on
/// the target, which the caller owns (null when there is none). All handles into one document
/// share it, and the document lives until its last handle goes. Members that return a text
/// return the empty text when there is nothing to return. Only the load, save, content
/// encoding and HTTP members keep an error log: when they return false, LastErrorText and the
/// other LastError members say why.
class VANTREL_API Xml {
public:
    /// A handle on a new one-node document tagged "unnamed".
    Xml();
    /// A new handle on the same node as `other`.
    Xml(const Xml &other);
    /// Leaves this object unchanged.
    Xml &operator=(const Xml &other);
    /// Drops this handle; the document goes with its last handle.
    ~Xml();

    /// The current node's tag.
    /// @{
    String get_Tag();
    void put_Tag(const String &tag);
    /// @}
    /// The current node's text content.
    String get_Content();
    /// Sets the current node's text content; null empties it.
    void put_Content(const String &content);
    /// The content as a decimal integer (0 when it is no number).
    /// @{
    int32_t get_ContentInt();
    void put_ContentInt(int32_t value);
    /// @}
    /// The number of children of the current node.
    int32_t get_NumChildren();
    /// The number of attributes of the current node.
    int32_t get_NumAttributes();
    /// Whether the content is written as a CDATA section.
    /// @{
    bool get_Cdata();
    void put_Cdata(bool on);
    /// @}
    /// Whether the sort members ignore ASCII case; false for every new handle.
    /// @{
    bool get_SortCaseInsensitive();
    void put_SortCaseInsensitive(bool on);
    /// @}
    /// The id of the document the handle stands in.
    int32_t get_TreeId();
    /// The component's version number as text (not the XML declaration's version).
    String get_Version();
    /// The XML declaration's encoding; setting it creates the declaration when there is none.
    /// @{
    String get_Encoding();
    void put_Encoding(const String &encoding);
    /// @}
    /// Whether the declaration's standalone attribute is "yes".
    /// @{
    bool get_Standalone();
    void put_Standalone(bool on);
    /// @}

    /// A new handle on the document's root.
    std::unique_ptr<Xml> GetRoot();
    /// A new handle on the parent; null at the root.
    std::unique_ptr<Xml> GetParent();
    /// A new handle on the first child; null when there is none.
    std::unique_ptr<Xml> FirstChild();
    /// A new handle on the last child; null when there is none.
    std::unique_ptr<Xml> LastChild();
    /// A new handle on the next sibling; null when there is none.
    std::unique_ptr<Xml> NextSibling();
    /// A new handle on the previous sibling; null when there is none.
    std::unique_ptr<Xml> PreviousSibling();
    /// A new handle on the child at the index (from 0); null when out of range.
    std::unique_ptr<Xml> GetChild(int32_t index);
    /// A new handle on the first child with the tag (trimmed of blanks, tabs, CR and LF);
    /// null when there is none.
    std::unique_ptr<Xml> GetChildWithTag(const String &tag);
    /// The same as GetChildWithTag.
    std::unique_ptr<Xml> FindChild(const String &tag);
    /// A new handle on the n-th child (from 0) with the trimmed tag; null when there is none.
    std::unique_ptr<Xml> GetNthChildWithTag(const String &tag, int32_t n);
    /// FindChild, else a new child with the tag and empty content.
    std::unique_ptr<Xml> FindOrAddNewChild(const String &tag);

    /// Moves this handle to the root; it also turns SortCaseInsensitive off, as for a new
    /// handle on the root.
    void GetRoot2();
    /// Moves this handle to the parent; false (the handle unmoved) at the root.
    bool GetParent2();
    /// Moves this handle to the first child; false when there is none.
    bool FirstChild2();
    /// Moves this handle to the last child; false when there is none.
    bool LastChild2();
    /// Moves this handle to the next sibling; false when there is none.
    bool NextSibling2();
    /// Moves this handle to the previous sibling; false when there is none.
    bool PreviousSibling2();
    /// Moves this handle to the child at the index; false when out of range.
    bool GetChild2(int32_t index);
    /// Moves this handle to the first child with the trimmed tag; false when there is none.
    bool FindChild2(const String &tag);
    /// Moves this handle to the n-th child (from 0) with the trimmed tag; false when there is
    /// none.
    bool GetNthChildWithTag2(const String &tag, int32_t n);

    /// The number of children with the trimmed tag.
    int32_t NumChildrenHavingTag(const String &tag);
    /// Whether a child has the tag.
    bool HasChildWithTag(const String &tag);
    /// Whether a child has exactly this content.
    bool HasChildWithContent(const String &content);
    /// Whether a child has the tag and exactly this content.
    bool HasChildWithTagAndContent(const String &tag, const String &content);
    /// The content of the first child with the tag; empty when there is none.
    String GetChildContent(const String &tag);
    /// The content of the first child with the tag as an integer; 0 when there is none.
    int32_t GetChildIntValue(const String &tag);
    /// The content of the child at the index; empty when out of range.
    String GetChildContentByIndex(int32_t index);
    /// The tag of the child at the index; empty when out of range.
    String GetChildTagByIndex(int32_t index);
    /// Whether the content of the first child with the trimmed tag matches the wildcard
    /// pattern ('*' any run); false when there is no such child.
    bool ChildContentMatches(const String &tag, const String &pattern, bool caseSensitive);
    /// Whether the current node's content matches the wildcard pattern; false without content.
    bool ContentMatches(const String &pattern, bool caseSensitive);

    /// Appends a child and returns a new handle on it. A new child's tag is trimmed and its
    /// blanks become "_".
    std::unique_ptr<Xml> NewChild(const String &tag, const String &content);
    /// Appends a child, as NewChild, without returning a handle.
    void NewChild2(const String &tag, const String &content);
    /// Appends a child whose content is the decimal integer.
    void NewChildInt2(const String &tag, int32_t value);
    /// Sets the content of the first child with the trimmed tag, or adds the child.
    void UpdateChildContent(const String &tag, const String &value);
    /// UpdateChildContent with the decimal integer.
    void UpdateChildContentInt(const String &tag, int32_t value);
    /// Appends the text to the current node's content; always true.
    bool AppendToContent(const String &text);
    /// Adds the amount to the content read as an integer (the sum clamped to the int32 range).
    void AddToContent(int32_t amount);
    /// AddToContent on the first child with the trimmed tag, or adds the child with the
    /// amount.
    void AddToChildContent(const String &tag, int32_t amount);

    /// Moves the tree's node to the end of this node's children (detaching it from where it
    /// was); false for null or when it is this node or one of its ancestors.
    bool AddChildTree(Xml *tree);
    /// Exchanges the two nodes' tags, contents and attributes (children stay); false for null.
    bool SwapNode(Xml *node);
    /// Exchanges the two nodes' tags, contents, attributes and children; false for null, the
    /// same node, or when one contains the other.
    bool SwapTree(Xml *tree);
    /// Takes the other node's tag, content and attributes (not its children or CDATA flag);
    /// null does nothing.
    void Copy(Xml *node);
    /// The current node becomes the root of a new document.
    void RemoveFromTree();
    /// Detaches the child at the index and returns a new handle on it (the root of its own
    /// document now); null when out of range.
    std::unique_ptr<Xml> ExtractChildByIndex(int32_t index);
    /// Detaches and returns, with a non-empty attribute name, the first node of the subtree
    /// (this node included, breadth-first) with the tag whose attribute matches the wildcard
    /// value; else the first child with the tag. Null when there is none.
    std::unique_ptr<Xml> ExtractChildByName(const String &tag, const String &attrName,
                                            const String &attrValue);
    /// Removes every child with the tag.
    void RemoveChild(const String &tag);
    /// Removes the child at the index; nothing when out of range.
    void RemoveChildByIndex(int32_t index);
    /// Removes every child with exactly this content.
    void RemoveChildWithContent(const String &content);
    /// Removes every child.
    void RemoveAllChildren();
    /// Stands on a new one-node document tagged "unnamed".
    void Clear();

    /// Appends the attribute (name trimmed), even when one of the name exists; always true.
    bool AddAttribute(const String &name, const String &value);
    /// AddAttribute with the decimal integer.
    bool AddAttributeInt(const String &name, int32_t value);
    /// Every attribute of the name is removed and the new one appended at the end.
    bool UpdateAttribute(const String &name, const String &value);
    /// UpdateAttribute with the decimal integer.
    bool UpdateAttributeInt(const String &name, int32_t value);
    /// Sets the attribute of the trimmed name in place, or appends it; always true.
    bool AddOrUpdateAttribute(const String &name, const String &value);
    /// AddOrUpdateAttribute with the decimal integer.
    bool AddOrUpdateAttributeI(const String &name, int32_t value);
    /// Adds the amount to the attribute's value read as an integer (clamped), or appends the
    /// attribute with the amount; always true.
    bool AddToAttribute(const String &name, int32_t amount);
    /// Removes the attribute of the trimmed name; always true.
    bool RemoveAttribute(const String &name);
    /// Removes every attribute; always true.
    bool RemoveAllAttributes();
    /// Whether the node has an attribute of the trimmed name.
    bool HasAttribute(const String &name);
    /// Whether the node has an attribute of the name with exactly this value.
    bool HasAttrWithValue(const String &name, const String &value);
    /// The value of the attribute of the name; empty when there is none.
    String GetAttrValue(const String &name);
    /// The value of the attribute of the name as an integer; 0 when there is none.
    int32_t GetAttrValueInt(const String &name);
    /// The name of the attribute at the index; empty when out of range.
    String GetAttributeName(int32_t index);
    /// The value of the attribute at the index; empty when out of range.
    String GetAttributeValue(int32_t index);
    /// The value of the attribute at the index as an integer; 0 when out of range.
    int32_t GetAttributeValueInt(int32_t index);

    /// The first node with the tag, as a new handle or null. The searches look below this
    /// node, breadth-first and this node first, resuming after `after`'s node when given.
    std::unique_ptr<Xml> SearchForTag(Xml *after, const String &tag);
    /// SearchForTag, moving this handle to the hit; false when there is none.
    bool SearchForTag2(Xml *after, const String &tag);
    /// The first node with the tag whose content matches the wildcard pattern.
    std::unique_ptr<Xml> SearchForContent(Xml *after, const String &tag,
                                          const String &contentPattern);
    /// SearchForContent, moving this handle to the hit; false when there is none.
    bool SearchForContent2(Xml *after, const String &tag, const String &contentPattern);
    /// The first node of any tag whose content matches the wildcard pattern.
    std::unique_ptr<Xml> SearchAllForContent(Xml *after, const String &contentPattern);
    /// SearchAllForContent, moving this handle to the hit; false when there is none.
    bool SearchAllForContent2(Xml *after, const String &contentPattern);
    /// The first node with the tag whose attribute matches the wildcard pattern.
    std::unique_ptr<Xml> SearchForAttribute(Xml *after, const String &tag, const String &attr,
                                            const String &valuePattern);
    /// SearchForAttribute, moving this handle to the hit; false when there is none.
    bool SearchForAttribute2(Xml *after, const String &tag, const String &attr,
                             const String &valuePattern);
    /// This node or a following sibling whose first child with the tag matches the pattern;
    /// null when there is none.
    std::unique_ptr<Xml> FindNextRecord(const String &tag, const String &contentPattern);
    /// The contents of the nodes with the tag, blank-separated; skipTags is a "|" list of tags
    /// whose children are not visited.
    String AccumulateTagContent(const String &tag, const String &skipTags);

    /// Sorts the children by tag (SortCaseInsensitive applies to every sort).
    void SortByTag(bool ascending);
    /// Sorts the children by content.
    void SortByContent(bool ascending);
    /// Sorts the children by the value of their attribute of the name.
    void SortByAttribute(const String &attrName, bool ascending);
    /// Sorts the children by the content of their first child with the tag.
    void SortRecordsByContent(const String &sortTag, bool ascending);
    /// Sorts the children by an attribute of their first child with the tag.
    void SortRecordsByAttribute(const String &sortTag, const String &attrName, bool ascending);

    /// Parses the text, leniently: tags left open are closed. On success the handle stands on
    /// the new root; a text without an element fails, the handle keeps its document and the
    /// error log says why.
    bool LoadXml(const String &xmlData);
    /// LoadXml; with autoTrim the whitespace around text runs is cut.
    bool LoadXml2(const String &xmlData, bool autoTrim);
    /// Parses the file, as LoadXml parses a text.
    bool LoadXmlFile(const String &fileName);
    /// LoadXmlFile; with autoTrim the whitespace around text runs is cut.
    bool LoadXmlFile2(const String &fileName, bool autoTrim);
    /// This node and its subtree as XML text (with the declaration when it is the root).
    String GetXml();
    /// Writes GetXml's text in the declared encoding (utf-8, then declared, when none); false
    /// for an encoding that is not known or a file that cannot be written.
    bool SaveXml(const String &fileName);

    /// Replaces the content by the base64 (CR LF lines) of its raw deflate stream and sets
    /// the CDATA flag; true at once for a node without content.
    bool ZipContent();
    /// Replaces base64 deflated content by its inflated bytes; false (content unchanged) for
    /// content that is not that or would inflate past 256 MiB.
    bool UnzipContent();
    /// Replaces the children by the zipped XML of this node's subtree in the content (as
    /// ZipContent stores it); the tag and attributes stay.
    bool ZipTree();
    /// Brings back what ZipTree stored: the content, and the children appended after any the
    /// node has; false (nothing changed) when the content is no zipped XML.
    bool UnzipTree();
    /// Replaces the content by the base64 of its AES-128-CBC encryption under the password's
    /// key; an empty password uses the all-zero key, which the error log warns about.
    bool EncryptContent(const String &password);
    /// Reverses EncryptContent; a wrong password fails as a rule, but about one in 256 gives
    /// wrong bytes, since nothing authenticates the data.
    bool DecryptContent(const String &password);
    /// Stores the bytes as base64, zipped and then encrypted as the flags ask.
    bool SetBinaryContent(const ByteArray &inData, bool zipFlag, bool encryptFlag,
                          const String &password);
    /// SetBinaryContent with the bytes of the file.
    bool SetBinaryContentFromFile(const String &filename, bool zipFlag, bool encryptFlag,
                                  const String &password);
    /// The bytes SetBinaryContent stored, decrypted and then unzipped as the flags ask; empty
    /// on failure or without content.
    ByteArray GetBinaryContent(bool unzipFlag, bool decryptFlag, const String &password);
    /// Writes GetBinaryContent's bytes to the file (an empty file for a node without content).
    bool SaveBinaryContent(const String &filename, bool unzipFlag, bool decryptFlag,
                           const String &password);
    /// Makes the content one RFC 2047 Q-encoded word of the bytes in the charset (empty means
    /// utf-8); false for no bytes or a charset name that is no RFC 2047 token.
    bool QEncodeContent(const String &charset, const ByteArray &inData);
    /// Makes the content one RFC 2047 B-encoded (base64) word of the bytes in the charset;
    /// false for no bytes or a charset name that is no RFC 2047 token.
    bool BEncodeContent(const String &charset, const ByteArray &inData);
    /// The content's bytes, with its RFC 2047 encoded words decoded to raw bytes.
    ByteArray DecodeContent();
    /// The text with its HTML entities decoded (named ones as Windows-1252 characters).
    String DecodeEntities(const String &str);
    /// A new handle on the root of the XML document an HTTP GET of the URL returns; null when
    /// the URL is null or blank, the fetch fails, the status is 400 or above, the body passes
    /// 256 MiB or holds no XML. This handle keeps its own document.
    std::unique_ptr<Xml> HttpGet(const String &url);

    /// The error log of the last member that keeps one as text, with CR LF line ends.
    String get_LastErrorText();
    /// The error log of the last member that keeps one as XML, with CR LF line ends.
    String get_LastErrorXml();
    /// The error log of the last member that keeps one as HTML, with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the XML error log to the file; false for an empty path or when it cannot be
    /// written.
    bool SaveLastError(const String &path);

    /// Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    // Wraps a native handle, which this object then owns (the members that return an Xml).
    VANTREL_LOCAL explicit Xml(vantrel::ClsXml *native);
    VANTREL_LOCAL vantrel::ClsXml *native() const noexcept { return m_xml.get(); }

    FacadePtr<vantrel::ClsXml> m_xml;
};

} // namespace Vantrel
