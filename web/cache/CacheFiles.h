#pragma once
#include <cstdint>

namespace vantrel {

// The file-system side of both caches: their documents may be authenticated content, so the
// directories they create are private to the user (0700) and so are their files (0600).
class CacheFiles {
public:
    static constexpr unsigned kDirectoryMode = 0700;
    static constexpr unsigned kFileMode = 0600;

    // Creates each missing directory on the way to the file ('/' and '\' both separate); those
    // that exist stay as they are. False when one cannot be made or a non-directory is in the
    // way.
    static bool ensureDirectoriesFor(const char *filePathUtf8);
    // Creates or replaces the file as a whole with the two blocks (either may be empty); a
    // failure leaves an earlier file as it was.
    static bool replaceFile(const char *filePathUtf8, const void *data1, uint64_t size1,
                            const void *data2, uint64_t size2);
};

} // namespace vantrel
