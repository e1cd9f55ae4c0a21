// The public Email class against real readers: its archives tested by unzip and read by Python's
// zipfile, archives of zip and Python expanded, a 4 GiB zip bomb stopped at the call's limit;
// e-mails it composes read by Python's email package (policy.default), munpack and ripmime; its
// multibyte texts and encoded words checked by Python's codecs and decode_header; LocalDate
// against astimezone() around the 2024 transitions of two time zones.
#include <Vantrel/Email.h>

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using Vantrel::ByteArray;
using Vantrel::Email;
using Vantrel::String;
using vantrel::test::fieldsPerLine;
using vantrel::test::fromHex;
using vantrel::test::readFileBytes;
using vantrel::test::runCommand;
using vantrel::test::TempDir;
using vantrel::test::toHex;
using vantrel::test::writeFileBytes;
namespace fs = std::filesystem;

namespace {

ByteArray bytesOf(const std::string &s) {
    // Copying by iterators keeps zero bytes, which the binary attachments contain; textOf does the
    // same on the way back.
    return ByteArray(s.begin(), s.end());
}

std::string textOf(const ByteArray &b) {
    return std::string(b.begin(), b.end());
}

std::string randomBytes(size_t n, unsigned seed) {
    // The raw generator output is fixed by the C++ standard, so a seed gives the same bytes on
    // each run and platform. Different seeds keep attachments apart when they are compared by
    // content.
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char &c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

// Drops a CR only when an LF follows: "a\r\n\rb" becomes "a\n\rb". A lone CR or one at the very
// end stays, so real differences are not hidden.
std::string lf(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

// Every regular file below the directory: relative name -> bytes.
std::map<std::string, std::string> filesBelow(const std::string &dir) {
    // Directories are left out, so the size of the map is a count of files. A file in a
    // subdirectory keeps its path in the key and is therefore not found under its bare name.
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[e.path().lexically_relative(dir).string()] = readFileBytes(e.path().string());
    return out;
}

// For the archive named in argv[1]: one line per entry, its name and its bytes in hex.
const char *kZipReadScript = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for info in z.infolist():
        print(info.filename.encode().hex(), z.read(info).hex() or '-', info.compress_type)
)PY";

} // namespace

TEST(EmailApiInterop, ZipAttachmentsReadByUnzipAndPython) {
    VT_REQUIRE_TOOL("unzip", "unzip");
    VT_REQUIRE_TOOL("python3", "python3");
    // The literal for the accented name is split because a hex escape takes in all the hex digits
    // that follow: without the break, the "e" of "es" would become part of \xA9. The names with
    // "../", a leading slash or a directory check that path parts do not reach the archive.
    const std::vector<std::pair<std::string, std::string>> attachments = {
        {"plain.txt", "hello\r\nworld\r\n"},
        {"donn\xC3\xA9" "es.bin", randomBytes(70000, 1)},
        {"../../evil.txt", "evil"},
        {"/abs/path.txt", "abs"},
        {"sub/inner.txt", "inner"}, // an attachment's name is its last component
        {"zeros.dat", std::string(200000, '\0')},
    };
    // In the order of the attachments, since the loop below compares entry `i` of the archive with
    // element `i` of both lists.
    const std::vector<std::string> expectedNames = {"plain.txt",  "donn\xC3\xA9" "es.bin",
                                                    "evil.txt",   "path.txt",
                                                    "inner.txt", "zeros.dat"};
    Email email;
    for (const auto &[name, bytes] : attachments)
        ASSERT_TRUE(email.AddDataAttachment(name, bytesOf(bytes)));
    ASSERT_TRUE(email.ZipAttachments("all.zip"));
    // The six attachments have been replaced by the one archive, which is why its bytes are
    // fetched from index 0.
    ASSERT_EQ(email.get_NumAttachments(), 1);
    TempDir dir;
    const std::string path = dir.file("all.zip");
    writeFileBytes(path, textOf(email.GetAttachmentData(0)));

    // The -t option makes unzip inflate each entry and compare its CRC without writing files, a
    // check independent of Python's testzip().
    const auto test = runCommand({"unzip", "-tq", path});
    EXPECT_EQ(test.exitCode, 0) << test.output;
    const auto read = runCommand({"python3", "-c", kZipReadScript, path});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    const auto lines = fieldsPerLine(read.output);
    ASSERT_EQ(lines.size(), attachments.size()) << read.output;
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), 3u);
        EXPECT_EQ(fromHex(lines[i][0]), expectedNames[i]);
        // Compared inside EXPECT_TRUE so that a mismatch prints the entry's name and not up to
        // 200000 bytes of data.
        EXPECT_TRUE(fromHex(lines[i][1]) == attachments[i].second) << expectedNames[i];
        EXPECT_EQ(lines[i][2], "8") << expectedNames[i]; // deflated
    }

    // unzip extracts them all inside its directory.
    const std::string out = dir.file("out");
    fs::create_directory(out);
    const auto x = runCommand({"unzip", "-q", path, "-d", out});
    EXPECT_EQ(x.exitCode, 0) << x.output;
    const auto files = filesBelow(out);
    EXPECT_EQ(files.size(), attachments.size());
    // Counted from the temporary directory: the six extracted files and all.zip make seven.
    // Together with the count above, this shows that no entry landed beside `out`.
    EXPECT_EQ(filesBelow(dir.path()).size(), attachments.size() + 1);
}

// The reverse direction: the same tree is packed by two writers, and both archives must expand to
// the same attachments. Info-ZIP also records directories as entries, while the Python script
// mixes stored and deflated entries and adds a name that climbs out with "../".
TEST(EmailApiInterop, UnzipAttachmentsOfZipAndPythonArchives) {
    VT_REQUIRE_TOOL("zip", "zip");
    VT_REQUIRE_TOOL("python3", "python3");
    TempDir dir;
    const std::string src = dir.file("src");
    fs::create_directories(src + "/sub/deeper");
    // The last components are all different (a.bin, b.txt, c.dat, empty.txt), so maps keyed by
    // bare file name lose nothing below.
    const std::map<std::string, std::string> content = {
        {"a.bin", randomBytes(100000, 2)},
        {"sub/b.txt", "line one\nline two\n"},
        {"sub/deeper/c.dat", std::string(300000, 'c')},
        {"empty.txt", ""},
    };
    for (const auto &[name, bytes] : content)
        writeFileBytes(src + "/" + name, bytes);
    // The paths go in as $0 and $1, not as part of the command text, so the shell does not split
    // or interpret them. The cd makes the entry names relative to the source directory.
    const auto zipped = runCommand(
        {"sh", "-c", "cd \"$0\" && exec zip -q -r \"$1\" .", src, dir.file("info.zip")});
    ASSERT_EQ(zipped.exitCode, 0) << zipped.output;
    const auto py = runCommand({"python3", "-c", R"PY(
import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, 'w') as z:
    for root, dirs, files in sorted(os.walk(src)):
        for f in sorted(files):
            p = os.path.join(root, f)
            method = zipfile.ZIP_STORED if f.endswith('.txt') else zipfile.ZIP_DEFLATED
            z.write(p, os.path.relpath(p, src), compress_type=method, compresslevel=9)
    z.writestr('../../escape.txt', 'escape')
)PY",
                               src, dir.file("python.zip")});
    ASSERT_EQ(py.exitCode, 0) << py.output;

    for (const char *archive : {"info.zip", "python.zip"}) {
        SCOPED_TRACE(archive);
        Email email;
        // An attachment that is no archive goes in first. It must survive at index 0, so the
        // expanded entries are collected from index 1 on.
        email.AddDataAttachment("kept.txt", bytesOf("kept"));
        email.AddDataAttachment(archive, bytesOf(readFileBytes(dir.file(archive))));
        ASSERT_TRUE(email.UnzipAttachments()) << email.get_LastErrorText().utf8();
        std::map<std::string, std::string> got;
        for (int i = 1; i < email.get_NumAttachments(); ++i)
            got[email.GetAttachmentFilename(i).utf8()] = textOf(email.GetAttachmentData(i));
        EXPECT_EQ(email.GetAttachmentFilename(0).utf8(), "kept.txt");
        // Entry names enter as their last components; empty entries are skipped.
        std::map<std::string, std::string> expected;
        // For "sub/deeper/c.dat" the last slash is at 10 and the name starts at 11, "c.dat". For
        // "a.bin" rfind gives npos, and npos + 1 wraps to 0, which takes the whole name.
        for (const auto &[name, bytes] : content)
            if (!bytes.empty())
                expected[name.substr(name.rfind('/') + 1)] = bytes;
        if (std::string(archive) == "python.zip")
            expected["escape.txt"] = "escape";
        // Three entries are expected from info.zip and four from python.zip, which has escape.txt
        // as well. The equal count rules out extra names; the loop after it checks names and
        // bytes.
        EXPECT_EQ(got.size(), expected.size());
        for (const auto &[name, bytes] : expected)
            EXPECT_TRUE(got.count(name) && got[name] == bytes) << name;

        // Saved, they are the same bytes on disk.
        const std::string out = dir.file(std::string("saved-") + archive);
        // The test does not create this directory, so the call has to. kept.txt is saved there
        // too, which is why the files are looked up by name and not counted.
        ASSERT_TRUE(email.SaveAllAttachments(out));
        const auto files = filesBelow(out);
        for (const auto &[name, bytes] : expected)
            EXPECT_TRUE(files.count(name) && files.at(name) == bytes) << name;
    }
}

// A 4 MB archive of one entry of 4 GiB - 1 zero bytes, deflated in full-flush blocks so that
// Python writes it in a second; its records declare the true size (through a Zip64 field) or
// a small false one. The CRC is the true one.
const char *kBombScript = R"PY(
import struct, sys, zlib
path, truthful = sys.argv[1], sys.argv[2] == '1'
size = (1 << 32) - 1
chunk = 1 << 20
zero = bytes(chunk)
c = zlib.compressobj(6, zlib.DEFLATED, -15)
first = c.compress(zero) + c.flush(zlib.Z_FULL_FLUSH)
middle = c.compress(zero) + c.flush(zlib.Z_FULL_FLUSH)
n = size // chunk
last = c.compress(bytes(size - n * chunk)) + c.flush(zlib.Z_FINISH)
data = first + middle * (n - 1) + last
crc = 0
for _ in range(n):
    crc = zlib.crc32(zero, crc)
crc = zlib.crc32(bytes(size - n * chunk), crc)
name = b'zeros.bin'
if truthful:
    usize, extra = 0xFFFFFFFF, struct.pack('<HHQ', 1, 8, size)
else:
    usize, extra = 1000, b''
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 8, 0, 0x21, crc, len(data), usize,
                    len(name), len(extra)) + name + extra
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 45, 0, 8, 0, 0x21, crc, len(data),
                      usize, len(name), len(extra), 0, 0, 0, 0, 0) + name + extra
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + len(data), 0)
open(path, 'wb').write(local + data + central + end)
)PY";

TEST(EmailApiInterop, ZipBombStopsAtTheCallsLimit) {
    VT_REQUIRE_TOOL("python3", "python3");
    VT_REQUIRE_TOOL("unzip", "unzip");
    TempDir dir;
    // Two runs, because a limit that trusts the declared size would stop the first archive but not
    // the second: that one declares 1000 bytes and shows its real size only while it is being
    // inflated.
    for (const bool truthful : {true, false}) {
        SCOPED_TRACE(truthful ? "true size declared" : "false size declared");
        const std::string path = dir.file(truthful ? "true.zip" : "false.zip");
        const auto made = runCommand({"python3", "-c", kBombScript, path, truthful ? "1" : "0"});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        const std::string archive = readFileBytes(path);
        // The archive must stay small beside the memory bound checked below, so that growth
        // measured there comes from expanding it and not from holding it.
        EXPECT_LT(archive.size(), size_t{6} << 20);
        if (truthful) {
            // The archive is sound: unzip lists the full size.
            const auto listed = runCommand({"unzip", "-l", path});
            // 4294967295 is 2^32 - 1, which is also the mark that sends a reader to the Zip64
            // field, so this checks that the hand-made extra field is well formed. The listing
            // does not inflate the entry.
            EXPECT_NE(listed.output.find("4294967295"), std::string::npos) << listed.output;
        }

        // In a child, so that its peak memory is its own.
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        // The child inherits `archive` in memory and sends its findings back through the pipe.
        // Checks are made in the parent, because a failure recorded in the child would be lost
        // with that process.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipeFds[0]);
            // The peak already includes what the child has from the parent, the archive among it.
            // Taking it before and after leaves the growth caused by the call.
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            Email email;
            email.AddDataAttachment("bomb.zip", bytesOf(archive));
            const bool ok = email.UnzipAttachments();
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            const std::string log = email.get_LastErrorText().utf8();
            // Five blank-separated fields: result, number of attachments, first file name, memory
            // growth and whether the log mentions the limit. The parent reads them by position.
            // ru_maxrss is in KiB on Linux, so dividing by 1024 gives MiB.
            const std::string report =
                std::to_string(ok) + " " + std::to_string(email.get_NumAttachments()) + " " +
                email.GetAttachmentFilename(0).utf8() + " " +
                std::to_string((after.ru_maxrss - before.ru_maxrss) / 1024) + " " +
                std::to_string(log.find("size limit") != std::string::npos) + "\n";
            (void)!write(pipeFds[1], report.data(), report.size());
            close(pipeFds[1]);
            // The child has to end here; if it ran on, it would go through the parent's half of
            // the test and then the rest of the test program.
            vantrel::test::exitChild(0);
        }
        // The parent must close its own writing end before reading: as long as any writer is open,
        // read() waits for more and does not report the end.
        close(pipeFds[1]);
        std::string report;
        char buf[256];
        for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;)
            report.append(buf, static_cast<size_t>(n));
        close(pipeFds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal, for instance when memory runs out, fails here with its raw
        // status, before its incomplete report is parsed.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const auto fields = fieldsPerLine(report);
        ASSERT_EQ(fields.size(), 1u) << report;
        ASSERT_EQ(fields[0].size(), 5u) << report;
        EXPECT_EQ(fields[0][0], "0");        // not expanded
        EXPECT_EQ(fields[0][1], "1");        // the archive stays, alone
        EXPECT_EQ(fields[0][2], "bomb.zip"); // under its name
        // Expanding the entry in full would need about 4096 MiB, so growth under 1024 MiB shows
        // that the work stopped well before the end.
        EXPECT_LT(std::stol(fields[0][3]), 1024) << "MiB of peak memory growth";
        EXPECT_EQ(fields[0][4], "1") << "the log names the limit";
    }
}

namespace {

// One sample text in UTF-8 with a label for failure messages. The tests below share the list, and
// several refer to its elements by index.
struct Script {
    const char *what;
    const char *charset; // a charset the texts can be written in, for GetMb*
    std::string text;
};

const std::vector<Script> &scripts() {
    // Built on the first call and kept for the whole run, so references to its elements stay
    // valid. The French and Russian texts contain a comma, which in a display name would separate
    // addresses if it were not quoted.
    static const std::vector<Script> all = {
        {"French", "iso-8859-1", "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e, \xC3\xA0 bient\xC3\xB4t"},
        {"Greek", "iso-8859-7", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 "
                                "\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5"},
        {"Russian", "koi8-r", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, "
                              "\xD0\xBC\xD0\xB8\xD1\x80"},
        {"Japanese", "shift_jis", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE"
                                  "\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88"},
        {"Korean", "euc-kr", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xED\x85\x8D\xEC\x8A\xA4"
                             "\xED\x8A\xB8"},
        {"Chinese", "gb2312", "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95"},
        {"Hebrew", "iso-8859-8", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D"},
        {"Mixed", "utf-8", "\xCE\xB1\xCE\xB2 \xD0\xB4\xD0\xB0 \xE6\x97\xA5\xE6\x9C\xAC \xE2\x82\xAC"},
    };
    return all;
}

// What was put into a message, kept next to the MIME text that came out, so that a reader's
// findings can be compared with the input without asking Email again.
struct Composed {
    std::string what;
    std::string subject, plain, html;
    std::vector<std::pair<std::string, std::string>> attachments; // name, bytes
    std::string cid;
    std::string mime;
};

// The index goes into the subject, the plain body and the random seeds. With eight scripts the
// seeds 0 to 7, 50 to 57 and 100 to 107 do not overlap, so no two random parts share their bytes.
Composed compose(const Script &s, size_t i) {
    Composed c;
    c.what = s.what;
    c.subject = s.text + " " + std::to_string(i);
    c.plain = s.text + "\r\nsecond line " + std::to_string(i) + "\r\n";
    Email email;
    email.put_Subject(c.subject);
    // The whole address is one string here, so the name needs quotes: without them the comma in
    // the French text would end the address. AddTo takes name and address separately and gets the
    // bare text.
    email.put_From("\"" + s.text + "\" <from@example.com>");
    email.AddTo(s.text, "to@example.com");
    email.AddCC("Plain Name", "cc@example.com");
    const std::string picture = randomBytes(3000, static_cast<unsigned>(100 + i));
    // The HTML body is set twice because the final one must contain the content ID, and that is
    // known only once AddRelatedData has returned it. The placeholder stands in while the picture
    // is added.
    email.SetHtmlBody("<html><body><p>placeholder</p></body></html>");
    c.cid = email.AddRelatedData("pic" + std::to_string(i) + ".png", bytesOf(picture)).utf8();
    c.html = "<html><body><p>" + s.text + "</p><img src=\"cid:" + c.cid + "\"></body></html>";
    email.SetHtmlBody(c.html);
    email.AddPlainTextAlternativeBody(c.plain);
    // Three kinds of names: accented Latin with blanks, plain ASCII, and the first word of the
    // script's text. The Russian one keeps its comma before ".dat"; the Japanese and Chinese texts
    // have no blank, so find gives npos and the whole text is used.
    c.attachments = {
        {"r\xC3\xA9sum\xC3\xA9 " + std::string(s.what) + ".bin", randomBytes(5000, static_cast<unsigned>(i))},
        {"notes.txt", "ascii notes\r\nline two\r\n"},
        {s.text.substr(0, s.text.find(' ')) + ".dat", randomBytes(200, static_cast<unsigned>(50 + i))},
    };
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and do not compile
    // in a function that returns one.
    for (const auto &[name, bytes] : c.attachments)
        EXPECT_TRUE(email.AddDataAttachment(name, bytesOf(bytes))) << name;
    c.mime = email.GetMime().utf8();
    return c;
}

// For each message file named on standard input: every defect, the plain and HTML bodies, the
// subject and display names, the Message-ID fields inside parts, the cid: references without
// a part and the attachments (names and bytes).
const char *kMailReadScript = R"PY(
import email, email.policy, email.utils, re, sys
for line in sys.stdin:
    msg = email.message_from_bytes(open(line.strip(), 'rb').read(), policy=email.policy.default)
    out = []
    for i, part in enumerate(msg.walk()):
        for d in part.defects:
            out.append('D ' + ('part %d: %r' % (i, d)).encode().hex())
        for name, value in part.items():
            for d in getattr(value, 'defects', ()):
                out.append('D ' + ('part %d %s: %r' % (i, name, d)).encode().hex())
        if i > 0 and part.get('message-id') is not None:
            out.append('I %d' % i)
    out.append('P ' + msg.get_body(('plain',)).get_content().encode().hex())
    out.append('H ' + msg.get_body(('html',)).get_content().encode().hex())
    out.append('S ' + str(msg['subject']).encode().hex())
    out.append('F ' + (msg['from'].addresses[0].display_name or '-').encode().hex())
    out.append('T ' + (msg['to'].addresses[0].display_name or '-').encode().hex())
    ids = set(p.get('content-id', '').strip() for p in msg.walk())
    for cid in re.findall(r'cid:([^"\'>\s]+)', msg.get_body(('html',)).get_content()):
        if '<%s>' % cid not in ids:
            out.append('R ' + cid.encode().hex())
    for a in msg.iter_attachments():
        out.append('A %s %s' % (a.get_filename().encode().hex(), a.get_payload(decode=True).hex() or '-'))
    print('\n'.join(out))
    print('E')
)PY";

} // namespace

// One Python process reads all the messages: their paths go in on standard input, one per line,
// and the answers come back in the same order. Lines that start with a letter are gathered until
// an "E" closes the message, and then compared with what compose() put in.
TEST(EmailApiInterop, ComposedEmailsReadByPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    TempDir dir;
    std::string input;
    std::vector<Composed> all;
    for (size_t i = 0; i < scripts().size(); ++i) {
        all.push_back(compose(scripts()[i], i));
        const std::string path = dir.file("m" + std::to_string(i) + ".eml");
        writeFileBytes(path, all.back().mime);
        input += path + "\n";
    }
    const auto result = runCommand({"python3", "-c", kMailReadScript}, input);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    size_t message = 0;
    std::vector<std::vector<std::string>> lines;
    for (const auto &fields : fieldsPerLine(result.output)) {
        if (fields.size() == 1 && fields[0] == "E") {
            // Checked before indexing, in case the script reports more messages than were written.
            ASSERT_LT(message, all.size());
            const Composed &c = all[message++];
            SCOPED_TRACE(c.what);
            std::map<std::string, std::string> got;
            std::vector<std::pair<std::string, std::string>> attachments;
            for (const auto &l : lines) {
                if (l[0] == "D")
                    ADD_FAILURE() << "defect: " << fromHex(l[1]);
                else if (l[0] == "I")
                    ADD_FAILURE() << "a Message-ID inside part " << l[1];
                else if (l[0] == "R")
                    ADD_FAILURE() << "cid without a part: " << fromHex(l[1]);
                else if (l[0] == "A")
                    attachments.emplace_back(fromHex(l[1]), l.size() > 2 ? fromHex(l[2]) : "");
                else
                    got[l[0]] = l.size() > 1 ? fromHex(l[1]) : "";
            }
            // Line ends are evened out on both sides, so the comparison is about the text and not
            // about whether a reader gives CRLF or LF.
            EXPECT_EQ(lf(got["P"]), lf(c.plain));
            // The body gains a META charset; the text and the reference are as set.
            EXPECT_NE(got["H"].find("<p>" + scripts()[message - 1].text + "</p><img src=\"cid:" +
                                    c.cid + "\">"),
                      std::string::npos)
                << got["H"];
            // `message` was already advanced above, so the current script is at message - 1.
            EXPECT_EQ(got["S"], c.subject);
            EXPECT_EQ(got["F"], scripts()[message - 1].text);
            EXPECT_EQ(got["T"], scripts()[message - 1].text);
            // The related picture is no attachment; the three attachments are.
            EXPECT_EQ(attachments.size(), c.attachments.size());
            // Searched in any order, with name and bytes required in the same attachment. The
            // count above excludes extra ones, such as the related picture showing up here.
            for (const auto &[name, bytes] : c.attachments) {
                bool found = false;
                for (const auto &a : attachments)
                    found = found || (a.first == name && a.second == bytes);
                EXPECT_TRUE(found) << name;
            }
            lines.clear();
        } else if (!fields.empty()) {
            lines.push_back(fields);
        }
    }
    // Catches output that ends early: a message without its "E" would otherwise go unchecked
    // without a failure.
    EXPECT_EQ(message, all.size());
}

// Two more readers for the same messages. Each extracts into its own directory, and an attachment
// counts as found when some file there has its bytes; the name the tool gave the file is not
// compared.
TEST(EmailApiInterop, ComposedEmailsExtractedByMunpackAndRipmime) {
    VT_REQUIRE_TOOL("munpack", "mpack");
    VT_REQUIRE_TOOL("ripmime", "ripmime");
    TempDir dir;
    for (size_t i = 0; i < scripts().size(); ++i) {
        const Composed c = compose(scripts()[i], i);
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("m" + std::to_string(i) + ".eml");
        const std::string lfPath = dir.file("m" + std::to_string(i) + ".lf.eml");
        writeFileBytes(path, c.mime);
        writeFileBytes(lfPath, lf(c.mime));
        const std::string unpacked = dir.file("munpack" + std::to_string(i));
        const std::string ripped = dir.file("ripmime" + std::to_string(i));
        fs::create_directory(unpacked);
        fs::create_directory(ripped);
        // munpack reads mail with LF line ends and keeps a description file where it runs.
        const auto mp = runCommand(
            {"sh", "-c", "cd \"$0\" && exec munpack -q -f \"$1\" 2>/dev/null", unpacked, lfPath});
        EXPECT_EQ(mp.exitCode, 0) << mp.output;
        const auto rm = runCommand({"ripmime", "-i", path, "-d", ripped});
        EXPECT_EQ(rm.exitCode, 0) << rm.output;
        const auto fromMunpack = filesBelow(unpacked);
        const auto fromRipmime = filesBelow(ripped);
        for (const auto &[name, bytes] : c.attachments) {
            // munpack writes text parts with LF line ends.
            const bool text = name == "notes.txt";
            bool inMunpack = false, inRipmime = false;
            for (const auto &[file, got] : fromMunpack)
                inMunpack = inMunpack || got == (text ? lf(bytes) : bytes);
            // For the text attachment one extra CRLF at the end is accepted from ripmime; the
            // binary ones must match exactly.
            for (const auto &[file, got] : fromRipmime)
                inRipmime = inRipmime || got == bytes || (text && got == bytes + "\r\n");
            EXPECT_TRUE(inMunpack) << "munpack: " << name;
            EXPECT_TRUE(inRipmime) << "ripmime: " << name;
        }
    }
}

// One line per (text, charset) given in hex: the text encoded in the charset by Python.
const char *kEncodeScript = R"PY(
import sys
for line in sys.stdin:
    text, charset = line.split()
    print(bytes.fromhex(text).decode().encode(bytes.fromhex(charset).decode()).hex() or '-')
)PY";

// One line per encoded text given in hex: what decode_header and make_header make of it.
const char *kDecodeScript = R"PY(
import sys
from email.header import decode_header, make_header
for line in sys.stdin:
    print(str(make_header(decode_header(bytes.fromhex(line.strip()).decode()))).encode().hex() or '-')
)PY";

// Each script adds three results to `ours` and three lines to `input` in the same order: plain
// body, subject, HTML body. Python encodes the UTF-8 text of each line, and the bytes must be
// equal.
TEST(EmailApiInterop, MultibyteTextsEqualPythonsEncode) {
    VT_REQUIRE_TOOL("python3", "python3");
    std::string input;
    std::vector<std::string> ours;
    for (const Script &s : scripts()) {
        SCOPED_TRACE(s.what);
        Email email;
        email.put_Body(s.text + "\r\nline two\r\n");
        email.put_Subject(s.text);
        ours.push_back(textOf(email.GetMbPlainTextBody(s.charset)));
        // Python gets the body as the class itself returns it, so a change of line ends or the
        // like made when it was set is on both sides and the charset conversion alone is compared.
        input += toHex(email.GetPlainTextBody().utf8()) + " " + toHex(s.charset) + "\n";
        ours.push_back(textOf(email.GetMbHeaderField("Subject", s.charset)));
        input += toHex(s.text) + " " + toHex(s.charset) + "\n";
        Email html;
        html.SetHtmlBody("<html><body>" + s.text + "</body></html>");
        ours.push_back(textOf(html.GetMbHtmlBody(s.charset)));
        // The META charset names the charset asked for.
        std::string htmlText = html.GetHtmlBody().utf8();
        const size_t meta = htmlText.find("charset=utf-8");
        // Without this check, replace() with npos as position would throw and end the test with a
        // less helpful message.
        ASSERT_NE(meta, std::string::npos) << htmlText;
        // 13 is the length of "charset=utf-8". The rest of the HTML stays as it is, so the
        // expected text differs from the UTF-8 form in the charset name and nowhere else.
        htmlText.replace(meta, 13, std::string("charset=") + s.charset);
        input += toHex(htmlText) + " " + toHex(s.charset) + "\n";
    }
    const auto result = runCommand({"python3", "-c", kEncodeScript}, input);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto lines = fieldsPerLine(result.output);
    ASSERT_EQ(lines.size(), ours.size());
    // With three results per script, i / 3 is the script and i % 3 the form: index 7 is the
    // Russian subject.
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(toHex(ours[i]), lines[i].empty() ? "" : lines[i][0])
            << scripts()[i / 3].what << " form " << i % 3;
}

// Eight scripts, two charsets, two texts and the Q and B forms make 64 lines. Each text is pushed
// twice, once per form, so that `texts` stays in step with the lines sent to Python.
TEST(EmailApiInterop, EncodedWordsDecodeToTheirInput) {
    VT_REQUIRE_TOOL("python3", "python3");
    std::string input;
    std::vector<std::string> texts;
    Email email;
    for (const Script &s : scripts()) {
        for (const std::string &charset : {std::string(s.charset), std::string("utf-8")}) {
            // The longer text contains "=", "?", "_" and blanks, which have a meaning of their own
            // inside a Q-encoded word, and is long enough to need several words. Decoding must
            // join these without losing or adding a blank.
            for (const std::string &text :
                 {s.text, s.text + " and a longer tail = ? _ \"quoted\" to fold over several "
                                   "encoded words " + s.text}) {
                texts.push_back(text);
                input += toHex(email.QEncodeString(text, charset).utf8()) + "\n";
                texts.push_back(text);
                input += toHex(email.BEncodeString(text, charset).utf8()) + "\n";
            }
        }
    }
    const auto result = runCommand({"python3", "-c", kDecodeScript}, input);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto lines = fieldsPerLine(result.output);
    ASSERT_EQ(lines.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(fromHex(lines[i][0]), texts[i]) << i;
}

// Runs a Python process and this one under the same zone and compares local times. The instants
// lie at the clock changes, where taking the offset of the wrong side gives an error of one hour.
TEST(EmailApiInterop, LocalDateEqualsPythonAroundTransitions) {
    VT_REQUIRE_TOOL("python3", "python3");
    struct Zone {
        const char *tz;
        std::vector<time_t> transitions; // UTC seconds of the 2024 changes
    };
    const std::vector<Zone> zones = {
        {"Europe/Berlin", {1711846800, 1729990800}},    // 31 Mar 01:00, 27 Oct 01:00 UTC
        {"America/New_York", {1710054000, 1730613600}}, // 10 Mar 07:00, 3 Nov 06:00 UTC
    };
    for (const Zone &zone : zones) {
        SCOPED_TRACE(zone.tz);
        std::vector<time_t> instants;
        // The second before, at and after each change, six instants per zone. In Berlin in March
        // the first two are 01:59:59 and 03:00:00 local time; in October they are 02:59:59 and
        // then 02:00:00 again.
        for (time_t t : zone.transitions)
            for (time_t d : {-1, 0, 1})
                instants.push_back(t + d);
        std::string input;
        for (time_t t : instants)
            input += std::to_string(t) + "\n";
        // The zone is set through env for the Python process alone, so this call does not depend
        // on the guard set further down.
        const auto py = runCommand({"env", std::string("TZ=") + zone.tz, "python3", "-c", R"PY(
import datetime, sys
for line in sys.stdin:
    t = datetime.datetime.fromtimestamp(int(line), datetime.timezone.utc).astimezone()
    print(t.strftime('%Y %m %d %H %M %S'))
)PY"},
                                   input);
        ASSERT_EQ(py.exitCode, 0) << py.output;
        const auto expected = fieldsPerLine(py.output);
        ASSERT_EQ(expected.size(), instants.size());
        vantrel::test::EnvGuard tzGuard("TZ", zone.tz);
        // The C library takes over a changed TZ when tzset() is called, so this has to follow the
        // guard and come before the first conversion.
        tzset();
        for (size_t i = 0; i < instants.size(); ++i) {
            tm utc{};
            gmtime_r(&instants[i], &utc);
            char date[64];
            // The header gives the instant in UTC with an explicit +0000, so the local time read
            // back depends on the zone conversion and not on how the date was written.
            strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
            Email email;
            ASSERT_TRUE(email.SetFromMimeText(std::string("Date: ") + date +
                                              "\r\nSubject: d\r\n\r\nx\r\n"));
            const Vantrel::DateTime local = email.get_LocalDate();
            char got[64];
            // Zero-padded to the same widths as the strftime format in the script, so that the two
            // can be compared as strings.
            snprintf(got, sizeof got, "%04d %02d %02d %02d %02d %02d", local.year(), local.month(),
                     local.day(), local.hour(), local.minute(), local.second());
            // The script's line was split at blanks into six fields; joining them with single
            // blanks gives back the form used for `got`.
            std::string want;
            for (const auto &f : expected[i])
                want += (want.empty() ? "" : " ") + f;
            EXPECT_EQ(got, want) << date;
            // EmailDate stays in UTC.
            EXPECT_EQ(email.get_EmailDate().hour(), utc.tm_hour) << date;
        }
    }
    // The guard of the last zone is gone by now. This call makes the C library read TZ once more,
    // so that later tests do not run with New York's rules.
    tzset();
}
