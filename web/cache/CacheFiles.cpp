/*
 * Creates the directories a cache file needs and writes such a file as a whole. The two steps are
 * separate: replaceFile makes no directories, so the other call has to come first where they may
 * be missing.
 */
#include "web/cache/CacheFiles.h"
#include "platform/files/File.h"

#include <string>

namespace vantrel {

bool CacheFiles::ensureDirectoriesFor(const char *filePathUtf8) {
    if (!filePathUtf8)
        return false;
    std::string path(filePathUtf8);
    for (char &c : path) {
        if (c == '\\')
            c = '/';
    }
    const size_t last = path.rfind('/');
    // A bare file name, or a file directly under "/", needs no directory made.
    if (last == std::string::npos || last == 0)
        return true;
    // Starting at 1 skips a leading '/'. For "/a/b/c.dat" the loop handles "/a" and then "/a/b".
    for (size_t slash = path.find('/', 1); slash != std::string::npos && slash <= last;
         slash = path.find('/', slash + 1)) {
        // A doubled separator would only name the previous directory again.
        if (path[slash - 1] == '/')
            continue;
        const std::string dir = path.substr(0, slash);
        platform::FileStatus st;
        if (platform::getFileStatus(dir.c_str(), st)) {
            if (!st.isDirectory)
                return false;
            continue;
        }
        // Another writer may make it meanwhile; what counts is that it is a directory now.
        if (!platform::createDirectory(dir.c_str(), kDirectoryMode) &&
            !(platform::getFileStatus(dir.c_str(), st) && st.isDirectory))
            return false;
    }
    return true;
}

bool CacheFiles::replaceFile(const char *filePathUtf8, const void *data1, uint64_t size1,
                             const void *data2, uint64_t size2) {
    platform::FileReplacer out;
    if (!out.begin(filePathUtf8, static_cast<int>(kFileMode)))
        return false;
    if ((size1 > 0 && !out.write(data1, size1)) || (size2 > 0 && !out.write(data2, size2))) {
        out.abandon();
        return false;
    }
    return out.commit();
}

} // namespace vantrel
