/*
 * Checks MX answer parsing and record sorting against DNS messages built byte by byte, so no
 * resolver is needed. The builder writes a header and question first, then appends records whose
 * owner names point back into that question. One loop runs the parser over a table of finished
 * messages and compares both its result and the records, flattened to text; the sort gets
 * hand-made records directly.
 */
#include "platform/net/DnsMx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vantrel::platform::MxRecord;
using vantrel::platform::parseMxAnswer;

namespace {

// A DNS response (RFC 1035 section 4.1) with one question and the given answer records.
class Message {
public:
    // The announced count is independent of later record() calls, which lets a case promise 2
    // records and supply 1. Explicit string lengths keep the embedded zero bytes.
    explicit Message(int answers) {
        bytes = std::string("\x12\x34\x81\x80\0\x01\0", 7) + static_cast<char>(answers) +
                std::string(4, '\0');
        // The header takes 12 bytes, so the question's name starts at offset 12.
        question = bytes.size();
        name("ex.test");
        bytes += std::string("\0\x0f\0\x01", 4);
    }
    // Each label becomes a length byte plus its text, and a zero byte ends the name: "ex.test"
    // turns into 2 ex 4 test 0, nine bytes.
    void name(const std::string &n) {
        size_t start = 0;
        while (start < n.size()) {
            size_t dot = n.find('.', start);
            if (dot == std::string::npos)
                dot = n.size();
            bytes += static_cast<char>(dot - start);
            bytes += n.substr(start, dot - start);
            start = dot + 1;
        }
        bytes += '\0';
    }
    // A record owned by the question's name (a compression pointer to it).
    void record(int type, const std::string &rdata) {
        bytes += std::string("\xc0", 1) + static_cast<char>(question);
        bytes += std::string("\0", 1) + static_cast<char>(type) + std::string("\0\x01", 2);
        bytes += std::string("\0\0\x0e\x10", 4);
        bytes += static_cast<char>(rdata.size() >> 8);
        bytes += static_cast<char>(rdata.size() & 0xff);
        bytes += rdata;
    }
    static std::string mx(int preference, const std::string &exchange) {
        Message m(0);
        // Only the name() encoder is wanted here, so the header and question are dropped.
        m.bytes.clear();
        m.bytes += static_cast<char>(preference >> 8);
        m.bytes += static_cast<char>(preference & 0xff);
        // name(".") would write an empty label and then the terminator, two zero bytes where the
        // root name has one.
        if (exchange != ".")
            m.name(exchange);
        else
            m.bytes += '\0';
        return m.bytes;
    }
    std::string bytes;
    size_t question = 0;
};

std::string names(const std::vector<MxRecord> &records) {
    std::string out;
    for (const auto &r : records)
        out += std::to_string(r.preference) + " " + (r.exchange.empty() ? "." : r.exchange) + ";";
    return out;
}

} // namespace

TEST(DnsMx, WalksAnswersAndRefusesBrokenOnes) {
    struct Case {
        const char *what;
        std::string message;
        bool ok;
        std::string records;
    };
    std::vector<Case> cases;
    {
        Message m(3);
        m.record(15, Message::mx(20, "b.ex.test"));
        m.record(1, std::string("\x7f\0\0\x01", 4));
        m.record(15, Message::mx(10, "a.ex.test"));
        cases.push_back({"MX records in answer order, an A record skipped", m.bytes, true,
                         "20 b.ex.test;10 a.ex.test;"});
    }
    {
        Message m(1);
        // The exchange is "mx" followed by a pointer to the question's name.
        m.record(15, std::string("\0\x05\x02mx\xc0", 6) + static_cast<char>(m.question));
        cases.push_back({"a compressed exchange", m.bytes, true, "5 mx.ex.test;"});
    }
    {
        Message m(1);
        m.record(15, Message::mx(0, "."));
        cases.push_back({"a null MX", m.bytes, true, "0 .;"});
    }
    {
        Message m(1);
        std::string rdata = Message::mx(10, "a.ex.test");
        // The full data is 13 bytes. Without the last 3, the final label announces 4 bytes but
        // only "te" follows, while record() writes a matching length of 10.
        m.record(15, rdata.substr(0, rdata.size() - 3));
        cases.push_back({"an exchange running past its record", m.bytes, false, ""});
    }
    {
        Message m(1);
        m.record(15, std::string("\0\x0a", 2));
        cases.push_back({"record data without an exchange", m.bytes, false, ""});
    }
    {
        Message m(2);
        m.record(15, Message::mx(10, "a.ex.test"));
        // The first record is well formed, yet a failed parse must return no records at all.
        cases.push_back({"fewer records than the header counts", m.bytes, false, ""});
    }
    {
        Message m(1);
        m.record(15, Message::mx(10, "a.ex.test"));
        // The length field still says 13, but only 9 bytes of data remain.
        cases.push_back({"a cut message", m.bytes.substr(0, m.bytes.size() - 4), false, ""});
    }
    cases.push_back({"an empty message", "", false, ""});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<MxRecord> records;
        EXPECT_EQ(parseMxAnswer(reinterpret_cast<const unsigned char *>(c.message.data()),
                                static_cast<int>(c.message.size()), records),
                  c.ok);
        EXPECT_EQ(names(records), c.records);
    }
}

TEST(DnsMx, SortKeepsAnswerOrderBetweenEqualPreferences) {
    // The two records with preference 10 show that the sort is stable.
    std::vector<MxRecord> records = {{30, "c"}, {10, "a"}, {20, "b"}, {10, "a2"}, {0, ""}};
    vantrel::platform::sortMxRecords(records);
    EXPECT_EQ(names(records), "0 .;10 a;10 a2;20 b;30 c;");
}
