/*
 * Checks a sequential byte source over a file: reading in chunks, seeking, searching for a
 * four-byte marker and reporting progress. The source either borrows a File, which must outlive
 * its use and stays open, or takes it over. End of stream is a state of its own, set when a read
 * delivers nothing and not by a short read. Errors have to remain distinct from that state, so
 * several tests check the returned flag and the byte count together.
 */
#include "foundation/files/FileDataSource.h"
#include "foundation/core/ProgressMonitor.h"
#include "platform/files/File.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using vantrel::FileDataSource;
using vantrel::platform::File;
using vantrel::test::TempDir;
using vantrel::test::writeFileBytes;

namespace {

const uint32_t kSig = 0x04034b50; // "PK\3\4" read as a little-endian word
const std::string kSigBytes("PK\x03\x04", 4);

// Produces lower-case letters only, so the filler can never contain the marker, which begins with
// "PK".
std::string filler(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

std::unique_ptr<FileDataSource> openSource(const std::string &path) {
    return std::unique_ptr<FileDataSource>(FileDataSource::openFileUtf8(path.c_str(), nullptr));
}

} // namespace

TEST(FileDataSource, ReadsToTheEndThenEnds) {
    TempDir dir;
    const std::string content = filler(1000);
    writeFileBytes(dir.file("a"), content);
    auto src = openSource(dir.file("a"));
    ASSERT_TRUE(src);

    // The high word starts at 7 to show that the call really writes the 0.
    uint32_t low = 0, high = 7;
    ASSERT_TRUE(src->getFileSize64(&low, &high));
    EXPECT_EQ(low, 1000u);
    EXPECT_EQ(high, 0u);

    std::string got;
    char buf[300];
    uint32_t n = 0;
    // The 1000 bytes arrive as 300, 300, 300 and 100. A fifth read delivers 0 bytes and ends the
    // stream, so the loop must cope with an empty chunk.
    while (!src->endOfStream()) {
        ASSERT_TRUE(src->readChunk(buf, sizeof buf, &n));
        got.append(buf, n);
    }
    EXPECT_EQ(got, content);
    EXPECT_EQ(src->getTotalDelivered(), 1000u);
    // Once ended, reading stays true with nothing delivered.
    EXPECT_TRUE(src->readChunk(buf, sizeof buf, &n));
    EXPECT_EQ(n, 0u);
    // The size can be asked for only while the stream has not ended.
    EXPECT_FALSE(src->getFileSize64(&low, &high));
}

TEST(FileDataSource, ASeekAfterAShortReadReadsAgain) {
    TempDir dir;
    const std::string content = filler(100);
    writeFileBytes(dir.file("a"), content);
    auto src = openSource(dir.file("a"));
    ASSERT_TRUE(src);
    char buf[300];
    uint32_t n = 0;
    ASSERT_TRUE(src->readChunk(buf, sizeof buf, &n));
    EXPECT_EQ(std::string(buf, n), content);
    // 100 of 300 requested bytes came back, yet the stream counts as ended only after a read that
    // delivers nothing.
    EXPECT_FALSE(src->endOfStream());
    // The short read met the end; a seek back makes the bytes readable again.
    ASSERT_TRUE(src->seekTo(90));
    ASSERT_TRUE(src->readChunk(buf, sizeof buf, &n));
    EXPECT_EQ(std::string(buf, n), content.substr(90));
    ASSERT_TRUE(src->readChunk(buf, sizeof buf, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(src->endOfStream());
}

TEST(FileDataSource, RefusedArgumentsAndMissingFile) {
    TempDir dir;
    writeFileBytes(dir.file("a"), "xyz");
    auto src = openSource(dir.file("a"));
    ASSERT_TRUE(src);
    char buf[4];
    // Starts at 9 so that the check below proves a refused read resets the count.
    uint32_t n = 9;
    EXPECT_FALSE(src->readChunk(buf, 0, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(src->readChunk(nullptr, 4, &n));
    // The refused reads must not have moved the position: the 3 bytes of the file are still there
    // to read.
    EXPECT_EQ(src->fread(buf, 1, 4), 3u);

    EXPECT_FALSE(openSource(dir.file("missing")));

    // Without a file: nothing delivered, but no failure either.
    FileDataSource empty;
    EXPECT_TRUE(empty.readChunk(buf, 4, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(empty.endOfStream());
    EXPECT_TRUE(empty.seekTo(5));
}

// A read error must fail the read instead of passing for the end of the data.
TEST(FileDataSource, ReadErrorIsNotEndOfData) {
    TempDir dir;
    File f;
    // A directory can be opened for reading with this option, but reading bytes from it fails,
    // which gives a dependable read error.
    ASSERT_TRUE(f.open(dir.path().c_str(), vantrel::platform::kGenericRead,
                       vantrel::platform::kOpenExisting, vantrel::platform::kOpenDirectoryToo));
    FileDataSource src;
    src.setHandleNotOwned(&f);
    char buf[16];
    uint32_t n = 5;
    EXPECT_FALSE(src.readChunk(buf, sizeof buf, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(src.fread(buf, 1, 16), 0u);
    // A lent file is left open.
    EXPECT_TRUE(f.isOpen());
}

TEST(FileDataSource, LentAndOwnedFiles) {
    TempDir dir;
    writeFileBytes(dir.file("a"), "abcdef");
    File lent;
    ASSERT_TRUE(lent.openForRead(dir.file("a").c_str()));
    {
        // The inner scope destroys the source first, so that the check behind it shows the lent
        // file surviving its borrower.
        FileDataSource src;
        src.setHandleNotOwned(&lent);
        ASSERT_TRUE(src.seekTo(4));
        char buf[8];
        uint32_t n = 0;
        ASSERT_TRUE(src.readChunk(buf, sizeof buf, &n));
        EXPECT_EQ(std::string(buf, n), "ef");
    }
    EXPECT_TRUE(lent.isOpen());

    File owned;
    ASSERT_TRUE(owned.openForRead(dir.file("a").c_str()));
    FileDataSource src;
    // The File is moved in, so from here on the source is the one to read through, not the
    // variable.
    src.setHandleOwned(std::move(owned));
    EXPECT_FALSE(src.endOfStream());
    char buf[8];
    uint32_t n = 0;
    ASSERT_TRUE(src.readChunk(buf, sizeof buf, &n));
    EXPECT_EQ(std::string(buf, n), "abcdef");
}

TEST(FileDataSource, FindSignature) {
    struct Case {
        const char *what;
        std::string content;
        bool found;
        uint32_t skipped;
        std::string after; // what the next read delivers
    };
    // The marker after this filler occupies offsets 19998 to 20001, with two bytes on either side
    // of 20000. A search that looks at each block separately would miss it.
    const std::string big = filler(19998);
    const Case cases[] = {
        {"marker at the first offset", kSigBytes + "tail", true, 0, "tail"},
        {"marker after text", "hello" + kSigBytes + "x", true, 5, "x"},
        {"marker straddling the first read", big + kSigBytes + "rest", true, 19998, "rest"},
        {"marker at the very end", filler(45000) + kSigBytes, true, 45000, ""},
        {"partial marker at the end", filler(30) + "PK\x03", false, 0, ""},
        {"no marker", filler(50000), false, 0, ""},
        {"fewer than four bytes", "PK", false, 0, ""},
        {"empty file", "", false, 0, ""},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFileBytes(dir.file("f"), c.content);
        auto src = openSource(dir.file("f"));
        ASSERT_TRUE(src);
        // Starts at 77 because the count must be set to 0 on failure too, not left untouched.
        uint32_t skipped = 77;
        EXPECT_EQ(src->findSignature(kSig, &skipped), c.found);
        EXPECT_EQ(skipped, c.skipped);
        if (!c.found)
            continue;
        // After a match the next read must begin right behind the marker, even though the search
        // may already have read further ahead.
        std::string rest;
        char buf[100];
        uint32_t n = 0;
        while (src->readChunk(buf, sizeof buf, &n) && n > 0)
            rest.append(buf, n);
        EXPECT_EQ(rest, c.after);
    }
}

TEST(FileDataSource, ReportsEveryChunkToTheMonitor) {
    TempDir dir;
    writeFileBytes(dir.file("a"), filler(250));
    auto src = openSource(dir.file("a"));
    ASSERT_TRUE(src);
    vantrel::ProgressMonitor monitor(nullptr, 1000, [] { return 0u; });
    src->setProgressMonitor(&monitor);
    char buf[100];
    uint32_t n = 0;
    while (src->readChunk(buf, sizeof buf, &n) && n > 0) {
    }
    // The chunks of 100, 100 and 50 bytes add up to the file size; the last, empty read adds
    // nothing.
    EXPECT_EQ(monitor.getAmountConsumed(), 250);
    // The monitor is declared after the source and so destroyed before it. Detaching it keeps the
    // source from holding a pointer to a dead object.
    src->setProgressMonitor(nullptr);
}
