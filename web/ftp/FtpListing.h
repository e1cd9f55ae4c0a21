// FTP LIST output (RFC 959 section 4.1.3 leaves its form to the server): the Unix "ls -l",
// MS-DOS and VMS layouts, and the XML form of a parsed listing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

class ExtPtrArray;
class FileInfo;
class StringBuffer;

// Turns the lines of a LIST reply into FileInfo records (the name in m_path, the directory
// flag, the 64-bit size and the line's date and time, taken as UTC, in all three times) and
// writes them as XML. Stateless; every member is static.
class FtpListing {
public:
    enum Format { kUnix = 0, kDos = 1, kVms = 3 };

    // Chooses the layout (Unix when some line looks like one, else MS-DOS when every line of
    // 12 bytes or more does, else VMS when some line does) and appends a new FileInfo to
    // `entries` for every line it can read, in order. Returns the layout, kUnix also when none
    // fits (no entries then). Unix lines that give only a time of day get `currentYear`.
    static Format parse(const std::vector<std::string> &lines, int currentYear,
                        ExtPtrArray &entries);

    static bool isUnixListing(const std::vector<std::string> &lines);
    static bool isDosListing(const std::vector<std::string> &lines);
    static bool isVmsListing(const std::vector<std::string> &lines);

    // One line each; false (the record then undefined) when the line is not an entry.
    static bool parseUnixLine(const std::string &line, int currentYear, FileInfo &out);
    static bool parseDosLine(const std::string &line, FileInfo &out);
    static bool parseVmsLine(const std::string &line, FileInfo &out);

    // The XML listing of the entries: "<remoteDir>", a "<file>" element with name, size and
    // lastModTime (UTC) per file, a "<dir>" element per directory other than "." and "..",
    // "</remoteDir>"; CR LF line ends, names escaped. Appended to `out`.
    static void writeXml(const ExtPtrArray &entries, StringBuffer &out);
};

} // namespace vantrel
