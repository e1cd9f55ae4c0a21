#include "markup/xml/TreeInfo.h"

#include "foundation/text/StringBuffer.h"
#include "markup/xml/TreeNode.h"
#include "platform/system/Fatal.h"

#include <atomic>

namespace vantrel {

namespace {
// Document ids of the process: the first record gets 100.
std::atomic<uint32_t> g_nextTreeId{100};
} // namespace

// fetch_add returns the value before the increment. Relaxed order is enough because only the
// uniqueness of the number matters and no other data is published through it.
TreeInfo::TreeInfo() : m_treeId(g_nextTreeId.fetch_add(1, std::memory_order_relaxed)) {}

TreeInfo::~TreeInfo() {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeInfo");
    delete m_docType;
    delete m_declaration;
    deleteStylesheets();
    XmlArena::releaseChunkRecord(m_chunks);
    m_magic = 0;
}

void TreeInfo::holdArenaChunks(XmlArena::ChunkRecord *chunks) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeInfo");
    XmlArena::releaseChunkRecord(m_chunks);
    m_chunks = chunks;
    if (!m_arenaOnly)
        dropArenaChunks();
}

void TreeInfo::dropArenaChunks() {
    m_arenaOnly = false;
    XmlArena::releaseChunkRecord(m_chunks);
    m_chunks = nullptr;
}

XmlArena::ChunkRecord *TreeInfo::takeArenaChunks() {
    XmlArena::ChunkRecord *chunks = m_chunks;
    m_chunks = nullptr;
    return chunks;
}

TreeNode *TreeInfo::getRoot() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeInfo");
    return m_root;
}

void TreeInfo::setRoot(TreeNode *root) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeInfo");
    m_root = root;
}

uint32_t TreeInfo::getTreeId() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeInfo");
    return m_treeId;
}

int32_t TreeInfo::getFacadeCount() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeInfo");
    return m_facadeCount;
}

void TreeInfo::setFacadeCount(int32_t count) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeInfo");
    m_facadeCount = count < 0 ? 0 : count;
}

void TreeInfo::addFacadeCount(int32_t delta) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeInfo");
    // The 64-bit sum keeps a large negative delta from overflowing. A count of 3 with a delta of
    // -5 gives -2, which is stored as 0.
    int64_t count = static_cast<int64_t>(m_facadeCount) + delta;
    m_facadeCount = count < 0 ? 0 : static_cast<int32_t>(count);
}

TreeNode *TreeInfo::getDeclaration() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeInfo");
    return m_declaration;
}

void TreeInfo::setDeclaration(TreeNode *declaration) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeInfo");
    // Without this test the node would be deleted and then stored again as a dangling pointer.
    if (declaration == m_declaration)
        return;
    delete m_declaration;
    m_declaration = declaration;
}

TreeNode *TreeInfo::takeDeclaration() {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeInfo");
    TreeNode *declaration = m_declaration;
    // Cleared so that the destructor does not delete a node the caller now owns.
    m_declaration = nullptr;
    return declaration;
}

int TreeInfo::getNumStylesheets() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeInfo");
    return m_stylesheets.getSize();
}

TreeNode *TreeInfo::getStylesheet(int i) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeInfo");
    return m_stylesheets.elementAtT<TreeNode>(i);
}

void TreeInfo::appendStylesheet(TreeNode *stylesheet) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeInfo");
    if (stylesheet)
        m_stylesheets.append(stylesheet);
}

void TreeInfo::removeAllStylesheets() {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeInfo");
    deleteStylesheets();
}

void TreeInfo::deleteStylesheets() {
    for (int i = 0; i < m_stylesheets.getSize(); ++i)
        delete m_stylesheets.elementAtT<TreeNode>(i);
    m_stylesheets.removeAll();
}

StringBuffer *TreeInfo::getDocType() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeInfo");
    return m_docType;
}

void TreeInfo::setDocType(const char *text) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeInfo");
    if (!text || !*text) {
        delete m_docType;
        m_docType = nullptr;
        return;
    }
    if (!m_docType)
        m_docType = new StringBuffer(text);
    else
        m_docType->setString(text);
}

} // namespace vantrel
