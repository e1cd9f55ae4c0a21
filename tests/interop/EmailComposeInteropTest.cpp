// E-mails composed through the e-mail object in several charsets and shapes, rendered as the
// public GetMime and as the SMTP sender render them, read by Python's email package
// (policy.default), munpack and ripmime; their XML form checked by xmllint and read back.
#include "foundation/charsets/Charset.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "mime/email/Email2.h"
#include "mime/message/MimeMessage2.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using vantrel::Charset;
using vantrel::Email2;
using vantrel::StringBuffer;
using vantrel::test::fromHex;
using vantrel::test::readFileBytes;
using vantrel::test::TempDir;
using vantrel::test::toHex;
using vantrel::test::writeFileBytes;

namespace {

// For each message file named on standard input (one per line): every defect of a part or a
// header field, the plain and HTML bodies get_body finds, the attachments iter_attachments
// gives (their bytes written next to the message), cid: references without a part, the
// addresses of To, Cc and From by getaddresses, and the subject.
const char *kReadScript = R"PY(
import email, email.policy, email.utils, re, sys
for n, line in enumerate(sys.stdin):
    path = line.strip()
    msg = email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.default)
    out = []
    for i, part in enumerate(msg.walk()):
        for d in part.defects:
            out.append('D\t' + ('part %d %s: %r' % (i, part.get_content_type(), d)).encode().hex())
        for name, value in part.items():
            for d in getattr(value, 'defects', ()):
                out.append('D\t' + ('part %d field %s: %r' % (i, name, d)).encode().hex())
    for kind in ('plain', 'html'):
        body = msg.get_body((kind,))
        if body is not None:
            out.append('%s\t%s\t%s' % ('P' if kind == 'plain' else 'H',
                       body.get_content().encode().hex(), body.get_content_charset() or '-'))
    first = msg.get_body(('html', 'plain'))
    out.append('B\t' + (first.get_content_type() if first is not None else '-'))
    for k, a in enumerate(msg.iter_attachments()):
        name = (a.get_filename() or '').encode().hex() or '-'
        if a.get_content_type() == 'message/rfc822':
            inner = a.get_content()
            out.append('M\t%s\t%s' % (name, str(inner['subject']).encode().hex()))
            continue
        target = '%s.%d.bin' % (path, k)
        open(target, 'wb').write(a.get_payload(decode=True))
        out.append('A\t%s\t%s\t%s' % (name, a.get_content_type(), target))
    html = msg.get_body(('html',))
    if html is not None:
        ids = set(p.get('content-id', '').strip() for p in msg.walk())
        for cid in re.findall(r'cid:([^"\'>\s]+)', html.get_content()):
            out.append('R\t%s\t%s' % (cid.encode().hex(), 'ok' if '<%s>' % cid in ids else 'missing'))
    for field in ('to', 'cc', 'from', 'reply-to'):
        for name, addr in email.utils.getaddresses([str(v) for v in msg.get_all(field, [])]):
            out.append('T\t%s\t%s\t%s' % (field, name.encode().hex() or '-', addr.encode().hex()))
    out.append('S\t' + (str(msg['subject'] or '')).encode().hex())
    print('\n'.join(out))
    print('E')
)PY";

// Used on both sides of the comparison: the compose functions fill it with what was attached,
// readAll with what Python found, and the tests match the two lists by position, so the order of
// attaching counts.
struct Attachment {
    std::string name;
    std::string type;
    std::string bytes;
    bool message = false; // an attached message: its subject is in `bytes`
};

// The field is the lower-case header name that kReadScript prints, such as "to" or "reply-to". The
// name is empty for a bare address and is otherwise decoded UTF-8, not the encoded words of the
// wire.
struct Address {
    std::string field;
    std::string name;
    std::string address;
};

// An e-mail together with what a reader should find in it. The builders must keep the expectations
// in step with the calls they make on the object, because the tests compare against these fields
// and do not ask the object again, except for its BCC count. The unique_ptr makes the struct
// move-only.
struct Composed {
    std::string what;
    std::unique_ptr<Email2> email;
    std::string subject;
    std::string plain;         // empty: none expected
    std::string html;          // a fragment the HTML body holds; empty: none expected
    // The "-" matches the placeholder of kReadScript, but tabs() turns that into an empty string
    // on the reading side, so the tests map "-" to "" before they compare.
    std::string labelled;      // the charset the text parts are labelled with ("-": none)
    std::string plainLabelled; // the same for the plain part
    std::vector<Attachment> attachments;
    std::vector<Address> addresses;
    // Counts the cid: references expected in the HTML, not the parts: the script prints one R line
    // for each reference it finds, so an image used twice would count twice.
    int relatedImages = 0;
};

// A language sample from which compose() makes three messages. All texts are UTF-8, whatever
// charset the message is to be sent in.
struct Script {
    const char *label;    // the test's name for the text
    const char *charset;  // set on the message first; null lets the object choose
    const char *expected; // the label the text parts get
    std::string subject, text, name1, name2, name3;
    // The label of a plain alternative, which chooses its charset by its own text.
    const char *alternative = nullptr;
};

// composeFull() takes the Latin-1 entry by its index 1, so new entries belong after it. Literals
// are split where a letter such as "e" follows a hex escape: "\x9Fe" would be read as one escape,
// since e is a hex digit. With windows-1251, shift_jis and iso-2022-jp the body follows the
// charset set on the message, while a plain alternative is expected in utf-8.
std::vector<Script> scripts() {
    return {
        {"ASCII", nullptr, "-", "Quarterly report", "Hello,\r\nthe report is attached.\r\n",
         "Ann Example", "Bob Example", "Carl Example", "-"},
        {"Latin-1", nullptr, "iso-8859-1",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln",
         "Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F"
         "e,\r\nder Bericht f\xC3\xBCr M\xC3\xA4rz.\r\n",
         "J\xC3\xB6rg M\xC3\xBCller",
         "\xC3\x85sa \xC3\x96"
         "berg",
         "Fran\xC3\xA7ois", "iso-8859-1"},
        {"Central European", nullptr, "iso-8859-2", "P\xC5\x99\xC3\xADloha zpr\xC3\xA1vy",
         "Dobr\xC3\xBD den,\r\nposil\xC3\xA1m p\xC5\x99\xC3\xADlohu.\r\n",
         "Ji\xC5\x99\xC3\xAD Nov\xC3\xA1k",
         "\xC5\x81ukasz \xC5\xBB"
         "ak",
         "Zolt\xC3\xA1n \xC5\x90z", "iso-8859-2"},
        {"Cyrillic", nullptr, "utf-8", "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82",
         "\xD0\x97\xD0\xB4\xD1\x80\xD0\xB0\xD0\xB2\xD1\x81\xD1\x82\xD0\xB2\xD1\x83\xD0\xB9\xD1"
         "\x82\xD0\xB5,\r\n\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xD0\xB2\xD0\xBE "
         "\xD0\xB2\xD0\xBB\xD0\xBE\xD0\xB6\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB8.\r\n",
         "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2",
         "\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0", "\xD0\x9F\xD1\x91\xD1\x82\xD1\x80", "utf-8"},
        {"Cyrillic in windows-1251", "windows-1251", "windows-1251",
         "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82",
         "\xD0\x97\xD0\xB4\xD1\x80\xD0\xB0\xD0\xB2\xD1\x81\xD1\x82\xD0\xB2\xD1\x83\xD0\xB9\xD1"
         "\x82\xD0\xB5.\r\n",
         "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0",
         "\xD0\x9F\xD1\x91\xD1\x82\xD1\x80", "utf-8"},
        {"shift_jis", "shift_jis", "shift_jis",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D",
         "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE3\x80\x82\r\n"
         "\xE5\xA0\xB1\xE5\x91\x8A\xE6\x9B\xB8\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\r\n",
         "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E",
         "\xE9\x88\xB4\xE6\x9C\xA8 \xE8\x8A\xB1\xE5\xAD\x90", "\xE4\xBD\x90\xE8\x97\xA4", "utf-8"},
        {"iso-2022-jp", "iso-2022-jp", "iso-2022-jp",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D",
         "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE3\x80\x82\r\n",
         "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E",
         "\xE9\x88\xB4\xE6\x9C\xA8 \xE8\x8A\xB1\xE5\xAD\x90", "\xE4\xBD\x90\xE8\x97\xA4", "utf-8"},
    };
}

// Both means an HTML body with the text added as its plain alternative, which goes through another
// call than a plain body and may get another charset label.
enum class Kind { Plain, Html, Both };

// Attaches the bytes and records the expectation in one step, so the two lists cannot drift apart.
// An ASSERT in a void helper leaves only the helper: after a failed call nothing is recorded and
// the caller goes on.
void addAttachment(Composed &m, const std::string &name, const char *type,
                   const std::string &bytes) {
    StringBuffer ct;
    // A null type leaves the choice to the e-mail object. The type used comes back in ct and
    // becomes the expected one, so the test checks that the rendered part carries the type this
    // call reported, not that a given extension maps to a given type.
    ASSERT_TRUE(m.email->addDataAttachment(name.c_str(), type, bytes.data(),
                                           static_cast<uint32_t>(bytes.size()), ct));
    m.attachments.push_back({name, ct.getString(), bytes});
}

// Replaces m.addresses rather than adding to it, so call it before putting in further addresses.
// The BCC recipient is left out of the list on purpose: the MIME text must not show it, while the
// XML form must.
void addPeople(Composed &m, const Script &s) {
    m.email->setFrom((s.name1 + " <sender@example.com>").c_str());
    ASSERT_TRUE(m.email->addTo(s.name2.c_str(), "to@example.com"));
    ASSERT_TRUE(m.email->addTo("", "plain@example.org"));
    ASSERT_TRUE(m.email->addCc(s.name3.c_str(), "cc@example.net"));
    ASSERT_TRUE(m.email->addBcc("Hidden", "bcc@example.com"));
    // The order is that of the field loop in kReadScript (to, cc, from, reply-to) and not the
    // order of the calls above, because the test compares the lists index by index.
    m.addresses = {{"to", s.name2, "to@example.com"},
                   {"to", "", "plain@example.org"},
                   {"cc", s.name3, "cc@example.net"},
                   {"from", s.name1, "sender@example.com"}};
}

Composed compose(const Script &s, Kind kind) {
    Composed m;
    m.what = std::string(s.label) + (kind == Kind::Plain  ? " plain"
                                     : kind == Kind::Html ? " HTML"
                                                          : " plain and HTML");
    // createDefault hands over a raw pointer, which the unique_ptr owns from here on.
    m.email.reset(Email2::createDefault());
    // Done before any subject, name or body is set, so that the chosen charset is already in place
    // when they arrive.
    if (s.charset)
        m.email->setCharsetByName(s.charset);
    m.email->setHeaderField("Subject", s.subject.c_str());
    // Carries the prefix that the SMTP rendering passes to getMime. The test expects this field in
    // the GetMime form and not in the SMTP form, so a message without it would fail the first
    // check.
    m.email->setHeaderField("VTX-Note", "kept off the wire");
    m.subject = s.subject;
    addPeople(m, s);
    // A bare fragment without a META tag. The test later looks for "charset=" in the HTML that
    // Python reads, so the rendering has to supply the tag.
    const std::string html = "<p>" + s.subject + "</p><p>" + s.name1 + "</p>";
    if (kind != Kind::Plain) {
        m.email->setHtmlBodyUtf8(html.data(), static_cast<uint32_t>(html.size()));
        m.html = html;
    }
    // A plain body is set directly, but next to HTML the text has to go in as an alternative,
    // after the HTML body has been set.
    if (kind == Kind::Plain)
        m.email->setBodyUtf8(s.text.data(), static_cast<uint32_t>(s.text.size()), false);
    else if (kind == Kind::Both)
        m.email->setPlainTextAlternative(s.text.data(), static_cast<uint32_t>(s.text.size()));
    // For HTML alone m.plain stays empty, which the test takes to mean that Python must find no
    // plain body at all.
    if (kind != Kind::Html)
        m.plain = s.text;
    m.labelled = s.expected;
    // For example, "Cyrillic in windows-1251" expects windows-1251 for a plain body, but utf-8 for
    // the plain part beside HTML. For HTML alone the value is not looked at, because m.plain is
    // empty.
    m.plainLabelled = kind == Kind::Both ? s.alternative : s.expected;
    // The sender's name serves as file name, so each script also tests its own letters in a file
    // name, for example "Jörg Müller.txt". Text and name are UTF-8 here whatever the message
    // charset is.
    addAttachment(m, s.name1 + ".txt", nullptr, "attachment of " + s.name1 + "\r\n");
    return m;
}

// The message with related images, every kind of attachment and an attached message.
Composed composeFull() {
    Composed m;
    m.what = "related images and attachments";
    m.email.reset(Email2::createDefault());
    // Index 1 is the Latin-1 entry; the labels expected below depend on it.
    const Script latin = scripts()[1];
    m.email->setHeaderField("Subject", latin.subject.c_str());
    m.subject = latin.subject;
    addPeople(m, latin);
    // The comma of the name is written =2C inside the encoded word. It must not split the list:
    // one recipient called "Müller, Hans" is expected, not two.
    m.email->addMultipleCc("=?utf-8?Q?M=C3=BCller=2C_Hans?= <hans@example.com>", nullptr);
    m.email->setReplyTo("Zo\xC3\xAB Ant\xC3\xB3nio <reply@example.com>");
    // addPeople left to, to, cc, from. Inserting at position 3 gives to, to, cc, cc, from, so both
    // CC entries stand together as the script prints them; reply-to comes last and is appended.
    m.addresses.insert(m.addresses.begin() + 3, {"cc", "M\xC3\xBCller, Hans", "hans@example.com"});
    m.addresses.push_back({"reply-to", "Zo\xC3\xAB Ant\xC3\xB3nio", "reply@example.com"});

    // The length is given explicitly: the byte 0x89, the letters PNG, CR and LF make 6.
    std::unique_ptr<Email2> logo(
        Email2::createRelatedFromData("logo.png", nullptr, "\x89PNG\r\n", 6));
    std::unique_ptr<Email2> photo(
        Email2::createInlineRelatedFromData("photo.jpg", "\xFF\xD8\xFF\xE0", 4));
    // The content ID comes with angle brackets, but a cid: URL has none, so "<a@b>" becomes "a@b".
    // The script puts the brackets back when it looks for the part that a reference points to.
    auto cidOf = [](const Email2 &part) {
        StringBuffer id;
        part.getContentId(id);
        std::string s = id.getString();
        return s.substr(1, s.size() - 2);
    };
    // Must be built while logo and photo still hold their parts, because the release calls below
    // leave both pointers null.
    const std::string html = "<p>Gr\xC3\xBC\xC3\x9F"
                             "e</p><img src=\"cid:" +
                             cidOf(*logo) + "\"><img src=\"cid:" + cidOf(*photo) + "\">";
    m.email->setHtmlBodyUtf8(html.data(), static_cast<uint32_t>(html.size()));
    // From here the parts are no longer owned by this function, so they must not be used through
    // logo or photo again.
    m.email->addRelatedItem(logo.release());
    m.email->addRelatedItem(photo.release());
    m.relatedImages = 2;
    // Only the start of the HTML is expected literally, since the test searches for it as a
    // fragment. The two image references are checked through the R lines instead.
    m.html = "<p>Gr\xC3\xBC\xC3\x9F"
             "e</p>";
    m.plain = latin.text;
    m.email->setPlainTextAlternative(latin.text.data(), static_cast<uint32_t>(latin.text.size()));
    // No charset is set on this message, and the letters of the Latin-1 sample lead to iso-8859-1
    // for both bodies. The euro sign and the Japanese characters in the file names below must not
    // change that.
    m.labelled = "iso-8859-1";
    m.plainLabelled = "iso-8859-1";
    m.email->setHeaderField("VTX-Note", "kept off the wire");

    // The edge case of a part with no content. Python must still list it, and ripmime must still
    // create its file; munpack is excused.
    addAttachment(m, "empty.dat", nullptr, "");
    addAttachment(m, "one.bin", nullptr, "\x07");
    // Bare LF line ends, an empty line and no line end at the close. Python's copy is compared
    // byte for byte, so the transfer encoding must neither turn LF into CRLF nor add a final line
    // end.
    addAttachment(m, "notes.txt", nullptr, "line one\nline two\n\nlast line without end");
    // The name holds a euro sign, which iso-8859-1 lacks, so it cannot share the charset of the
    // bodies. The content has high bytes that are not valid UTF-8 and must come through unchanged.
    addAttachment(m,
                  "Pr\xC3\xBC"
                  "fbericht \xE2\x82\xAC 2024.pdf",
                  nullptr, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    // The explicit length 6 keeps the two zero bytes. Built from the literal alone, the string
    // would end before the first zero and hold 4 bytes.
    addAttachment(m, "\xE6\x97\xA5\xE6\x9C\xAC.zip", nullptr, std::string("PK\x03\x04\0\0", 6));

    // The attached message is itself composed and rendered.
    std::unique_ptr<Email2> inner(Email2::createDefault());
    inner->setHeaderField("Subject", "Forwarded: Zo\xC3\xAB's notes");
    inner->setFrom("Zo\xC3\xAB <zoe@example.com>");
    const std::string innerText = "Inner text, caf\xC3\xA9.\r\n";
    inner->setBodyUtf8(innerText.data(), static_cast<uint32_t>(innerText.size()), false);
    StringBuffer innerMime;
    // Rendered the way the SMTP tests render, with the same prefix, so the attached message is
    // real output of the e-mail object and not a handwritten sample.
    inner->getMime(inner.get(), innerMime, "VTX-", nullptr, 0, false);
    StringBuffer ct;
    m.email->addDataAttachment("forwarded.eml", "message/rfc822", innerMime.getString(),
                               static_cast<uint32_t>(innerMime.getSize()), ct);
    // Recorded by hand instead of through addAttachment, because for a message the expected bytes
    // are its decoded subject, as on the script's M line, and not the MIME text that was attached.
    m.attachments.push_back(
        {"forwarded.eml", "message/rfc822", "Forwarded: Zo\xC3\xAB's notes", true});
    return m;
}

// Has no sender or recipients, so the address list stays empty and the BCC check of the XML test
// runs here with a count of zero.
Composed composeBig() {
    Composed m;
    m.what = "a 5 MB attachment";
    m.email.reset(Email2::createDefault());
    m.email->setHeaderField("Subject", "Big");
    m.subject = "Big";
    const std::string text = "See the attachment.\r\n";
    m.email->setBodyUtf8(text.data(), static_cast<uint32_t>(text.size()), false);
    m.plain = text;
    m.labelled = "-";
    m.plainLabelled = "-";
    m.email->setHeaderField("VTX-Note", "kept off the wire");
    // The fixed seed gives the same bytes in each run, since the standard defines the output of
    // mt19937, so a failure can be repeated.
    std::mt19937 rng(29);
    // 5u << 20 is 5 242 880 bytes. The loop below keeps the low 8 bits of each generated number,
    // so all byte values can occur, including zero, CR and LF.
    std::string bytes(5u << 20, '\0');
    for (auto &b : bytes)
        b = static_cast<char>(rng());
    addAttachment(m, "random.bin", nullptr, bytes);
    return m;
}

// What kReadScript reported about one message file, already decoded from hex. It mirrors the
// expectations in Composed.
struct Read {
    std::vector<std::string> defects;
    // A missing key means that get_body found no such body, which differs from an empty text
    // stored under the key. An empty charset means that the part has no label.
    std::map<char, std::pair<std::string, std::string>> bodies; // P/H -> text, charset
    // The type of the body that Python picks when it prefers HTML and falls back to plain text.
    std::string first;
    std::vector<Attachment> attachments;
    std::vector<std::pair<std::string, bool>> cids;
    std::vector<Address> addresses;
    std::string subject;
};

// The script writes "-" for some empty values, and here they become empty again. An empty field
// between two tabs is kept, but getline yields none after a final tab: "S" followed by a tab gives
// one field, which is why readAll checks the field count. An empty line gives no fields.
std::vector<std::string> tabs(const std::string &line) {
    std::vector<std::string> out;
    std::string f;
    std::istringstream in(line);
    while (std::getline(in, f, '\t'))
        out.push_back(f == "-" ? "" : f);
    return out;
}

// Runs Python once for all files and returns one Read per path, in the order given. If the script
// stops early, the failure is recorded but the function still returns what it has, so the caller
// must compare the sizes before it indexes.
std::vector<Read> readAll(const std::vector<std::string> &paths) {
    std::string input;
    for (const auto &p : paths)
        input += p + "\n";
    const auto result = vantrel::test::runCommand({"python3", "-c", kReadScript}, input);
    EXPECT_EQ(result.exitCode, 0) << result.output.substr(0, 2000);
    std::vector<Read> all;
    Read cur;
    std::istringstream in(result.output);
    std::string line;
    while (std::getline(in, line)) {
        const auto f = tabs(line);
        if (f.empty())
            continue;
        // The E line closes a message. Lines before it collect in cur, which is then reset so that
        // nothing carries over to the next file; a message cut off before its E line is dropped.
        if (f[0] == "E") {
            all.push_back(cur);
            cur = Read();
        } else if (f[0] == "D") {
            cur.defects.push_back(fromHex(f[1]));
        } else if ((f[0] == "P" || f[0] == "H") && f.size() >= 2) {
            cur.bodies[f[0][0]] = {fromHex(f[1]), f.size() > 2 ? f[2] : ""};
        } else if (f[0] == "B" && f.size() >= 2) {
            cur.first = f[1];
        } else if (f[0] == "A" && f.size() == 4) {
            // The last field is a path, not content: the script writes the decoded bytes next to
            // the message file, so the temporary directory must still exist when this line runs.
            cur.attachments.push_back({fromHex(f[1]), f[2], readFileBytes(f[3])});
        } else if (f[0] == "M" && f.size() == 3) {
            cur.attachments.push_back({fromHex(f[1]), "message/rfc822", fromHex(f[2]), true});
        } else if (f[0] == "R" && f.size() == 3) {
            cur.cids.emplace_back(fromHex(f[1]), f[2] == "ok");
        } else if (f[0] == "T" && f.size() == 4) {
            // A bare address arrives with "-" as its name and still has four fields. Should Python
            // parse an address to nothing, the last field is missing, the line is skipped and the
            // test sees a wrong count.
            cur.addresses.push_back({f[1], fromHex(f[2]), fromHex(f[3])});
        } else if (f[0] == "S") {
            // An empty subject leaves just the S, so the second field is read only if it is there.
            cur.subject = f.size() > 1 ? fromHex(f[1]) : "";
        }
    }
    return all;
}

// Drops a CR only where an LF follows directly. A lone CR, or one at the very end, is content and
// stays: "a\r\nb\rc" becomes "a\nb\rc".
std::string lf(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            out += s[i];
    return out;
}

bool isAscii(const std::string &s) {
    // Read as unsigned char because plain char may be signed, and then no byte would compare as
    // 0x80 or more.
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// Seven scripts in three kinds, then the full and the big message, make 23. Each call composes
// them anew, so the tests share no e-mail objects.
std::vector<Composed> allMessages() {
    std::vector<Composed> all;
    for (const Script &s : scripts())
        for (Kind kind : {Kind::Plain, Kind::Html, Kind::Both})
            all.push_back(compose(s, kind));
    all.push_back(composeFull());
    all.push_back(composeBig());
    return all;
}

// The bytes of every file the tool wrote into the directory.
std::vector<std::string> extractedFiles(const std::string &dir) {
    // The names are dropped and the directory order is unspecified, so callers can only search
    // these contents for a match. Subdirectories are not entered.
    std::vector<std::string> out;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file())
            out.push_back(readFileBytes(entry.path().string()));
    return out;
}

} // namespace

TEST(EmailComposeInterop, PythonReadsComposedMessages) {
    VT_REQUIRE_TOOL("python3", "python3");
    TempDir dir;
    std::vector<Composed> messages = allMessages();
    std::vector<std::string> paths;
    std::vector<std::string> texts;
    for (size_t i = 0; i < messages.size(); ++i) {
        // GetMime form first, then SMTP form, so message i gets the paths 2i and 2i + 1. The
        // second loop relies on this.
        for (bool smtp : {false, true}) {
            StringBuffer out;
            messages[i].email->getMime(messages[i].email.get(), out, smtp ? "VTX-" : nullptr,
                                       nullptr, 0, !smtp);
            const std::string text(out.getString(), static_cast<size_t>(out.getSize()));
            // Rendering twice gives the same text.
            StringBuffer again;
            messages[i].email->getMime(messages[i].email.get(), again, smtp ? "VTX-" : nullptr,
                                       nullptr, 0, !smtp);
            EXPECT_TRUE(again.equalsSb(out)) << messages[i].what;
            // One comparison covers both directions: the field must be absent in the SMTP form and
            // present in the other.
            EXPECT_EQ(text.find("VTX-Note") == std::string::npos, smtp) << messages[i].what;
            EXPECT_EQ(text.find("bcc@example.com"), std::string::npos);
            paths.push_back(dir.file("m" + std::to_string(i) + (smtp ? "-smtp" : "") + ".eml"));
            writeFileBytes(paths.back(), text);
            texts.push_back(text);
        }
    }
    const std::vector<Read> read = readAll(paths);
    // Must stop the test on a mismatch, because read[k] below is indexed by the number of paths.
    ASSERT_EQ(read.size(), paths.size());
    for (size_t k = 0; k < paths.size(); ++k) {
        // For example, k = 5 is messages[2] in its SMTP form.
        const Composed &m = messages[k / 2];
        const Read &r = read[k];
        SCOPED_TRACE(m.what + (k % 2 ? " (SMTP)" : " (GetMime)") + " " + paths[k]);
        EXPECT_TRUE(r.defects.empty()) << ::testing::PrintToString(r.defects);
        EXPECT_EQ(r.subject, m.subject);
        if (!m.plain.empty()) {
            ASSERT_TRUE(r.bodies.count('P'));
            // Both sides are brought to LF first, so the kind of line end is not compared here,
            // only the text and the number of lines.
            EXPECT_EQ(lf(r.bodies.at('P').first), lf(m.plain));
            // Python reports the charset in lower case, so the expected labels have to be written
            // that way too.
            EXPECT_EQ(r.bodies.at('P').second, m.plainLabelled == "-" ? "" : m.plainLabelled);
        } else {
            EXPECT_FALSE(r.bodies.count('P'));
        }
        if (!m.html.empty()) {
            ASSERT_TRUE(r.bodies.count('H'));
            const auto &[html, charset] = r.bodies.at('H');
            // A search and not an equality, since the rendering adds to the fragment that was set.
            EXPECT_NE(html.find(m.html), std::string::npos) << html;
            EXPECT_EQ(charset, m.labelled == "-" ? "" : m.labelled);
            // The META tag names the charset the part is labelled with (7-bit HTML without
            // a label names utf-8).
            EXPECT_NE(html.find("charset=" + (charset.empty() ? "utf-8" : charset)),
                      std::string::npos)
                << html;
            EXPECT_EQ(r.first, "text/html");
        } else {
            EXPECT_EQ(r.first, "text/plain");
        }
        ASSERT_EQ(r.attachments.size(), m.attachments.size());
        for (size_t a = 0; a < m.attachments.size(); ++a) {
            EXPECT_EQ(r.attachments[a].name, m.attachments[a].name);
            EXPECT_EQ(r.attachments[a].type, m.attachments[a].type);
            EXPECT_EQ(r.attachments[a].message, m.attachments[a].message);
            // EXPECT_TRUE over == instead of EXPECT_EQ, which would print both values on failure,
            // up to 5 MB each. The message gives the name and size instead.
            EXPECT_TRUE(r.attachments[a].bytes == m.attachments[a].bytes)
                << m.attachments[a].name << ": " << r.attachments[a].bytes.size() << " bytes";
        }
        // Guards the loop below: with no references found, it would check nothing and pass.
        EXPECT_EQ(static_cast<int>(r.cids.size()), m.relatedImages);
        for (const auto &[cid, resolved] : r.cids)
            EXPECT_TRUE(resolved) << cid;
        ASSERT_EQ(r.addresses.size(), m.addresses.size());
        for (size_t a = 0; a < m.addresses.size(); ++a) {
            EXPECT_EQ(r.addresses[a].field, m.addresses[a].field);
            EXPECT_EQ(r.addresses[a].name, m.addresses[a].name);
            EXPECT_EQ(r.addresses[a].address, m.addresses[a].address);
        }
    }
}

TEST(EmailComposeInterop, MunpackAndRipmimeExtractTheAttachments) {
    VT_REQUIRE_TOOL("munpack", "mpack");
    VT_REQUIRE_TOOL("ripmime", "ripmime");
    TempDir dir;
    std::vector<Composed> messages = allMessages();
    for (size_t i = 0; i < messages.size(); ++i) {
        const Composed &m = messages[i];
        SCOPED_TRACE(m.what);
        StringBuffer out;
        // Only the SMTP form is unpacked, since that is what a receiving mail program would get.
        m.email->getMime(m.email.get(), out, "VTX-", nullptr, 0, false);
        const std::string text(out.getString(), static_cast<size_t>(out.getSize()));
        // munpack reads mail as a Unix mailbox holds it, with LF line ends.
        const std::string path = dir.file("m" + std::to_string(i) + ".eml");
        const std::string lfPath = dir.file("m" + std::to_string(i) + ".lf.eml");
        writeFileBytes(path, text);
        writeFileBytes(lfPath, lf(text));
        // Each message and each tool gets its own directory, so a file left by one cannot satisfy
        // the check of another.
        const std::string unpacked = dir.file("munpack" + std::to_string(i));
        const std::string ripped = dir.file("ripmime" + std::to_string(i));
        std::filesystem::create_directory(unpacked);
        std::filesystem::create_directory(ripped);
        // munpack keeps a description file in its working directory.
        const auto mp = vantrel::test::runCommand(
            {"sh", "-c", "cd \"$0\" && exec munpack -q -f \"$1\" 2>/dev/null", unpacked, lfPath});
        // The shell receives the directory as $0 and the message as $1. Because of exec, its exit
        // status is that of munpack, and a failed cd also shows up here as a nonzero status.
        EXPECT_EQ(mp.exitCode, 0) << mp.output;
        const auto rm = vantrel::test::runCommand({"ripmime", "-i", path, "-d", ripped});
        EXPECT_EQ(rm.exitCode, 0) << rm.output;
        // Munpack's files are matched by content alone; the names it gives them are not checked.
        const auto fromMunpack = extractedFiles(unpacked);
        for (const Attachment &a : m.attachments) {
            // Enclosed messages are read into, not saved, by both tools.
            if (a.message)
                continue;
            const bool text = a.type.rfind("text/", 0) == 0;
            // munpack writes text parts with the local (LF) line ends and no file for an
            // empty part. It reads no RFC 2231 parameter, so a text part named only in that
            // form is body text to it.
            const std::string expected = text ? lf(a.bytes) : a.bytes;
            // Starts out true for the parts munpack is excused from, so the loop cannot fail them.
            // "empty.dat" passes this way, while "one.bin" must turn up among the extracted files.
            bool found = a.bytes.empty() || (text && !isAscii(a.name));
            for (const auto &f : fromMunpack)
                found = found || f == expected;
            EXPECT_TRUE(found) << "munpack: " << a.name;
            // ripmime decodes the RFC 2231 file names. It keeps the line break that belongs
            // to the boundary delimiter (RFC 2046 section 5.1.1) in quoted-printable parts.
            const std::string ripName = ripped + "/" + a.name;
            // Unlike munpack, ripmime is held to the exact UTF-8 file name. The assertion stops
            // the test, as there would be no file to read below.
            ASSERT_TRUE(std::filesystem::exists(ripName)) << "ripmime: " << a.name;
            std::string got = readFileBytes(ripName);
            // At most one CRLF is removed: content that itself ends in CRLF and is followed by the
            // delimiter's line break keeps its own.
            if (text && got.size() >= 2 && got.compare(got.size() - 2, 2, "\r\n") == 0)
                got.resize(got.size() - 2);
            EXPECT_TRUE(got == a.bytes) << "ripmime: " << a.name << ", " << got.size() << " bytes";
        }
    }
}

// The word encoders' output, one hex line per text, decoded by decode_header and make_header
// back to the text; and the Date field of new messages read by parsedate_to_datetime.
TEST(EmailComposeInterop, PythonDecodesWordsAndDates) {
    VT_REQUIRE_TOOL("python3", "python3");
    struct Case {
        const char *charset; // the part charset of the e-mail that encodes
        std::string text;
    };
    std::vector<Case> cases;
    // Mixes Latin letters, a euro sign, Cyrillic and Japanese, which no single-byte charset in the
    // list below can hold together, so the encoders cannot simply use the charset of the e-mail.
    // The length forces them to split the text into several words.
    const std::string longMixed = "Gr\xC3\xBC\xC3\x9F"
                                  "e, caf\xC3\xA9 \xE2\x82\xAC und \xD0\x9F\xD1\x80\xD0\xB8 "
                                  "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E with a long tail of "
                                  "words to fold over several encoded words";
    for (const char *charset : {"", "utf-8", "iso-8859-1", "iso-8859-2", "windows-1252", "koi8-r",
                                "shift_jis", "iso-2022-jp", "euc-kr", "big5"}) {
        for (const Script &s : scripts()) {
            cases.push_back({charset, s.subject});
            cases.push_back({charset, s.name1 + " " + s.name2 + " " + s.name3});
        }
        cases.push_back({charset, longMixed});
        // These characters have a meaning in encoded words, quoted strings or comments, so leaving
        // them as they are could change what Python decodes.
        cases.push_back({charset, "plain ASCII = ? _ \"quoted\" (comment)"});
    }
    std::string input;
    std::vector<std::string> encoded;
    for (const Case &c : cases) {
        auto email = std::unique_ptr<Email2>(Email2::createDefault());
        email->setCharsetByName(c.charset);
        // Three outputs per case, always in this order, so output i belongs to case i / 3 and form
        // i % 3. Changing the number of forms means changing the divisor in the check below.
        for (int form = 0; form < 3; ++form) {
            StringBuffer out;
            if (form == 0)
                email->encodePhrase(c.text.c_str(), out);
            else if (form == 1)
                email->encodeFoldedQ(c.text.c_str(), out);
            else
                email->encodeFoldedB(c.text.c_str(), out);
            encoded.emplace_back(out.getString(), static_cast<size_t>(out.getSize()));
            // Hex keeps a folded result, which contains line breaks, on one input line.
            input += toHex(encoded.back()) + "\n";
        }
    }
    // A text that Python cannot decode still produces a line, starting with ERR once the hex is
    // undone, so later results stay aligned with their cases and the failure shows the reason.
    const char *script = R"PY(
import sys
from email.header import decode_header, make_header
for line in sys.stdin:
    text = bytes.fromhex(line.strip()).decode('ascii')
    try:
        print(str(make_header(decode_header(text))).encode().hex())
    except Exception as e:
        print(("ERR %s %s" % (e, text)).encode().hex())
)PY";
    const auto result = vantrel::test::runCommand({"python3", "-c", script}, input);
    // The conversion to ASCII stands outside the script's try block, so a raw 8-bit byte in an
    // encoded word ends the script and is caught here through the exit status.
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream lines(result.output);
    std::string line;
    for (size_t i = 0; i < encoded.size(); ++i) {
        ASSERT_TRUE(std::getline(lines, line));
        // For example, i = 7 is case 2 in form 1, the folded Q encoding.
        const Case &c = cases[i / 3];
        EXPECT_EQ(fromHex(line), c.text) << c.charset << " form " << i % 3 << ": " << encoded[i];
        for (unsigned char ch : encoded[i])
            ASSERT_LT(ch, 0x80) << encoded[i];
    }

    std::string dates;
    for (int i = 0; i < 5; ++i) {
        auto email = std::unique_ptr<Email2>(Email2::createDefault());
        StringBuffer date;
        // Nothing has set the field here, so this reads the date that a new message starts out
        // with.
        email->getHeaderField("Date", date);
        dates += toHex(date.getString()) + "\n";
    }
    // Prints 1 if the date lies within 600 seconds of Python's clock, which leaves room for slow
    // runs, and True if it carries a time zone. Python gives no zone for the offset -0000, so such
    // a date would fail.
    const char *dateScript = R"PY(
import sys, time
from email.utils import parsedate_to_datetime
for line in sys.stdin:
    d = parsedate_to_datetime(bytes.fromhex(line.strip()).decode())
    print('%d %s' % (abs(d.timestamp() - time.time()) < 600, d.tzinfo is not None))
)PY";
    const auto read = vantrel::test::runCommand({"python3", "-c", dateScript}, dates);
    ASSERT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.output, "1 True\n1 True\n1 True\n1 True\n1 True\n");
}

// The XML form of each message is well-formed XML to xmllint and, loaded back into a MIME part
// tree and written out, gives Python the same parts as the MIME text it was made from: content
// types, charsets, file names, content IDs and decoded bytes.
TEST(EmailComposeInterop, XmlFormIsWellFormedAndLoadsBack) {
    VT_REQUIRE_TOOL("python3", "python3");
    VT_REQUIRE_TOOL("xmllint", "libxml2-utils");
    TempDir dir;
    std::vector<Composed> messages = allMessages();
    std::string input;
    for (size_t i = 0; i < messages.size(); ++i) {
        Composed &m = messages[i];
        SCOPED_TRACE(m.what);
        StringBuffer xml;
        // Taken before the MIME text and from the same object, so both forms describe the same
        // state of the message.
        m.email->getXml(xml, true, nullptr);
        const std::string xmlPath = dir.file("m" + std::to_string(i) + ".xml");
        writeFileBytes(xmlPath, std::string(xml.getString(), static_cast<size_t>(xml.getSize())));
        // The --huge option lifts limits built into the parser, so that the message with the 5 MB
        // attachment is judged by its form and not by its size.
        const auto lint = vantrel::test::runCommand({"xmllint", "--noout", "--huge", xmlPath});
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
        // The BCC addresses, which no MIME text carries, are kept in the XML form.
        EXPECT_EQ(std::string(xml.getString()).find("bcc@example.com") != std::string::npos,
                  m.email->getNumBcc() > 0);

        StringBuffer mime;
        m.email->getMime(m.email.get(), mime, nullptr, nullptr, 0, false);
        std::unique_ptr<vantrel::MimeMessage2> back(
            vantrel::MimeMessage2::loadOneFromXml(xml, nullptr, false, nullptr));
        // Stops the test if the XML cannot be loaded, since the next step uses the tree.
        ASSERT_TRUE(back);
        StringBuffer reloaded;
        back->getMime(reloaded);
        const std::string a = dir.file("m" + std::to_string(i) + ".eml");
        const std::string b = dir.file("m" + std::to_string(i) + ".xml.eml");
        writeFileBytes(a, std::string(mime.getString(), static_cast<size_t>(mime.getSize())));
        writeFileBytes(b,
                       std::string(reloaded.getString(), static_cast<size_t>(reloaded.getSize())));
        // The two paths share a line, separated by a tab, so a single Python run compares all
        // pairs.
        input += a + "\t" + b + "\n";
    }
    // Each part is reduced to a tuple with a hash of its decoded bytes, which keeps a report short
    // even for the big attachment. An attached message gets a fixed payload, but walk() goes on
    // into it, so its inner parts are still compared. Defects must be equal on both sides rather
    // than absent. Line breaks in a report are replaced so that each pair stays on one line.
    const char *script = R"PY(
import email, email.policy, hashlib, sys
def parts(path):
    msg = email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.default)
    out = []
    for p in msg.walk():
        payload = b'' if p.is_multipart() else (p.get_payload(decode=True) or b'')
        if p.get_content_type() == 'message/rfc822':
            payload = b'message'
        out.append((p.get_content_type(), p.get_content_charset(), p.get_filename(),
                    p.get('content-id'), hashlib.sha256(payload).hexdigest(),
                    [repr(d) for d in p.defects]))
    return out
for line in sys.stdin:
    a, b = line.rstrip('\n').split('\t')
    pa, pb = parts(a), parts(b)
    print('same' if pa == pb else ('differ %r\n%r' % (pa, pb)).replace('\n', ' | '))
)PY";
    const auto result = vantrel::test::runCommand({"python3", "-c", script}, input);
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream lines(result.output);
    std::string line;
    // The script answers in input order, one line per message, so walking the messages again pairs
    // each answer with its message.
    for (const Composed &m : messages) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, "same") << m.what;
    }
}
