#pragma once
#include "compress/exe/ExeSection.h"
#include "foundation/containers/ExtPtrArray.h"

#include <cstdint>

namespace vantrel {

// Copies of an executable's section headers, in table order.
class ExeSectionTable {
public:
    ExeSectionTable() = default;
    // Deletes the sections.
    ~ExeSectionTable();
    ExeSectionTable(const ExeSectionTable &) = delete;
    ExeSectionTable &operator=(const ExeSectionTable &) = delete;

    // Replaces the table by `count` headers read one after the other from `first`.
    void load(const unsigned char *first, uint32_t count);
    // Replaces the table by copies of another's sections.
    void copyFrom(const ExeSectionTable &other);
    int getCount() const { return m_sections.getSize(); }
    // Null outside the table.
    ExeSection *getHeader(int index) const;

private:
    void clear();

    ExtPtrArray m_sections;
};

} // namespace vantrel
