#pragma once
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>
#include <memory>

namespace vantrel {
class ClsXml;
}

namespace Vantrel {

// A handle on one node of an XML document. A new Xml stands on a new one-node document tagged
// "unnamed". The navigation members ending in "2" move this handle and return whether they
// could; the others return a new handle on the target (null when there is none). All handles
// into one document share it, and the document lives until its last handle goes. Members that
// return a text return the empty text when there is nothing to return.
class VANTREL_API Xml {
public:
    Xml();
    // A new handle on the same node as `other`.
    Xml(const Xml &other);
    // Leaves this object unchanged.
    Xml &operator=(const Xml &other);
    ~Xml();

    // Properties of the current node.
    String get_Tag();
    void put_Tag(const String &tag);
    String get_Content();
    // Null empties the content.
    void put_Content(const String &content);
    // The content as a decimal integer (0 when it is no number).
    int32_t get_ContentInt();
    void put_ContentInt(int32_t value);
    int32_t get_NumChildren();
    int32_t get_NumAttributes();
    // Whether the content is written as a CDATA section.
    bool get_Cdata();
    void put_Cdata(bool on);
    // Whether the sort members ignore ASCII case; false for every new handle.
    bool get_SortCaseInsensitive();
    void put_SortCaseInsensitive(bool on);
    // The id of the document the handle stands in.
    int32_t get_TreeId();
    String get_Version();
    // The XML declaration's encoding; setting it creates the declaration when there is none.
    String get_Encoding();
    void put_Encoding(const String &encoding);
    bool get_Standalone();
    void put_Standalone(bool on);

    // Navigation returning a new handle or null.
    std::unique_ptr<Xml> GetRoot();
    std::unique_ptr<Xml> GetParent();
    std::unique_ptr<Xml> FirstChild();
    std::unique_ptr<Xml> LastChild();
    std::unique_ptr<Xml> NextSibling();
    std::unique_ptr<Xml> PreviousSibling();
    std::unique_ptr<Xml> GetChild(int32_t index);
    // Tags are trimmed of blanks, tabs, CR and LF.
    std::unique_ptr<Xml> GetChildWithTag(const String &tag);
    std::unique_ptr<Xml> FindChild(const String &tag);
    std::unique_ptr<Xml> GetNthChildWithTag(const String &tag, int32_t n);
    // FindChild, else a new child with the tag.
    std::unique_ptr<Xml> FindOrAddNewChild(const String &tag);

    // Navigation moving this handle. GetRoot2 also turns SortCaseInsensitive off, as for a new
    // handle on the root.
    void GetRoot2();
    bool GetParent2();
    bool FirstChild2();
    bool LastChild2();
    bool NextSibling2();
    bool PreviousSibling2();
    bool GetChild2(int32_t index);
    bool FindChild2(const String &tag);
    bool GetNthChildWithTag2(const String &tag, int32_t n);

    // Child queries.
    int32_t NumChildrenHavingTag(const String &tag);
    bool HasChildWithTag(const String &tag);
    bool HasChildWithContent(const String &content);
    bool HasChildWithTagAndContent(const String &tag, const String &content);
    String GetChildContent(const String &tag);
    int32_t GetChildIntValue(const String &tag);
    String GetChildContentByIndex(int32_t index);
    String GetChildTagByIndex(int32_t index);
    // Wildcard match ('*' any run) of the first child with the tag, or of this node.
    bool ChildContentMatches(const String &tag, const String &pattern, bool caseSensitive);
    bool ContentMatches(const String &pattern, bool caseSensitive);

    // Building. A new child's tag is trimmed and its blanks become "_".
    std::unique_ptr<Xml> NewChild(const String &tag, const String &content);
    void NewChild2(const String &tag, const String &content);
    void NewChildInt2(const String &tag, int32_t value);
    // Sets the first child's content, or adds the child.
    void UpdateChildContent(const String &tag, const String &value);
    void UpdateChildContentInt(const String &tag, int32_t value);
    bool AppendToContent(const String &text);
    void AddToContent(int32_t amount);
    void AddToChildContent(const String &tag, int32_t amount);

    // Restructuring; a null argument gives false.
    // Moves the tree's node to the end of this node's children; false when it is this node or
    // one of its ancestors.
    bool AddChildTree(Xml *tree);
    bool SwapNode(Xml *node);
    bool SwapTree(Xml *tree);
    // Takes the other node's tag, content and attributes.
    void Copy(Xml *node);
    // The current node becomes the root of a new document.
    void RemoveFromTree();
    std::unique_ptr<Xml> ExtractChildByIndex(int32_t index);
    std::unique_ptr<Xml> ExtractChildByName(const String &tag, const String &attrName,
                                            const String &attrValue);
    void RemoveChild(const String &tag);
    void RemoveChildByIndex(int32_t index);
    void RemoveChildWithContent(const String &content);
    void RemoveAllChildren();
    // Stands on a new one-node document tagged "unnamed".
    void Clear();

    // Attributes.
    bool AddAttribute(const String &name, const String &value);
    bool AddAttributeInt(const String &name, int32_t value);
    // Every attribute of the name is removed and the new one appended at the end.
    bool UpdateAttribute(const String &name, const String &value);
    bool UpdateAttributeInt(const String &name, int32_t value);
    bool AddOrUpdateAttribute(const String &name, const String &value);
    bool AddOrUpdateAttributeI(const String &name, int32_t value);
    bool AddToAttribute(const String &name, int32_t amount);
    bool RemoveAttribute(const String &name);
    bool RemoveAllAttributes();
    bool HasAttribute(const String &name);
    bool HasAttrWithValue(const String &name, const String &value);
    String GetAttrValue(const String &name);
    int32_t GetAttrValueInt(const String &name);
    String GetAttributeName(int32_t index);
    String GetAttributeValue(int32_t index);
    int32_t GetAttributeValueInt(int32_t index);

    // Searches below this node, breadth-first and this node first, resuming after `after`'s
    // node when given. The forms ending in 2 move this handle to the hit.
    std::unique_ptr<Xml> SearchForTag(Xml *after, const String &tag);
    bool SearchForTag2(Xml *after, const String &tag);
    std::unique_ptr<Xml> SearchForContent(Xml *after, const String &tag,
                                          const String &contentPattern);
    bool SearchForContent2(Xml *after, const String &tag, const String &contentPattern);
    std::unique_ptr<Xml> SearchAllForContent(Xml *after, const String &contentPattern);
    bool SearchAllForContent2(Xml *after, const String &contentPattern);
    std::unique_ptr<Xml> SearchForAttribute(Xml *after, const String &tag, const String &attr,
                                            const String &valuePattern);
    bool SearchForAttribute2(Xml *after, const String &tag, const String &attr,
                             const String &valuePattern);
    // This node or a following sibling whose first child with the tag matches the pattern.
    std::unique_ptr<Xml> FindNextRecord(const String &tag, const String &contentPattern);
    // The contents of the nodes with the tag, blank-separated; skipTags is a "|" list of tags
    // whose children are not visited.
    String AccumulateTagContent(const String &tag, const String &skipTags);

    // Sorts of the children.
    void SortByTag(bool ascending);
    void SortByContent(bool ascending);
    void SortByAttribute(const String &attrName, bool ascending);
    void SortRecordsByContent(const String &sortTag, bool ascending);
    void SortRecordsByAttribute(const String &sortTag, const String &attrName, bool ascending);

    // Loading: on success the handle stands on the new root; on failure it keeps its document.
    bool LoadXml(const String &xmlData);
    bool LoadXml2(const String &xmlData, bool autoTrim);
    bool LoadXmlFile(const String &fileName);
    bool LoadXmlFile2(const String &fileName, bool autoTrim);
    // This node and its subtree as XML text.
    String GetXml();
    // Writes GetXml's text in the declared encoding (utf-8, then declared, when none).
    bool SaveXml(const String &fileName);

    // The error log of the last load or save as text, XML and HTML, with CR LF line ends.
    String get_LastErrorText();
    String get_LastErrorXml();
    String get_LastErrorHtml();
    bool SaveLastError(const String &path);

    // Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    // Wraps a native handle, which this object then owns (the members that return an Xml).
    VANTREL_LOCAL explicit Xml(vantrel::ClsXml *native);
    VANTREL_LOCAL vantrel::ClsXml *native() const noexcept { return m_xml.get(); }

    FacadePtr<vantrel::ClsXml> m_xml;
};

} // namespace Vantrel
