#include "markup/xml/TreeNode.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/core/Memory.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/StringPair.h"
#include "markup/xml/AttributeSet.h"
#include "markup/xml/ShortCopy.h"
#include "markup/xml/TreeInfo.h"
#include "markup/xml/XmlArena.h"
#include "platform/system/Fatal.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace vantrel {

namespace {
constexpr int kContentCapacity = 120;
constexpr int64_t kMaxText = INT_MAX - 1;
// The arena node whose destructor just ran: its operator delete releases it to its arena
// rather than to the heap. Set as the destructor's last act, taken by the delete that follows
// on the same thread.
thread_local void *t_arenaNodeEnding = nullptr;
thread_local uint16_t t_arenaNodeSlot = 0;
// With it, the chunks of the document whose root it is: they go whole, the node's block with
// them.
thread_local XmlArena::ChunkRecord *t_arenaNodeChunks = nullptr;

// The content of a node that nobody asked a StringBuffer of: sizes, then the bytes and a
// terminator. A block is created exactly as large as its first text and grows geometrically.
struct TextBlock {
    // Bytes in use, without the terminator.
    int32_t size;
    // Bytes the block can hold, also without the terminator, for which newTextBlock allocates one
    // byte more.
    int32_t capacity;
    char *text() { return reinterpret_cast<char *>(this + 1); }
};

TextBlock *newTextBlock(int capacity) {
    // Header, text and terminator share one allocation: a capacity of 10 takes 8 + 10 + 1 = 19
    // bytes.
    auto *block =
        static_cast<TextBlock *>(vtAlloc(sizeof(TextBlock) + static_cast<size_t>(capacity) + 1));
    block->size = 0;
    block->capacity = capacity;
    block->text()[0] = 0;
    return block;
}

// A block exactly as large as the bytes, holding them.
TextBlock *newTextBlock(const char *bytes, int count) {
    TextBlock *block = newTextBlock(count);
    if (count > 0)
        std::memcpy(block->text(), bytes, static_cast<size_t>(count));
    block->size = count;
    block->text()[count] = 0;
    return block;
}

// Makes a null argument compare like "", so a null tag or text selects nodes whose tag or content
// is empty.
const char *orEmpty(const char *text) {
    return text ? text : "";
}

// The four characters XML counts as white space; copyAttributes strips them from both ends of a
// name.
bool isTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool tagEquals(const TreeNode *node, const char *tag) {
    return std::strcmp(node->getTag(), orEmpty(tag)) == 0;
}

// Whether the content equals the text (an absent content counts as "").
bool contentEquals(const TreeNode *node, const char *text) {
    const char *want = orEmpty(text);
    // The lengths are compared first, so memcmp reads only as many bytes as both sides have. A
    // content with a zero byte inside, such as "a", 0, "b" of length 3, does not equal the text
    // "a".
    const size_t length = std::strlen(want);
    return static_cast<size_t>(node->getContentLength()) == length &&
           std::memcmp(node->getContent(), want, length) == 0;
}
} // namespace

// Every node of a large document costs this much; keep it within one 96-byte heap chunk.
static_assert(sizeof(TreeNode) <= 80, "TreeNode grew");

void TreeNode::setTagBytes(const char *text, size_t length) {
    freeTag();
    if (length <= static_cast<size_t>(kInlineTag)) {
        copyShort(m_tag, text, length);
        m_tag[length] = 0;
        return;
    }
    char *heap = static_cast<char *>(vtAlloc(length + 1));
    std::memcpy(heap, text, length);
    heap[length] = 0;
    std::memcpy(m_tag + 4, &heap, sizeof heap);
    m_flags |= kTagOnHeap;
    storageLeftArena();
}

void TreeNode::storageLeftArena() {
    if (m_info && m_info->getRoot() != this)
        m_info->releaseArenaChunks();
}

void TreeNode::arenaChanged() {
    if (m_info)
        m_info->releaseArenaChunks();
}

// Leaves an empty inline tag, whichever form the tag had. Clearing the flag together with the
// block prevents a second free.
void TreeNode::freeTag() {
    if (m_flags & kTagOnHeap) {
        char *heap = nullptr;
        std::memcpy(&heap, m_tag + 4, sizeof heap);
        vtFree(heap);
        m_flags &= static_cast<uint8_t>(~kTagOnHeap);
    }
    m_tag[0] = 0;
}

// Finds the text in whichever of the three forms is current. The inline flag has to be tested
// first, because m_content.block is a pointer only while that flag is clear. An absent content
// reads as "", so the result is not null for the inline, block and absent forms.
const char *TreeNode::contentText() const {
    if (m_flags & kContentInline)
        return inlineText();
    if (!m_content.block)
        return "";
    if (m_flags & kContentIsSb)
        return static_cast<const StringBuffer *>(m_content.block)->getString();
    return static_cast<TextBlock *>(m_content.block)->text();
}

int TreeNode::contentSize() const {
    if (m_flags & kContentInline)
        return m_content.sizes.size;
    if (!m_content.block)
        return 0;
    if (m_flags & kContentIsSb)
        return static_cast<const StringBuffer *>(m_content.block)->getSize();
    return static_cast<const TextBlock *>(m_content.block)->size;
}

// Gives contentAssign, contentAppend and getContentSb one view of the two raw layouts, the room
// behind the node and a TextBlock. The size comes back as a pointer so that the caller can update
// it in place. False means that the content is absent or a StringBuffer, and the outputs are then
// left as they were.
bool TreeNode::textParts(int32_t *&size, int32_t &capacity, char *&text) {
    if (m_flags & kContentInline) {
        size = &m_content.sizes.size;
        capacity = m_content.sizes.capacity;
        text = inlineText();
        return true;
    }
    if (!m_content.block || (m_flags & kContentIsSb))
        return false;
    auto *block = static_cast<TextBlock *>(m_content.block);
    size = &block->size;
    capacity = block->capacity;
    text = block->text();
    return true;
}

void *TreeNode::operator new(size_t size) {
    return vtAlloc(size);
}

void TreeNode::operator delete(void *block) {
    if (block && block == t_arenaNodeEnding) {
        t_arenaNodeEnding = nullptr;
        if (XmlArena::ChunkRecord *chunks = t_arenaNodeChunks) {
            t_arenaNodeChunks = nullptr;
            XmlArena::freeChunksWhole(chunks);
            return;
        }
        XmlArena::releaseAt(block, t_arenaNodeSlot);
        return;
    }
    vtFree(block);
}

void TreeNode::moveContentOut() {
    if (!(m_flags & kContentInline))
        return;
    TextBlock *block = newTextBlock(inlineText(), m_content.sizes.size);
    m_flags &= static_cast<uint8_t>(~kContentInline);
    m_content.block = block;
    storageLeftArena();
}

bool TreeNode::contentAssign(const char *bytes, int count) {
    if (count < 0)
        count = 0;
    if (count > maxContentBytes())
        return false;
    if (m_flags & kContentIsSb) {
        auto *sb = static_cast<StringBuffer *>(m_content.block);
        // The bytes may lie inside the content itself.
        StringBuffer copy(bytes, count, 0);
        sb->clear();
        return sb->appendSb(copy);
    }
    int32_t *size = nullptr;
    int32_t capacity = 0;
    char *text = nullptr;
    const bool exists = textParts(size, capacity, text);
    if (exists && count <= capacity) {
        std::memmove(text, bytes, static_cast<size_t>(count));
        *size = count;
        text[count] = 0;
        return true;
    }
    TextBlock *fresh = newTextBlock(bytes, count);
    if (!(m_flags & kContentInline))
        vtFree(m_content.block);
    m_flags &= static_cast<uint8_t>(~kContentInline);
    m_content.block = fresh;
    storageLeftArena();
    return true;
}

bool TreeNode::contentAppend(const char *bytes, int count) {
    if (count <= 0)
        return true;
    if (static_cast<int64_t>(contentSize()) + count > maxContentBytes())
        return false;
    if (m_flags & kContentIsSb)
        return static_cast<StringBuffer *>(m_content.block)->appendN(bytes, count);
    int32_t *sizeField = nullptr;
    int32_t oldCapacity = 0;
    char *text = nullptr;
    const bool exists = textParts(sizeField, oldCapacity, text);
    const int64_t size = exists ? *sizeField : 0;
    const int64_t needed = size + count;
    if (!exists || needed > oldCapacity) {
        // Exactly the first text; then doubling, so repeated appends stay linear.
        int64_t capacity = exists ? static_cast<int64_t>(oldCapacity) * 2 : needed;
        if (capacity < needed)
            capacity = needed;
        if (capacity > kMaxText)
            capacity = kMaxText;
        TextBlock *fresh = newTextBlock(static_cast<int>(capacity));
        if (exists)
            std::memcpy(fresh->text(), text, static_cast<size_t>(size));
        // The bytes may lie inside the old block, which stays until they are copied.
        std::memcpy(fresh->text() + size, bytes, static_cast<size_t>(count));
        if (!(m_flags & kContentInline))
            vtFree(m_content.block);
        m_flags &= static_cast<uint8_t>(~kContentInline);
        m_content.block = fresh;
        sizeField = &fresh->size;
        text = fresh->text();
        storageLeftArena();
    } else {
        std::memmove(text + size, bytes, static_cast<size_t>(count));
    }
    *sizeField = static_cast<int32_t>(needed);
    text[needed] = 0;
    return true;
}

// Releases the content according to its form and leaves the node with none. Inline room goes with
// the node's block, so only the flag is cleared for it.
void TreeNode::freeContent() {
    if (m_flags & kContentIsSb)
        delete static_cast<StringBuffer *>(m_content.block);
    else if (!(m_flags & kContentInline))
        vtFree(m_content.block);
    m_content.block = nullptr;
    m_flags &= static_cast<uint8_t>(~(kContentIsSb | kContentInline));
}

TreeNode::TreeNode(const char *tag, const char *content) {
    if (tag && *tag)
        setTagBytes(tag, std::strlen(tag));
    // Text longer than kMaxText is cut to that length first, which keeps the conversion to int in
    // range.
    if (content && *content)
        contentAppend(content, static_cast<int>(std::min<size_t>(std::strlen(content), kMaxText)));
}

TreeNode::TreeNode(const char *tag, const DataBuffer &content) {
    if (tag && *tag)
        setTagBytes(tag, std::strlen(tag));
    // The length comes from the buffer, so zero bytes inside the data are kept. A buffer larger
    // than kMaxText leaves the node without content.
    if (content.getSize() > 0 && content.getSize() <= static_cast<uint32_t>(kMaxText))
        contentAppend(reinterpret_cast<const char *>(content.getData2()),
                      static_cast<int>(content.getSize()));
}

TreeNode::~TreeNode() {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    // Deleted while still linked: leave the parent's list and siblings consistent.
    if (m_parent)
        unlink(-1);
    // The root of a parsed document that nothing changed in a way that matters: every node
    // below it lies in the document's arena chunks with all its storage, and nothing else
    // does, so the chunks go whole and the subtree is not walked.
    XmlArena::ChunkRecord *chunks =
        m_info && m_info->getRoot() == this ? m_info->takeArenaChunks() : nullptr;
    if (chunks && m_children) {
        if (!m_children->inArena)
            vtFree(m_children);
        m_children = nullptr;
    }
    if (m_children) {
        // The subtree is taken apart along the first-child and sibling links: each node's
        // child list goes as the walk enters it, a node goes once its children are gone, and
        // the walk then moves on to its next sibling or back to its parent. No destructor
        // recurses and no stack is needed, whatever the depth. The arena blocks go back in
        // one batch, since the walk meets them in the order the parser carved them.
        XmlArena::ReleaseBatch batch;
        ChildList *list = m_children;
        m_children = nullptr;
        TreeNode *node = list->count > 0 ? list->items()[0] : nullptr;
        freeChildList(list);
        while (node) {
            if (ChildList *kids = node->m_children) {
                node->m_children = nullptr;
                TreeNode *first = kids->count > 0 ? kids->items()[0] : nullptr;
                freeChildList(kids);
                if (first) {
                    node = first;
                    continue;
                }
            }
            TreeNode *next = node->m_next;
            TreeNode *parent = node->m_parent;
            if ((node->m_flags & (kInArena | kTagOnHeap | kContentIsSb)) == kInArena) {
                node->releaseArenaNode();
            } else {
                node->m_parent = node->m_next = node->m_prev = nullptr;
                node->m_info = nullptr;
                delete node;
            }
            node = next ? next : (parent == this ? nullptr : parent);
        }
    }
    freeTag();
    if (m_attributes) {
        AttributeSet::destroy(m_attributes);
        m_attributes = nullptr;
    }
    freeContent();
    if (m_info && m_info->getRoot() == this) {
        m_info->setRoot(nullptr);
        delete m_info;
    }
    m_info = nullptr;
    m_magic = 0;
    if (m_flags & kInArena) {
        // The block itself goes in operator delete, with the chunks when there are.
        t_arenaNodeEnding = this;
        t_arenaNodeSlot = m_arenaSlot;
        t_arenaNodeChunks = chunks;
    } else {
        XmlArena::freeChunksWhole(chunks);
    }
}

// The short form of the destructor for the subtree walk. The caller has already taken the child
// list and checked that the tag is inline. The record is left alone, because it belongs to the
// root, and the block goes straight back to its arena without operator delete.
inline void TreeNode::releaseArenaNode() {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (m_attributes)
        AttributeSet::destroy(m_attributes);
    freeContent();
    m_magic = 0;
    XmlArena::releaseAt(this, m_arenaSlot);
}

TreeNode *TreeNode::createRoot(const char *tag) {
    return createRoot(tag, nullptr);
}

inline TreeNode *TreeNode::placeNew(TreeNode *parent, TreeNode *node, XmlArena *arena) {
    if (!parent) {
        TreeInfo *info = new TreeInfo();
        info->setRoot(node);
        node->m_info = info;
        return node;
    }
    // A new node has no parent, record, children or references: appendChild's checks and
    // subtree move come down to setting the two links.
    platform::verifyCheckByte(parent->m_magic, kCheckByte, "TreeNode");
    if (!parent->linkLast(node, arena)) {
        delete node;
        return nullptr;
    }
    node->m_parent = parent;
    node->m_info = parent->m_info;
    if ((node->m_flags & (kInArena | kTagOnHeap | kContentIsSb)) != kInArena)
        node->storageLeftArena();
    return node;
}

TreeNode *TreeNode::createRoot(const char *tag, const char *content) {
    return placeNew(nullptr, new TreeNode(tag, content));
}

TreeNode *TreeNode::newChild(TreeNode *parent, const char *tag) {
    return newChild(parent, tag, nullptr);
}

// Builds a node in a block that must have room for the node and contentBytes of text behind it.
// The content starts empty but already has its capacity, so appends that fit need no further
// allocation.
TreeNode *TreeNode::constructWithRoom(void *block, const char *tag, size_t tagLength,
                                      int contentBytes) {
    static_assert(sizeof(TreeNode) % alignof(TextBlock) == 0);
    TreeNode *node = ::new (block) TreeNode(nullptr, nullptr);
    if (tagLength > static_cast<size_t>(kInlineTag)) {
        node->setTagBytes(tag, tagLength);
    } else {
        // The node is new and has no heap tag to free, so the bytes can be copied directly. A null
        // tag with length 0 is fine here, since copyShort reads nothing for 0 bytes.
        copyShort(node->m_tag, tag, tagLength);
        node->m_tag[tagLength] = 0;
    }
    if (contentBytes > 0) {
        node->m_content.sizes = {0, contentBytes};
        node->m_flags |= kContentInline;
        node->inlineText()[0] = 0;
    }
    return node;
}

// Passes no arena, so the node and its content room come from one heap allocation.
TreeNode *TreeNode::newChildWithRoom(TreeNode *parent, const char *tag, int contentBytes) {
    return newChildInArena(nullptr, parent, tag, tag ? std::strlen(tag) : 0, contentBytes);
}

// Allocates node and content room together, from the arena if it can provide the block and
// otherwise from the heap. The optional text is stored at once when it fits the room and the
// content limit; otherwise the node starts without text.
TreeNode *TreeNode::newChildInArenaSlow(XmlArena *arena, TreeNode *parent, const char *tag,
                                        size_t tagLength, int contentBytes, const char *text,
                                        int textLength) {
    // A room that is negative or too close to kMaxText counts as none, which keeps the block size
    // calculation in range.
    if (contentBytes < 0 || contentBytes > kMaxText - 1024)
        contentBytes = 0;
    const size_t bytes = blockBytes(contentBytes);
    uint16_t slot = 0;
    void *block = arena && contentBytes <= static_cast<int>(XmlArena::kMaxBlock)
                      ? arena->allocateAt(bytes, slot)
                      : nullptr;
    TreeNode *node =
        constructWithRoom(block ? block : vtAlloc(bytes), tag, tagLength, contentBytes);
    // Set after construction, which initialises the flags. The destructor and operator delete rely
    // on kInArena alone to tell an arena block from a heap block, so a heap fallback must not
    // carry it.
    if (block) {
        node->m_flags |= kInArena;
        node->m_arenaSlot = slot;
    }
    if (text && textLength > 0 && textLength <= contentBytes && textLength <= maxContentBytes()) {
        copyShort(node->inlineText(), text, static_cast<size_t>(textLength));
        node->inlineText()[textLength] = 0;
        node->m_content.sizes.size = textLength;
    }
    return placeNew(parent, node, arena);
}

TreeNode *TreeNode::newChild(TreeNode *parent, const char *tag, const char *content) {
    return placeNew(parent, new TreeNode(tag, content));
}

// Counts the reference twice, on the node and in the record. The node's count tells what moves
// with a subtree; the record's count tells whether the document is still in use.
void TreeNode::addRef() {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    ++m_refCount;
    if (m_info)
        m_info->addFacadeCount(1);
}

void TreeNode::release() {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    // A release without a reference on this node changes nothing, so the record's count stays
    // the sum of its nodes' references.
    if (m_refCount <= 0)
        return;
    --m_refCount;
    if (m_info)
        m_info->addFacadeCount(-1);
}

int TreeNode::getTreeRefCount() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    return m_info ? m_info->getFacadeCount() : 0;
}

int TreeNode::getNodeRefCount() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    return m_refCount;
}

// Adds up the references of this node and its descendants with an explicit stack, so depth costs
// heap memory and not call stack. The node's own count is taken first, so a leaf needs no vector.
// The 64-bit sum is capped at INT32_MAX.
int TreeNode::countSubtreeRefs() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    int64_t total = m_refCount;
    if (m_children && m_children->count > 0) {
        std::vector<const TreeNode *> pending;
        pending.push_back(this);
        while (!pending.empty()) {
            const TreeNode *node = pending.back();
            pending.pop_back();
            if (node != this)
                total += node->m_refCount;
            const int count = node->m_children ? node->m_children->count : 0;
            TreeNode *const *items = node->childItems();
            for (int i = 0; i < count; ++i)
                pending.push_back(items[i]);
        }
    }
    return total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
}

// Works from any node of the document. This node goes with the tree, so it must not be used
// afterwards.
void TreeNode::deleteTree() {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    delete getRoot();
}

void TreeNode::setTreeInfo(TreeInfo *info) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    arenaChanged();
    moveSubtreeTo(info);
    arenaChanged();
}

// Points the whole subtree at another record and returns the number of references in it, so that
// one walk serves both jobs. The counts in the records are left to the caller. Like
// countSubtreeRefs it uses an explicit stack and caps the result.
int TreeNode::moveSubtreeTo(TreeInfo *info) {
    m_info = info;
    int64_t total = m_refCount;
    if (m_children && m_children->count > 0) {
        std::vector<TreeNode *> pending;
        pending.push_back(this);
        while (!pending.empty()) {
            TreeNode *node = pending.back();
            pending.pop_back();
            if (node != this)
                total += node->m_refCount;
            node->m_info = info;
            const int count = node->m_children ? node->m_children->count : 0;
            TreeNode *const *items = node->childItems();
            for (int i = 0; i < count; ++i)
                pending.push_back(items[i]);
        }
    }
    return total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
}

TreeNode::ChildList *TreeNode::newChildList(int capacity, XmlArena *arena) {
    const size_t bytes = childListBytes(capacity);
    void *block = arena ? arena->allocate(bytes) : nullptr;
    return emptyChildList(block ? block : vtAlloc(bytes), capacity, block != nullptr);
}

void TreeNode::freeChildList(ChildList *list) {
    if (list && list->inArena)
        XmlArena::release(list);
    else
        vtFree(list);
}

bool TreeNode::reserveChild(int capacity, XmlArena *arena) {
    if (!m_children) {
        if (capacity < 1)
            capacity = kDefaultChildCapacity;
        if (capacity > kMaxInheritedCapacity)
            capacity = kMaxInheritedCapacity;
        m_children = newChildList(capacity, arena);
        if (!m_children->inArena)
            storageLeftArena();
        return true;
    }
    if (m_children->count < m_children->capacity)
        return true;
    // Doubling keeps a wide node linear to build.
    constexpr int64_t kMaxSlots = INT_MAX / static_cast<int64_t>(sizeof(TreeNode *));
    int64_t grown = static_cast<int64_t>(m_children->capacity) * 2;
    if (grown > kMaxSlots)
        grown = kMaxSlots;
    if (grown <= m_children->count)
        return false;
    ChildList *list = newChildList(static_cast<int>(grown), arena);
    if (!list->inArena)
        storageLeftArena();
    list->count = m_children->count;
    std::memcpy(list->items(), m_children->items(),
                static_cast<size_t>(m_children->count) * sizeof(TreeNode *));
    freeChildList(m_children);
    m_children = list;
    return true;
}

// Decides whether a node may become a child here. It must not have a parent, so a node in use
// elsewhere has to be detached first.
bool TreeNode::canAdopt(const TreeNode *node) const {
    if (!node || node == this || node->m_parent)
        return false;
    // Nodes of one document share their record, so an equal record means the candidate is this
    // document's own root. Taking that in would close a cycle.
    if (m_info)
        return node->m_info != m_info;
    // Nodes without a record: refuse the top of this node's own chain.
    for (const TreeNode *p = m_parent; p; p = p->m_parent) {
        if (p == node)
            return false;
    }
    return true;
}

void TreeNode::adoptNode(TreeNode *node) {
    arenaChanged();
    TreeInfo *old = node->m_info;
    node->m_parent = this;
    const int moved = node->moveSubtreeTo(m_info);
    if (old && old->getRoot() == node) {
        old->setRoot(nullptr);
        delete old;
    }
    if (m_info)
        m_info->addFacadeCount(moved);
}

bool TreeNode::growChildList(XmlArena *arena) {
    // Records of one kind tend to have as many children as their previous sibling.
    return reserveChild(m_children ? kDefaultChildCapacity : firstListCapacity(), arena);
}

// Keeps the usual case short: only a missing or full list leaves the fast path. linkIntoRoom
// relies on the free slot ensured here.
inline bool TreeNode::linkLast(TreeNode *node, XmlArena *arena) {
    if (!m_children || m_children->count >= static_cast<int>(m_children->capacity)) [[unlikely]] {
        if (!growChildList(arena))
            return false;
    }
    linkIntoRoom(node);
    return true;
}

// On success the tree owns the node. On false the node is unchanged and still belongs to the
// caller.
bool TreeNode::appendChild(TreeNode *node) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!canAdopt(node) || !linkLast(node, nullptr))
        return false;
    adoptNode(node);
    return true;
}

// Accepts an index from 0 to the number of children, where the latter appends. The checks and the
// reservation come before the first change, so on false the tree and the node are as before and
// the caller keeps the node.
bool TreeNode::insertChildAt(int index, TreeNode *node) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!canAdopt(node) || index < 0 || index > getNumChildren())
        return false;
    if (!reserveChild(kDefaultChildCapacity))
        return false;
    TreeNode **items = m_children->items();
    // Opens the gap by moving the later pointers up one slot. Inserting at 1 among 4 children
    // moves 3 pointers, from slots 1 to 3 into slots 2 to 4.
    std::memmove(items + index + 1, items + index,
                 static_cast<size_t>(m_children->count - index) * sizeof(TreeNode *));
    items[index] = node;
    ++m_children->count;
    TreeNode *prev = index > 0 ? items[index - 1] : nullptr;
    TreeNode *next = index + 1 < m_children->count ? items[index + 1] : nullptr;
    node->m_prev = prev;
    node->m_next = next;
    if (prev)
        prev->m_next = node;
    if (next)
        next->m_prev = node;
    adoptNode(node);
    return true;
}

// Removes the node from its parent's list and from the sibling chain, but leaves its record
// pointer for the caller to settle. The index is only a hint: -1 or one that does not hold this
// node leads to a search of the list.
void TreeNode::unlink(int index) {
    if (!m_parent)
        return;
    if (ChildList *list = m_parent->m_children) {
        TreeNode **items = list->items();
        if (index < 0 || index >= list->count || items[index] != this) {
            index = -1;
            for (int i = 0; i < list->count && index < 0; ++i) {
                if (items[i] == this)
                    index = i;
            }
        }
        if (index >= 0) {
            // Closes the gap: with 5 children and index 1, 3 pointers move down one slot.
            std::memmove(items + index, items + index + 1,
                         static_cast<size_t>(list->count - index - 1) * sizeof(TreeNode *));
            --list->count;
        }
    }
    if (m_prev)
        m_prev->m_next = m_next;
    if (m_next)
        m_next->m_prev = m_prev;
    m_prev = m_next = m_parent = nullptr;
}

// Makes a linked node the root of a document of its own. A node without a parent is left alone and
// keeps its record.
void TreeNode::detach(bool mayDeleteOld, int index) {
    if (!m_parent)
        return;
    unlink(index);
    becomeRoot(mayDeleteOld);
}

void TreeNode::becomeRoot(bool mayDeleteOld) {
    arenaChanged();
    TreeInfo *old = m_info;
    TreeInfo *info = new TreeInfo();
    info->setRoot(this);
    const int moved = moveSubtreeTo(info);
    info->setFacadeCount(moved);
    if (!old || moved == 0)
        return;
    old->addFacadeCount(-moved);
    // The facades that kept the old document alive all stood in the part just moved out.
    if (mayDeleteOld && old->getFacadeCount() == 0)
        delete old->getRoot();
}

// The former document may be deleted by this call, so pointers into it cannot be relied on
// afterwards unless references are held there.
void TreeNode::removeFromTree() {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    detach(true, -1);
}

void TreeNode::removeChildNode(int i) {
    TreeNode *child = getChild(i);
    if (!child)
        return;
    child->detach(false, i);
    // No reference is left in the removed part, so nobody would delete it later. With references
    // it lives on as its own document.
    if (child->m_info->getFacadeCount() == 0)
        delete child;
}

// Splits the children into survivors, which move to the front of the list, and removed ones, which
// are collected aside. With A, B, C, D and a match on B and D, the list becomes A, C with a count
// of 2.
template <class Match> void TreeNode::removeChildrenIf(Match match) {
    int count = getNumChildren();
    if (count == 0)
        return;
    // One pass keeps the survivors in order, so removing many children of a wide node stays
    // linear instead of closing the gap once per removed child.
    TreeNode **items = m_children->items();
    std::vector<TreeNode *> removed;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        TreeNode *child = items[i];
        if (match(child))
            removed.push_back(child);
        else
            items[kept++] = child;
    }
    if (removed.empty())
        return;
    m_children->count = kept;
    // The survivors are linked to each other before any removed child is deleted, so their sibling
    // pointers do not lead to freed nodes.
    relinkChildren();
    for (TreeNode *child : removed) {
        // The list no longer holds these nodes. With the links cleared, their destructors do not
        // try to unlink them again.
        child->m_parent = child->m_prev = child->m_next = nullptr;
        child->becomeRoot(false);
        if (child->m_info->getFacadeCount() == 0)
            delete child;
    }
}

void TreeNode::removeChildAt(int index) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    removeChildNode(index);
}

void TreeNode::removeChildrenWithTag(const char *tag) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    removeChildrenIf([tag](const TreeNode *child) { return tagEquals(child, tag); });
}

void TreeNode::removeChildrenWithContent(const char *text) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    removeChildrenIf([text](const TreeNode *child) { return contentEquals(child, text); });
}

// The emptied child list keeps its block, so children added later reuse the slots.
void TreeNode::removeAllChildren() {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    removeChildrenIf([](const TreeNode *) { return true; });
}

void TreeNode::swapNode(TreeNode *other) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!other || other == this)
        return;
    platform::verifyCheckByte(other->m_magic, kCheckByte, "TreeNode");
    arenaChanged();
    other->arenaChanged();
    // A content inside a node's own block cannot change nodes.
    moveContentOut();
    other->moveContentOut();
    char tag[sizeof m_tag];
    std::memcpy(tag, m_tag, sizeof tag);
    std::memcpy(m_tag, other->m_tag, sizeof tag);
    std::memcpy(other->m_tag, tag, sizeof tag);
    std::swap(m_content, other->m_content);
    // The storage kinds travel with the tag and the content.
    constexpr uint8_t kMoved = kTagOnHeap | kContentIsSb;
    const uint8_t mine = m_flags & kMoved;
    m_flags = static_cast<uint8_t>((m_flags & ~kMoved) | (other->m_flags & kMoved));
    other->m_flags = static_cast<uint8_t>((other->m_flags & ~kMoved) | mine);
    std::swap(m_attributes, other->m_attributes);
}

// Exchanges the contents of two nodes together with their subtrees, while the two nodes keep their
// places. If one is an ancestor of the other, the exchange would put a node below itself, so it is
// refused before anything changes.
bool TreeNode::swapTree(TreeNode *other) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!other || other == this)
        return false;
    for (const TreeNode *p = m_parent; p; p = p->m_parent) {
        if (p == other)
            return false;
    }
    for (const TreeNode *p = other->m_parent; p; p = p->m_parent) {
        if (p == this)
            return false;
    }
    swapNode(other);
    std::swap(m_children, other->m_children);
    // Each side's new children take their new parent and record; a and b are the facade
    // references that moved to this node and to the other node.
    auto takeOver = [](TreeNode *owner) {
        int64_t refs = 0;
        int count = owner->getNumChildren();
        for (int i = 0; i < count; ++i) {
            TreeNode *child = owner->m_children->items()[i];
            child->m_parent = owner;
            refs += child->moveSubtreeTo(owner->m_info);
        }
        return refs;
    };
    int64_t a = takeOver(this);
    int64_t b = takeOver(other);
    // Within one document the total stays the same. Otherwise, if 5 references came to this node's
    // side and 2 went to the other, this record gains 3 and the other loses 3. References on the
    // two nodes themselves do not count, since those nodes do not move.
    if (m_info != other->m_info) {
        if (m_info)
            m_info->addFacadeCount(static_cast<int32_t>(a - b));
        if (other->m_info)
            other->m_info->addFacadeCount(static_cast<int32_t>(b - a));
    }
    return true;
}

// Inserts before the first child that sorts after the new one, which gives a sorted list only if
// the children were in order already. Among a, c, c a new b goes to position 1. A new c without
// content goes behind both others, because equal tags are compared further only when content is
// given.
TreeNode *TreeNode::insertNewChildSorted(const char *tag, const char *content) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    int count = getNumChildren();
    int position = count;
    for (int i = 0; i < count; ++i) {
        const TreeNode *child = getChild(i);
        int order = strcmpNullSafe(child->getTag(), tag);
        if (order > 0 ||
            (order == 0 && content && strcmpNullSafe(child->getContent(), content) > 0)) {
            position = i;
            break;
        }
    }
    TreeNode *node = new TreeNode(tag, content);
    if (!insertChildAt(position, node)) {
        // A refused insertion has not given the node a parent or a record, so it can simply be
        // deleted.
        delete node;
        return nullptr;
    }
    return node;
}

// Returns the first child with the tag and, if a pair is given, with that attribute value.
// Otherwise it inserts one by tag order and adds the attribute afterwards, so the next call with
// the same arguments can find it.
TreeNode *TreeNode::findOrInsertChildSorted(const char *tag, const StringPair *pair) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    TreeNode *node = getChildWithTag(tag, pair);
    if (node)
        return node;
    node = insertNewChildSorted(tag, nullptr);
    if (node && pair)
        node->addAttribute(pair->getKey(), pair->getValue());
    return node;
}

int TreeNode::getNumChildren() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    return m_children ? m_children->count : 0;
}

TreeNode *TreeNode::getChild(int i) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!m_children || i < 0 || i >= m_children->count)
        return nullptr;
    return m_children->items()[i];
}

TreeNode *TreeNode::getFirstChild() const {
    return getChild(0);
}

TreeNode *TreeNode::getLastChild() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!m_children || m_children->count == 0)
        return nullptr;
    return m_children->items()[m_children->count - 1];
}

TreeNode *TreeNode::getNextSibling() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    return m_next;
}

TreeNode *TreeNode::getPrevSibling() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    return m_prev;
}

// Normally answered by the record in one step. Nodes without a record, or whose record names no
// root, climb the parent links instead.
TreeNode *TreeNode::getRoot() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (m_info && m_info->getRoot())
        return m_info->getRoot();
    const TreeNode *top = this;
    while (top->m_parent)
        top = top->m_parent;
    return const_cast<TreeNode *>(top);
}

TreeNode *TreeNode::getChildWithTag(const char *tag, const StringPair *pair) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    int count = getNumChildren();
    for (int i = 0; i < count; ++i) {
        TreeNode *child = m_children->items()[i];
        if (!tagEquals(child, tag))
            continue;
        if (!pair || child->hasAttrWithValue(pair->getKey(), pair->getValue()))
            return child;
    }
    return nullptr;
}

TreeNode *TreeNode::getNthChildWithTag(int n, const char *tag) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (n < 0)
        return nullptr;
    int count = getNumChildren();
    for (int i = 0; i < count; ++i) {
        TreeNode *child = m_children->items()[i];
        // The counter drops only on a matching tag, because && skips the decrement otherwise. With
        // n = 1 and the tags x, y, x, the first x lowers n to 0, y is passed over and the second x
        // is returned.
        if (tagEquals(child, tag) && n-- == 0)
            return child;
    }
    return nullptr;
}

int TreeNode::numChildrenWithTag(const char *tag) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    int found = 0;
    int count = getNumChildren();
    for (int i = 0; i < count; ++i) {
        if (tagEquals(m_children->items()[i], tag))
            ++found;
    }
    return found;
}

bool TreeNode::hasChildWithTag(const char *tag) const {
    return getChildWithTag(tag) != nullptr;
}

// Returns the first child that has both the tag and a matching attribute. A child without an
// attribute set cannot match.
TreeNode *TreeNode::getChildWithAttrMatch(const char *tag, const char *name,
                                          const char *pattern) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    int count = getNumChildren();
    for (int i = 0; i < count; ++i) {
        TreeNode *child = m_children->items()[i];
        if (tagEquals(child, tag) && child->m_attributes &&
            child->m_attributes->hasAttrMatching(name, pattern))
            return child;
    }
    return nullptr;
}

// Counts from 0 among the children with equal content; a null text selects those that are empty or
// have no content.
TreeNode *TreeNode::getNthChildWithContent(int n, const char *text) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (n < 0)
        return nullptr;
    int count = getNumChildren();
    for (int i = 0; i < count; ++i) {
        TreeNode *child = m_children->items()[i];
        if (contentEquals(child, text) && n-- == 0)
            return child;
    }
    return nullptr;
}

bool TreeNode::hasChildWithContent(const char *text) const {
    return getNthChildWithContent(0, text) != nullptr;
}

bool TreeNode::hasChildWithTagAndContent(const char *tag, const char *text) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    int count = getNumChildren();
    for (int i = 0; i < count; ++i) {
        TreeNode *child = m_children->items()[i];
        if (tagEquals(child, tag) && contentEquals(child, text))
            return true;
    }
    return false;
}

// The pointer leads into the node or to its heap block, so it should not be kept across setTag,
// swapNode or the deletion of the node.
const char *TreeNode::getTag() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (m_flags & kTagOnHeap) {
        const char *heap = nullptr;
        std::memcpy(&heap, m_tag + 4, sizeof heap);
        return heap;
    }
    return m_tag;
}

void TreeNode::setTag(const char *text) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!text || !*text) {
        freeTag();
        return;
    }
    const char *current = getTag();
    if (text == current)
        return;
    // The text may lie inside the current tag.
    const size_t length = std::strlen(text);
    // setTagBytes frees the heap tag before it reads the text, so a text inside that tag has to be
    // copied out first.
    if (m_flags & kTagOnHeap) {
        char *copy = static_cast<char *>(vtAlloc(length + 1));
        std::memcpy(copy, text, length + 1);
        setTagBytes(copy, length);
        vtFree(copy);
        return;
    }
    // An inline tag is overwritten in place, so a short text goes through a copy on the stack. A
    // text longer than kInlineTag cannot lie inside an inline tag and is passed on directly.
    char copy[kInlineTag + 1];
    std::memcpy(copy, text, std::min(length + 1, sizeof copy));
    setTagBytes(length < sizeof copy ? copy : text, length);
}

const char *TreeNode::getContent() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    return contentText();
}

int TreeNode::getContentLength() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    return contentSize();
}

bool TreeNode::hasContent() const {
    return getContentLength() > 0;
}

int TreeNode::getContentInt() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    return intValueOf(contentText());
}

// Null or empty text empties an existing content but does not allocate one for a node that has
// none. A text above the limit leaves the content unchanged.
void TreeNode::setContent(const char *text) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!text || !*text) {
        if (contentExists())
            contentAssign("", 0);
        return;
    }
    const size_t length = std::strlen(text);
    if (length <= static_cast<size_t>(kMaxText))
        contentAssign(text, static_cast<int>(length));
}

// Takes the length from the caller, so the bytes may include zeros. Null or a count of 0 or less
// empties the content.
void TreeNode::setContentBytes(const void *bytes, int count) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!bytes || count <= 0) {
        if (contentExists())
            contentAssign("", 0);
        return;
    }
    contentAssign(static_cast<const char *>(bytes), count);
}

void TreeNode::appendContent(const char *text) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!text || !*text)
        return;
    const size_t length = std::strlen(text);
    if (length <= static_cast<size_t>(kMaxText))
        contentAppend(text, static_cast<int>(length));
}

// Having nothing to append counts as success. False reports, among other things, that the sum
// would pass the limit, in which case the content is unchanged.
bool TreeNode::appendContentBytes(const void *bytes, int count) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!bytes || count <= 0)
        return true;
    return contentAppend(static_cast<const char *>(bytes), count);
}

void TreeNode::setMaxContentBytesForTests(int64_t limit) {
    // A limit of 0 or less, or one not below kMaxText, restores the normal maximum.
    s_maxContent.store(limit > 0 && limit < kMaxText ? limit : kMaxText, std::memory_order_relaxed);
}

// Gives back the slack that doubling left: a block with capacity 20 and 13 bytes in use is
// replaced by one of 13. Inline room cannot shrink and a StringBuffer manages its own memory, so
// both are skipped. Text pointers taken earlier from a replaced block become invalid.
void TreeNode::compactStorage() {
    if (m_attributes)
        m_attributes->compact();
    if ((m_flags & (kContentIsSb | kContentInline)) || !m_content.block)
        return;
    auto *block = static_cast<TextBlock *>(m_content.block);
    if (block->capacity <= block->size)
        return;
    m_content.block = newTextBlock(block->text(), block->size);
    vtFree(block);
}

StringBuffer *TreeNode::getContentSb() {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (m_flags & kContentIsSb)
        return static_cast<StringBuffer *>(m_content.block);
    // From now on the content is this buffer, so that edits through it are the content.
    storageLeftArena();
    StringBuffer *sb;
    int32_t *size = nullptr;
    int32_t capacity = 0;
    char *text = nullptr;
    if (textParts(size, capacity, text)) {
        sb = new StringBuffer(text, *size, 0);
        if (!(m_flags & kContentInline))
            vtFree(m_content.block);
        m_flags &= static_cast<uint8_t>(~kContentInline);
    } else {
        sb = new StringBuffer(kContentCapacity);
    }
    m_content.block = sb;
    m_flags |= kContentIsSb;
    return sb;
}

bool TreeNode::contentMatches(const char *pattern, bool caseSensitive) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    // A node without content matches no pattern, not even one that would accept an empty text.
    if (!contentExists())
        return false;
    return matchesWildcard(contentText(), pattern, caseSensitive);
}

bool TreeNode::getCdata() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    return (m_flags & kCdata) != 0;
}

void TreeNode::setCdata(bool flag) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    m_flags = static_cast<uint8_t>(flag ? m_flags | kCdata : m_flags & ~kCdata);
}

void TreeNode::addAttribute(const char *name, const char *value, bool replaceExisting) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!m_attributes)
        m_attributes = new AttributeSet();
    storageLeftArena();
    m_attributes->addAttribute(name, value, replaceExisting);
}

void TreeNode::updateAttribute(const char *name, const char *value) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    addAttribute(name, value, true);
}

void TreeNode::removeAttribute(const char *name) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (m_attributes) {
        storageLeftArena();
        m_attributes->removeAttribute(name);
    }
}

void TreeNode::removeAllAttributes() {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (m_attributes) {
        storageLeftArena();
        m_attributes->removeAll();
    }
}

bool TreeNode::hasAttribute(const char *name) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    return m_attributes && m_attributes->hasAttribute(name);
}

bool TreeNode::hasAttrWithValue(const char *name, const char *value) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    return m_attributes && m_attributes->hasAttrWithValue(name, value);
}

int TreeNode::getNumAttributes() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    return m_attributes ? m_attributes->getNumAttributes() : 0;
}

bool TreeNode::getAttributeName(int i, StringBuffer &out) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    // Cleared up front, so a node without attributes leaves an empty result and not the caller's
    // old text.
    out.clear();
    return m_attributes && m_attributes->getName(i, out);
}

bool TreeNode::getAttributeValue(int i, StringBuffer &out) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    out.clear();
    return m_attributes && m_attributes->getValue(i, out);
}

bool TreeNode::getAttributeValueByName(const char *name, StringBuffer &out) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    out.clear();
    return m_attributes && m_attributes->getValueByName(name, out);
}

void TreeNode::reserveAttributes(int count, int textBytes, XmlArena *arena) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (count <= 0)
        return;
    // The set may come from the heap or grow there.
    storageLeftArena();
    if (!m_attributes && arena) {
        m_attributes = AttributeSet::createInArena(*arena, count, textBytes);
        return;
    }
    if (!m_attributes)
        m_attributes = new AttributeSet();
    m_attributes->reserve(count, textBytes);
}

// Creates the whole set in one step from text that is already packed. A node that has a set is
// refused, so existing attributes are not lost, and false also covers a set that could not be
// created.
bool TreeNode::setPackedAttributes(XmlArena &arena, const char *text, int textBytes,
                                   const int *lengths, int count) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (m_attributes)
        return false;
    m_attributes = AttributeSet::createPackedInArena(arena, text, textBytes, lengths, count);
    return m_attributes != nullptr;
}

void TreeNode::copyAttributes(const TreeNode *other) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    // Built aside first, so that copying a node's attributes onto itself keeps them.
    AttributeSet *copy = new AttributeSet();
    if (const AttributeSet *source = other ? other->m_attributes : nullptr) {
        source->forEachNameValue(
            [copy](const char *name, int nameLength, const char *value, int valueLength) {
                while (nameLength > 0 && isTrimmed(*name)) {
                    ++name;
                    --nameLength;
                }
                while (nameLength > 0 && isTrimmed(name[nameLength - 1]))
                    --nameLength;
                copy->addAttributeN(name, nameLength, value, valueLength, false);
            });
    }
    AttributeSet::destroy(m_attributes);
    m_attributes = copy;
    storageLeftArena();
}

const AttributeSet *TreeNode::getAttributeSet() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    return m_attributes;
}

AttributeSet *TreeNode::getAttributeSet() {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (m_attributes)
        storageLeftArena();
    return m_attributes;
}

TreeInfo *TreeNode::getTreeInfo() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    return m_info;
}

// A node without a record reports 0, while document ids start at 100.
uint32_t TreeNode::getTreeId() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    return m_info ? m_info->getTreeId() : 0;
}

void TreeNode::getEncoding(StringBuffer &out, bool &found) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    out.clear();
    const TreeNode *declaration = m_info ? m_info->getDeclaration() : nullptr;
    // found is false when the document has no declaration or the declaration lacks the attribute;
    // without a declaration, out stays empty.
    found = declaration && declaration->getAttributeValueByName("encoding", out);
}

void TreeNode::getStandalone(StringBuffer &out, bool &found) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    out.clear();
    const TreeNode *declaration = m_info ? m_info->getDeclaration() : nullptr;
    found = declaration && declaration->getAttributeValueByName("standalone", out);
}

// Returns the document's declaration and creates one if needed, so that setEncoding and
// setStandalone can write to it. The new node is a document of its own that the record takes over.
// A node without a record gets null, and the setters then do nothing.
TreeNode *TreeNode::ensureDeclaration() {
    if (!m_info)
        return nullptr;
    TreeNode *declaration = m_info->getDeclaration();
    if (!declaration) {
        declaration = createRoot("xml");
        // Added before encoding or standalone, since version comes first in an XML declaration.
        declaration->addAttribute("version", "1.0");
        m_info->setDeclaration(declaration);
    }
    return declaration;
}

void TreeNode::setEncoding(const char *text) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (TreeNode *declaration = ensureDeclaration())
        declaration->updateAttribute("encoding", text);
}

void TreeNode::setStandalone(const char *text) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (TreeNode *declaration = ensureDeclaration())
        declaration->updateAttribute("standalone", text);
}

void TreeNode::setDocType(const char *text) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (m_info)
        m_info->setDocType(text);
}

// Rebuilds the sibling pointers from the order of the child list, as removeChildrenIf needs after
// moving the survivors. For the list A, C it links A to C and clears the outer ends. Parent
// pointers are not touched.
void TreeNode::relinkChildren() {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    int count = getNumChildren();
    for (int i = 0; i < count; ++i) {
        TreeNode **items = m_children->items();
        TreeNode *child = items[i];
        child->m_prev = i > 0 ? items[i - 1] : nullptr;
        child->m_next = i + 1 < count ? items[i + 1] : nullptr;
    }
}

} // namespace vantrel
