/*
 * Asks a pool for views of files by path and checks which requests share one. Paths are compared
 * as plain text, so a new spelling of an existing file adds a view, while repeated, missing or
 * null paths leave the count alone.
 */
#include "compress/zip/entries/MemoryDataPool.h"
#include "foundation/files/MemoryData.h"
#include "foundation/log/Logger.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::MemoryDataPool;
namespace vt = vantrel::test;

// One view per path, byte for byte: the same path gives the same view, a spelling that differs
// gives another, a missing file none.
TEST(MemoryDataPool, OneViewPerPath) {
    vt::TempDir dir;
    // The two names differ in case only, so the test needs a file system that keeps them apart.
    vt::writeFileBytes(dir.file("a.zip"), "first file");
    vt::writeFileBytes(dir.file("A.zip"), "second file");
    MemoryDataPool pool;
    vantrel::Logger log;
    vantrel::MemoryData *a = pool.getMemoryData(dir.file("a.zip").c_str(), &log);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pool.getMemoryData(dir.file("a.zip").c_str(), &log), a);
    vantrel::MemoryData *upper = pool.getMemoryData(dir.file("A.zip").c_str(), &log);
    ASSERT_NE(upper, nullptr);
    EXPECT_NE(upper, a);
    EXPECT_EQ(pool.getMemoryData((dir.path() + "/./a.zip").c_str(), &log) == a, false)
        << "no normalisation";
    EXPECT_EQ(pool.getCount(), 3);
    EXPECT_EQ(pool.getMemoryData(dir.file("missing.zip").c_str(), &log), nullptr);
    EXPECT_EQ(pool.getMemoryData(nullptr, &log), nullptr);
    EXPECT_EQ(pool.getCount(), 3);
    const unsigned char *bytes = upper->getData(0, 6);
    ASSERT_NE(bytes, nullptr);
    // The length is given because the six bytes are followed by more of the file.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), 6), "second");
}
