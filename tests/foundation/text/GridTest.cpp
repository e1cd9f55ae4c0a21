/*
 * Checks how Grid reads delimited text from disk and how it is edited in memory. The first test
 * writes a small CSV into a temporary directory, loads it and probes cells through a table of
 * cases. It then loads the file again into the same object, so later row counts depend on the
 * earlier steps. The second test grows a grid in memory, each step building on the rows left by
 * the one before.
 */
#include "foundation/text/Grid.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::Grid;
using vantrel::StringBuffer;

TEST(Grid, LoadsDelimitedText) {
    vantrel::test::TempDir dir;
    // The blank second line adds no row, so the header, the quoted line, the escaped line and the
    // lone quote give 4.
    vantrel::test::writeFileBytes(dir.file("t.csv"),
                                  "name,age\r\n\r\n\"Doe, J\",42\nx\\,y,,7\n\"\n");
    Grid grid;
    vantrel::LogNull log;
    ASSERT_EQ(grid.loadFromFile(dir.file("t.csv").c_str(), ',', log), 4);
    EXPECT_EQ(grid.numRows(), 4);
    struct Case {
        const char *what;
        int row, column;
        bool found;
        const char *text;
    };
    const Case cases[] = {
        {"CR LF line", 0, 1, true, "age"},
        {"quoted cell kept whole and unquoted", 1, 0, true, "Doe, J"},
        {"backslash keeps the delimiter", 2, 0, true, "x\\,y"},
        {"empty cell kept", 2, 1, true, ""},
        {"a lone double quote reads as empty", 3, 0, true, ""},
        {"missing cell", 1, 5, false, ""},
        {"missing row", 9, 0, false, ""},
        {"negative row", -1, 0, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The preset text makes the empty-cell cases meaningful: out has to be overwritten with
        // "", not left as it was.
        StringBuffer out("stale");
        EXPECT_EQ(grid.getCell(c.row, c.column, out), c.found);
        if (c.found) {
            EXPECT_STREQ(out.getString(), c.text);
        }
    }
    EXPECT_EQ(grid.numCells(2), 3);
    EXPECT_EQ(grid.numCells(42), 0);
    int n = -1;
    EXPECT_TRUE(grid.getCellInt(1, 1, &n));
    EXPECT_EQ(n, 42);
    EXPECT_FALSE(grid.getCellInt(1, 7, &n));
    // A failed read stores 0 over the 42 from the previous call.
    EXPECT_EQ(n, 0);

    // Loading appends rows.
    ASSERT_EQ(grid.loadFromFile(dir.file("t.csv").c_str(), ',', log), 4);
    EXPECT_EQ(grid.numRows(), 8);
    EXPECT_EQ(grid.loadFromFile(dir.file("missing.csv").c_str(), ',', log), -1);
    EXPECT_EQ(grid.loadFromFile(nullptr, ',', log), -1);
    grid.clear();
    EXPECT_EQ(grid.numRows(), 0);
}

TEST(Grid, BuildsCellByCell) {
    Grid grid;
    grid.appendCell("first"); // adds the first row
    grid.appendCell("second");
    EXPECT_EQ(grid.numRows(), 1);
    EXPECT_EQ(grid.numCells(0), 2);

    // Row 3 lies past the only row, so rows 1 to 3 are created, and the cells before column 2 come
    // with them.
    ASSERT_TRUE(grid.setCell(3, 2, "\"quoted\""));
    EXPECT_EQ(grid.numRows(), 4);
    EXPECT_EQ(grid.numCells(3), 3);
    StringBuffer out;
    EXPECT_FALSE(grid.getCell(3, 0, out)); // a null cell before the one set
    EXPECT_TRUE(grid.getCell(3, 2, out));
    EXPECT_STREQ(out.getString(), "quoted");

    ASSERT_TRUE(grid.setCell(3, 2, "replaced"));
    EXPECT_TRUE(grid.getCell(3, 2, out));
    EXPECT_STREQ(out.getString(), "replaced");
    ASSERT_TRUE(grid.setCellInt(0, 0, -17));
    int n = 0;
    EXPECT_TRUE(grid.getCellInt(0, 0, &n));
    EXPECT_EQ(n, -17);
    EXPECT_FALSE(grid.setCell(-1, 0, "x"));
    EXPECT_FALSE(grid.setCell(0, -1, "x"));

    grid.addRow();
    grid.appendCell("last");
    EXPECT_EQ(grid.numRows(), 5);
    EXPECT_TRUE(grid.getCell(4, 0, out));
    EXPECT_STREQ(out.getString(), "last");
}
