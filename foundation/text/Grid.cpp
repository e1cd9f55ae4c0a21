/*
 * Stores text cells in an array of row arrays; the grid owns the rows and their cells and frees
 * both in clear(). Text comes in from a delimited file, by appending to the last row or by setting
 * a position, and the two getters read it back through one lookup that gives null for a missing
 * row or cell. Most entry points first verify the check byte, which stays valid until the
 * destructor has emptied the table.
 */
#include "foundation/text/Grid.h"

#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "platform/system/Fatal.h"

#include <memory>

namespace vantrel {

Grid::~Grid() {
    platform::verifyCheckByte(m_magic, kCheckByte, "Grid");
    clear();
    // Reset last, because clear() verifies the byte too.
    m_magic = 0;
}

void Grid::deleteRow(ExtPtrArray *row) {
    if (!row)
        return;
    row->removeAllObjects();
    delete row;
}

void Grid::clear() {
    platform::verifyCheckByte(m_magic, kCheckByte, "Grid");
    for (int i = 0; i < m_rows.getSize(); ++i)
        deleteRow(m_rows.elementAtT<ExtPtrArray>(i));
    m_rows.removeAll();
}

int Grid::loadFromFile(const char *pathUtf8, char delimiter, LogBase &log) {
    platform::verifyCheckByte(m_magic, kCheckByte, "Grid");
    if (!pathUtf8) {
        log.logError("No filename provided.");
        return -1;
    }
    std::unique_ptr<StringBuffer> text(StringBuffer::createFromFileUtf8(pathUtf8, log));
    if (!text)
        return -1;
    // Rows already in the grid stay: the file's rows go after them, and the result counts the new
    // ones alone.
    text->replaceAllOccurances("\r\n", "\n");
    ExtPtrArray lines;
    text->split(lines, '\n', false, false);
    int added = 0;
    for (int i = 0; i < lines.getSize(); ++i) {
        const StringBuffer *line = lines.elementAtT<StringBuffer>(i);
        if (!line || line->getSize() == 0)
            continue;
        auto *row = new ExtPtrArray();
        // Quotes and backslashes matter at this split, not at the one into lines, so a line break
        // inside quotes still ends the row.
        line->split(*row, delimiter, true, true);
        m_rows.append(row);
        ++added;
    }
    lines.removeAllObjects();
    return added;
}

int Grid::numRows() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "Grid");
    return m_rows.getSize();
}

ExtPtrArray *Grid::rowAt(int row) const {
    return m_rows.elementAtT<ExtPtrArray>(row);
}

const StringBuffer *Grid::cellAt(int row, int column) const {
    const ExtPtrArray *r = rowAt(row);
    return r ? r->elementAtT<StringBuffer>(column) : nullptr;
}

int Grid::numCells(int row) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "Grid");
    const ExtPtrArray *r = rowAt(row);
    return r ? r->getSize() : 0;
}

void Grid::addRow() {
    platform::verifyCheckByte(m_magic, kCheckByte, "Grid");
    m_rows.append(new ExtPtrArray());
}

void Grid::appendCell(const char *text) {
    platform::verifyCheckByte(m_magic, kCheckByte, "Grid");
    if (m_rows.getSize() == 0)
        addRow();
    static_cast<ExtPtrArray *>(m_rows.lastElement())->append(new StringBuffer(text));
}

bool Grid::setCell(int row, int column, const char *text) {
    platform::verifyCheckByte(m_magic, kCheckByte, "Grid");
    if (row < 0 || column < 0)
        return false;
    // Setting row 2 of an empty grid adds rows 0, 1 and 2, so rowAt() below finds a row.
    while (m_rows.getSize() <= row)
        addRow();
    ExtPtrArray *r = rowAt(row);
    // ExtPtrArray::setAt keeps a replaced element, so the old cell is deleted here.
    delete static_cast<StringBuffer *>(r->elementAt(column));
    r->setAt(column, new StringBuffer(text));
    return true;
}

bool Grid::setCellInt(int row, int column, int n) {
    return setCell(row, column, StringBuffer::intToString(n));
}

bool Grid::getCell(int row, int column, StringBuffer &out) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "Grid");
    const StringBuffer *cell = cellAt(row, column);
    if (!cell)
        return false;
    out.setSb(*cell);
    // A cell "ab" with its quotes loses the last byte, then the first, and gives ab. A cell of one
    // lone quote passes the test too and is empty after shorten(), hence the second size check.
    if (out.getSize() > 0 && out.charAt(0) == '"' && out.lastChar() == '"') {
        out.shorten(1);
        if (out.getSize() > 0)
            out.removeChunk(0, 1);
    }
    return true;
}

bool Grid::getCellInt(int row, int column, int *out) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "Grid");
    StringBuffer text;
    const bool found = getCell(row, column, text);
    // A missing cell stores 0, so a caller that must tell it from a real 0 needs the return value.
    if (out)
        *out = found ? text.intValue() : 0;
    return found;
}

} // namespace vantrel
