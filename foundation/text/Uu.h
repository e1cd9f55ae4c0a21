#pragma once
#include "foundation/text/StringBuffer.h"

namespace vantrel {

class DataBuffer;
class ExtPtrArray;
class LogBase;

// Reader of uuencoded blocks ("begin <mode> <name>", length-prefixed data lines, a zero-length
// line, "end") as found in mail bodies. The name of a block is kept as a base name only:
// directories are stripped, and ".", "..", NUL and control characters make the block fail.
class Uu : public VantrelObject {
public:
    Uu();
    ~Uu() override;

    // Decodes the first block of the text and appends its bytes to `out`; the block's file
    // name is stored. False (with `out` unchanged) when there is no well-formed block.
    bool uudecode(const StringBuffer &text, DataBuffer &out, LogBase *log = nullptr);
    // The file name of the last block decoded by uudecode.
    const char *getFilename() const;
    // Decodes every block that starts with "begin " into a new DataBuffer and a new
    // StringBuffer holding its file name, appended to `data` and `names` (the caller owns
    // them). Blocks that fail are skipped. Returns the number of blocks decoded.
    int uudecodeAll(const StringBuffer &text, ExtPtrArray &data, ExtPtrArray &names,
                    LogBase *log = nullptr);

private:
    StringBuffer m_filename;
};

} // namespace vantrel
