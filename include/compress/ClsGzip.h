#pragma once
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ClsBase.h"
#include "foundation/text/XString.h"
#include "platform/time/SysTime.h"

#include <cstdint>
#include <string>

namespace vantrel {

class DataSink;
class DataSource;
class Output;
class PushbackSource;
class ReplacingOutputFile;

// The facade of the public Gzip class: files, byte arrays and texts to and from gzip members
// (RFC 1952), with the member's file name, comment, extra data and modification time as fields.
// A compress operation writes one member from the fields; an uncompress operation decodes every
// member of the stream and takes the fields from the first one.
//
// File outputs appear only once complete, with the member's modification time already set: a
// failed operation leaves no output file and an existing one as it was. Memory outputs are
// appended to the caller's buffer.
class ClsGzip : public ClsBase {
public:
    // The largest extra field a member holds (its length is a 16-bit field).
    static constexpr uint32_t kMaxExtraData = 0xFFFF;

    ClsGzip();
    ~ClsGzip() override;

    void get_Filename(XString &out);
    void put_Filename(XString &name);
    void get_Comment(XString &out);
    void put_Comment(XString &comment);
    void get_ExtraData(DataBuffer &out);
    void put_ExtraData(const DataBuffer &data);
    // The modification time written as MTIME, in UTC; false (and the all-zero record) while
    // none is known: on a new object and after a compress whose input could not be examined.
    bool get_LastMod(platform::SystemTime &out);
    // Stores the date and time to the second and marks the time known.
    void put_LastMod(const platform::SystemTime &time);

    // The file as one member; FNAME is the last component of the input path (CompressFile2:
    // `storedName` as given) and MTIME the file's last write time.
    bool CompressFile(XString &inPath, XString &outPath);
    bool CompressFile2(XString &inPath, XString &storedName, XString &outPath);
    // Decodes the file into a file. With an empty output path the output is named after the
    // member's FNAME (its last component, in the current directory; a name that is not a safe
    // relative path, or that names an existing file, is refused), else after the input path
    // without its ".gz" or ".GZ", else "ungzip.dat". A member's non-zero MTIME becomes the
    // output's last access and last write time.
    bool UncompressFile(XString &inPath, XString &outPath);
    bool CompressFileToMem(XString &inPath, DataBuffer &out);
    bool UncompressFileToMem(XString &inPath, DataBuffer &out);
    // The bytes as a member written from the fields as they stand.
    bool CompressMemToFile(const DataBuffer &in, XString &outPath);
    // As UncompressFile, the naming rule seeing the input path of an earlier UncompressFile.
    bool UncompressMemToFile(const DataBuffer &in, XString &outPath);
    bool CompressMemory(const DataBuffer &in, DataBuffer &out);
    bool UncompressMemory(const DataBuffer &in, DataBuffer &out);
    // UncompressMemory of bytes held by the caller (lent), into a sink: sized once from the
    // last member's ISIZE where that is believable and written in place where the sink offers
    // room.
    bool UncompressMemory(const unsigned char *data, size_t size, DataSink &out);

    // The text in the charset, after its byte-order mark where it has one (UTF-8, UTF-16LE,
    // UTF-16BE), as a member; a name that names no charset means the ANSI code page.
    bool CompressString(XString &text, XString &charset, DataBuffer &out);
    bool CompressStringToFile(XString &text, XString &charset, XString &outPath);
    // Decodes and appends the text decoded from the charset to `out` (not cleared). A charset
    // name that names no charset fails.
    bool UncompressString(const DataBuffer &in, XString &charset, XString &out);
    bool UncompressFileToString(XString &inPath, XString &charset, XString &out);

    bool WriteFile(XString &path, const DataBuffer &data);
    bool ReadFile(XString &path, DataBuffer &out);

    // Writes one member: the header from the fields, the source deflated at level 6, the
    // trailer. False with the reason logged.
    bool writeGzipMember(DataSource &source, Output &output);
    // Reads the stream's members into `output`, the first member's header into the fields and
    // its MTIME into `mtime`. Without an output the file is named by the rule of UncompressFile
    // and put in place, its time set, when everything decoded.
    bool readGzipMember(DataSource &source, Output *output, uint32_t &mtime);

private:
    struct MemberHeader {
        DataBuffer extra;
        std::string name;
        std::string comment;
        uint32_t mtime = 0;
    };

    // Reads a member header; the first one (`first`) replaces the fields once its ID and
    // method are checked.
    bool readHeader(PushbackSource &source, MemberHeader &header, bool first);
    // Reads a zero-terminated header field.
    bool readText(PushbackSource &source, std::string &out, const char *failure);
    // Names the output file of an uncompress without an output path and prepares it.
    bool beginNamedOutput(ReplacingOutputFile &out);
    // Sets a non-zero MTIME as the file's times and puts the file in place.
    bool finishOutput(ReplacingOutputFile &out, uint32_t mtime);
    // The uncompress of the source into a file: the given path, or the naming rule when empty.
    bool uncompressToFile(DataSource &source, XString &outPath);
    bool uncompressToBuffer(DataSource &source, DataBuffer &out);
    // readGzipMember of a whole stream held in memory, into a sink.
    bool readMembersInMemory(const unsigned char *data, uint32_t size, DataSink &out);
    // readHeader of the member header at `cursor`, which moves past it.
    bool readHeaderAt(const unsigned char *data, uint32_t size, uint32_t &cursor, bool first);
    // Takes the file's last write time as the time to write, or forgets the time.
    void takeInputTime(XString &inPath);
    // MTIME for the stored time: 0 when none is known or it lies outside 1970 to 2106.
    uint32_t mtimeToWrite();
    // The input file as a member into the output file (`outPath`) or into memory (`outMem`);
    // FNAME is `storedName` when given, else the input path's last component.
    bool compressFile(XString &inPath, XString *storedName, XString *outPath, DataBuffer *outMem);

    DataBuffer m_extraData;
    XString m_filename;
    XString m_comment;
    platform::SystemTime m_lastMod;
    bool m_lastModKnown = false;
    XString m_lastInputPath;
    XString m_lastOutputPath;
};

} // namespace vantrel
