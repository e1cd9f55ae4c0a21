/*
 * Finds nodes in a TreeNode tree and reorders a node's direct children. The tag, content and
 * attribute searches share one breadth-first walk and differ only in the test they hand it;
 * passing the last hit back as `after` steps through the matches. findNextRecord instead follows
 * sibling links, and accumulateTagContent runs its own walk because it prunes subtrees. The sort
 * methods each supply a function that derives a key from a child, and sortChildren orders the
 * children by those keys and then has the links rebuilt.
 */
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringFunctions.h"
#include "markup/xml/AttributeSet.h"
#include "markup/xml/TreeNode.h"
#include "platform/system/Fatal.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace vantrel {

namespace {

// A null tag compares as the empty string, which matters for accumulateTagContent, as it passes
// its tag on unchecked.
bool tagEquals(const TreeNode *node, const char *tag) {
    return std::strcmp(node->getTag(), tag ? tag : "") == 0;
}

bool contentMatchesPattern(const TreeNode *node, const char *pattern) {
    return matchesWildcard(node->getContent(), pattern, true);
}

// Breadth-first walk from `start` (explicit queue, no recursion): the first node after `after`
// (or from the start when it is null) that satisfies `match`; `after` itself is never returned.
template <class Match>
TreeNode *searchBreadthFirst(const TreeNode *start, const TreeNode *after, Match match) {
    std::deque<const TreeNode *> queue;
    queue.push_back(start);
    // No position is stored between calls: the walk restarts at `start` and stays silent until it
    // meets `after`. If `after` is not in this subtree, nothing is tested and the result is null.
    bool started = after == nullptr;
    while (!queue.empty()) {
        const TreeNode *node = queue.front();
        queue.pop_front();
        if (started) {
            if (match(node))
                return const_cast<TreeNode *>(node);
        } else if (node == after) {
            // Testing resumes with the next node dequeued. For a root A with children B and C, and
            // D under B, the order is A, B, C, D, so after B the search tests C, then D.
            started = true;
        }
        // Children are queued even before `after` is reached, since later matches may lie beneath
        // nodes already passed.
        int count = node->getNumChildren();
        for (int i = 0; i < count; ++i)
            queue.push_back(node->getChild(i));
    }
    return nullptr;
}

// One child and its sort key. A record without its key child has no key.
struct SortEntry {
    TreeNode *node;
    // Borrowed from the node, not copied, so node text must not change while entries are in use.
    const char *key;
    int length;
    bool hasKey;
};

// Only A to Z change, for example 'A' (65) to 'a' (97); bytes of multi-byte characters pass
// through unaltered.
unsigned char foldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Returns -1, 0 or 1. Bytes compare as unsigned, so those from 0x80 up sort after ASCII. When one
// key is a prefix of the other the shorter comes first: "ab" against "abc" agrees for 2 bytes,
// then 2 < 3 gives -1.
int compareKeys(const SortEntry &a, const SortEntry &b, bool caseInsensitive) {
    int shorter = a.length < b.length ? a.length : b.length;
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a.key);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b.key);
    for (int i = 0; i < shorter; ++i) {
        unsigned char cx = caseInsensitive ? foldAscii(x[i]) : x[i];
        unsigned char cy = caseInsensitive ? foldAscii(y[i]) : y[i];
        if (cx != cy)
            return cx < cy ? -1 : 1;
    }
    return a.length == b.length ? 0 : (a.length < b.length ? -1 : 1);
}

// A null key turns into an empty one that still counts as present, so a child lacking the sorted
// attribute is ordered among the keyed entries, first when ascending.
SortEntry entryOf(TreeNode *node, const char *key, int length) {
    return SortEntry{node, key ? key : "", key ? length : 0, true};
}

SortEntry attributeEntry(TreeNode *node, const TreeNode *holder, const char *attrName) {
    int length = 0;
    const AttributeSet *set = holder->getAttributeSet();
    const char *value = set ? set->findValue(attrName, length) : nullptr;
    return entryOf(node, value, length);
}

} // namespace

// The order is a strict weak order (keyless records after all others), so the sort is well
// defined whatever the keys are; equal keys keep their relative order.
template <class KeyOf>
void TreeNode::sortChildren(bool ascending, bool caseInsensitive, KeyOf keyOf) {
    int count = getNumChildren();
    if (count < 2)
        return;
    std::vector<SortEntry> entries;
    entries.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        entries.push_back(keyOf(childItems()[i]));
    std::stable_sort(entries.begin(), entries.end(),
                     [ascending, caseInsensitive](const SortEntry &a, const SortEntry &b) {
                         // Tested before the direction is applied, so keyless records stay last in
                         // descending order too.
                         if (a.hasKey != b.hasKey)
                             return a.hasKey;
                         if (!a.hasKey)
                             return false;
                         int order = compareKeys(a, b, caseInsensitive);
                         // Descending uses a strict `>` rather than negating the ascending result,
                         // which would report equal keys as less than each other and break the
                         // sort's contract.
                         return ascending ? order < 0 : order > 0;
                     });
    TreeNode **items = childItems();
    for (int i = 0; i < count; ++i)
        items[i] = entries[static_cast<size_t>(i)].node;
    // Only the child array has been reordered so far; sibling traversal such as findNextRecord
    // goes through m_next, which must agree with it.
    relinkChildren();
}

TreeNode *TreeNode::searchForTag(const TreeNode *after, const char *tag) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!tag)
        return nullptr;
    return searchBreadthFirst(this, after, [tag](const TreeNode *n) { return tagEquals(n, tag); });
}

TreeNode *TreeNode::searchForTagContent(const TreeNode *after, const char *tag,
                                        const char *pattern) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!tag || !pattern)
        return nullptr;
    return searchBreadthFirst(this, after, [tag, pattern](const TreeNode *n) {
        return tagEquals(n, tag) && contentMatchesPattern(n, pattern);
    });
}

TreeNode *TreeNode::searchForContent(const TreeNode *after, const char *pattern) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!pattern)
        return nullptr;
    return searchBreadthFirst(
        this, after, [pattern](const TreeNode *n) { return contentMatchesPattern(n, pattern); });
}

TreeNode *TreeNode::searchForAttribute(const TreeNode *after, const char *tag, const char *attrName,
                                       const char *pattern) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!tag || !attrName || !pattern)
        return nullptr;
    return searchBreadthFirst(this, after, [tag, attrName, pattern](const TreeNode *n) {
        const AttributeSet *set = n->getAttributeSet();
        return tagEquals(n, tag) && set && set->hasAttrMatching(attrName, pattern);
    });
}

// The scan includes this node itself, so to move past a hit, call it on that record's next
// sibling. Only the child that getChildWithTag returns is tested in each record.
TreeNode *TreeNode::findNextRecord(const char *tag, const char *pattern) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!pattern)
        return nullptr;
    for (const TreeNode *record = this; record; record = record->m_next) {
        const TreeNode *key = record->getChildWithTag(tag);
        if (key && contentMatchesPattern(key, pattern))
            return const_cast<TreeNode *>(record);
    }
    return nullptr;
}

void TreeNode::accumulateTagContent(const char *tag, StringBuffer &out,
                                    const char *skipTags) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    std::vector<std::string> skip;
    if (skipTags) {
        const char *piece = skipTags;
        for (;;) {
            const char *bar = std::strchr(piece, '|');
            // Splits on '|', so "a|b" gives "a" and "b". Pieces are kept exactly as written, with
            // spaces untrimmed.
            skip.emplace_back(piece, bar ? static_cast<size_t>(bar - piece) : std::strlen(piece));
            if (!bar)
                break;
            piece = bar + 1;
        }
    }
    // Tracks pieces from this call only: text already in `out` gets no separator before the first
    // piece, while a matching node with empty content still causes one before the next.
    bool contributed = false;
    std::deque<const TreeNode *> queue;
    queue.push_back(this);
    while (!queue.empty()) {
        const TreeNode *node = queue.front();
        queue.pop_front();
        if (tagEquals(node, tag)) {
            if (contributed)
                out.appendChar(' ');
            out.appendN(node->getContent(), node->getContentLength());
            contributed = true;
        }
        // Checked after the content is appended, so a skipped tag hides only the node's
        // descendants, not its own matching content.
        if (std::find(skip.begin(), skip.end(), node->getTag()) != skip.end())
            continue;
        int count = node->getNumChildren();
        for (int i = 0; i < count; ++i)
            queue.push_back(node->getChild(i));
    }
}

void TreeNode::sortByTag(bool ascending, bool caseInsensitive) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    sortChildren(ascending, caseInsensitive, [](TreeNode *child) {
        const char *tag = child->getTag();
        return entryOf(child, tag, static_cast<int>(std::strlen(tag)));
    });
}

void TreeNode::sortByContent(bool ascending, bool caseInsensitive) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    sortChildren(ascending, caseInsensitive, [](TreeNode *child) {
        return entryOf(child, child->getContent(), child->getContentLength());
    });
}

void TreeNode::sortByAttribute(const char *attrName, bool ascending, bool caseInsensitive) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!attrName)
        return;
    sortChildren(ascending, caseInsensitive,
                 [attrName](TreeNode *child) { return attributeEntry(child, child, attrName); });
}

void TreeNode::sortRecordsByContent(const char *keyTag, bool ascending, bool caseInsensitive) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!keyTag)
        return;
    sortChildren(ascending, caseInsensitive, [keyTag](TreeNode *child) {
        const TreeNode *key = child->getChildWithTag(keyTag);
        if (!key)
            return SortEntry{child, "", 0, false};
        return entryOf(child, key->getContent(), key->getContentLength());
    });
}

void TreeNode::sortRecordsByAttribute(const char *keyTag, const char *attrName, bool ascending,
                                      bool caseInsensitive) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!keyTag || !attrName)
        return;
    // Two kinds of absence differ here: a record without the key child goes last in either
    // direction, while one whose key child lacks the attribute sorts as an empty key.
    sortChildren(ascending, caseInsensitive, [keyTag, attrName](TreeNode *child) {
        const TreeNode *key = child->getChildWithTag(keyTag);
        if (!key)
            return SortEntry{child, "", 0, false};
        return attributeEntry(child, key, attrName);
    });
}

} // namespace vantrel
