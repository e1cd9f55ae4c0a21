// The Mime facade's bodies: text, encoded and binary bodies, reading and saving them, and parts
// built from files.
#include "include/mime/ClsMime.h"
#include "mime/message/MimeMessage2.h"
#include "tests/mime/message/ClsMimeTestHelp.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Each row writes a file, brings it in as the body or as an added part, checks the header values
// chosen for it, then renders, reloads and saves the part to compare bytes.
TEST(ClsMimeBody, PartsFromFiles) {
    TempDir dir;
    // The last six strings are the values the getters must give; an empty one means the getter
    // gives an empty text.
    struct Case {
        const char *what;
        std::string name; // under the temporary directory; "\" separates directories too
        std::string bytes;
        bool asAttachment; // AppendPartFromFile, else SetBodyFromFile on a text/plain part
        std::string type, encoding, charset, disposition, filename, nameParam;
    };
    // The type follows the extension and the encoding follows type and bytes: text without 8-bit
    // bytes is 7bit, text with them quoted-printable, other types base64. So README is base64
    // although its content is ASCII. Set as a body, the text file brings no disposition or name,
    // but the image does.
    const Case cases[] = {
        {"image by extension, any case", "photo.JPG", "\xFF\xD8\xFF\xE0", false, "image/jpeg",
         "base64", "", "attachment", "photo.JPG", "photo.JPG"},
        {"ASCII text keeps disposition and name", "notes.txt", "just text\r\n", false,
         "text/plain", "7bit", "", "", "", ""},
        {"8-bit text", "notes.txt", "caf\xE9\r\n", false, "text/plain", "quoted-printable", "", "",
         "", ""},
        {"text attached", "notes.txt", "just text\r\n", true, "text/plain", "7bit", "",
         "attachment", "notes.txt", "notes.txt"},
        {"XML encoding in double quotes", "doc.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n", true, "text/xml", "7bit", "utf-8",
         "attachment", "doc.xml", "doc.xml"},
        {"XML encoding in single quotes loses them", "doc.xml",
         "<?xml version='1.0' encoding='ISO-8859-1'?>\n<a>\xE9</a>\n", true, "text/xml",
         "quoted-printable", "iso-8859-1", "attachment", "doc.xml", "doc.xml"},
        {"no extension", "README", "text", true, "application/octet-stream", "base64", "",
         "attachment", "README", "README"},
        {"a path ending in a dot", "odd.", "text", true, "application/octet-stream", "base64", "",
         "attachment", "odd.", "odd."},
        {"unknown extension", "data.zzqq", "\x01\x02", true, "application/octet-stream",
         "base64", "", "attachment", "data.zzqq", "data.zzqq"},
        {"no directory reaches the file name", "top\\dir/sub/a.bin", "\x01\x02", true,
         "application/octet-stream", "base64", "", "attachment", "a.bin", "a.bin"},
    };
    for (const Case &c : cases) {
        const std::string path = dir.file(c.name);
        // The library gets the path with its backslashes, while the file is created under the same
        // path with slashes. "top\dir/sub/a.bin" must therefore be found as top/dir/sub/a.bin, and
        // its file name must come out as "a.bin".
        std::string onDisk = path;
        for (char &ch : onDisk)
            if (ch == '\\')
                ch = '/';
        // Creates the directories up to the last slash. With -p it also succeeds for names
        // directly under the temporary directory, which exists already.
        runCommand({"mkdir", "-p", onDisk.substr(0, onDisk.find_last_of('/'))});
        writeFileBytes(onDisk, c.bytes);
        ClsMime m;
        ASSERT_TRUE(loadMime(m, "Content-Type: text/plain\r\n\r\nold\r\n"));
        XString x = xs(path);
        std::unique_ptr<ClsMime> filePart;
        if (c.asAttachment) {
            ASSERT_TRUE(m.AppendPartFromFileX(x)) << c.what << logText(m);
            // Appending turns the text/plain part into a multipart whose part 0 is the old text,
            // so the file's part is at index 1.
            filePart = partOf(m, 1);
        } else {
            ASSERT_TRUE(m.SetBodyFromFileX(x)) << c.what << logText(m);
        }
        // One name for the part under test in both modes. The reference stays good through the
        // checks because filePart and m live until the end of the row.
        ClsMime &p = filePart ? *filePart : m;
        EXPECT_EQ(textOf(p, &ClsMime::get_ContentTypeX), c.type) << c.what;
        EXPECT_EQ(textOf(p, &ClsMime::get_EncodingX), c.encoding) << c.what;
        EXPECT_EQ(textOf(p, &ClsMime::get_CharsetX), c.charset) << c.what;
        EXPECT_EQ(textOf(p, &ClsMime::get_DispositionX), c.disposition) << c.what;
        EXPECT_EQ(textOf(p, &ClsMime::get_FilenameX), c.filename) << c.what;
        EXPECT_EQ(textOf(p, &ClsMime::get_NameX), c.nameParam) << c.what;
        // The rendered part reads back to the file's bytes (a text file with an 8-bit byte and
        // a charset is held as UTF-8 and written in its charset again).
        ClsMime reread;
        ASSERT_TRUE(loadBinary(reread, mimeBytesOf(p)));
        // The rows share one temporary directory, so this file is written again each time and the
        // exact comparison also needs SaveBody to replace the old content.
        XString saved = xs(dir.file("saved.bin"));
        ASSERT_TRUE(reread.SaveBodyX(saved));
        // Just the plain 8-bit row meets both conditions: its byte E9 is saved as C3 A9. The
        // single-quoted XML row is quoted-printable too but has a charset, so its E9 must come
        // back as E9.
        if (c.charset.empty() && c.encoding == "quoted-printable") {
            // Text without charset is read as Latin-1 and kept as UTF-8.
            EXPECT_EQ(readFileBytes(dir.file("saved.bin")), "caf\xC3\xA9\r\n") << c.what;
        } else {
            EXPECT_EQ(readFileBytes(dir.file("saved.bin")), c.bytes) << c.what;
        }
    }
}

TEST(ClsMimeBody, AFileThatCannotBeReadChangesNoPart) {
    TempDir dir;
    ClsMime m;
    ASSERT_TRUE(loadMime(m, "Subject: s\r\nContent-Type: text/plain\r\n\r\nold\r\n"));
    const std::string before = mimeOf(m);
    XString missing = xs(dir.file("missing.bin"));
    EXPECT_FALSE(m.SetBodyFromFileX(missing));
    EXPECT_EQ(mimeOf(m), before);
    // AppendPartFromFile has converted the part first.
    EXPECT_FALSE(m.AppendPartFromFileX(missing));
    EXPECT_TRUE(m.IsMultipartMixed());
    // The conversion is not undone by the failure: the part is now a multipart holding the old
    // text alone, and a caller that retries starts from there.
    ASSERT_EQ(m.get_NumParts(), 1);
    EXPECT_EQ(bodyOf(*partOf(m, 0)), "old\r\n");
}

TEST(ClsMimeBody, TextBodies) {
    using Setter = bool (ClsMime::*)(XString &);
    // The setter is a member function pointer, so one loop covers the plain text, XML and HTML
    // setters, which share a signature.
    struct Case {
        const char *what;
        Setter set;
        std::string start; // the part before
        std::string text;
        std::string type, encoding, charset;
    };
    // The starting parts differ in charset and encoding, since what a setter picks depends on what
    // the part already carries.
    const std::string plain = "Content-Type: text/plain\r\n\r\nold\r\n";
    const std::string latin1 = "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nold\r\n";
    const std::string sjis = "Content-Type: text/plain; charset=shift_jis\r\n\r\nold\r\n";
    const std::string qp = "Content-Type: text/plain\r\nContent-Transfer-Encoding: "
                           "quoted-printable\r\n\r\nold\r\n";
    // For 8-bit text without a preset encoding, utf-8 and shift_jis give base64 and iso-8859-1
    // gives quoted-printable. A charset on the part wins over one declared in the HTML. A declared
    // iso-8859-1 is taken for C3 A9, which it can express as E9, but not for E6 97 A5, which falls
    // back to utf-8.
    const Case cases[] = {
        {"ASCII plain text", &ClsMime::SetBodyFromPlainTextX, plain, "hello", "text/plain", "7bit",
         ""},
        {"8-bit text is not 7bit and is labelled utf-8", &ClsMime::SetBodyFromPlainTextX, plain,
         "caf\xC3\xA9", "text/plain", "base64", "utf-8"},
        {"8-bit text keeps its charset", &ClsMime::SetBodyFromPlainTextX, latin1,
         "caf\xC3\xA9", "text/plain", "quoted-printable", "iso-8859-1"},
        {"a base64 charset", &ClsMime::SetBodyFromPlainTextX, sjis,
         "\xE6\x97\xA5\xE6\x9C\xAC", "text/plain", "base64", "shift_jis"},
        {"an encoding already set stays", &ClsMime::SetBodyFromPlainTextX, qp, "hello",
         "text/plain", "quoted-printable", ""},
        {"XML", &ClsMime::SetBodyFromXmlX, plain, "<a>\xC3\xA9</a>", "text/xml", "base64",
         "utf-8"},
        {"ASCII HTML", &ClsMime::SetBodyFromHtmlX, plain, "<p>hi</p>", "text/html", "7bit", ""},
        {"HTML takes its declared charset when that holds it", &ClsMime::SetBodyFromHtmlX, plain,
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
         "charset=iso-8859-1\"></head><body>caf\xC3\xA9</body></html>",
         "text/html", "quoted-printable", "iso-8859-1"},
        {"HTML whose declared charset cannot hold it is utf-8", &ClsMime::SetBodyFromHtmlX, plain,
         "<html><head><meta charset=\"iso-8859-1\"></head><body>\xE6\x97\xA5</body></html>",
         "text/html", "base64", "utf-8"},
        {"HTML on a part with charset keeps it", &ClsMime::SetBodyFromHtmlX, latin1,
         "<meta charset=\"utf-8\"><p>caf\xC3\xA9</p>", "text/html", "quoted-printable",
         "iso-8859-1"},
    };
    for (const Case &c : cases) {
        // A new object per row, because type, charset and encoding stay on the part and would
        // steer the next setter.
        ClsMime m;
        ASSERT_TRUE(loadMime(m, c.start));
        XString x = xs(c.text);
        ASSERT_TRUE((m.*c.set)(x)) << c.what;
        EXPECT_EQ(textOf(m, &ClsMime::get_ContentTypeX), c.type) << c.what;
        EXPECT_EQ(textOf(m, &ClsMime::get_EncodingX), c.encoding) << c.what;
        EXPECT_EQ(textOf(m, &ClsMime::get_CharsetX), c.charset) << c.what;
        // The UTF-8 text is kept as it is and reads back the same from the MIME text.
        EXPECT_EQ(bodyOf(m), c.text) << c.what;
        ClsMime reread;
        ASSERT_TRUE(loadBinary(reread, mimeBytesOf(m)));
        // Reading back undoes the transfer encoding and then the charset. In the iso-8859-1 rows
        // the byte sent is E9, which must return as C3 A9.
        EXPECT_EQ(textOf(reread, &ClsMime::GetBodyDecodedX), c.text) << c.what;
    }
}

TEST(ClsMimeBody, EncodedAndBinaryBodies) {
    ClsMime m;
    XString base64 = xs("base64"), data = xs("AAEC/w==");
    ASSERT_TRUE(m.SetBodyFromEncodedX(base64, data));
    EXPECT_EQ(textOf(m, &ClsMime::get_ContentTypeX), "application/octet-stream");
    EXPECT_EQ(textOf(m, &ClsMime::get_EncodingX), "base64");
    // "AAEC/w==" decodes to 00 01 02 FF. The explicit length is needed because the first byte is
    // NUL, and a string built from the bare literal would be empty.
    EXPECT_EQ(bodyOf(m), std::string("\x00\x01\x02\xFF", 4));

    ClsMime q;
    // On an empty object the encoding name also decides the type: base64 above gave
    // application/octet-stream, quoted-printable gives text/plain. The sequence =3D decodes to
    // '=', hence "a=b".
    XString qpName = xs("quoted-printable"), qpText = xs("a=3Db");
    ASSERT_TRUE(q.SetBodyFromEncodedX(qpName, qpText));
    EXPECT_EQ(textOf(q, &ClsMime::get_ContentTypeX), "text/plain");
    EXPECT_EQ(bodyOf(q), "a=b");

    // The encoded text of a text part is in its charset, as GetBodyEncoded gives it: the round
    // trip keeps the text.
    ClsMime latin;
    ASSERT_TRUE(loadBinary(latin, "Content-Type: text/plain; charset=iso-8859-1\r\n"
                                  "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=E9\r\n"));
    const std::string encoded = textOf(latin, &ClsMime::GetBodyEncodedX);
    EXPECT_NE(encoded.find("caf=E9"), std::string::npos) << encoded;
    XString enc = xs(encoded);
    ASSERT_TRUE(latin.SetBodyFromEncodedX(qpName, enc));
    EXPECT_EQ(bodyOf(latin), "caf\xC3\xA9\r\n");
    EXPECT_EQ(textOf(latin, &ClsMime::GetBodyEncodedX), encoded);

    // Binary bodies keep every byte, NUL included.
    const std::string bytes("\x00\xFF{[0000\x00]}\r\n", 11);
    DataBuffer db;
    db.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ClsMime bin;
    // The part has a type before its body arrives, so image/png must stay and only the encoding is
    // chosen.
    ASSERT_TRUE(loadMime(bin, "Content-Type: image/png\r\n\r\n"));
    ASSERT_TRUE(bin.SetBodyFromBinary(db));
    EXPECT_EQ(textOf(bin, &ClsMime::get_EncodingX), "base64");
    EXPECT_EQ(textOf(bin, &ClsMime::get_ContentTypeX), "image/png");
    EXPECT_EQ(bodyOf(bin), bytes);
    ClsMime reread;
    // The text loader is enough here although the body has NUL and FF, because base64 renders them
    // as ASCII.
    ASSERT_TRUE(loadMime(reread, mimeOf(bin)));
    EXPECT_EQ(bodyOf(reread), bytes);
}

TEST(ClsMimeBody, ReadingAndSavingBodies) {
    TempDir dir;
    // A text body with a NUL byte (loaded as bytes): a blank in the decoded text, the NUL in
    // the bytes and in the saved file.
    ClsMime m;
    // The tail is a separate string with its length given; as part of the literal before it, the
    // text would end at the NUL.
    ASSERT_TRUE(loadBinary(m, std::string("Content-Type: text/plain; charset=iso-8859-1\r\n"
                                          "Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xE9") +
                                  std::string("\0end", 4)));
    EXPECT_EQ(textOf(m, &ClsMime::GetBodyDecodedX), "caf\xC3\xA9 end");
    // In memory the text is UTF-8, so E9 counts as two bytes: 3 + 2 + 1 + 3 = 9.
    EXPECT_EQ(bodyOf(m), std::string("caf\xC3\xA9\0end", 9));
    XString path = xs(dir.file("body.txt"));
    ASSERT_TRUE(m.SaveBodyX(path));
    // Saving goes back to the part's charset: E9 is one byte again and the file has 8 bytes.
    EXPECT_EQ(readFileBytes(dir.file("body.txt")), std::string("caf\xE9\0end", 8));

    // Other bodies go out as they are; an unwritable path fails.
    ClsMime bin;
    ASSERT_TRUE(loadMime(bin, "Content-Type: application/octet-stream\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\n/wA=\r\n"));
    // The path is the one just used, so the two bytes FF 00 must replace the eight from before,
    // not follow them.
    ASSERT_TRUE(bin.SaveBodyX(path));
    EXPECT_EQ(readFileBytes(dir.file("body.txt")), std::string("\xFF\x00", 2));
    EXPECT_EQ(textOf(bin, &ClsMime::GetBodyEncodedX), "/wA=\r\n");
    // The directories "no/dir" are not created, so the file cannot be opened for writing.
    XString bad = xs(dir.file("no/dir/body.txt"));
    EXPECT_FALSE(bin.SaveBodyX(bad));
    EXPECT_NE(logText(bin).find("SaveBody"), std::string::npos);
}

} // namespace
