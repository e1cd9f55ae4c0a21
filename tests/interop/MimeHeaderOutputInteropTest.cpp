// Header text written by our code with 8-bit values in six charsets, read back by Python's
// email package.
#include "foundation/charsets/Charset.h"
#include "foundation/text/StringBuffer.h"
#include "mime/header/MimeHeader.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

using vantrel::Charset;
using vantrel::MimeHeader;
using vantrel::StringBuffer;
using vantrel::test::fromHex;
using vantrel::test::toHex;

namespace {

// Reads each header block (one hex line) with message_from_bytes: every field's value decoded
// with decode_header, the addresses of address fields and the Content-Type name parameter as
// policy.default reads them.
const char *kReadBackScript = R"(
import email, email.policy, re, sys
from email.header import decode_header, make_header
ADDRESS = ('from', 'to', 'cc', 'reply-to')
for line in sys.stdin:
    block = bytes.fromhex(line.strip())
    raw = email.message_from_bytes(block)
    for name, value in raw.items():
        text = str(make_header(decode_header(re.sub(r'\r?\n', '', value))))
        print('F\t%s\t%s' % (name.encode().hex(), text.encode().hex()))
    parsed = email.message_from_bytes(block, policy=email.policy.default)
    for name in parsed.keys():
        if name.lower() in ADDRESS:
            for a in parsed[name].addresses:
                print('A\t%s\t%s\t%s' % (name.encode().hex(), a.display_name.encode().hex(),
                                         a.addr_spec.encode().hex()))
    param = parsed.get_param('name')
    if param is not None:
        print('N\t%s' % email.utils.collapse_rfc2231_value(param).encode().hex())
    print('E')
)";

// One header field as it is handed to addField. The value is plain UTF-8 text, not yet encoded,
// and for the fields that are not parsed further it is also the text Python must give back.
struct Field {
    const char *name;
    std::string value;
};

// One header to write, together with what Python must read from it. The charset name has to
// resolve to a non-zero code page, or the test stops.
struct Block {
    const char *charset;
    std::vector<Field> fields;
    // The addresses of From, To and Cc in order.
    std::vector<std::pair<std::string, std::string>> addresses;
    // The name parameter without its quotes. Every block has a non-empty one, so a parameter that
    // Python does not find shows up as a mismatch with the empty string.
    std::string contentTypeName;
};

std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// Empty fields in the middle of a line are kept, but getline yields nothing after a final tab. An
// address without display name, "A", name, "", address, therefore still gives four entries, while
// a line whose last value is empty comes out one entry short.
std::vector<std::string> splitTabs(const std::string &line) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
        out.push_back(field);
    return out;
}

// The writer folds with CR LF TAB after ';' and ','; RFC 5322 readers keep that TAB.
std::string withoutFoldTabs(std::string s) {
    // After an erase the next character has moved to position i, so i steps back to look at it
    // again; ";\t\tx" thus loses both tabs. Starting at 1 keeps s[i - 1] valid and the step back
    // from going below zero.
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i] == '\t' && (s[i - 1] == ';' || s[i - 1] == ','))
            s.erase(i--, 1);
    return s;
}

std::vector<Block> blocks() {
    // About 1130 bytes of UTF-8, more than a single 998-byte line could hold even before encoding,
    // so the writer has to split it. It ends in a space, which must survive the round trip too.
    const std::string longText = [] {
        std::string s;
        for (int i = 0; i < 60; ++i)
            s += "Straße Nr. " + std::to_string(i) + " – ";
        return s;
    }();
    // A pure ASCII value of about 1600 bytes. Its folds must leave the single spaces between the
    // ids as they are, because only tabs after ';' and ',' are taken out before the comparison.
    const std::string references = [] {
        std::string s;
        for (int i = 0; i < 40; ++i)
            s += (i ? " " : "") + std::string("<message.") + std::to_string(i) +
                 ".1234567890@mail.example.com>";
        return s;
    }();
    // The expected pairs follow the order of the address fields below: one for From, three for To,
    // one for Cc. The name c stands twice because To and Cc both carry that address, and the bare
    // address has an empty display name.
    const auto people = [](const std::string &a, const std::string &b, const std::string &c) {
        return std::vector<std::pair<std::string, std::string>>{{a, "first@example.com"},
                                                                {b, "second@example.com"},
                                                                {"", "third@example.org"},
                                                                {c, "fourth@example.net"},
                                                                {c, "fourth@example.net"}};
    };
    // In To, b is quoted and may hold a comma, as in "Åsa Öberg, Jr."; a in From and c in To are
    // unquoted, so a comma there would split the address. Using c quoted in Cc covers both
    // spellings of the same name.
    const auto fields = [&](const std::string &subject, const std::string &a, const std::string &b,
                            const std::string &c, const std::string &file) {
        return std::vector<Field>{
            {"Subject", subject},
            {"From", a + " <first@example.com>"},
            {"To", "\"" + b + "\" <second@example.com>, third@example.org, " + c +
                       " <fourth@example.net>"},
            {"Cc", "\"" + c + "\" <fourth@example.net>"},
            {"X-Comment", subject},
            {"Content-Type", "text/plain; name=\"" + file + "\""},
            {"References", references},
        };
    };
    // Each row gives the same three names to fields() and people() and repeats the file name at
    // the end, so a change to one must be made to the other.
    return {
        {"utf-8",
         fields("Grüße aus Köln – 日本語 😀", "Jörg Müller", "Åsa Öberg, Jr.", "Zoë",
                "Prüfbericht.txt"),
         people("Jörg Müller", "Åsa Öberg, Jr.", "Zoë"), "Prüfbericht.txt"},
        {"iso-8859-1",
         fields("Grüße aus Köln, déjà vu", "Jörg Müller", "Ærø Ågård, Jr.", "Noël",
                "Übersicht.txt"),
         people("Jörg Müller", "Ærø Ågård, Jr.", "Noël"), "Übersicht.txt"},
        // The euro sign is no iso-8859-1 character: that value is written as UTF-8 words.
        {"iso-8859-1", fields("Preis 5 € ab Köln", "Jörg Müller", "Ærø", "Noël", "Kosten €.txt"),
         people("Jörg Müller", "Ærø", "Noël"), "Kosten €.txt"},
        {"windows-1252",
         fields("Preis: 5 € – „Angebot“", "François Œuvre", "Müller, Jörg", "Zoë", "Angebot €.pdf"),
         people("François Œuvre", "Müller, Jörg", "Zoë"), "Angebot €.pdf"},
        {"koi8-r",
         fields("Привет, мир! Тема письма", "Иван Петров", "Сидоров, Пётр", "Анна", "отчёт.txt"),
         people("Иван Петров", "Сидоров, Пётр", "Анна"), "отчёт.txt"},
        {"shift_jis",
         fields("日本語のテキストです。長い件名のテスト", "山田 太郎", "鈴木, 花子", "佐藤",
                "資料.txt"),
         people("山田 太郎", "鈴木, 花子", "佐藤"), "資料.txt"},
        {"euc-kr",
         fields("안녕하세요 세계, 반갑습니다", "김철수", "이, 영희", "박민수", "보고서.txt"),
         people("김철수", "이, 영희", "박민수"), "보고서.txt"},
        {"utf-8", fields("Re: Größe; Farbe=rot", "Jörg", "Åsa", "Zoë", "a; b=c.txt"),
         people("Jörg", "Åsa", "Zoë"), "a; b=c.txt"},
        {"utf-8", fields(longText, "Jörg", "Åsa", "Zoë", "a.txt"), people("Jörg", "Åsa", "Zoë"),
         "a.txt"},
    };
}

// All blocks are written first and read by a single Python process; its output is then consumed in
// the same order, one block up to each "E" line.
TEST(MimeHeaderOutputInterop, EightBitValuesReadBackInPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    const std::vector<Block> cases = blocks();
    std::vector<std::string> written;
    std::string input;
    for (const Block &b : cases) {
        MimeHeader header;
        for (const Field &f : b.fields)
            header.addField(f.name, f.value.c_str());
        Charset charset;
        charset.setByName(b.charset);
        ASSERT_NE(charset.getCodePage(), 0) << b.charset;
        StringBuffer out;
        header.getMimeHeaderText(out, nullptr, charset);
        written.push_back(str(out));
        // Hex keeps a block with its own line breaks on one input line, which is how the script
        // separates blocks. The added empty line ends the header.
        input += toHex(str(out) + "\r\n\r\n") + "\n";
    }
    const auto result = vantrel::test::runCommand({"python3", "-c", kReadBackScript}, input);
    ASSERT_EQ(result.exitCode, 0);

    // This stream is shared by all blocks and must not be reopened inside the loop, since each
    // pass continues after the previous block's "E".
    std::istringstream in(result.output);
    std::string line;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Block &b = cases[i];
        SCOPED_TRACE(std::string(b.charset) + " block " + std::to_string(i) + ":\n" + written[i]);

        // Every line within 998 bytes; the 8-bit text is all inside encoded words, and every
        // address stands readable.
        std::istringstream lines(written[i]);
        std::string l;
        // The limit is 999 because getline removes only the LF: 998 bytes of text plus the CR that
        // stays.
        while (std::getline(lines, l))
            EXPECT_LE(l.size(), 999u) << l.substr(0, 60);
        // The bytes are taken as unsigned char; where char is signed, 0xFC would be negative and
        // pass the comparison.
        for (unsigned char c : written[i])
            ASSERT_LT(c, 0x80) << "8-bit byte written raw";
        // The search runs on the raw text, so an address that was folded in the middle or put into
        // an encoded word is not found.
        for (const auto &a : b.addresses)
            EXPECT_NE(written[i].find(a.second), std::string::npos) << a.second;

        std::vector<std::pair<std::string, std::string>> decoded;
        std::vector<std::pair<std::string, std::string>> addresses;
        std::string name;
        // Lines of another shape are skipped here and show up below as a missing field, address or
        // name.
        while (std::getline(in, line) && line != "E") {
            const auto f = splitTabs(line);
            if (f[0] == "F" && f.size() == 3)
                decoded.emplace_back(fromHex(f[1]), fromHex(f[2]));
            else if (f[0] == "A" && f.size() == 4)
                addresses.emplace_back(fromHex(f[2]), fromHex(f[3]));
            else if (f[0] == "N" && f.size() == 2)
                name = fromHex(f[1]);
        }
        // Fatal, because the loop below indexes decoded by the position of the field written.
        ASSERT_EQ(decoded.size(), b.fields.size());
        for (size_t k = 0; k < b.fields.size(); ++k) {
            EXPECT_EQ(decoded[k].first, b.fields[k].name);
            // Address fields and parameters are compared as Python parses them below
            // (decode_header drops the quotes of display names and pads encoded words).
            const std::string fieldName = b.fields[k].name;
            if (fieldName == "From" || fieldName == "To" || fieldName == "Cc" ||
                fieldName == "Content-Type")
                continue;
            // Python keeps the TAB of the writer's folds after ';' and ','.
            EXPECT_EQ(withoutFoldTabs(decoded[k].second), b.fields[k].value) << fieldName;
        }
        // Compares order and repetitions as well as the pairs themselves.
        EXPECT_EQ(addresses, b.addresses);
        EXPECT_EQ(name, b.contentTypeName);
    }
}

} // namespace
