#pragma once
#include "foundation/containers/ExtPtrArray.h"

#include <cstdint>

namespace vantrel {

class LogBase;
class StringBuffer;

// A table of text cells, loaded from delimited text or filled cell by cell. Rows may have
// different lengths and a row may hold null cells before a cell set past its end.
class Grid {
public:
    static constexpr uint8_t kCheckByte = 0x47;

    Grid() = default;
    virtual ~Grid();
    Grid(const Grid &) = delete;
    Grid &operator=(const Grid &) = delete;

    // Deletes every cell and row.
    void clear();
    // One row per non-empty line (CR LF taken as LF), split at the delimiter with double-quoted
    // stretches kept whole and a backslash keeping the next byte with it; empty cells are kept.
    // The number of rows added, or -1 when the file cannot be read.
    int loadFromFile(const char *pathUtf8, char delimiter, LogBase &log);

    int numRows() const;
    // 0 for a missing row.
    int numCells(int row) const;
    // An empty row at the end.
    void addRow();
    // A new cell at the end of the last row (a row is added first when there is none).
    void appendCell(const char *text);
    // Adds empty rows until the row exists, then stores a new cell at the column (missing cells
    // before it become null). False for a negative row or column.
    bool setCell(int row, int column, const char *text);
    bool setCellInt(int row, int column, int n);
    // Replaces `out` by the cell's text, without one pair of enclosing double quotes; false
    // when the row or cell does not exist.
    bool getCell(int row, int column, StringBuffer &out) const;
    // The cell text, unquoted as for getCell, read as a decimal integer; 0 and false when the
    // cell does not exist.
    bool getCellInt(int row, int column, int *out) const;

private:
    ExtPtrArray *rowAt(int row) const;
    const StringBuffer *cellAt(int row, int column) const;
    static void deleteRow(ExtPtrArray *row);

    uint8_t m_magic = kCheckByte;
    ExtPtrArray m_rows;
};

} // namespace vantrel
