/*
 * Checks how CipherData pads, holds, hands over and loads the bytes a cipher works on. Contents
 * are compared as one string spanning the padded length, so the zero fill after the data is
 * checked along with the data. The loading cases start from an object that already holds bytes,
 * which shows that old contents are gone after a load, and after a refused header too. Header
 * cases send identical bytes through the file and the buffer entry points.
 */
#include "crypto/ciphers/CipherData.h"
#include "crypto/ciphers/CryptHeader.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/Memory.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using vantrel::CipherData;
using vantrel::CryptHeader;
using vantrel::DataBuffer;
using vantrel::Logger;
using vantrel::StringBuffer;
using vantrel::test::fromBytes;

namespace {

// Reads getPaddedLength() bytes rather than getLength(), so "hello" comes back as 16 characters,
// eleven of them NUL. The padded length must therefore never exceed the real block.
std::string block(const CipherData &cd) {
    if (!cd.getData())
        return "<none>";
    return std::string(reinterpret_cast<const char *>(cd.getData()),
                       static_cast<size_t>(cd.getPaddedLength()));
}

std::string textLog(Logger &log) {
    StringBuffer sb;
    log.getTextLog(sb);
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// A stored header with the plain length, followed by `cipher`.
std::string headerPrefixed(uint32_t plainLength, const std::string &cipher,
                           const char *magic = "vantrel") {
    CryptHeader h;
    // Copies seven characters without a terminator, so `magic` must point to at least seven
    // readable bytes.
    std::memcpy(h.magic, magic, 7);
    h.algorithm = 1;
    h.plainLength = plainLength;
    h.keyBits = 256;
    unsigned char raw[24];
    h.serialize(raw);
    return std::string(reinterpret_cast<char *>(raw), 24) + cipher;
}

} // namespace

TEST(CipherData, RoundUp16) {
    struct Case {
        int32_t in, out;
    };
    // 0x7ffffff0 is the largest multiple of 16 an int32_t can hold. One more would round up to
    // 0x80000000, which does not fit, so the result is -1; negative sizes give 0.
    const Case cases[] = {{-3, 0},         {0, 0},   {1, 16},      {15, 16},
                          {16, 16},        {17, 32}, {4096, 4096}, {0x7ffffff0, 0x7ffffff0},
                          {0x7ffffff1, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(CipherData::roundUp16(c.in), c.out) << c.in;
}

TEST(CipherData, Ownership) {
    CipherData cd;
    EXPECT_EQ(block(cd), "<none>");

    // Allocating sets only the padded length, 20 rounded up to 32; the length stays 0 until data
    // is set.
    unsigned char *p = cd.allocate(20);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cd.getLength(), 0);
    EXPECT_EQ(cd.getPaddedLength(), 32);
    EXPECT_EQ(cd.allocate(0), nullptr);
    EXPECT_EQ(cd.getPaddedLength(), 0);

    cd.setData(reinterpret_cast<const unsigned char *>("hello"), 5);
    EXPECT_EQ(cd.getLength(), 5);
    EXPECT_EQ(block(cd), std::string("hello") + std::string(11, '\0'));
    // A null source empties the object even though the length passed is 5.
    cd.setData(nullptr, 5);
    EXPECT_EQ(block(cd), "<none>");
    EXPECT_EQ(cd.getLength(), 0);

    StringBuffer text("sixteen-byte txt");
    cd.setText(text);
    EXPECT_EQ(cd.getLength(), 16);
    EXPECT_EQ(block(cd), "sixteen-byte txt");
    cd.setText(StringBuffer());
    EXPECT_EQ(block(cd), "<none>");

    // adopt takes the pointer itself, as release returning `raw` shows. It also keeps 7 as the
    // padded length instead of rounding to 16, so an adopted block need not be whole cipher
    // blocks.
    auto *raw = static_cast<unsigned char *>(vantrel::vtAlloc(7));
    std::memcpy(raw, "adopted", 7);
    cd.adopt(raw, 7);
    EXPECT_EQ(cd.getLength(), 7);
    EXPECT_EQ(cd.getPaddedLength(), 7);
    int32_t length = 0;
    unsigned char *released = cd.release(&length);
    EXPECT_EQ(released, raw);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(cd.getData(), nullptr);
    EXPECT_EQ(cd.getPaddedLength(), 0);

    // forget leaves the block with its owner.
    cd.adopt(released, 7);
    cd.forget();
    EXPECT_EQ(cd.getData(), nullptr);
    // release made the test the owner again, so the block is freed here, exactly once; it would be
    // a double free if forget had freed it.
    vantrel::vtFree(released);

    cd.setData(reinterpret_cast<const unsigned char *>("x"), 1);
    // The two lengths are stored as given, without being checked against each other: 9 stands
    // beside a padded length of 3.
    cd.setLength(9);
    cd.setPaddedLength(3);
    EXPECT_EQ(cd.getLength(), 9);
    EXPECT_EQ(cd.getPaddedLength(), 3);
    cd.clear();
    EXPECT_EQ(cd.getData(), nullptr);
    EXPECT_EQ(cd.getLength(), 0);
}

TEST(CipherData, LoadFile) {
    vantrel::test::TempDir dir;
    struct Case {
        const char *what;
        std::string content;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"one byte", "a"},
        {"one block", std::string(16, 'b')},
        {"a block and a byte", std::string(17, 'c')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("plain.bin");
        vantrel::test::writeFileBytes(path, c.content);
        CipherData cd;
        // Without earlier contents, the empty file case would pass even if the load left the
        // object untouched.
        cd.setData(reinterpret_cast<const unsigned char *>("old"), 3);
        Logger log;
        ASSERT_TRUE(cd.loadFile(path.c_str(), &log));
        EXPECT_EQ(cd.getLength(), static_cast<int32_t>(c.content.size()));
        if (c.content.empty()) {
            EXPECT_EQ(block(cd), "<none>");
        } else {
            // Works out the padding independently of roundUp16: 17 bytes give 32 / 16 * 16 = 32,
            // so 15 zeros follow the data.
            const size_t padded = (c.content.size() + 15) / 16 * 16;
            EXPECT_EQ(block(cd), c.content + std::string(padded - c.content.size(), '\0'));
        }
    }
    CipherData cd;
    Logger log;
    EXPECT_FALSE(cd.loadFile(dir.file("missing").c_str(), &log));
    EXPECT_NE(textLog(log).find("Failed to open file"), std::string::npos);
    // A null path has to fail cleanly even with no log to write to.
    EXPECT_FALSE(cd.loadFile(nullptr, nullptr));
}

// Header-prefixed data from a file and from a buffer: the same checks, the same messages.
TEST(CipherData, LoadWithHeader) {
    struct Case {
        const char *what;
        std::string data;
        const char *error; // null when the load succeeds
        int32_t length;
        std::string cipher;
    };
    const std::string sixteen(16, '\x5c');
    // The plain length may equal the ciphertext's size but not pass it: 16 over 16 bytes loads, 17
    // is refused. 0xfffffff0 would be -16 as a signed 32-bit value and slip under a signed
    // comparison. The 23 bytes of 'v' also lack the magic, yet the expected message is the one for
    // a missing header, so size is judged first.
    const Case cases[] = {
        {"header and two blocks", headerPrefixed(20, sixteen + sixteen), nullptr, 20,
         sixteen + sixteen},
        {"header alone", headerPrefixed(0, ""), nullptr, 0, "<none>"},
        {"plain length equal to the ciphertext", headerPrefixed(16, sixteen), nullptr, 16, sixteen},
        {"shorter than a header", std::string(23, 'v'), "Vantrel Crypt header is missing", 0,
         "<none>"},
        {"empty", "", "Vantrel Crypt header is missing", 0, "<none>"},
        {"wrong magic", headerPrefixed(4, sixteen, "vantreL"), "Header is not recognized.", 0,
         "<none>"},
        {"plain length beyond the ciphertext", headerPrefixed(17, sixteen),
         "Header is not recognized.", 0, "<none>"},
        {"huge plain length", headerPrefixed(0xfffffff0u, sixteen), "Header is not recognized.", 0,
         "<none>"},
    };
    vantrel::test::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("data.enc");
        vantrel::test::writeFileBytes(path, c.data);
        for (bool fromFile : {true, false}) {
            SCOPED_TRACE(fromFile ? "file" : "buffer");
            CipherData cd;
            cd.setData(reinterpret_cast<const unsigned char *>("old"), 3);
            CryptHeader header;
            Logger log;
            const bool ok = fromFile ? cd.loadFileWithHeader(path.c_str(), header, &log)
                                     : cd.loadWithHeader(fromBytes(c.data), header, &log);
            EXPECT_EQ(ok, c.error == nullptr);
            if (c.error) {
                EXPECT_NE(textLog(log).find(c.error), std::string::npos) << textLog(log);
                // A refused load leaves no block behind, not even the "old" bytes set above.
                EXPECT_EQ(block(cd), "<none>");
                continue;
            }
            // The length comes from the header while the block keeps the whole ciphertext without
            // the header: the first case has length 20 over 32 bytes.
            EXPECT_EQ(cd.getLength(), c.length);
            EXPECT_EQ(block(cd), c.cipher);
            EXPECT_EQ(header.algorithm, 1);
            EXPECT_EQ(header.keyBits, 256u);
        }
    }
}
