// Base64 and uuencoded part bodies decoded by our code and by Python's email and uu modules.
#include "foundation/charsets/Charset.h"
#include "foundation/log/Logger.h"
#include "mime/message/MimeMessage2.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using vantrel::Charset;
using vantrel::MimeMessage2;
using vantrel::test::bytesOf;
using vantrel::test::fromHex;
using vantrel::test::runCommand;
using vantrel::test::toHex;

namespace {

// Runs a Python script that reads the sample's hex on standard input and prints records of
// hex fields separated by blanks, one per line.
std::vector<std::vector<std::string>> pythonRecords(const char *script, const std::string &data) {
    // Hex in both directions keeps NULs and line ends from being changed by text handling in the
    // pipes.
    const auto result = runCommand({"python3", "-c", script}, toHex(data));
    EXPECT_EQ(result.exitCode, 0);
    std::vector<std::vector<std::string>> records;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> record;
        // Extraction splits at white space, so the line "61 62" becomes the record "a", "b". An
        // empty field would vanish instead of giving an empty string, which is why the callers
        // check the number of fields.
        for (std::string f; fields >> f;)
            record.push_back(fromHex(f));
        records.push_back(record);
    }
    return records;
}

} // namespace

// Bytes outside the alphabet, a NUL among them, are skipped (RFC 2045 section 6.8) and the
// rest of the body is decoded, as Python does; we log the skipping.
TEST(MimeBodyDecodeInterop, Base64BodyWithStrayBytes) {
    VT_REQUIRE_TOOL("python3", "python3");
    // encodebytes writes 76 characters a line, 78 bytes with CR LF. Offset 78 is thus the start of
    // the second line, and 494 = 6 * 78 + 26 lies inside the seventh. The stray bytes are put in
    // from the last offset to the first, because an insertion shifts everything behind it and
    // would make the later offsets wrong.
    const char *script = R"(
import base64, email, email.policy, sys
data = bytes.fromhex(sys.stdin.read())
text = base64.encodebytes(data).replace(b'\n', b'\r\n')
for what, strays in (('a NUL inside a line', [(494, b'\0')]),
                     ('a NUL at a line start', [(78, b'\0')]),
                     ('NULs and other strays', [(5, b'\0\0'), (300, b'*'), (2000, b'\0')])):
    body = text
    for at, bytes_ in reversed(strays):
        body = body[:at] + bytes_ + body[at:]
    raw = (b'Content-Type: application/octet-stream\r\n'
           b'Content-Transfer-Encoding: base64\r\n\r\n' + body)
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    print(what.encode().hex(), raw.hex(), msg.get_content().hex())
)";
    const std::string data = vantrel::test::mixedSample(3000, 7);
    const auto records = pythonRecords(script, data);
    ASSERT_EQ(records.size(), 3u);
    for (const auto &r : records) {
        ASSERT_EQ(r.size(), 3u);
        SCOPED_TRACE(r[0]);
        // Checks the reference itself against the sample first, so a failure tells whether Python
        // or our decoder departed from it.
        EXPECT_TRUE(r[2] == data) << "Python decoded other bytes";
        MimeMessage2 node;
        vantrel::Logger log;
        node.loadMime(r[1].data(), static_cast<uint32_t>(r[1].size()), true, &log);
        const std::string body = bytesOf(node.getBodyDb());
        EXPECT_EQ(body.size(), r[2].size());
        EXPECT_TRUE(body == r[2]) << "the decoded bytes differ";
        // Correct bytes are not enough: the log must also mention the skipping.
        EXPECT_NE(vantrel::test::logText(log).find("Skipped bytes outside the base64 alphabet"),
                  std::string::npos);
    }
}

// A uuencoded block ends at its "end" line whether or not a zero-length line comes first, as
// Python's uu module reads it.
TEST(MimeBodyDecodeInterop, UuencodedBodyEndsAtItsEndLine) {
    VT_REQUIRE_TOOL("python3", "python3");
    // The import is tried rather than the version compared; -W ignore silences the deprecation
    // warning that some versions give.
    if (runCommand({"python3", "-W", "ignore", "-c", "import uu"}).exitCode != 0)
        GTEST_SKIP() << "Python's uu module not found; install a python3 before 3.13";
    // b2a_uu accepts at most 45 bytes a call, hence the slices. The line with only a backquote has
    // length zero. The four blocks differ just in what surrounds the end line, so all must decode
    // to the same data, and the signature in the last must not reach the output.
    const char *script = R"(
import binascii, io, sys, warnings
warnings.simplefilter('ignore')
import uu
data = bytes.fromhex(sys.stdin.read())
lines = b''.join(binascii.b2a_uu(data[i:i + 45]) for i in range(0, len(data), 45))
for what, block in (('zero-length line, then end', lines + b'`\nend\n'),
                    ('end alone', lines + b'end\n'),
                    ('end alone, CR LF lines', (lines + b'end\n').replace(b'\n', b'\r\n')),
                    ('end alone, text after it', lines + b'end\n-- \nsignature\n')):
    text = b'begin 644 sample.bin\n' + block
    out = io.BytesIO()
    uu.decode(io.BytesIO(text), out, quiet=True)
    print(what.encode().hex(), text.hex(), out.getvalue().hex())
)";
    // The sizes vary the last data line: 3 bytes make one short line, 100 make 45 + 45 + 10, and
    // 135 make three full lines, so that "end" directly follows a full one.
    for (const size_t size : {size_t(3), size_t(100), size_t(135)}) {
        const std::string data = vantrel::test::mixedSample(size, 7);
        const auto records = pythonRecords(script, data);
        ASSERT_EQ(records.size(), 4u);
        for (const auto &r : records) {
            ASSERT_EQ(r.size(), 3u);
            SCOPED_TRACE(r[0] + ", " + std::to_string(size) + " bytes");
            EXPECT_TRUE(r[2] == data) << "Python decoded other bytes";
            MimeMessage2 node;
            // The encoding is set and the body stored in its encoded form first; the body is read
            // for the comparison only after decodeUuencodedBody has succeeded.
            node.setEncoding("x-uuencode");
            node.setMimeBody(r[1].data(), static_cast<uint32_t>(r[1].size()), Charset(), 0, false);
            ASSERT_TRUE(node.decodeUuencodedBody());
            const std::string body = bytesOf(node.getBodyDb());
            EXPECT_EQ(body.size(), r[2].size());
            EXPECT_TRUE(body == r[2]) << "the decoded bytes differ";
        }
    }
}
