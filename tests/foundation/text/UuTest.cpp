#include "foundation/text/Uu.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::ExtPtrArray;
using vantrel::StringBuffer;
using vantrel::Uu;

namespace {

class RecordingLog : public vantrel::LogBase {
public:
    bool logError(const char *text) override {
        errors.emplace_back(text ? text : "");
        return true;
    }
    std::vector<std::string> errors;
};

std::string str(const DataBuffer &db) {
    return db.getSize() ? std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize())
                        : std::string();
}

// "Cat" and "Hello, world!" in the POSIX uuencode form.
const char kCatLine[] = "#0V%T\n";
const char kHelloLines[] = "-2&5L;&\\L(\'=O<FQD(0``\n";

} // namespace

TEST(Uu, DecodesFirstBlock) {
    struct Case {
        const char *what;
        std::string text;
        std::optional<std::string> data; // nullopt: refused
        std::string name;
        const char *error;
    };
    const Case cases[] = {
        {"name with blanks", std::string("begin 644 my file.txt\n") + kCatLine + "`\nend\n", "Cat",
         "my file.txt", nullptr},
        {"CR LF lines and text before",
         std::string("Hi!\r\n\r\nbegin 0644 a.bin\r\n") + kHelloLines + "`\r\nend\r\n",
         "Hello, world!", "a.bin", nullptr},
        {"block ends at the end of the text", std::string("begin 600 x\n") + kCatLine, "Cat", "x",
         nullptr},
        {"end without a zero-length line before it",
         std::string("begin 600 x\r\n") + kCatLine + "end\r\n-- \r\nsignature\r\n", "Cat", "x",
         nullptr},
        {"blank line length also ends it",
         std::string("begin 600 x\n") + kCatLine + " \n" + kCatLine, "Cat", "x", nullptr},
        {"short line is padded with zero values", "begin 644 z\n$80\n`\n",
         std::string("a\0\0\0", 4), "z", nullptr},
        {"directories are stripped", std::string("begin 644 ../../etc/passwd\n") + kCatLine, "Cat",
         "passwd", nullptr},
        {"backslash directories too", std::string("begin 644 C:\\dir\\f.txt\n") + kCatLine, "Cat",
         "f.txt", nullptr},
        {"no begin line", "just text\n", std::nullopt, "", "No uuencode begin line found"},
        {"upper-case BEGIN is found but not accepted", "BEGIN 644 x\n", std::nullopt, "",
         "Malformed uuencode begin line"},
        {"mode not octal", "begin 6x4 f\n", std::nullopt, "", "Malformed uuencode begin line"},
        {"mode too wide", "begin 0000000644 f\n", std::nullopt, "",
         "Malformed uuencode begin line"},
        {"no name", "begin 644 \n", std::nullopt, "", "Malformed uuencode begin line"},
        {"name is ..", "begin 644 a/..\n", std::nullopt, "",
         "Invalid file name in the uuencode begin line"},
        {"name ends in a separator", "begin 644 dir/\n", std::nullopt, "",
         "Invalid file name in the uuencode begin line"},
        {"control character in the name", "begin 644 a\x1b[2Jb\n", std::nullopt, "",
         "Invalid file name in the uuencode begin line"},
        {"NUL in the name", std::string("begin 644 a\0b\n", 14), std::nullopt, "",
         "Invalid file name in the uuencode begin line"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer text(c.text.data(), static_cast<int>(c.text.size()), 0);
        DataBuffer out;
        out.append("old|", 4);
        RecordingLog log;
        Uu uu;
        EXPECT_EQ(uu.uudecode(text, out, &log), c.data.has_value());
        EXPECT_EQ(str(out), "old|" + c.data.value_or(""));
        EXPECT_STREQ(uu.getFilename(), c.name.c_str());
        if (c.error) {
            ASSERT_EQ(log.errors.size(), 1u);
            EXPECT_EQ(log.errors[0], c.error);
        } else {
            EXPECT_TRUE(log.errors.empty());
        }
    }
}

TEST(Uu, DecodesEveryBlock) {
    const std::string text = std::string("We begin here.\n") + "begin 644 one.txt\n" + kCatLine +
                             "end\n" + "between\n" + "begin 644 ../bad/..\n" + kCatLine + "end\n" +
                             "begin 600 two begin 644 ghost\n" + kHelloLines + "`\n" + "end\n";
    StringBuffer sb(text.c_str());
    ExtPtrArray data;
    ExtPtrArray names;
    RecordingLog log;
    Uu uu;
    ASSERT_EQ(uu.uudecodeAll(sb, data, names, &log), 2);
    ASSERT_EQ(data.getSize(), 2);
    ASSERT_EQ(names.getSize(), 2);
    EXPECT_EQ(str(*data.elementAtT<DataBuffer>(0)), "Cat");
    EXPECT_STREQ(names.elementAtT<StringBuffer>(0)->getString(), "one.txt");
    EXPECT_EQ(str(*data.elementAtT<DataBuffer>(1)), "Hello, world!");
    // The second "begin " inside the begin line is part of the name, not a block of its own.
    EXPECT_STREQ(names.elementAtT<StringBuffer>(1)->getString(), "two begin 644 ghost");
    // "We begin here." is ordinary text and logs nothing; the refused name does.
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0], "Invalid file name in the uuencode begin line");
    data.removeAllObjects();
    names.removeAllObjects();

    StringBuffer none("nothing here");
    EXPECT_EQ(uu.uudecodeAll(none, data, names), 0);
    EXPECT_EQ(data.getSize(), 0);
}
