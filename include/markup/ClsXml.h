#pragma once
#include "foundation/core/ClsBase.h"

#include <cstdint>

namespace vantrel {

class DataBuffer;
class StringBuffer;
class TreeNode;
class XString;

// The facade of the public Xml class: a handle on one node of an XML document. Every handle
// holds one facade reference on its current node; the document lives as long as any handle
// refers into it and is deleted when the last one lets go. Navigation either moves this handle
// (the members ending in "2") or returns a new handle on the target node (null when there is
// none), which the caller owns.
//
// The members ending in X take and give XString (the public class's strings); the others take
// zero-terminated UTF-8 and fill StringBuffer outputs, for the components that build and read
// XML through this facade. Only the load, save, content-encoding and HTTP members clear the log
// and open a context.
class ClsXml : public ClsBase {
public:
    // A handle on a new one-node document whose root is tagged "unnamed".
    ClsXml();
    ~ClsXml() override;

    // A new handle standing on `node` (with a reference taken); null for a null node.
    static ClsXml *newFacadeOn(TreeNode *node);
    // The node this handle stands on; never null.
    TreeNode *getCurrentNode();

    // Properties.
    void get_TagX(XString &out);
    void put_TagX(XString &tag);
    void get_Tag(StringBuffer &out);
    void put_Tag(const char *tag);
    void get_ContentX(XString &out);
    void put_ContentX(XString &content);
    void get_Content(StringBuffer &out);
    // A null content empties the content.
    void put_Content(const char *content);
    int get_ContentInt();
    void put_ContentInt(int value);
    int get_NumChildren();
    int get_NumAttributes();
    bool get_Cdata();
    void put_Cdata(bool on);
    bool get_SortCaseInsensitive();
    void put_SortCaseInsensitive(bool on);
    int get_TreeId();
    // The component's version text, not the declaration's.
    void get_VersionX(XString &out);
    // The declaration's encoding; setting it creates the declaration when there is none.
    void get_EncodingX(XString &out);
    void put_EncodingX(XString &encoding);
    // Whether the declaration's standalone attribute is "yes".
    bool get_Standalone();
    void put_Standalone(bool on);

    // Navigation returning a new handle (null when the node does not exist).
    ClsXml *GetRoot();
    ClsXml *GetParent();
    ClsXml *FirstChild();
    ClsXml *LastChild();
    ClsXml *NextSibling();
    ClsXml *PreviousSibling();
    ClsXml *GetChild(int index);
    // Tags are trimmed of blanks, tabs, CR and LF.
    ClsXml *GetChildWithTagX(XString &tag);
    ClsXml *GetChildWithTag(const char *tag);
    ClsXml *FindChildX(XString &tag);
    ClsXml *GetNthChildWithTagX(XString &tag, int n);
    // FindChild, else a new child with the tag and empty content.
    ClsXml *FindOrAddNewChildX(XString &tag);
    // The first child with the trimmed tag whose attribute `name` matches the wildcard pattern
    // (case-sensitive).
    ClsXml *GetChildWithAttr(const char *tag, const char *name, const char *pattern);

    // Navigation moving this handle; false leaves it where it was.
    bool GetRoot2();
    bool GetParent2();
    bool FirstChild2();
    bool LastChild2();
    bool NextSibling2();
    bool PreviousSibling2();
    bool GetChild2(int index);
    bool FindChild2X(XString &tag);
    bool GetNthChildWithTag2X(XString &tag, int n);

    // Child queries.
    int NumChildrenHavingTagX(XString &tag);
    bool HasChildWithTagX(XString &tag);
    bool HasChildWithContentX(XString &content);
    bool HasChildWithTagAndContentX(XString &tag, XString &content);
    // Empty (respectively 0) when no child has the tag.
    void GetChildContentX(XString &tag, XString &out);
    int GetChildIntValueX(XString &tag);
    void GetChildContentByIndex(int index, XString &out);
    void GetChildTagByIndex(int index, XString &out);
    bool ChildContentMatchesX(XString &tag, XString &pattern, bool caseSensitive);
    bool ContentMatchesX(XString &pattern, bool caseSensitive);

    // Building. A new child's tag is trimmed and its blanks become "_".
    ClsXml *NewChildX(XString &tag, XString &content);
    ClsXml *NewChild(const char *tag, const char *content);
    void NewChild2X(XString &tag, XString &content);
    void NewChild2(const char *tag, const char *content);
    void NewChildInt2X(XString &tag, int value);
    void UpdateChildContentX(XString &tag, XString &value);
    void UpdateChildContentIntX(XString &tag, int value);
    bool AppendToContentX(XString &text);
    void AddToContent(int amount);
    void AddToChildContentX(XString &tag, int amount);

    // Restructuring. A null argument gives false.
    // Moves the tree's node (detached from its parent first) to the end of this node's
    // children; false when it is this node or one of its ancestors.
    bool AddChildTree(ClsXml *tree);
    bool SwapNode(ClsXml *node);
    // False when the nodes are the same or one contains the other.
    bool SwapTree(ClsXml *tree);
    // Takes the other node's tag, content and attributes (not its children or CDATA flag).
    void Copy(ClsXml *node);
    // The current node becomes the root of a new document that this handle keeps alive.
    void RemoveFromTree();
    ClsXml *ExtractChildByIndex(int index);
    // With a non-empty attribute name, the first node of the subtree (the current node
    // included, breadth-first) with the tag whose attribute matches the wildcard value; else
    // the first child with the tag.
    ClsXml *ExtractChildByNameX(XString &tag, XString &attrName, XString &attrValue);
    void RemoveChildX(XString &tag);
    void RemoveChildByIndex(int index);
    void RemoveChildWithContentX(XString &content);
    void RemoveAllChildren();
    // Stands on a new one-node document tagged "unnamed".
    void Clear();

    // Attributes. Names marked trimmed lose blanks, tabs, CR and LF at both ends.
    bool AddAttributeX(XString &name, XString &value);
    bool AddAttribute(const char *name, const char *value);
    bool AddAttributeIntX(XString &name, int value);
    // Every attribute of the name is removed and the new one appended at the end.
    bool UpdateAttributeX(XString &name, XString &value);
    bool UpdateAttribute(const char *name, const char *value);
    bool UpdateAttributeIntX(XString &name, int value);
    bool UpdateAttributeInt(const char *name, int value);
    bool AddOrUpdateAttributeX(XString &name, XString &value);
    bool AddOrUpdateAttributeIX(XString &name, int value);
    bool AddToAttributeX(XString &name, int amount);
    bool RemoveAttributeX(XString &name);
    bool RemoveAllAttributes();
    bool HasAttributeX(XString &name);
    bool HasAttrWithValueX(XString &name, XString &value);
    bool HasAttrWithValue(const char *name, const char *value);
    // Empty (false) when there is no attribute of the name.
    bool GetAttrValueX(XString &name, XString &out);
    bool GetAttrValue(const char *name, StringBuffer &out);
    int GetAttrValueIntX(XString &name);
    int GetAttrValueI(const char *name);
    // Empty (0) when the index is out of range.
    bool GetAttributeName(int index, XString &out);
    bool GetAttributeValue(int index, XString &out);
    int GetAttributeValueInt(int index);

    // Searches below the current node, breadth-first and the current node first, resuming
    // after `after`'s node when it is given. The forms ending in 2 move this handle to the hit.
    ClsXml *SearchForTagX(ClsXml *after, XString &tag);
    ClsXml *SearchForTag(ClsXml *after, const char *tag);
    bool SearchForTag2X(ClsXml *after, XString &tag);
    ClsXml *SearchForContentX(ClsXml *after, XString &tag, XString &pattern);
    bool SearchForContent2X(ClsXml *after, XString &tag, XString &pattern);
    ClsXml *SearchAllForContentX(ClsXml *after, XString &pattern);
    bool SearchAllForContent2X(ClsXml *after, XString &pattern);
    ClsXml *SearchForAttributeX(ClsXml *after, XString &tag, XString &attr, XString &pattern);
    bool SearchForAttribute2X(ClsXml *after, XString &tag, XString &attr, XString &pattern);
    // From the current node along its next siblings: the first whose first child with the tag
    // has content matching the pattern.
    ClsXml *FindNextRecordX(XString &tag, XString &pattern);
    // The contents of the nodes with the tag, blank-separated; `skipTags` is a "|" list of tags
    // whose children are not visited (empty: none).
    void AccumulateTagContentX(XString &tag, XString &skipTags, XString &out);

    // Sorts of the current node's children, with SortCaseInsensitive.
    void SortByTag(bool ascending);
    void SortByContent(bool ascending);
    void SortByAttributeX(XString &attrName, bool ascending);
    void SortRecordsByContentX(XString &sortTag, bool ascending);
    void SortRecordsByAttributeX(XString &sortTag, XString &attrName, bool ascending);

    // Loading: on success the handle stands on the new root (its old document is dropped); on
    // failure it keeps its document. `trim` cuts the whitespace around text runs.
    bool LoadXmlX(XString &xml);
    bool LoadXml2X(XString &xml, bool trim);
    bool LoadXml(const char *xml, bool trim);
    bool LoadXmlFileX(XString &path);
    bool LoadXmlFile2X(XString &path, bool trim);
    bool LoadXmlFile(const char *path);
    // The current node and its subtree as XML text (with the declaration, stylesheets and
    // DOCTYPE when it is the root). GetXml empties `out` first.
    void GetXmlX(XString &out);
    void GetXml(StringBuffer &out);
    // Writes GetXml's text in the declared encoding (utf-8, declared first, when none).
    bool SaveXmlX(XString &path);
    bool SaveXml(const char *path);

    // Content encodings. Binary data is held in the content as base64 in CR LF lines; zipped
    // data is the raw deflate stream of a one-entry in-memory zip ("data.dat"); encrypted data
    // is AES-128-CBC (zero IV, PKCS#7 padding) under the key the password derives, the all-zero
    // key for an empty password. A member that fails leaves the content and the children as
    // they were and says why in the log; on a node without content the members that read it
    // succeed at once without touching the log.
    // The content (ZipTree: the subtree's XML) becomes the base64 of its deflated bytes, CDATA
    // set; ZipTree removes the children. The reverse members restore what those stored.
    bool ZipContent();
    bool UnzipContent();
    bool ZipTree();
    bool UnzipTree();
    bool EncryptContentX(XString &password);
    // A wrong password fails as a rule (the pad does not check), but about one in 256 gives
    // wrong bytes: nothing authenticates the data.
    bool DecryptContentX(XString &password);
    // The data, zipped and then encrypted as asked, as base64; the CDATA flag stays.
    bool SetBinaryContentX(const DataBuffer &data, bool zip, bool encrypt, XString &password);
    bool SetBinaryContentFromFileX(XString &path, bool zip, bool encrypt, XString &password);
    // The stored data back (decrypted, then unzipped, as asked) in `out`, which is emptied
    // first; false with `out` empty on failure.
    bool GetBinaryContentX(bool unzip, bool decrypt, XString &password, DataBuffer &out);
    bool SaveBinaryContentX(XString &path, bool unzip, bool decrypt, XString &password);
    // The content becomes one RFC 2047 encoded word of the bytes under the charset name (Q: an
    // empty name is "utf-8"); false for no bytes and, logged, for a name that is no RFC 2047
    // token.
    bool QEncodeContentX(XString &charset, const DataBuffer &data);
    bool BEncodeContentX(XString &charset, const DataBuffer &data);
    // The content's bytes, its encoded words decoded to their raw bytes when it has "?Q?" or
    // "?B?" in any case; `out` is emptied first.
    void DecodeContent(DataBuffer &out);
    // The text with its HTML entities decoded into the characters of Windows-1252 (the
    // process's ANSI code page); the tree and the log are not touched.
    void DecodeEntitiesX(XString &text, XString &out);
    // GETs the URL (null and blank are refused) and returns a handle on the root of the
    // document the body holds; null when the fetch fails, the status is 400 or above, the body
    // passes the inflate limit or holds no XML.
    ClsXml *HttpGetX(XString *url);

    // The most bytes the unzipping members inflate and HttpGet accepts as a body; 256 MiB by
    // default. Data that would pass it is refused, its inflation stopped there.
    uint64_t getInflateLimit() const { return m_inflateLimit; }
    void setInflateLimit(uint64_t bytes) { m_inflateLimit = bytes; }

private:
    // A handle on an existing node, with a reference taken.
    explicit ClsXml(TreeNode *node);
    // Stands on `node` (a reference taken there first), dropping the old node.
    void moveTo(TreeNode *node);
    // Drops the reference on the current node and deletes its document when no handle refers
    // into it any more; the handle stands on nothing until moveTo.
    void dropNode();
    // Stands on the node (for a parsed root: takes ownership of it) when it is not null.
    bool moveIfFound(TreeNode *node);
    TreeNode *findChildTrimmed(const char *tag);
    TreeNode *searchTag(ClsXml *after, const char *tag);
    TreeNode *searchTagContent(ClsXml *after, const char *tag, const char *pattern);
    TreeNode *searchContent(ClsXml *after, const char *pattern);
    TreeNode *searchAttribute(ClsXml *after, const char *tag, const char *attr,
                              const char *pattern);
    // Appends a child (tag trimmed, blanks made "_"); null when it could not be added.
    TreeNode *newChildNode(const char *tag, const char *content);
    bool loadFile(const char *path, bool trim);
    // Writes the document to the UTF-8 path, in its declared encoding (SaveXml without the
    // log context).
    bool saveFile(const char *path);
    void check() const;
    // The content member steps: the base64 of the content decoded into `out` (false, logged
    // under `failure`, for a byte outside the alphabet); the content replaced by bytes or by
    // the base64 of bytes (false, logged, when they pass the content's limit).
    bool decodeContentBase64(DataBuffer &out, const char *failure);
    bool setContentChecked(const void *bytes, uint32_t count);
    bool setContentBase64(const DataBuffer &bytes);
    // The inflated form of raw deflate data through the in-memory zip, bounded by the inflate
    // limit; false, logged, with `appendFailure` or `inflateFailure` as the reason.
    bool unzipBytes(const DataBuffer &in, DataBuffer &out, const char *appendFailure,
                    const char *inflateFailure);
    bool encodeWord(XString &charset, const DataBuffer &data, bool q, const char *context);

    uint8_t m_magic = kCheckByte;
    uint64_t m_inflateLimit = uint64_t{256} << 20;
    bool m_sortCaseInsensitive = false;
    TreeNode *m_node = nullptr;
};

} // namespace vantrel
