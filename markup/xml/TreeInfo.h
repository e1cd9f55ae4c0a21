#pragma once
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/VantrelObject.h"
#include "markup/xml/XmlArena.h"

#include <cstdint>

namespace vantrel {

class StringBuffer;
class TreeNode;

// The record shared by every node of one XML document: the root, the XML declaration, the
// stylesheet processing instructions, the DOCTYPE text, the document id and the number of
// facade references held on nodes of the document. The root owns the record; the record owns
// the declaration node, the stylesheet nodes and the DOCTYPE text, never the root.
class TreeInfo : public VantrelObject {
public:
    static constexpr uint8_t kCheckByte = 0x7D;

    // Takes the next document id of the process.
    TreeInfo();
    // Deletes the DOCTYPE text, the declaration node and every stylesheet node.
    ~TreeInfo() override;
    TreeInfo(const TreeInfo &) = delete;
    TreeInfo &operator=(const TreeInfo &) = delete;

    TreeNode *getRoot() const;
    void setRoot(TreeNode *root);

    // Unique per process until the 32-bit counter wraps; the first record gets 100.
    uint32_t getTreeId() const;

    int32_t getFacadeCount() const;
    void setFacadeCount(int32_t count);
    // Adds a (possibly negative) amount; the count never goes below 0.
    void addFacadeCount(int32_t delta);

    // The declaration node (tagged "xml"), or null.
    TreeNode *getDeclaration() const;
    // Takes ownership of a one-node document and deletes the previous declaration (a node equal
    // to the current one is kept). Null removes the declaration.
    void setDeclaration(TreeNode *declaration);
    // Hands the declaration to the caller, who then owns it; the record has none afterwards.
    TreeNode *takeDeclaration();

    int getNumStylesheets() const;
    // Stylesheet node i, or null outside the range.
    TreeNode *getStylesheet(int i) const;
    // Takes ownership of a one-node document tagged "xml-stylesheet", appended in order.
    void appendStylesheet(TreeNode *stylesheet);
    void removeAllStylesheets();

    // The DOCTYPE and other processing instructions as written, or null when there are none.
    StringBuffer *getDocType() const;
    // Replaces the DOCTYPE text; null or empty removes it.
    void setDocType(const char *text);

    // The arena chunks a parse built the document in. The record keeps them while every node
    // below the root lies in them with all its storage and no block of them belongs to anything
    // else, so that deleting the root frees them whole instead of node by node. A record that
    // saw such a change before (releaseArenaChunks) lets go of them at once.
    void holdArenaChunks(XmlArena::ChunkRecord *chunks);
    // Called on every change that may break that: from now on the document's blocks are
    // released one by one, as those of any other document.
    void releaseArenaChunks() {
        if (m_arenaOnly)
            dropArenaChunks();
    }
    // Hands the chunks to the root's deletion, which frees them whole; null when the record
    // holds none.
    XmlArena::ChunkRecord *takeArenaChunks();
    // Whether the record keeps chunks for the root's deletion to free whole.
    bool holdsArenaChunks() const { return m_chunks != nullptr; }

private:
    void dropArenaChunks();
    // Deletes the stylesheet nodes (not objects of the library's common root) and empties the
    // list.
    void deleteStylesheets();

    uint8_t m_magic = kCheckByte;
    TreeNode *m_root = nullptr;
    TreeNode *m_declaration = nullptr;
    ExtPtrArray m_stylesheets;
    StringBuffer *m_docType = nullptr;
    uint32_t m_treeId = 0;
    int32_t m_facadeCount = 0;
    // Nothing has yet changed that would keep the document from being freed whole.
    bool m_arenaOnly = true;
    XmlArena::ChunkRecord *m_chunks = nullptr;
};

} // namespace vantrel
