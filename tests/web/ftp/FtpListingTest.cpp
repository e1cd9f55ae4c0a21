// LIST output in the Unix, MS-DOS and VMS layouts: which layout a listing is taken for, the
// entries each line gives, and the XML form of the entries.
#include "web/ftp/FtpListing.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/files/FileInfo.h"
#include "foundation/text/StringBuffer.h"
#include "platform/files/FileTime.h"
#include "platform/time/SysTime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

// Passed to parse for the lines that carry a clock time but no year. "Jan 10 12:30" is expected as
// 2026-01-10, and "Dec 28 17:24" as 2026-12-28, so the given year is used as it stands.
constexpr int kYear = 2026;

// Plain copy of what the tests compare from a FileInfo, so that expected entries can be written as
// literals in the table.
struct Entry {
    std::string name;
    bool dir;
    uint64_t size;
    // "YYYY-MM-DD hh:mm:ss" in UTC, or "" for no readable date.
    std::string time;
};

// A zero file time gives the empty text for an unreadable date. A failed conversion gives "?",
// which no expected entry holds, so it shows up as a mismatch and can't pass for a missing date.
std::string timeText(const platform::FileTime &t) {
    if (t.dwLowDateTime == 0 && t.dwHighDateTime == 0)
        return "";
    platform::SystemTime st;
    if (!platform::fileTimeToSystemTime(t, st))
        return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay,
                  st.wHour, st.wMinute, st.wSecond);
    return text;
}

// Copies the parsed entries by value, in listing order, and checks on the way that the three times
// of each one agree.
std::vector<Entry> entriesOf(const ExtPtrArray &entries) {
    std::vector<Entry> out;
    for (int i = 0; i < entries.getSize(); ++i) {
        const FileInfo *e = entries.elementAtT<FileInfo>(i);
        // The size arrives in two 32-bit halves. The high half is widened before the shift,
        // because shifting a 32-bit value by 32 is undefined. 5000000000 is a high half of 1 and a
        // low half of 705032704.
        out.push_back({e->m_path.getString(), e->m_isDirectory,
                       (static_cast<uint64_t>(e->m_sizeHigh) << 32) | e->m_sizeLow,
                       timeText(e->m_lastWriteTime)});
        // A listing line has a single date, so creation and access time must repeat the write
        // time. out.back() is the entry pushed just above.
        EXPECT_EQ(timeText(e->m_creationTime), out.back().time);
        EXPECT_EQ(timeText(e->m_lastAccessTime), out.back().time);
    }
    return out;
}

} // namespace

// Runs each listing through parse with a fresh array, then compares the reported layout and the
// entries field by field.
TEST(FtpListing, LayoutsAndEntries) {
    struct Case {
        const char *what;
        std::vector<std::string> lines;
        FtpListing::Format format;
        std::vector<Entry> entries;
    };
    const Case cases[] = {
        {"Unix: a directory dated in the current year",
         {"drwxr-xr-x 2 user group 4096 Jan 10 12:30 docs"},
         FtpListing::kUnix,
         {{"docs", true, 4096, "2026-01-10 12:30:00"}}},
        {"Unix without a group column",
         {"-rw-r--r-- 1 user 512 Feb 01 2004 a.txt"},
         FtpListing::kUnix,
         {{"a.txt", false, 512, "2004-02-01 12:00:00"}}},
        {"Unix symlink: a directory named before the arrow",
         {"lrwxrwxrwx 1 u g 7 Mar 01 2005 link -> target"},
         FtpListing::kUnix,
         {{"link", true, 7, "2005-03-01 12:00:00"}}},
        {"vsftpd's form, a name with blanks, a total line, sizes past 32 bits",
         {"total 8", "-rw-r--r--    1 1002     1002            6 Dec 28 17:24 a b.txt",
          "-rw-r--r--    1 1002     1002  5000000000 Jun 03  2008 big.iso"},
         FtpListing::kUnix,
         {{"a b.txt", false, 6, "2026-12-28 17:24:00"},
          {"big.iso", false, 5000000000ULL, "2008-06-03 12:00:00"}}},
        {"Unix lines decide for the whole listing",
         {"drwxrwxrwt 2 u g 4096 Jan 10 12:30 tmp", "-rw-r--r-- 1 u g 3 Jan 10 12:30 x"},
         FtpListing::kUnix,
         {{"tmp", true, 4096, "2026-01-10 12:30:00"}, {"x", false, 3, "2026-01-10 12:30:00"}}},
        {"a lower-case t alone is no Unix listing",
         {"drwxrwxrwt 2 u g 4096 Jan 10 12:30 tmp"},
         FtpListing::kUnix,
         {}},
        {"MS-DOS: a directory in the afternoon, a file after midnight",
         {"01-15-99 03:04PM <DIR> backup", "12-31-05 12:10AM 1234 b.bin"},
         FtpListing::kDos,
         {{"backup", true, 0, "1999-01-15 15:04:00"},
          {"b.bin", false, 1234, "2005-12-31 00:10:00"}}},
        {"MS-DOS as IIS writes it, noon stays 12, a name with blanks",
         {"06-03-08  12:05PM       <DIR>          New folder",
          "06-03-08  11:59AM                  100 read me.txt"},
         FtpListing::kDos,
         {{"New folder", true, 0, "2008-06-03 12:05:00"},
          {"read me.txt", false, 100, "2008-06-03 11:59:00"}}},
        {"MS-DOS with a month out of range skips the line",
         {"13-01-08  12:05PM  100 x.txt"},
         FtpListing::kDos,
         {}},
        {"VMS: a directory of 3 blocks, a file with a short time",
         {"SUB.DIR;1 1/3 12-MAR-2004 10:11:12 [GRP,USR] (RWE,RWE,,)",
          "README.TXT;4   2   1-JAN-2001 00:01 [GRP,USR] (RWED,RWED,RE,)"},
         FtpListing::kVms,
         {{"SUB.DIR;1", true, 1536, "2004-03-12 10:11:12"},
          {"README.TXT;4", false, 1024, "2001-01-01 00:01:00"}}},
        {"VMS lines with a field too many are skipped",
         {"A.TXT;1 1 12-MAR-2004 10:11:12 [G,U] (R,,,) extra", "B.TXT;1 1 12-MAR-2004 10:11:12 "
                                                               "[G,U] (R,,,)"},
         FtpListing::kVms,
         {{"B.TXT;1", false, 512, "2004-03-12 10:11:12"}}},
        {"no layout fits", {"hello world, this is no listing"}, FtpListing::kUnix, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ExtPtrArray entries;
        EXPECT_EQ(FtpListing::parse(c.lines, kYear, entries), c.format);
        const std::vector<Entry> got = entriesOf(entries);
        // Has to stop the test on a mismatch, since the loop below indexes both vectors with the
        // same i.
        ASSERT_EQ(got.size(), c.entries.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.entries[i].name);
            EXPECT_EQ(got[i].dir, c.entries[i].dir);
            EXPECT_EQ(got[i].size, c.entries[i].size);
            EXPECT_EQ(got[i].time, c.entries[i].time);
        }
        // The comparisons ran on the copies in got, so the parsed objects are no longer needed.
        entries.removeAllObjects();
    }
}

// Covers the characters XML reserves, a control character, which comes out as '?', and the entries
// "." and "..", which leave no element. A directory is written as its name alone, a file with size
// and time.
TEST(FtpListing, XmlEscapesNamesAndSkipsDotDirectories) {
    ExtPtrArray entries;
    // In "ctl\x01x" the escape ends before the x, as x is no hex digit, so the name holds the
    // single byte 1 between "ctl" and "x".
    FtpListing::parse({"-rw-r--r-- 1 u g 12 Jan 10 2004 a&b<c>.txt",
                       "drwxr-xr-x 2 u g 4096 Feb 02 2005 \"q'\"",
                       "drwxr-xr-x 2 u g 1 Feb 02 2005 .", "drwxr-xr-x 2 u g 1 Feb 02 2005 ..",
                       "-rw-r--r-- 1 u g 1 Mar 03 2006 ctl\x01x"},
                      kYear, entries);
    StringBuffer xml;
    FtpListing::writeXml(entries, xml);
    // Comparing the whole text also fixes the element order, the indentation, the CR LF line ends
    // and the numbers without leading zeros.
    EXPECT_EQ(std::string(xml.getString()),
              "<remoteDir>\r\n"
              "  <file>\r\n"
              "    <name>a&amp;b&lt;c&gt;.txt</name>\r\n"
              "    <size>12</size>\r\n"
              "    <lastModTime m=\"1\" d=\"10\" y=\"2004\" hh=\"12\" mm=\"0\" ss=\"0\" />\r\n"
              "  </file>\r\n"
              "  <dir>&quot;q&apos;&quot;</dir>\r\n"
              "  <file>\r\n"
              "    <name>ctl?x</name>\r\n"
              "    <size>1</size>\r\n"
              "    <lastModTime m=\"3\" d=\"3\" y=\"2006\" hh=\"12\" mm=\"0\" ss=\"0\" />\r\n"
              "  </file>\r\n"
              "</remoteDir>\r\n");
    entries.removeAllObjects();
}
