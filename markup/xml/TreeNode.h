#pragma once
#include "markup/xml/AttributeSet.h"
#include "markup/xml/ShortCopy.h"
#include "markup/xml/XmlArena.h"
#include "platform/system/Fatal.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace vantrel {

class DataBuffer;
class LogBase;
class StringBuffer;
class StringPair;
class TreeInfo;
class XmlArena;
class XmlEntityNames;

// One element of an XML document: tag, ordered attributes, one content text (mixed content is
// held as one text), a CDATA flag and ordered children. All nodes of a document share one
// TreeInfo. Texts are UTF-8 and compared byte for byte unless a member says otherwise. Short
// tags are held inside the node; the content is a text block sized to what it holds.
//
// Ownership: a node is owned by its parent's child list; a root is owned by whoever created it
// and owns the document's TreeInfo. Facades (the Xml handles) keep documents alive through
// addRef/release: the record counts the references held on its nodes.
//
// Destruction walks the child and sibling links (the root of a parsed document that kept all
// its nodes' storage in its arena chunks frees them whole instead, see TreeInfo::holdArenaChunks);
// re-pointing a subtree, reference counting and the searches use explicit stacks or queues; so a
// document nested a million deep never overflows the call stack.
class TreeNode final {
public:
    static constexpr uint8_t kCheckByte = 0x4E;

    // A node without a record; a null or empty tag or content stays absent.
    TreeNode(const char *tag, const char *content);
    TreeNode(const char *tag, const DataBuffer &content);
    // Deletes the whole subtree and, for a root, its record. A node that still has a parent is
    // unlinked from it first.
    ~TreeNode();
    TreeNode(const TreeNode &) = delete;
    TreeNode &operator=(const TreeNode &) = delete;

    // A new node that is the root of a new one-node document.
    static TreeNode *createRoot(const char *tag);
    static TreeNode *createRoot(const char *tag, const char *content);
    // A new node appended to the parent; with a null parent the same as createRoot.
    static TreeNode *newChild(TreeNode *parent, const char *tag);
    static TreeNode *newChild(TreeNode *parent, const char *tag, const char *content);
    // The same without content, but with room for `contentBytes` of content allocated together
    // with the node (builders that know the length of the text to come save a block).
    static TreeNode *newChildWithRoom(TreeNode *parent, const char *tag, int contentBytes);
    // The same with the node (and its room) a block of the arena when one is given and it
    // fits there (else a heap block as newChildWithRoom makes it), a counted tag without zero
    // bytes, and the first `textLength` bytes of content, at most contentBytes and at most
    // maxContentBytes(), copied from `text` (none when null). The node is deleted as any other.
    // The arena is the one the parent's document is being built in: a parsed document that
    // goes whole frees its own arena's chunks, not another's.
    // Inline for the parser, which makes one per element: a node of the arena with a short tag
    // under a parent whose child list has room is built here, any other case out of line.
    // `wide`: the tag and the text may each be read for sixteen bytes (the caller's text goes on
    // past them); they are then copied with whole 16-byte moves instead of branching on their
    // lengths, and a short text gets sixteen bytes of room for it.
    static TreeNode *newChildInArena(XmlArena *arena, TreeNode *parent, const char *tag,
                                     size_t tagLength, int contentBytes, const char *text = nullptr,
                                     int textLength = 0, bool wide = false) {
        const size_t bytes = blockBytes(wide && text && contentBytes < 15 ? 15 : contentBytes);
        if (arena && parent && tagLength <= static_cast<size_t>(kInlineTag) && contentBytes >= 0 &&
            bytes <= XmlArena::kMaxBlock) [[likely]] {
            platform::verifyCheckByte(parent->m_magic, kCheckByte, "TreeNode");
            ChildList *list = parent->m_children;
            if (!list)
                list = parent->startChildList(*arena);
            if (!list || list->count >= static_cast<int>(list->capacity)) [[unlikely]] {
                if (!parent->growChildList(arena))
                    return nullptr;
                list = parent->m_children;
            }
            uint16_t slot = 0;
            void *block = arena->allocateAt(bytes, slot);
            TreeNode *node = ::new (block) TreeNode(Blank{});
            node->m_flags = kInArena;
            node->m_arenaSlot = slot;
            if (wide) {
                copyTagWide(node->m_tag, tag, tagLength);
            } else {
                copyShort(node->m_tag, tag, tagLength);
                node->m_tag[tagLength] = 0;
            }
            if (contentBytes > 0) {
                node->m_flags = kInArena | kContentInline;
                int size = 0;
                if (text && textLength > 0 && textLength <= contentBytes &&
                    textLength <= maxContentBytes()) {
                    if (wide)
                        copyWide(node->inlineText(), text, static_cast<size_t>(textLength));
                    else
                        copyShort(node->inlineText(), text, static_cast<size_t>(textLength));
                    size = textLength;
                }
                node->inlineText()[size] = 0;
                node->m_content.sizes = {size, contentBytes};
            }
            parent->linkIntoRoom(node);
            node->m_parent = parent;
            node->m_info = parent->m_info;
            return node;
        }
        return newChildInArenaSlow(arena, parent, tag, tagLength, contentBytes, text, textLength);
    }

    // Nodes live in blocks of the library's allocator or of an arena, which may hold their
    // content as well.
    static void *operator new(size_t size);
    static void operator delete(void *block);

    // References and lifetime.
    // One facade reference on this node and on the record.
    void addRef();
    // Drops one reference from the node and one from the record; nothing when the node holds
    // none.
    void release();
    // The record's facade count.
    int getTreeRefCount() const;
    // The facade references held on this node itself.
    int getNodeRefCount() const;
    // The facade references held on this node and every node below it.
    int countSubtreeRefs() const;
    // Deletes the document's root, hence every node and the record (this node included).
    void deleteTree();

    // Structure.
    // Appends a node that has no parent and belongs to another document (or to none); its old
    // record goes, along with its declaration, stylesheets and DOCTYPE text. False, changing
    // nothing, for a null node, a node with a parent or one of this document.
    bool appendChild(TreeNode *node);
    // The same at an index from 0 to the child count (the count appends); false when the index
    // is out of range.
    bool insertChildAt(int index, TreeNode *node);
    // Detaches this node with its subtree and makes it the root of a new document that keeps
    // the facade references held in the subtree. When the old document then has no facade
    // reference left, it is deleted. A root is left unchanged.
    void removeFromTree();
    // Remove children; a removed subtree no facade refers into is deleted, otherwise it lives
    // on as a document of its own. The document this is called on is never deleted by them.
    void removeChildAt(int index);
    void removeChildrenWithTag(const char *tag);
    void removeChildrenWithContent(const char *text);
    // Removes every child, first to last, in one pass (linear also for a million children).
    void removeAllChildren();
    // Exchanges tag, content and attributes (not the CDATA flag, not the children).
    void swapNode(TreeNode *other);
    // Exchanges tag, content, attributes and children; false for a null node, this node, or a
    // node on this node's path to the root or below it.
    bool swapTree(TreeNode *other);
    // A new child placed before the first child whose tag sorts after the tag (unsigned bytes),
    // or, with a content, before the first child of equal tag whose content sorts after it.
    TreeNode *insertNewChildSorted(const char *tag, const char *content);
    // getChildWithTag (tag, pair), or a new sorted child with the pair's attribute.
    TreeNode *findOrInsertChildSorted(const char *tag, const StringPair *pair);

    // Navigation and child queries; indexes from 0; null, 0 or false when nothing qualifies.
    int getNumChildren() const;
    TreeNode *getChild(int i) const;
    TreeNode *getFirstChild() const;
    TreeNode *getLastChild() const;
    TreeNode *getNextSibling() const;
    TreeNode *getPrevSibling() const;
    TreeNode *getParent() const {
        platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
        return m_parent;
    }
    // The document's root (for a node without a record, the top of its parent chain).
    TreeNode *getRoot() const;
    // First child with the tag that, when a pair is given, has an attribute of exactly that
    // name and value.
    TreeNode *getChildWithTag(const char *tag, const StringPair *pair = nullptr) const;
    TreeNode *getNthChildWithTag(int n, const char *tag) const;
    int numChildrenWithTag(const char *tag) const;
    bool hasChildWithTag(const char *tag) const;
    // First child with the tag whose attribute `name` matches the wildcard pattern.
    TreeNode *getChildWithAttrMatch(const char *tag, const char *name, const char *pattern) const;
    // The n-th child whose content equals the text (an absent content equals "").
    TreeNode *getNthChildWithContent(int n, const char *text) const;
    bool hasChildWithContent(const char *text) const;
    bool hasChildWithTagAndContent(const char *tag, const char *text) const;

    // Tag, content and flags.
    // "" when absent.
    const char *getTag() const;
    // Null on a node with a tag empties it; null or empty on a node without one does nothing.
    void setTag(const char *text);
    // "" when absent.
    const char *getContent() const;
    int getContentLength() const;
    bool hasContent() const;
    // The content read as "%d" reads it; 0 when empty or not a number.
    int getContentInt() const;
    // Replace the content; null empties it (an existing buffer stays, empty).
    void setContent(const char *text);
    void setContentBytes(const void *bytes, int count);
    // Appends the text; null or empty appends nothing.
    void appendContent(const char *text);
    // Appends `count` bytes (creating the content when absent; none appends nothing); false,
    // changing nothing, when the content would outgrow maxContentBytes().
    bool appendContentBytes(const void *bytes, int count);
    // Where up to `count` more content bytes can be written in place: the end of a content held
    // in the node's own block that has that much spare room and stays within maxContentBytes();
    // null otherwise. The writer then tells contentWritten how many it wrote. Builders that
    // decode text straight into the node use it instead of building the text aside.
    char *contentEndWithRoom(int count) {
        if ((m_flags & (kContentInline | kContentIsSb)) != kContentInline || count < 0 ||
            count > m_content.sizes.capacity - m_content.sizes.size ||
            m_content.sizes.size + static_cast<int64_t>(count) > maxContentBytes())
            return nullptr;
        return inlineText() + m_content.sizes.size;
    }
    // Takes `count` bytes written at contentEndWithRoom into the content.
    void contentWritten(int count) {
        m_content.sizes.size += count;
        inlineText()[m_content.sizes.size] = 0;
    }
    // The most bytes one content holds: just under 2 GiB, unless a test lowered it.
    static int64_t maxContentBytes() { return s_maxContent.load(std::memory_order_relaxed); }
    // Lets tests reach the content limit with small texts; 0 restores the normal limit.
    static void setMaxContentBytesForTests(int64_t limit);
    // Shrinks the content and attribute storage to what they hold (builders call it when an
    // element is complete). Inline, as most parsed nodes have nothing to shrink.
    void compact() {
        platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
        if ((m_attributes && !m_attributes->isCompact()) ||
            (!(m_flags & (kContentIsSb | kContentInline)) && m_content.block))
            compactStorage();
    }
    // The content buffer for in-place editing, created empty when absent.
    StringBuffer *getContentSb();
    // Wildcard match ('*' any run) of the content; false when the content is absent.
    bool contentMatches(const char *pattern, bool caseSensitive) const;
    bool getCdata() const;
    void setCdata(bool flag);

    // Attributes.
    // Appended at the end even when the name exists (replaceExisting as AttributeSet's).
    void addAttribute(const char *name, const char *value, bool replaceExisting = false);
    // Removes every attribute of that name, then appends name=value at the end.
    void updateAttribute(const char *name, const char *value);
    void removeAttribute(const char *name);
    void removeAllAttributes();
    bool hasAttribute(const char *name) const;
    // Whether an attribute of that name has exactly that value.
    bool hasAttrWithValue(const char *name, const char *value) const;
    int getNumAttributes() const;
    // Name or value of attribute i (emptied first); false out of range.
    bool getAttributeName(int i, StringBuffer &out) const;
    bool getAttributeValue(int i, StringBuffer &out) const;
    // Value of the first attribute of that name; false when there is none.
    bool getAttributeValueByName(const char *name, StringBuffer &out) const;
    // Replaces this node's attributes by the other's, names trimmed of blanks, tabs, CR and LF;
    // attributes whose trimmed name is empty are skipped.
    void copyAttributes(const TreeNode *other);
    // The attribute set, or null when no attribute was ever added. The set handed out for
    // changes may then hold storage of its own.
    const AttributeSet *getAttributeSet() const;
    AttributeSet *getAttributeSet();
    // Makes room for `count` more attributes holding `textBytes` name and value bytes in all,
    // so that the adds that follow allocate nothing; creates the set when count > 0, in the
    // arena when one is given.
    void reserveAttributes(int count, int textBytes, XmlArena *arena = nullptr);
    // Gives a node without an attribute set one from the arena that holds the attributes as
    // AttributeSet::createPackedInArena takes them; false, changing nothing, when the node has a
    // set or they do not fit.
    bool setPackedAttributes(XmlArena &arena, const char *text, int textBytes, const int *lengths,
                             int count);

    // Document record.
    TreeInfo *getTreeInfo() const;
    // Points this node and every node below it at the record (depth-first, explicit stack).
    void setTreeInfo(TreeInfo *info);
    uint32_t getTreeId() const;
    // The declaration's "encoding" or "standalone" value; found is false when there is no
    // declaration or no such attribute.
    void getEncoding(StringBuffer &out, bool &found) const;
    void getStandalone(StringBuffer &out, bool &found) const;
    // Create the declaration (tag "xml", version="1.0") when absent, then replace the attribute.
    void setEncoding(const char *text);
    void setStandalone(const char *text);
    // Replaces the DOCTYPE text; null or empty removes it.
    void setDocType(const char *text);

    // Search (breadth-first from this node, each node's children in order). The search resumes
    // after `after`, which is never returned itself; a null `after` starts at this node.
    // Patterns are case-sensitive wildcards; an absent content counts as "".
    TreeNode *searchForTag(const TreeNode *after, const char *tag) const;
    TreeNode *searchForTagContent(const TreeNode *after, const char *tag,
                                  const char *pattern) const;
    TreeNode *searchForContent(const TreeNode *after, const char *pattern) const;
    TreeNode *searchForAttribute(const TreeNode *after, const char *tag, const char *attrName,
                                 const char *pattern) const;
    // This node or a following sibling whose first child with the tag has matching content.
    TreeNode *findNextRecord(const char *tag, const char *pattern) const;
    // Appends, blank-separated, the content of every node with the tag in search order; the
    // children of a node whose tag is one of the '|'-separated skip tags are not visited.
    void accumulateTagContent(const char *tag, StringBuffer &out, const char *skipTags) const;

    // Sorting of the direct children in place, sibling links rebuilt afterwards. A record sort
    // keys each child by its first child with the key tag; records without one sort last.
    void sortByTag(bool ascending, bool caseInsensitive);
    void sortByContent(bool ascending, bool caseInsensitive);
    void sortByAttribute(const char *attrName, bool ascending, bool caseInsensitive);
    void sortRecordsByContent(const char *keyTag, bool ascending, bool caseInsensitive);
    void sortRecordsByAttribute(const char *keyTag, const char *attrName, bool ascending,
                                bool caseInsensitive);
    // Recomputes every child's sibling links from the order of the child list.
    void relinkChildren();

    // Writing. Appends the node and its subtree as XML text (the buffer is not emptied); the
    // index is the node's position among its siblings (0 at the top). The root also writes the
    // declaration, the stylesheets and the DOCTYPE text. References to the general entities
    // the DOCTYPE declares ("&name;" in content and attribute values) are written as they are.
    void getXml(StringBuffer &out, int index, LogBase *log = nullptr);
    // '<', the tag ("nothing" when empty), the attributes, '>'.
    void appendStartTag(StringBuffer &out, LogBase *log = nullptr) const;
    // The content escaped, or as a CDATA section when the flag is set.
    void appendContentXml(StringBuffer &out, LogBase *log = nullptr) const;
    // One "<?xml-stylesheet ... ?>" line per stylesheet node that has attributes.
    void appendStylesheets(StringBuffer &out, LogBase *log = nullptr) const;
    // Whether the writer copies the '&' at `amp` into element content as it is: it starts a
    // well-formed character reference or one of the entity names the writer passes through.
    static bool contentKeepsReference(const char *amp, const char *end);
    // The same for the text that follows an '&' in content or (inAttribute) in an attribute
    // value, which passes only character references: also before a name `entities` holds (the
    // general entities of the document's DOCTYPE; null for none).
    static bool keepsReferenceAfterAmp(const char *afterAmp, const char *end, bool inAttribute,
                                       const XmlEntityNames *entities);

private:
    // The content limit in force: just under 2 GiB, or a smaller one set by a test.
    static inline std::atomic<int64_t> s_maxContent{INT_MAX - 1};
    // A node with every member at its initial value, for newChildInArena to fill in.
    struct Blank {};
    explicit TreeNode(Blank) {}
    // Copies a tag of at most kInlineTag bytes, readable for sixteen, into m_tag with zeros
    // behind it, as copyShort and a terminator leave it.
    static void copyTagWide(char *to, const char *tag, size_t tagLength) {
#ifdef __SSE2__
        static_assert(kInlineTag + 1 == 12);
        const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i keep = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(tagLength)), index);
        const __m128i bytes =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(tag)), keep);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(to), bytes);
        const auto tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
        std::memcpy(to + 8, &tail, 4);
#else
        copyShort(to, tag, tagLength);
        std::memset(to + tagLength, 0, kInlineTag + 1 - tagLength);
#endif
    }
    // newChildInArena for every case its inline part does not take.
    static TreeNode *newChildInArenaSlow(XmlArena *arena, TreeNode *parent, const char *tag,
                                         size_t tagLength, int contentBytes, const char *text,
                                         int textLength);

    // The child slots live in one block behind this header, a heap block or (inArena) an arena
    // block; the capacity grows geometrically.
    struct ChildList {
        int32_t count;
        uint32_t capacity : 31;
        uint32_t inArena : 1;
        TreeNode **items() { return reinterpret_cast<TreeNode **>(this + 1); }
    };
    // A list with room for `capacity` children, from the arena when one is given and it fits.
    static ChildList *newChildList(int capacity, XmlArena *arena);
    // A new list's capacity, unless the previous sibling's children tell more (records of one
    // kind tend to have as many), and the most such a sibling sets.
    static constexpr int kDefaultChildCapacity = 5;
    static constexpr int kMaxInheritedCapacity = 4096;
    // The capacity of a node's first child list: the previous sibling's number of children when
    // it has any, at most kMaxInheritedCapacity, else kDefaultChildCapacity.
    int firstListCapacity() const {
        if (m_prev && m_prev->m_children && m_prev->m_children->count > 0)
            return m_prev->m_children->count < kMaxInheritedCapacity ? m_prev->m_children->count
                                                                     : kMaxInheritedCapacity;
        return kDefaultChildCapacity;
    }
    // A list of `capacity` empty slots in `block`.
    static ChildList *emptyChildList(void *block, int capacity, bool inArena) {
        auto *list = static_cast<ChildList *>(block);
        list->count = 0;
        list->capacity = static_cast<uint32_t>(capacity);
        list->inArena = inArena;
        return list;
    }
    static size_t childListBytes(int capacity) {
        return sizeof(ChildList) + static_cast<size_t>(capacity) * sizeof(TreeNode *);
    }
    // The first child list of a node that has none, sized as growChildList sizes it, from the
    // arena; null, nothing changed, when it does not fit an arena block. Inline for the parser,
    // which starts one for every element with children.
    ChildList *startChildList(XmlArena &arena) {
        const int capacity = firstListCapacity();
        void *block = arena.allocate(childListBytes(capacity));
        if (!block)
            return nullptr;
        m_children = emptyChildList(block, capacity, true);
        return m_children;
    }
    static void freeChildList(ChildList *list);
    // m_flags bits: the tag is on the heap (its pointer stored inside m_tag), and the content
    // is a StringBuffer (handed out by getContentSb) rather than a text block.
    // kContentInline: the content's bytes lie in the node's own block, behind the node, and
    // its sizes in m_content.
    // A node with room for content: the node, then the content's bytes, in one block.
    static TreeNode *constructWithRoom(void *block, const char *tag, size_t tagLength,
                                       int contentBytes);
    static constexpr uint8_t kTagOnHeap = 1;
    static constexpr uint8_t kContentIsSb = 2;
    static constexpr uint8_t kContentInline = 4;
    // kInArena: the node's block is an arena block (its place in the chunk in m_arenaSlot).
    static constexpr uint8_t kInArena = 8;
    // kCdata: the content is written as a CDATA section.
    static constexpr uint8_t kCdata = 16;
    // Tags up to this many bytes are held inside the node.
    static constexpr int kInlineTag = 11;

    // Takes this node out of its parent's list (at `index`, or -1 to look it up) and out of
    // its siblings' links; nothing without a parent.
    void unlink(int index);
    // The end of the node makers: the new node appended to the parent, or with a null parent
    // the root of a new document; null (the node deleted) when the parent refuses it.
    // The parent's child list, when it has none or a full one, comes from `arena` if given.
    static TreeNode *placeNew(TreeNode *parent, TreeNode *node, XmlArena *arena = nullptr);
    // Room for one more child in a missing or full list: a new list is sized after the previous
    // sibling's children, a full one grows. False when the list cannot grow.
    [[gnu::noinline]] bool growChildList(XmlArena *arena);
    // Puts the node last in this node's child list and sibling links; false when the list is
    // full. The parent and record are the caller's to set.
    bool linkLast(TreeNode *node, XmlArena *arena);
    // linkLast for a child list known to have room.
    void linkIntoRoom(TreeNode *node) {
        const int before = m_children->count;
        TreeNode **items = m_children->items();
        items[before] = node;
        m_children->count = before + 1;
        TreeNode *last = before > 0 ? items[before - 1] : nullptr;
        node->m_prev = last;
        node->m_next = nullptr;
        if (last)
            last->m_next = node;
    }
    // The bytes of a node's block: the node, and its inline content with a terminator.
    static size_t blockBytes(int contentBytes) {
        return contentBytes > 0 ? sizeof(TreeNode) + static_cast<size_t>(contentBytes) + 1
                                : sizeof(TreeNode);
    }
    // Unlinks this node (at `index` in its parent's list, or -1 to look it up) and moves it
    // into a new record; deletes the old document when the move took its last facade
    // reference and `mayDeleteOld` is set.
    void detach(bool mayDeleteOld, int index);
    // Makes this unlinked node the root of a new record holding its subtree's facade
    // references; the rest of the old document goes as detach says.
    void becomeRoot(bool mayDeleteOld);
    // Detaches child i and deletes it when no facade refers into it.
    void removeChildNode(int i);
    // Removes every child that match accepts, as removeChildNode does, in one pass.
    template <class Match> void removeChildrenIf(Match match);
    // Whether appendChild or insertChildAt may take the node.
    bool canAdopt(const TreeNode *node) const;
    // setTreeInfo's walk, which also returns the facade references held in the subtree (as
    // countSubtreeRefs does), so that moving a subtree walks it once.
    int moveSubtreeTo(TreeInfo *info);
    // Moves an accepted node into this document: old record deleted, parent and record set,
    // facade references added to this record.
    void adoptNode(TreeNode *node);
    // Room for one more child; a new list gets `capacity` slots. False when the list is full.
    // New lists come from the arena when one is given.
    bool reserveChild(int capacity, XmlArena *arena = nullptr);
    // The child slots (null when there is no list).
    TreeNode **childItems() const { return m_children ? m_children->items() : nullptr; }
    // Reorders the children by the keys that keyOf gives each (defined with the sorts).
    template <class KeyOf> void sortChildren(bool ascending, bool caseInsensitive, KeyOf keyOf);
    // The declaration node, created with version="1.0" when the document has none.
    TreeNode *ensureDeclaration();

    // The end of a node of the subtree being deleted whose own block is an arena block and which
    // holds nothing on the heap but a content text block and its attribute set: what the
    // destructor would do for it (the walk has freed its children and drops its links), without
    // the virtual call.
    void releaseArenaNode();

    // A parsed document is freed whole while every node below its root keeps all its storage
    // in the document's arena blocks and no block of them goes to another document (see
    // TreeInfo::releaseArenaChunks). storageLeftArena: this node took or may take storage
    // elsewhere (the root frees its own); arenaChanged: nodes or storage move between this
    // document and another.
    void storageLeftArena();
    void arenaChanged();

    // compact's work for a node with attributes or a content block.
    void compactStorage();

    // Tag storage.
    void setTagBytes(const char *text, size_t length);
    void freeTag();
    // Content storage: a text block or, once getContentSb was called, a StringBuffer.
    bool contentExists() const { return (m_flags & kContentInline) || m_content.block; }
    // The bytes of a content held inline.
    char *inlineText() const { return reinterpret_cast<char *>(const_cast<TreeNode *>(this) + 1); }
    // The sizes and bytes of a content held as a text block or inline; false for none or a
    // StringBuffer.
    bool textParts(int32_t *&size, int32_t &capacity, char *&text);
    const char *contentText() const;
    int contentSize() const;
    // Replaces respectively extends the content, creating it when absent.
    bool contentAssign(const char *bytes, int count);
    bool contentAppend(const char *bytes, int count);
    void freeContent();
    // Moves a content held in the node's own block to a block of its own.
    void moveContentOut();

    uint8_t m_magic = kCheckByte;
    uint8_t m_flags = 0;
    uint16_t m_arenaSlot = 0;
    TreeInfo *m_info = nullptr;
    AttributeSet *m_attributes = nullptr;
    // A text block or StringBuffer, or (kContentInline) the sizes of the bytes behind the node.
    struct InlineSizes {
        int32_t size;
        int32_t capacity;
    };
    union Content {
        void *block;
        InlineSizes sizes;
    };
    Content m_content = {nullptr};
    ChildList *m_children = nullptr;
    TreeNode *m_parent = nullptr;
    TreeNode *m_next = nullptr;
    TreeNode *m_prev = nullptr;
    int32_t m_refCount = 0;
    // The tag text with its terminator, or (kTagOnHeap) a heap copy's pointer at offset 4.
    char m_tag[kInlineTag + 1] = {};
};

} // namespace vantrel
