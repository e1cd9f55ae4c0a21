/*
 * Owns one heap-allocated ExeSection per header. Both ways of filling the table empty it first, so
 * a pointer taken from getHeader is dead after the next load or copyFrom.
 */
#include "compress/exe/ExeSectionTable.h"

namespace vantrel {

ExeSectionTable::~ExeSectionTable() {
    clear();
}

// The caller guarantees `count` times 40 readable bytes at `first`; no bound is checked here.
void ExeSectionTable::load(const unsigned char *first, uint32_t count) {
    clear();
    for (uint32_t i = 0; i < count; ++i) {
        auto *section = new ExeSection();
        section->setHeader(first + static_cast<size_t>(i) * pe::kSectionHeaderSize);
        m_sections.append(section);
    }
}

void ExeSectionTable::copyFrom(const ExeSectionTable &other) {
    clear();
    for (int i = 0; i < other.getCount(); ++i) {
        auto *section = new ExeSection();
        section->setHeader(other.getHeader(i)->bytes());
        m_sections.append(section);
    }
}

ExeSection *ExeSectionTable::getHeader(int index) const {
    return m_sections.elementAtT<ExeSection>(index);
}

void ExeSectionTable::clear() {
    m_sections.removeAllObjects();
}

} // namespace vantrel
