/*
 * Implements a handle on one node of a shared, reference-counted XML tree. Text comes in as UTF-8,
 * names are often trimmed, and the work is passed to the current node. Navigation and searches
 * either return a new handle on the node found or move this one, and a handle's reference keeps
 * the tree alive. Loading parses into a separate tree and moves the handle there only on success.
 * Saving writes the node as UTF-8 text, converts it to the declared encoding and then writes the
 * file.
 */
#include "include/markup/ClsXml.h"

#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/CF.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "markup/xml/TreeNode.h"
#include "markup/xml/XmlParser.h"
#include "platform/system/Fatal.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpHeaderRules.h"
#include "web/http/HttpResult.h"
#include "web/httpclient/HttpConnPool.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace vantrel {

namespace {

constexpr int32_t kUtf8CodePage = 65001;
constexpr int32_t kUtf16LeCodePage = 1200;
constexpr int32_t kUtf16BeCodePage = 1201;

// The UTF-8 text trimmed of blanks, tabs, CR and LF at both ends.
StringBuffer trimmed(const char *text) {
    StringBuffer sb(text);
    sb.trimWhitespace();
    return sb;
}

StringBuffer trimmed(XString &text) {
    return trimmed(text.getUtf8());
}

void setX(XString &out, const char *text) {
    out.setFromUtf8(text);
}

void setX(XString &out, const StringBuffer &sb) {
    out.setFromUtf8N(sb.getString(), sb.getSize());
}

// The decimal text of the value.
StringBuffer decimal(int64_t value) {
    StringBuffer sb;
    // The cast loses nothing for the callers here: they pass an int or a sum already held to the
    // int range by addClamped.
    sb.appendInt(static_cast<int>(value));
    return sb;
}

// base + amount, held to the int range instead of overflowing.
int64_t addClamped(int base, int amount) {
    // The sum is made in 64 bits, where two ints cannot overflow. 2147483647 + 1 becomes
    // 2147483648 and is returned as 2147483647.
    const int64_t sum = static_cast<int64_t>(base) + amount;
    if (sum > INT_MAX)
        return INT_MAX;
    if (sum < INT_MIN)
        return INT_MIN;
    return sum;
}

// The encoding text as the Encoding property keeps it: trimmed, without blanks, CR, LF and the
// markup characters that would break the declaration.
StringBuffer cleanDeclValue(const char *text) {
    StringBuffer sb(text);
    sb.trimWhitespace();
    // Trimming handles the ends only; this loop also takes the characters out of the middle, so "
    // utf-8 />" becomes "utf-8".
    for (char c : {' ', '\r', '\n', '>', '<', '/'})
        sb.removeCharOccurances(c);
    return sb;
}

// Lets the methods that take another handle treat a null handle and a missing node alike.
TreeNode *nodeOf(ClsXml *handle) {
    return handle ? handle->getCurrentNode() : nullptr;
}

// Whether `node` is `of` or lies on its path to the root.
bool isSelfOrAncestor(const TreeNode *node, const TreeNode *of) {
    for (const TreeNode *p = of; p; p = p->getParent()) {
        if (p == node)
            return true;
    }
    return false;
}

} // namespace

// A new handle starts on a tree of its own, so m_node is set from the beginning. Between calls it
// is never null, which is why the methods use it without a test. The reference taken here is the
// one dropNode gives back.
ClsXml::ClsXml() {
    m_node = TreeNode::createRoot("unnamed");
    m_node->addRef();
}

ClsXml::~ClsXml() {
    check();
    dropNode();
    m_magic = 0;
}

void ClsXml::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "ClsXml");
}

// The node must not be null, since it is referenced at once; newFacadeOn and HttpGetX test it
// before they come here.
ClsXml::ClsXml(TreeNode *node) : m_node(node) {
    m_node->addRef();
}

// Passing null through lets the navigation and search methods hand over a result directly: nothing
// found gives a null handle.
ClsXml *ClsXml::newFacadeOn(TreeNode *node) {
    if (!node)
        return nullptr;
    return new ClsXml(node);
}

TreeNode *ClsXml::getCurrentNode() {
    check();
    return m_node;
}

void ClsXml::moveTo(TreeNode *node) {
    if (node == m_node)
        return;
    // The new node is referenced before the old one is let go. Both often lie in the same tree,
    // and if this handle held the last reference, dropping first would delete the tree together
    // with the new node.
    node->addRef();
    dropNode();
    m_node = node;
}

// Gives up the handle's reference and deletes the whole tree once no reference to it is left, so a
// tree lives as long as some handle points to one of its nodes. The handle has no node afterwards;
// callers set a new one or are destroying the handle.
void ClsXml::dropNode() {
    TreeNode *node = m_node;
    m_node = nullptr;
    if (!node)
        return;
    node->release();
    if (node->getTreeRefCount() == 0)
        node->deleteTree();
}

// With null the handle stays on its node and the caller returns false. The moving navigation, the
// searches and the loads all rely on this.
bool ClsXml::moveIfFound(TreeNode *node) {
    if (!node)
        return false;
    moveTo(node);
    return true;
}

// Works on the first child with the trimmed tag and returns the bare node, so that callers can
// wrap it, move to it or change it.
TreeNode *ClsXml::findChildTrimmed(const char *tag) {
    StringBuffer t = trimmed(tag);
    return m_node->getChildWithTag(t.getString());
}

// Properties.

void ClsXml::get_TagX(XString &out) {
    check();
    setX(out, m_node->getTag());
}

void ClsXml::put_TagX(XString &tag) {
    check();
    m_node->setTag(tag.getUtf8());
}

void ClsXml::get_Tag(StringBuffer &out) {
    check();
    out.setString(m_node->getTag());
}

void ClsXml::put_Tag(const char *tag) {
    check();
    m_node->setTag(tag);
}

void ClsXml::get_ContentX(XString &out) {
    check();
    out.setFromUtf8N(m_node->getContent(), m_node->getContentLength());
}

void ClsXml::put_ContentX(XString &content) {
    check();
    m_node->setContent(content.getUtf8());
}

void ClsXml::get_Content(StringBuffer &out) {
    check();
    out.clear();
    out.appendN(m_node->getContent(), m_node->getContentLength());
}

void ClsXml::put_Content(const char *content) {
    check();
    m_node->setContent(content);
}

int ClsXml::get_ContentInt() {
    check();
    return m_node->getContentInt();
}

void ClsXml::put_ContentInt(int value) {
    check();
    m_node->setContent(decimal(value).getString());
}

int ClsXml::get_NumChildren() {
    check();
    return m_node->getNumChildren();
}

int ClsXml::get_NumAttributes() {
    check();
    return m_node->getNumAttributes();
}

bool ClsXml::get_Cdata() {
    check();
    return m_node->getCdata();
}

void ClsXml::put_Cdata(bool on) {
    check();
    m_node->setCdata(on);
}

bool ClsXml::get_SortCaseInsensitive() {
    check();
    return m_sortCaseInsensitive;
}

void ClsXml::put_SortCaseInsensitive(bool on) {
    check();
    m_sortCaseInsensitive = on;
}

int ClsXml::get_TreeId() {
    check();
    return static_cast<int>(m_node->getTreeId());
}

void ClsXml::get_VersionX(XString &out) {
    check();
    out.setFromUtf8("5.1.0");
}

void ClsXml::get_EncodingX(XString &out) {
    check();
    StringBuffer sb;
    bool found = false;
    m_node->getEncoding(sb, found);
    setX(out, sb);
}

// The value ends up inside the XML declaration, so characters that would end or split it are
// removed before it is stored.
void ClsXml::put_EncodingX(XString &encoding) {
    check();
    m_node->setEncoding(cleanDeclValue(encoding.getUtf8()).getString());
}

bool ClsXml::get_Standalone() {
    check();
    StringBuffer sb;
    bool found = false;
    m_node->getStandalone(sb, found);
    // A document without a standalone declaration reads as false, just like one that says "no".
    return found && sb.equalsIgnoreCase("yes");
}

void ClsXml::put_Standalone(bool on) {
    check();
    // Switching off writes an explicit "no" and does not take the declaration away.
    m_node->setStandalone(on ? "yes" : "no");
}

// Navigation returning a new handle.

ClsXml *ClsXml::GetRoot() {
    check();
    return newFacadeOn(m_node->getRoot());
}

ClsXml *ClsXml::GetParent() {
    check();
    return newFacadeOn(m_node->getParent());
}

ClsXml *ClsXml::FirstChild() {
    check();
    return newFacadeOn(m_node->getFirstChild());
}

ClsXml *ClsXml::LastChild() {
    check();
    return newFacadeOn(m_node->getLastChild());
}

ClsXml *ClsXml::NextSibling() {
    check();
    return newFacadeOn(m_node->getNextSibling());
}

ClsXml *ClsXml::PreviousSibling() {
    check();
    return newFacadeOn(m_node->getPrevSibling());
}

ClsXml *ClsXml::GetChild(int index) {
    check();
    return newFacadeOn(m_node->getChild(index));
}

// No check of its own is needed here, because the method it forwards to makes it before touching
// the node.
ClsXml *ClsXml::GetChildWithTagX(XString &tag) {
    return GetChildWithTag(tag.getUtf8());
}

ClsXml *ClsXml::GetChildWithTag(const char *tag) {
    check();
    return newFacadeOn(findChildTrimmed(tag));
}

ClsXml *ClsXml::FindChildX(XString &tag) {
    return GetChildWithTag(tag.getUtf8());
}

ClsXml *ClsXml::GetNthChildWithTagX(XString &tag, int n) {
    check();
    StringBuffer t = trimmed(tag);
    return newFacadeOn(m_node->getNthChildWithTag(n, t.getString()));
}

// The caller gets a handle either way. A child made here starts with empty content, while one that
// was found keeps its content.
ClsXml *ClsXml::FindOrAddNewChildX(XString &tag) {
    check();
    TreeNode *found = findChildTrimmed(tag.getUtf8());
    if (found)
        return newFacadeOn(found);
    return NewChild(tag.getUtf8(), "");
}

ClsXml *ClsXml::GetChildWithAttr(const char *tag, const char *name, const char *pattern) {
    check();
    StringBuffer t = trimmed(tag);
    // Only the tag is trimmed; the attribute name and the pattern are passed as given.
    return newFacadeOn(m_node->getChildWithAttrMatch(t.getString(), name, pattern));
}

// Navigation moving this handle.

bool ClsXml::GetRoot2() {
    check();
    return moveIfFound(m_node->getRoot());
}

bool ClsXml::GetParent2() {
    check();
    return moveIfFound(m_node->getParent());
}

bool ClsXml::FirstChild2() {
    check();
    return moveIfFound(m_node->getFirstChild());
}

bool ClsXml::LastChild2() {
    check();
    return moveIfFound(m_node->getLastChild());
}

// At the last sibling the handle stays where it is. A loop over the children can therefore start
// with FirstChild2, repeat while this returns true, and go back up with GetParent2.
bool ClsXml::NextSibling2() {
    check();
    return moveIfFound(m_node->getNextSibling());
}

bool ClsXml::PreviousSibling2() {
    check();
    return moveIfFound(m_node->getPrevSibling());
}

bool ClsXml::GetChild2(int index) {
    check();
    return moveIfFound(m_node->getChild(index));
}

bool ClsXml::FindChild2X(XString &tag) {
    check();
    return moveIfFound(findChildTrimmed(tag.getUtf8()));
}

bool ClsXml::GetNthChildWithTag2X(XString &tag, int n) {
    check();
    StringBuffer t = trimmed(tag);
    return moveIfFound(m_node->getNthChildWithTag(n, t.getString()));
}

// Child queries.

int ClsXml::NumChildrenHavingTagX(XString &tag) {
    check();
    StringBuffer t = trimmed(tag);
    return m_node->numChildrenWithTag(t.getString());
}

bool ClsXml::HasChildWithTagX(XString &tag) {
    check();
    return m_node->hasChildWithTag(tag.getUtf8());
}

bool ClsXml::HasChildWithContentX(XString &content) {
    check();
    return m_node->hasChildWithContent(content.getUtf8());
}

bool ClsXml::HasChildWithTagAndContentX(XString &tag, XString &content) {
    check();
    return m_node->hasChildWithTagAndContent(tag.getUtf8(), content.getUtf8());
}

void ClsXml::GetChildContentX(XString &tag, XString &out) {
    check();
    // The output is emptied first, so a missing child leaves an empty text and not an old value.
    out.clear();
    TreeNode *child = m_node->getChildWithTag(tag.getUtf8());
    if (child)
        out.setFromUtf8N(child->getContent(), child->getContentLength());
}

int ClsXml::GetChildIntValueX(XString &tag) {
    check();
    TreeNode *child = m_node->getChildWithTag(tag.getUtf8());
    // A missing child gives 0, the same as a child whose content is 0; HasChildWithTagX can tell
    // the two apart.
    return child ? child->getContentInt() : 0;
}

void ClsXml::GetChildContentByIndex(int index, XString &out) {
    check();
    out.clear();
    TreeNode *child = m_node->getChild(index);
    if (child)
        out.setFromUtf8N(child->getContent(), child->getContentLength());
}

void ClsXml::GetChildTagByIndex(int index, XString &out) {
    check();
    out.clear();
    TreeNode *child = m_node->getChild(index);
    if (child)
        setX(out, child->getTag());
}

bool ClsXml::ChildContentMatchesX(XString &tag, XString &pattern, bool caseSensitive) {
    check();
    TreeNode *child = findChildTrimmed(tag.getUtf8());
    // A missing child counts as no match.
    return child && child->contentMatches(pattern.getUtf8(), caseSensitive);
}

bool ClsXml::ContentMatchesX(XString &pattern, bool caseSensitive) {
    check();
    return m_node->contentMatches(pattern.getUtf8(), caseSensitive);
}

// Building.

TreeNode *ClsXml::newChildNode(const char *tag, const char *content) {
    // Blanks at the ends go and inner ones become '_', because an XML element name cannot hold a
    // blank: " first name " is created as "first_name". The content is passed on unchanged.
    StringBuffer t = trimmed(tag);
    t.replaceChar(' ', '_');
    return TreeNode::newChild(m_node, t.getString(), content);
}

ClsXml *ClsXml::NewChildX(XString &tag, XString &content) {
    return NewChild(tag.getUtf8(), content.getUtf8());
}

ClsXml *ClsXml::NewChild(const char *tag, const char *content) {
    check();
    return newFacadeOn(newChildNode(tag, content));
}

void ClsXml::NewChild2X(XString &tag, XString &content) {
    NewChild2(tag.getUtf8(), content.getUtf8());
}

// The node is created under the current one and no handle is made for it, which spares the caller
// a handle to release when the child is only to be filled.
void ClsXml::NewChild2(const char *tag, const char *content) {
    check();
    newChildNode(tag, content);
}

void ClsXml::NewChildInt2X(XString &tag, int value) {
    check();
    newChildNode(tag.getUtf8(), decimal(value).getString());
}

// Changes the first child with the tag and leaves further ones of the same tag alone. Without such
// a child a new one is made with the value.
void ClsXml::UpdateChildContentX(XString &tag, XString &value) {
    check();
    TreeNode *child = findChildTrimmed(tag.getUtf8());
    if (child)
        child->setContent(value.getUtf8());
    else
        newChildNode(tag.getUtf8(), value.getUtf8());
}

void ClsXml::UpdateChildContentIntX(XString &tag, int value) {
    // The number is put into an XString so that the text version decides between changing and
    // adding for both.
    XString text;
    text.setFromUtf8(decimal(value).getString());
    UpdateChildContentX(tag, text);
}

bool ClsXml::AppendToContentX(XString &text) {
    check();
    m_node->appendContent(text.getUtf8());
    return true;
}

void ClsXml::AddToContent(int amount) {
    check();
    // The content is read as an integer, changed and written back as decimal text: "40" with an
    // amount of 2 becomes "42". At the ends of the int range the result stops and does not wrap.
    m_node->setContent(decimal(addClamped(m_node->getContentInt(), amount)).getString());
}

void ClsXml::AddToChildContentX(XString &tag, int amount) {
    check();
    // The tag is trimmed as NewChild2 trims it, so that the child it creates is found again.
    TreeNode *child = findChildTrimmed(tag.getUtf8());
    // A missing child is treated as if it stood at 0: it is created with the amount itself as
    // content.
    if (child)
        child->setContent(decimal(addClamped(child->getContentInt(), amount)).getString());
    else
        newChildNode(tag.getUtf8(), decimal(amount).getString());
}

// Restructuring.

bool ClsXml::AddChildTree(ClsXml *tree) {
    check();
    TreeNode *node = nodeOf(tree);
    // Hanging a node below itself or below one of its own descendants would close a circle in the
    // parent links, and walks to the root would not end. The test covers the current node and all
    // its ancestors.
    if (!node || isSelfOrAncestor(node, m_node))
        return false;
    // The tree's handle keeps the node alive while it is detached and moved.
    node->removeFromTree();
    return m_node->appendChild(node);
}

bool ClsXml::SwapNode(ClsXml *node) {
    check();
    TreeNode *other = nodeOf(node);
    if (!other)
        return false;
    // Swapping a node with itself changes nothing and still counts as success.
    if (other != m_node)
        m_node->swapNode(other);
    return true;
}

bool ClsXml::SwapTree(ClsXml *tree) {
    check();
    // swapTree refuses the same node and nodes on each other's path to the root.
    TreeNode *other = nodeOf(tree);
    return other && m_node->swapTree(other);
}

void ClsXml::Copy(ClsXml *node) {
    check();
    TreeNode *other = nodeOf(node);
    // Copying a node onto itself would empty its attributes before reading them.
    if (!other || other == m_node)
        return;
    // Tag, content and attributes are taken over from the other node; the children of both nodes
    // stay as they are.
    m_node->setTag(other->getTag());
    m_node->setContent(other->getContent());
    m_node->copyAttributes(other);
}

void ClsXml::RemoveFromTree() {
    check();
    m_node->removeFromTree();
}

ClsXml *ClsXml::ExtractChildByIndex(int index) {
    check();
    TreeNode *child = m_node->getChild(index);
    if (!child)
        return nullptr;
    // The handle is made before the child is detached, so that its reference already holds the
    // node when the tree lets it go.
    ClsXml *handle = newFacadeOn(child);
    child->removeFromTree();
    return handle;
}

ClsXml *ClsXml::ExtractChildByNameX(XString &tag, XString &attrName, XString &attrValue) {
    check();
    StringBuffer t = trimmed(tag);
    StringBuffer name = trimmed(attrName);
    TreeNode *found = nullptr;
    // An attribute name selects the search by attribute, where attrValue takes the place of the
    // pattern that SearchForAttributeX passes. With an empty name the first child with the tag is
    // taken and attrValue has no effect.
    if (name.getSize() > 0)
        found = m_node->searchForAttribute(nullptr, t.getString(), name.getString(),
                                           attrValue.getUtf8());
    else
        found = m_node->getChildWithTag(t.getString());
    if (!found)
        return nullptr;
    // As in ExtractChildByIndex, the reference is taken before the node leaves its tree.
    ClsXml *handle = newFacadeOn(found);
    found->removeFromTree();
    return handle;
}

void ClsXml::RemoveChildX(XString &tag) {
    check();
    m_node->removeChildrenWithTag(tag.getUtf8());
}

void ClsXml::RemoveChildByIndex(int index) {
    check();
    m_node->removeChildAt(index);
}

void ClsXml::RemoveChildWithContentX(XString &content) {
    check();
    m_node->removeChildrenWithContent(content.getUtf8());
}

void ClsXml::RemoveAllChildren() {
    check();
    m_node->removeAllChildren();
}

void ClsXml::Clear() {
    check();
    // Only this handle leaves the old tree. Other handles on it keep it alive, and their nodes are
    // not emptied.
    dropNode();
    m_node = TreeNode::createRoot("unnamed");
    m_node->addRef();
}

// Attributes.

bool ClsXml::AddAttributeX(XString &name, XString &value) {
    return AddAttribute(name.getUtf8(), value.getUtf8());
}

bool ClsXml::AddAttribute(const char *name, const char *value) {
    check();
    StringBuffer n = trimmed(name);
    m_node->addAttribute(n.getString(), value);
    return true;
}

bool ClsXml::AddAttributeIntX(XString &name, int value) {
    return AddAttribute(name.getUtf8(), decimal(value).getString());
}

bool ClsXml::UpdateAttributeX(XString &name, XString &value) {
    return UpdateAttribute(name.getUtf8(), value.getUtf8());
}

bool ClsXml::UpdateAttribute(const char *name, const char *value) {
    check();
    m_node->updateAttribute(name, value);
    return true;
}

bool ClsXml::UpdateAttributeIntX(XString &name, int value) {
    return UpdateAttributeInt(name.getUtf8(), value);
}

bool ClsXml::UpdateAttributeInt(const char *name, int value) {
    return UpdateAttribute(name, decimal(value).getString());
}

bool ClsXml::AddOrUpdateAttributeX(XString &name, XString &value) {
    check();
    // One trimmed name for the test and the change, so a name with blanks around it is
    // updated in place rather than added a second time.
    StringBuffer n = trimmed(name);
    if (m_node->hasAttribute(n.getString()))
        m_node->updateAttribute(n.getString(), value.getUtf8());
    else
        m_node->addAttribute(n.getString(), value.getUtf8());
    return true;
}

bool ClsXml::AddOrUpdateAttributeIX(XString &name, int value) {
    // The number becomes text so that the trimming and the choice between adding and updating stay
    // in one place.
    XString text;
    text.setFromUtf8(decimal(value).getString());
    return AddOrUpdateAttributeX(name, text);
}

bool ClsXml::AddToAttributeX(XString &name, int amount) {
    check();
    const char *n = name.getUtf8();
    StringBuffer value;
    // An existing value is read as an integer and raised: "5" with an amount of 3 becomes "8". A
    // missing attribute is added with the amount as its value.
    if (m_node->getAttributeValueByName(n, value))
        m_node->updateAttribute(n, decimal(addClamped(value.intValue(), amount)).getString());
    else
        m_node->addAttribute(n, decimal(amount).getString());
    return true;
}

bool ClsXml::RemoveAttributeX(XString &name) {
    check();
    StringBuffer n = trimmed(name);
    m_node->removeAttribute(n.getString());
    return true;
}

bool ClsXml::RemoveAllAttributes() {
    check();
    m_node->removeAllAttributes();
    return true;
}

bool ClsXml::HasAttributeX(XString &name) {
    check();
    StringBuffer n = trimmed(name);
    return m_node->hasAttribute(n.getString());
}

bool ClsXml::HasAttrWithValueX(XString &name, XString &value) {
    return HasAttrWithValue(name.getUtf8(), value.getUtf8());
}

bool ClsXml::HasAttrWithValue(const char *name, const char *value) {
    check();
    StringBuffer n = trimmed(name);
    return m_node->hasAttrWithValue(n.getString(), value);
}

bool ClsXml::GetAttrValueX(XString &name, XString &out) {
    check();
    // The value is collected in a local buffer and copied out in either case, so the caller's text
    // is replaced by an empty one when the attribute is missing.
    StringBuffer value;
    const bool found = GetAttrValue(name.getUtf8(), value);
    setX(out, value);
    return found;
}

bool ClsXml::GetAttrValue(const char *name, StringBuffer &out) {
    check();
    // The trimmed copy is made before the output is emptied, so the name may come from the output
    // buffer itself.
    StringBuffer n = trimmed(name);
    out.clear();
    return m_node->getAttributeValueByName(n.getString(), out);
}

int ClsXml::GetAttrValueIntX(XString &name) {
    return GetAttrValueI(name.getUtf8());
}

int ClsXml::GetAttrValueI(const char *name) {
    StringBuffer value;
    // A missing attribute gives 0, the same as a value of 0; callers that need the difference use
    // GetAttrValue.
    return GetAttrValue(name, value) ? value.intValue() : 0;
}

bool ClsXml::GetAttributeName(int index, XString &out) {
    check();
    StringBuffer sb;
    const bool found = m_node->getAttributeName(index, sb);
    setX(out, sb);
    return found;
}

bool ClsXml::GetAttributeValue(int index, XString &out) {
    check();
    StringBuffer sb;
    const bool found = m_node->getAttributeValue(index, sb);
    setX(out, sb);
    return found;
}

int ClsXml::GetAttributeValueInt(int index) {
    check();
    StringBuffer sb;
    return m_node->getAttributeValue(index, sb) ? sb.intValue() : 0;
}

// Search, records and sorting.

TreeNode *ClsXml::searchTag(ClsXml *after, const char *tag) {
    StringBuffer t = trimmed(tag);
    return m_node->searchForTag(nodeOf(after), t.getString());
}

TreeNode *ClsXml::searchTagContent(ClsXml *after, const char *tag, const char *pattern) {
    StringBuffer t = trimmed(tag);
    // Tag names are trimmed, but the pattern is not, so blanks in it take part in the match.
    return m_node->searchForTagContent(nodeOf(after), t.getString(), pattern);
}

TreeNode *ClsXml::searchContent(ClsXml *after, const char *pattern) {
    return m_node->searchForContent(nodeOf(after), pattern);
}

TreeNode *ClsXml::searchAttribute(ClsXml *after, const char *tag, const char *attr,
                                  const char *pattern) {
    StringBuffer t = trimmed(tag);
    StringBuffer a = trimmed(attr);
    return m_node->searchForAttribute(nodeOf(after), t.getString(), a.getString(), pattern);
}

ClsXml *ClsXml::SearchForTagX(ClsXml *after, XString &tag) {
    return SearchForTag(after, tag.getUtf8());
}

ClsXml *ClsXml::SearchForTag(ClsXml *after, const char *tag) {
    check();
    return newFacadeOn(searchTag(after, tag));
}

bool ClsXml::SearchForTag2X(ClsXml *after, XString &tag) {
    check();
    // The search runs from the node this handle is on. After a hit that is the node found, so a
    // following search through the same handle starts there and no longer at the old place.
    return moveIfFound(searchTag(after, tag.getUtf8()));
}

ClsXml *ClsXml::SearchForContentX(ClsXml *after, XString &tag, XString &pattern) {
    check();
    return newFacadeOn(searchTagContent(after, tag.getUtf8(), pattern.getUtf8()));
}

bool ClsXml::SearchForContent2X(ClsXml *after, XString &tag, XString &pattern) {
    check();
    return moveIfFound(searchTagContent(after, tag.getUtf8(), pattern.getUtf8()));
}

ClsXml *ClsXml::SearchAllForContentX(ClsXml *after, XString &pattern) {
    check();
    return newFacadeOn(searchContent(after, pattern.getUtf8()));
}

bool ClsXml::SearchAllForContent2X(ClsXml *after, XString &pattern) {
    check();
    return moveIfFound(searchContent(after, pattern.getUtf8()));
}

ClsXml *ClsXml::SearchForAttributeX(ClsXml *after, XString &tag, XString &attr, XString &pattern) {
    check();
    return newFacadeOn(searchAttribute(after, tag.getUtf8(), attr.getUtf8(), pattern.getUtf8()));
}

bool ClsXml::SearchForAttribute2X(ClsXml *after, XString &tag, XString &attr, XString &pattern) {
    check();
    return moveIfFound(searchAttribute(after, tag.getUtf8(), attr.getUtf8(), pattern.getUtf8()));
}

ClsXml *ClsXml::FindNextRecordX(XString &tag, XString &pattern) {
    check();
    return newFacadeOn(m_node->findNextRecord(tag.getUtf8(), pattern.getUtf8()));
}

void ClsXml::AccumulateTagContentX(XString &tag, XString &skipTags, XString &out) {
    check();
    StringBuffer sb;
    const char *skip = skipTags.getUtf8();
    // An empty list of tags to skip is passed as null, so the node sees no list at all.
    m_node->accumulateTagContent(tag.getUtf8(), sb, *skip ? skip : nullptr);
    setX(out, sb);
}

void ClsXml::SortByTag(bool ascending) {
    check();
    // The case setting belongs to the handle and not to the tree: two handles on the same node can
    // sort it by different rules.
    m_node->sortByTag(ascending, m_sortCaseInsensitive);
}

void ClsXml::SortByContent(bool ascending) {
    check();
    m_node->sortByContent(ascending, m_sortCaseInsensitive);
}

void ClsXml::SortByAttributeX(XString &attrName, bool ascending) {
    check();
    m_node->sortByAttribute(attrName.getUtf8(), ascending, m_sortCaseInsensitive);
}

void ClsXml::SortRecordsByContentX(XString &sortTag, bool ascending) {
    check();
    m_node->sortRecordsByContent(sortTag.getUtf8(), ascending, m_sortCaseInsensitive);
}

void ClsXml::SortRecordsByAttributeX(XString &sortTag, XString &attrName, bool ascending) {
    check();
    m_node->sortRecordsByAttribute(sortTag.getUtf8(), attrName.getUtf8(), ascending,
                                   m_sortCaseInsensitive);
}

// Load and save.

bool ClsXml::LoadXmlX(XString &xml) {
    return LoadXml(xml.getUtf8(), true);
}

bool ClsXml::LoadXml2X(XString &xml, bool trim) {
    return LoadXml(xml.getUtf8(), trim);
}

// Parses into a separate tree and moves the handle over only at the end. On every failure the
// handle keeps its old node and tree.
bool ClsXml::LoadXml(const char *xml, bool trim) {
    check();
    FacadeContext ctx(*this, "LoadXml");
    LogBase &log = getLog();
    StringBuffer text(xml);
    TreeNode *root = nullptr;
    if (!parseXmlString(text, &log, nullptr, &root, trim)) {
        // A failed parse may leave a partial tree behind. No handle refers to it yet, so it is
        // deleted here; deleting null does nothing.
        delete root;
        return false;
    }
    // The parse can succeed without giving a root, and moveIfFound then leaves the handle in
    // place. With a root, the old tree is given up here and deleted if no other handle uses it.
    if (!moveIfFound(root)) {
        log.logError("The XML text holds no element.");
        return false;
    }
    return true;
}

bool ClsXml::LoadXmlFileX(XString &path) {
    return LoadXmlFile2X(path, true);
}

bool ClsXml::LoadXmlFile2X(XString &path, bool trim) {
    check();
    FacadeContext ctx(*this, "LoadXmlFile");
    std::string utf8;
    if (!CF::xPathToUtf8(path, utf8, &getLog()))
        return false;
    return loadFile(utf8.c_str(), trim);
}

bool ClsXml::LoadXmlFile(const char *path) {
    check();
    FacadeContext ctx(*this, "LoadXmlFile");
    return loadFile(path, true);
}

// Shared by the file loads, which have already verified the handle and opened the log context. As
// in LoadXml, the handle moves only after a successful parse.
bool ClsXml::loadFile(const char *path, bool trim) {
    LogBase &log = getLog();
    StringBuffer p = trimmed(path);
    if (p.getSize() == 0) {
        log.logError("No file name given.");
        return false;
    }
    log.logData("path", p.getString());
    TreeNode *root = nullptr;
    if (!loadXmlFile(p.getString(), &log, nullptr, &root, trim)) {
        delete root;
        return false;
    }
    if (!moveIfFound(root)) {
        log.logError("The XML file holds no element.");
        return false;
    }
    return true;
}

void ClsXml::GetXmlX(XString &out) {
    check();
    StringBuffer sb;
    // GetXml delivers UTF-8 text, which is then copied into the caller's string.
    GetXml(sb);
    setX(out, sb);
}

void ClsXml::GetXml(StringBuffer &out) {
    check();
    out.clear();
    // Like every member but load and save, GetXml leaves the log alone; SaveXml reports the
    // characters the writer drops.
    m_node->getXml(out, 0, nullptr);
}

bool ClsXml::SaveXmlX(XString &path) {
    check();
    FacadeContext ctx(*this, "SaveXml");
    std::string utf8;
    if (!CF::xPathToUtf8(path, utf8, &getLog()))
        return false;
    return saveFile(utf8.c_str());
}

bool ClsXml::SaveXml(const char *path) {
    check();
    FacadeContext ctx(*this, "SaveXml");
    return saveFile(path);
}

// Everything that can fail before writing, such as an unknown charset or a character it lacks, is
// settled in memory first. The file is written as the last step.
bool ClsXml::saveFile(const char *path) {
    LogBase &log = getLog();
    StringBuffer p = trimmed(path);
    if (p.getSize() == 0) {
        log.logError("No file name given.");
        return false;
    }
    StringBuffer encoding;
    bool found = false;
    m_node->getEncoding(encoding, found);
    encoding.trimWhitespace();
    if (!found || encoding.getSize() == 0) {
        // The default is stored in the document itself, before getXml runs, so that the written
        // declaration names the charset really used. It stays set after the save.
        m_node->setEncoding("utf-8");
        encoding.setString("utf-8");
    }
    StringBuffer xml;
    m_node->getXml(xml, 0, &log);

    // The common case is decided by name without a charset look-up. Other names for UTF-8 can
    // still reach the same code page through the look-up.
    const int32_t codePage = encoding.equalsIgnoreCase("utf-8")
                                 ? kUtf8CodePage
                                 : CharsetNaming::charsetToCodePage(encoding.getString());
    // The text from getXml is UTF-8 already, so it goes to the file without a conversion.
    if (codePage == kUtf8CodePage)
        return FileSys::writeFileUtf8(p.getString(), xml.getString(),
                                      static_cast<uint64_t>(xml.getSize()), &log);
    if (codePage == 0) {
        // Writing the UTF-8 text under a declaration that names another charset would give a
        // file no reader decodes correctly.
        log.logError("The declared encoding is not a known charset.");
        log.logData("encoding", encoding.getString());
        return false;
    }
    EncodingConvert conv;
    DataBuffer bytes;
    bool converted;
    // UTF-16 text needs its byte-order mark, without which no XML reader (ours included)
    // recognises it.
    if (codePage == kUtf16LeCodePage || codePage == kUtf16BeCodePage)
        converted = conv.convertWithBom(kUtf8CodePage, codePage, xml.getString(),
                                        static_cast<uint32_t>(xml.getSize()), bytes);
    else
        converted = conv.EncConvert(kUtf8CodePage, codePage, xml.getString(),
                                    static_cast<uint32_t>(xml.getSize()), bytes);
    if (!converted) {
        // A character the charset cannot hold would be lost; the old file stays as it was.
        log.logError("The document holds characters the declared encoding cannot represent.");
        log.logData("encoding", encoding.getString());
        return false;
    }
    return FileSys::writeFileFromDb(p.getString(), bytes, &log);
}

// The fetch is the HTTP client's (redirects, TLS, gzip), with a log of its own that stays
// out of this one; the body is bounded by the inflate limit.
ClsXml *ClsXml::HttpGetX(XString *url) {
    // Returns a new handle on the fetched document and leaves this handle on its own tree; every
    // failure gives null.
    check();
    FacadeContext ctx(*this, "HttpGet");
    LogBase &log = getLog();
    if (url == nullptr) {
        log.logError("URL parameter is NULL");
        return nullptr;
    }
    const StringBuffer target = trimmed(*url);
    if (target.getSize() == 0) {
        log.logError("URL parameter is empty");
        return nullptr;
    }
    HttpControl settings;
    // The 64-bit limit has to fit a positive 32-bit setting: 0 becomes 1, and 5000000000 becomes
    // 2147483647.
    settings.maxResponseSize =
        static_cast<int32_t>(std::clamp<uint64_t>(m_inflateLimit, 1, INT32_MAX));
    HttpConnPool pool;
    HttpResult result;
    DataBuffer body;
    Logger fetchLog;
    const bool fetched = pool.getUrl(target.getString(), settings, body, result, fetchLog);
    // The status is read before the outcome is tested, so that a failed fetch can still report it.
    // The log shows it only when it is above 0.
    const int status = result.responseHeader.getStatusCode();
    // A response of 400 or more also carries a body, but that is normally an error page and not
    // the document asked for, so it is not parsed.
    if (!fetched || status >= 400) {
        log.logError("Failed to fetch the XML document");
        StringBuffer shown;
        // The log gets the form made by urlForLog and not the raw address.
        HttpHeaderRules::urlForLog(target.getString(), shown);
        log.logData("url", shown.getString());
        if (status > 0)
            log.logDataInt("statusCode", status);
        return nullptr;
    }
    TreeNode *root = nullptr;
    // The body is handed over as raw bytes, not as UTF-8 text like in LoadXml. A partial tree left
    // by a failed parse is deleted below.
    if (!parseXmlData(body, nullptr, &log, &root, true)) {
        delete root;
        return nullptr;
    }
    if (!root) {
        log.logError("The fetched document holds no element.");
        return nullptr;
    }
    // The constructor takes the first reference to the new tree, so from here on the returned
    // handle decides how long the tree lives.
    return new ClsXml(root);
}

} // namespace vantrel
