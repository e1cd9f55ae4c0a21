// The black list: base-domain reduction, adding and look-ups, the saved file's checks, export
// and convert, and the HTML and e-mail tests.
#include "mime/blacklist/BlackList2.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "include/mime/ClsEmail.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using vantrel::BlackList2;
using vantrel::ClsEmail;
using vantrel::DataBuffer;
using vantrel::LogNull;
using vantrel::StringBuffer;

namespace {

// normalizeDomain rewrites its argument, so it works on a copy of the text.
std::string normalized(const char *text) {
    StringBuffer sb(text);
    BlackList2::normalizeDomain(sb);
    return sb.getString();
}

// Collects the domains in the list's own order, which is ascending by hash and not the order of
// adding. Tests take the first and last entries as the lowest and highest hash.
std::vector<std::string> domains(const BlackList2 &list) {
    std::vector<std::string> out;
    StringBuffer d;
    for (int i = 0; i < list.getCount(); ++i) {
        EXPECT_TRUE(list.getDomainAt(i, d));
        out.emplace_back(d.getString());
    }
    return out;
}

// Writes the low byte first whatever the host's byte order: 100 gives the bytes 64 00 00 00 in
// hex.
void put32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
}

// One saved entry: hash, length, the domain's bytes and a closing zero. The length leaves the zero
// out, so "alpha.com" has length 9 and takes 4 + 4 + 9 + 1 = 18 bytes.
std::string record(const std::string &domain) {
    std::string r;
    put32(r, BlackList2::hashBytes(domain));
    put32(r, static_cast<uint32_t>(domain.size()));
    return r + domain + std::string(1, '\0');
}

} // namespace

// How many labels survive depends on the ending: "m.b.com" keeps two and "m.b.co.uk" three. Under
// .us both occur, since "a.b.c.d.ca.us" gives "d.ca.us" but "a.d.us" gives "d.us". A numeric
// address stays whole, because cutting it down would merge unrelated hosts.
TEST(BlackList2, NormalizesToBaseDomains) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"http://m.b.co.uk/some/path", "b.co.uk"},
        {"joe@m.b.com", "b.com"},
        {"w.b.info", "b.info"},
        {"www.b.de", "b.de"},
        {"a.b.c.d.ca.us", "d.ca.us"},
        {"a.d.us", "d.us"},
        {"192.168.10.20", "192.168.10.20"},
        {"  HTTP://WWW.Example.COM:8080/x?y=1 ", "example.com"},
        {"https://shop.example.org/", "example.org"},
        // Only ASCII is lower-cased: the UTF-8 of "Ü" and "ü" stays as it is.
        {"m.B\xC3\x9C" "cher.com", "b\xC3\x9C" "cher.com"},
        {"m.b\xC3\xBC" "cher.com", "b\xC3\xBC" "cher.com"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalized(c.in), c.out) << c.in;
}

TEST(BlackList2, AddsLooksUpAndRemoves) {
    BlackList2 list;
    EXPECT_FALSE(list.isBlackListed("b.com"));
    list.addDomains("b.com b.ca www.bb.de\r\nb.com");
    EXPECT_EQ(list.getCount(), 2);  // b.ca is too short, b.com comes once
    // Look-ups reduce their argument in the same way as adding does. That is why a URL or a mail
    // address can be passed directly.
    EXPECT_TRUE(list.isBlackListed("http://m.b.com/x"));
    EXPECT_TRUE(list.isBlackListed("someone@bb.de"));
    list.addDomains("b.com");
    EXPECT_EQ(list.getCount(), 2);
    list.addDomains("m.c.com");
    EXPECT_TRUE(list.isBlackListed("n.c.com"));
    list.removeDomains("http://x.b.com other.net");
    EXPECT_FALSE(list.isBlackListed("b.com"));
    EXPECT_EQ(list.getCount(), 2);
    EXPECT_EQ(domains(list).size(), 2u);
}

TEST(BlackList2, EqualHashesAreBothFound) {
    // zlib.crc32 of both & 0x0FFFFFFF is 0x02F728E0.
    ASSERT_EQ(BlackList2::hashBytes("c893898.com"), BlackList2::hashBytes("c1260020.com"));
    // Both orders of adding are tried, so that either name may come first among the equal hashes.
    // A search that stopped at the first equal hash would miss the other name, and a removal by
    // hash alone could take out the wrong one.
    for (const char *order : {"c893898.com c1260020.com", "c1260020.com c893898.com"}) {
        BlackList2 list;
        list.addDomains(order);
        EXPECT_EQ(list.getCount(), 2);
        EXPECT_TRUE(list.isBlackListed("c893898.com"));
        EXPECT_TRUE(list.isBlackListed("c1260020.com"));
        list.removeDomains("c893898.com");
        EXPECT_FALSE(list.isBlackListed("c893898.com"));
        EXPECT_TRUE(list.isBlackListed("c1260020.com"));
    }
}

TEST(BlackList2, LookupsBelowAndAboveEveryHash) {
    BlackList2 list;
    EXPECT_FALSE(list.isBlackListed("example.com"));
    list.addDomains("alpha.com beta.org gamma.net");
    // The list is ordered by hash, so its ends give the range that the two look-ups must fall
    // outside.
    const uint32_t lowest = BlackList2::hashBytes(domains(list).front());
    const uint32_t highest = BlackList2::hashBytes(domains(list).back());
    std::string below, above;
    // Tries q0.com, q1.com and so on until one hash lies below the range and one above. The loop
    // has no other exit, so it needs names in the list whose hashes leave room at both ends.
    for (int i = 0; below.empty() || above.empty(); ++i) {
        const std::string d = "q" + std::to_string(i) + ".com";
        if (below.empty() && BlackList2::hashBytes(d) < lowest)
            below = d;
        if (above.empty() && BlackList2::hashBytes(d) > highest)
            above = d;
    }
    EXPECT_FALSE(list.isBlackListed(below.c_str()));
    EXPECT_FALSE(list.isBlackListed(above.c_str()));
}

TEST(BlackList2, ListOrderIsByHash) {
    BlackList2 list;
    list.addDomains("alpha.com beta.org gamma.net delta.co.uk epsilon.info");
    const std::vector<std::string> order = domains(list);
    ASSERT_EQ(order.size(), 5u);
    // Strictly rising order holds because these five names have different hashes; with a colliding
    // pair in the list, neighbours could be equal.
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(BlackList2::hashBytes(order[i - 1]), BlackList2::hashBytes(order[i]));
    // The buffer starts with text to show that a refused index empties it. With five entries, 5 is
    // the first index past the end.
    StringBuffer out("x");
    EXPECT_FALSE(list.getDomainAt(5, out));
    EXPECT_EQ(out.getSize(), 0);
    EXPECT_FALSE(list.getDomainAt(-1, out));
}

TEST(BlackList2, SavesLoadsExportsAndConverts) {
    vantrel::test::TempDir dir;
    LogNull log;
    BlackList2 list;
    list.addDomains("alpha.com beta.org gamma.net delta.co.uk");
    const std::vector<std::string> order = domains(list);
    ASSERT_TRUE(list.save(dir.file("list.dat").c_str(), log));

    BlackList2 loaded;
    ASSERT_TRUE(loaded.load(dir.file("list.dat").c_str(), log));
    // Loading must give back the order as well as the names, since look-ups depend on it.
    EXPECT_EQ(domains(loaded), order);

    ASSERT_TRUE(loaded.exportTextFile(dir.file("list.txt").c_str(), log));
    // Each line ends in CR LF, the last one included, and the lines follow the list's hash order.
    std::string expected;
    for (const std::string &d : order)
        expected += d + "\r\n";
    EXPECT_EQ(vantrel::test::readFileBytes(dir.file("list.txt")), expected);

    vantrel::test::writeFileBytes(dir.file("more.txt"), "beta.org\nnew.example.com\n");
    ASSERT_TRUE(list.convert(dir.file("more.txt").c_str(), dir.file("conv.dat").c_str(), log));
    EXPECT_EQ(list.getCount(), 4);
    BlackList2 converted;
    ASSERT_TRUE(converted.load(dir.file("conv.dat").c_str(), log));
    EXPECT_EQ(converted.getCount(), 6);  // beta.org twice
    EXPECT_TRUE(converted.isBlackListed("www.example.com"));
    // A source file that does not exist makes the conversion fail.
    EXPECT_FALSE(list.convert(dir.file("none.txt").c_str(), dir.file("x.dat").c_str(), log));

    EXPECT_FALSE(list.save((dir.path() + "/no/such/dir/list.dat").c_str(), log));
}

TEST(BlackList2, PassPhraseSelectsTheKey) {
    vantrel::test::TempDir dir;
    LogNull log;
    BlackList2 list;
    list.addDomains("alpha.com");
    list.setFilePassPhrase("another phrase");
    ASSERT_TRUE(list.save(dir.file("list.dat").c_str(), log));
    BlackList2 other;
    // An entry is put in first so that the failed load can be seen to empty the list. A caller
    // that ignores the result is left with no entries, not with the old ones.
    other.addDomains("keep.example.com");
    EXPECT_FALSE(other.load(dir.file("list.dat").c_str(), log));
    EXPECT_EQ(other.getCount(), 0);
    // The same object can try again with the right phrase after a failed load.
    other.setFilePassPhrase("another phrase");
    ASSERT_TRUE(other.load(dir.file("list.dat").c_str(), log));
    EXPECT_TRUE(other.isBlackListed("alpha.com"));
}

TEST(BlackList2, DamagedRecordsLeaveAnEmptyList) {
    std::string end;
    // This marker stands where the next record's hash would be. The data must end with it exactly,
    // so a missing, cut or followed marker makes the load fail.
    put32(end, 0xFFFFFFFFu);
    const std::string one = record("alpha.com");
    std::string lying = one;
    // Index 4 is the low byte of the length, just after the four hash bytes. It changes the length
    // from 9 to 100, while just 14 bytes follow the header: the domain, its zero and the end
    // marker.
    lying[4] = 100;  // length beyond the data
    std::string noZero = one;
    // Overwrites the closing zero and leaves the length correct, so the terminator check alone has
    // to catch it.
    noZero.back() = 'x';
    const struct {
        const char *name;
        std::string records;
        bool ok;
    } cases[] = {
        {"whole", one + record("beta.org") + end, true},
        {"empty list", end, true},
        {"no end marker", one, false},
        {"nothing", "", false},
        {"cut marker", one + end.substr(0, 3), false},
        {"length beyond the data", lying + end, false},
        {"no terminator", noZero + end, false},
        {"data after the marker", one + end + "x", false},
    };
    LogNull log;
    for (const auto &c : cases) {
        DataBuffer plain, compressed;
        plain.append(c.records);
        // loadDecrypted starts at the compressed stage, so damaged records can be fed in without a
        // file or a pass phrase.
        ASSERT_TRUE(vantrel::VantrelBzip2::compressBuffer(plain, compressed, log));
        BlackList2 list;
        list.addDomains("keep.example.com");
        EXPECT_EQ(list.loadDecrypted(compressed, 1u << 20, log), c.ok) << c.name;
        if (!c.ok) {
            // Records read before the damage must not remain either: "no end marker" begins with a
            // whole valid record and still ends with 0 entries.
            EXPECT_EQ(list.getCount(), 0) << c.name;
        }
    }
}

TEST(BlackList2, StoredLengthAboveTheLimitIsRefused) {
    LogNull log;
    DataBuffer plain, compressed;
    std::string records = record("alpha.com");
    put32(records, 0xFFFFFFFFu);
    plain.append(records);
    ASSERT_TRUE(vantrel::VantrelBzip2::compressBuffer(plain, compressed, log));
    BlackList2 list;
    // The limit is inclusive. The record takes 18 bytes and the marker 4, so a limit of 22 is
    // accepted and 21 is refused.
    EXPECT_TRUE(list.loadDecrypted(compressed, plain.getSize(), log));
    EXPECT_FALSE(list.loadDecrypted(compressed, plain.getSize() - 1, log));
    // A length field that lies high is refused before anything is decompressed.
    compressed.getData2()[7] = 0x7F;
    EXPECT_FALSE(list.loadDecrypted(compressed, BlackList2::kMaxRecordBytes, log));
}

TEST(BlackList2, TextAndEmailChecks) {
    BlackList2 list;
    const StringBuffer html("<p>See <a href=\"http://promo.spam.biz/x\">this</a> and "
                            "<a href=\"https://www.bad.example.com/\">that</a></p>");
    EXPECT_FALSE(list.containsBlackListedInText(html));
    list.banDotBiz = true;
    EXPECT_TRUE(list.containsBlackListedInText(html));
    list.banDotBiz = false;
    list.addDomains("example.com");
    EXPECT_TRUE(list.containsBlackListedInText(html));

    ClsEmail email;
    ASSERT_TRUE(email.SetFromMimeText(
        StringBuffer("From: someone@sender.example.net\r\nReply-To: back@reply.example.org\r\n"
                     "Subject: hi\r\nContent-Type: text/plain\r\n\r\nVisit http://www.site.example.co.uk/a"
                     " today\r\n"),
        true));
    BlackList2 mail;
    EXPECT_FALSE(mail.containsBlackListedInEmail(*email.getEmail2()));
    // Each domain occurs in one place in the mail: the link in the body, From, or Reply-To. Giving
    // every list a single entry shows that each of these places is looked at by itself.
    for (const char *domain : {"example.co.uk", "example.net", "example.org"}) {
        BlackList2 one;
        one.addDomains(domain);
        EXPECT_TRUE(one.containsBlackListedInEmail(*email.getEmail2())) << domain;
    }
    vantrel::ExtPtrArray found;
    BlackList2::extractDomainsFromEmail(*email.getEmail2(), found);
    std::vector<std::string> names;
    for (int i = 0; i < found.getSize(); ++i)
        names.emplace_back(found.elementAtT<StringBuffer>(i)->getString());
    found.removeAllObjects();
    // The order is compared too: the body's link first, then From, then Reply-To, each reduced to
    // its base domain.
    EXPECT_EQ(names, (std::vector<std::string>{"example.co.uk", "example.net", "example.org"}));
}
