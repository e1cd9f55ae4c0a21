// gzip file format (RFC 1952).
#include "include/compress/ClsGzip.h"

#include "compress/gzip/CodecFacadeHelp.h"
#include "compress/gzip/Gzip.h"
#include "compress/gzip/PushbackSource.h"
#include "compress/pipeline/DataSink.h"
#include "compress/pipeline/ZipPipeline.h"
#include "foundation/files/FileDataSource.h"
#include "foundation/files/FileInfo.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/streams/MemoryDataSource.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "foundation/streams/ReplacingOutputFile.h"
#include "foundation/text/StringBuffer.h"
#include "platform/files/FileTime.h"

#include <memory>
#include <vector>

namespace vantrel {

namespace {

constexpr const char *kDefaultOutputName = "ungzip.dat";
// The longest file name or comment read from a member header: far beyond any real one, and
// short enough to hold.
constexpr size_t kMaxHeaderText = 1u << 20;

// Stores the least significant byte first, as gzip requires whatever the machine's byte order:
// 0x12345678 is laid down as 78 56 34 12.
void putLe32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Inverse of putLe32: the bytes 10 27 00 00 give 0x2710, or 10000. The casts come before the
// shifts because an unsigned char promotes to int, which a top byte of 0x80 or more would
// overflow.
uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// With an element size of 1, write returns a byte count, so a short write shows as a mismatch with
// n. Zero bytes succeed without calling the output.
bool writeAll(Output &output, const void *data, uint32_t n) {
    return n == 0 || output.write(data, 1, n) == n;
}

void wrap(MemoryDataSource &source, const DataBuffer &in) {
    source.initializeMemSource(in.getData2(), in.getSize());
}

// The part of a stored name after its last backslash, slash or colon.
std::string lastComponent(const std::string &name) {
    // "dir/a.txt" gives "a.txt". A name ending in a separator, such as "dir/", gives an empty
    // string, which beginNamedOutput treats as no name.
    const size_t cut = name.find_last_of("\\/:");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

} // namespace

ClsGzip::ClsGzip() = default;

ClsGzip::~ClsGzip() = default;

void ClsGzip::get_Filename(XString &out) {
    checkObject();
    out.copyFromX(m_filename);
}

void ClsGzip::put_Filename(XString &name) {
    checkObject();
    m_filename.copyFromX(name);
}

void ClsGzip::get_Comment(XString &out) {
    checkObject();
    out.copyFromX(m_comment);
}

void ClsGzip::put_Comment(XString &comment) {
    checkObject();
    m_comment.copyFromX(comment);
}

void ClsGzip::get_ExtraData(DataBuffer &out) {
    checkObject();
    out.copyFrom(m_extraData);
}

void ClsGzip::put_ExtraData(const DataBuffer &data) {
    checkObject();
    m_extraData.copyFrom(data);
}

// The time is copied out even when none is known, so the caller has to test the result before
// using it.
bool ClsGzip::get_LastMod(platform::SystemTime &out) {
    checkObject();
    out = m_lastMod;
    return m_lastModKnown;
}

void ClsGzip::put_LastMod(const platform::SystemTime &time) {
    checkObject();
    // Fields are taken over down to the second; the rest stay zero. The member header stores whole
    // seconds, so a fraction could not be kept anyway.
    m_lastMod = platform::SystemTime{};
    m_lastMod.wYear = time.wYear;
    m_lastMod.wMonth = time.wMonth;
    m_lastMod.wDay = time.wDay;
    m_lastMod.wHour = time.wHour;
    m_lastMod.wMinute = time.wMinute;
    m_lastMod.wSecond = time.wSecond;
    m_lastModKnown = true;
}

void ClsGzip::takeInputTime(XString &inPath) {
    FileInfo info;
    platform::SystemTime st;
    if (info.loadFileInfoUtf8(inPath.getUtf8(), nullptr) &&
        platform::fileTimeToSystemTime(info.m_lastWriteTime, st)) {
        m_lastMod = st;
        m_lastModKnown = true;
        return;
    }
    // Without this reset, a time left by an earlier file or by put_LastMod would be written as if
    // it were this file's.
    m_lastMod = platform::SystemTime{};
    m_lastModKnown = false;
}

// The header's time field is an unsigned 32-bit count of seconds since 1970, with 0 for "no time".
// Values outside it become 0 instead of wrapping: one second before 1970 is -1 and gives 0, as
// does 0x100000000, reached in 2106.
uint32_t ClsGzip::mtimeToWrite() {
    platform::FileTime ft;
    if (!m_lastModKnown || !platform::systemTimeToFileTime(m_lastMod, ft))
        return 0;
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    platform::fileTimeToUnix(ft, seconds, nanoseconds);
    return seconds < 0 || seconds > 0xFFFFFFFFll ? 0 : static_cast<uint32_t>(seconds);
}

// Writes one whole member: header, deflated body, trailer. The name, comment, extra data and time
// are whatever the object holds at the time of the call, including values left by an earlier
// compression or read from an earlier member. Committing the output is left to the caller.
bool ClsGzip::writeGzipMember(DataSource &source, Output &output) {
    LogBase &log = getLog();
    // The format gives the extra data a two-byte length. Checking before the first write means a
    // refusal leaves the output untouched.
    if (m_extraData.getSize() > kMaxExtraData) {
        log.logError("The extra data is longer than a gzip member holds (65535 bytes)");
        log.logDataInt("extraDataSize", static_cast<int>(m_extraData.getSize()));
        return false;
    }
    const bool hasName = m_filename.getNumChars() > 0;
    const bool hasComment = m_comment.getNumChars() > 0;
    const uint32_t extraSize = m_extraData.getSize();
    uint8_t flags = 0;
    if (extraSize > 0)
        flags |= Gzip::kFlagExtra;
    if (hasName)
        flags |= Gzip::kFlagName;
    if (hasComment)
        flags |= Gzip::kFlagComment;

    unsigned char fixed[Gzip::kHeaderSize] = {Gzip::kId1, Gzip::kId2, Gzip::kMethodDeflate, flags};
    putLe32(fixed + 4, mtimeToWrite());
    fixed[8] = 0;
    fixed[9] = Gzip::kOsWritten;
    DataBuffer header;
    header.append(fixed, sizeof fixed);
    if (extraSize > 0) {
        // Low byte first: 300 bytes of extra data are 0x012C, written as 2C 01.
        header.appendChar(static_cast<unsigned char>(extraSize));
        header.appendChar(static_cast<unsigned char>(extraSize >> 8));
        header.append(m_extraData);
    }
    // The added 1 takes in the terminating zero, by which readText finds the end. The order of
    // extra data, name and comment is fixed by the format, and readHeader relies on it.
    if (hasName)
        header.append(m_filename.getAnsi(), static_cast<uint32_t>(m_filename.getSizeAnsi()) + 1);
    if (hasComment)
        header.append(m_comment.getAnsi(), static_cast<uint32_t>(m_comment.getSizeAnsi()) + 1);
    if (!writeAll(output, header.getData2(), header.getSize())) {
        log.logError("Failed to write the gzip header");
        return false;
    }

    ZipPipeline pipeline;
    pipeline.setLevel(Gzip::kLevel);
    pipeline.setSourceStream(&source);
    pipeline.setCompressOutput(true);
    pipeline.setOutput(&output);
    uint32_t crc = 0;
    if (!pipeline.run(crc, &log)) {
        log.logError("Failed to deflate to output");
        return false;
    }
    const uint64_t uncompressed = pipeline.getUncompressedSize();
    unsigned char trailer[Gzip::kTrailerSize];
    putLe32(trailer, crc);
    // The trailer holds the length modulo 2^32, so the truncating cast is intended: 5 GiB of
    // input, 5368709120 bytes, is recorded as 1073741824.
    putLe32(trailer + 4, static_cast<uint32_t>(uncompressed));
    if (!writeAll(output, trailer, sizeof trailer)) {
        log.logError("Failed to write the gzip trailer");
        return false;
    }
    return true;
}

// Reads byte by byte, so nothing past the terminating zero is consumed and the next field starts
// where it should. `failure` is logged when the data ends before that zero.
bool ClsGzip::readText(PushbackSource &source, std::string &out, const char *failure) {
    for (;;) {
        unsigned char c = 0;
        if (source.readExact(&c, 1) != 1) {
            getLog().logError(failure);
            return false;
        }
        if (c == 0)
            return true;
        // Tested after the zero check, so a text of exactly kMaxHeaderText bytes still passes if
        // its terminator comes next. The limit keeps input without a zero from growing the string
        // endlessly.
        if (out.size() >= kMaxHeaderText) {
            getLog().logError("The gzip header's file name or comment is too long");
            return false;
        }
        out.push_back(static_cast<char>(c));
    }
}

// Reads one member header and leaves the source at the first byte of deflate data. Values are
// gathered in `header`; with `first` set they also become the object's properties, so later
// members do not overwrite the name and comment of the first.
bool ClsGzip::readHeader(PushbackSource &source, MemberHeader &header, bool first) {
    LogBase &log = getLog();
    unsigned char fixed[Gzip::kHeaderSize];
    if (source.readExact(fixed, sizeof fixed) != static_cast<int64_t>(sizeof fixed)) {
        log.logError("Failed to get gzip signature");
        return false;
    }
    if (fixed[0] != Gzip::kId1 || fixed[1] != Gzip::kId2) {
        log.logError("Invalid GZip ID");
        return false;
    }
    if (fixed[2] != Gzip::kMethodDeflate) {
        log.logError("Invalid GZip compression method");
        return false;
    }
    // Comes after the signature and method checks, so input that is not gzip leaves the properties
    // as they were, while a header that breaks off later leaves them empty.
    if (first) {
        m_filename.clear();
        m_comment.clear();
        m_extraData.clear();
    }
    const uint8_t flags = fixed[3];
    header.mtime = le32(fixed + 4);
    if (flags & Gzip::kFlagExtra) {
        unsigned char len[2];
        if (source.readExact(len, 2) != 2) {
            log.logError("Failed to get extra length");
            return false;
        }
        // The bytes 2C 01 give 0x2C + 0x100 = 300. Two bytes reach 65535 at most, which bounds the
        // allocation below.
        const uint32_t xlen = len[0] | len[1] << 8;
        if (xlen > 0) {
            std::vector<unsigned char> data(xlen);
            if (source.readExact(data.data(), xlen) != static_cast<int64_t>(xlen)) {
                log.logError("Failed to get extra data");
                return false;
            }
            header.extra.append(data.data(), xlen);
        }
    }
    if ((flags & Gzip::kFlagName) && !readText(source, header.name, "Failed to get filename"))
        return false;
    if ((flags & Gzip::kFlagComment) && !readText(source, header.comment, "Failed to get comment"))
        return false;
    if (flags & Gzip::kFlagHeaderCrc) {
        unsigned char crc[2];
        if (source.readExact(crc, 2) != 2) {
            log.logError("Failed to get CRC");
            return false;
        }
    }
    // Copied once the whole header has been read, so a broken header does not leave some of its
    // values behind. The casts to int cannot overflow, as readText stops at 1048576 bytes.
    if (first) {
        m_extraData.append(header.extra);
        m_filename.setFromAnsiN(header.name.data(), static_cast<int>(header.name.size()));
        m_comment.setFromAnsiN(header.comment.data(), static_cast<int>(header.comment.size()));
    }
    return true;
}

// Chooses the output file when the caller gave no path: the member's stored name first, then the
// input path without ".gz", then kDefaultOutputName. readHeader must have run with `first` set,
// since the stored name is taken from m_filename.
bool ClsGzip::beginNamedOutput(ReplacingOutputFile &out) {
    LogBase &log = getLog();
    const std::string stored = m_filename.getUtf8();
    const std::string fromMember = lastComponent(stored);
    if (!fromMember.empty()) {
        // A name from the data never leaves the current directory and never replaces a file.
        if (!FileSys::isSafeRelativePath(stored.data(), stored.size(), &log) ||
            !out.begin(fromMember.c_str(), false, &log)) {
            log.logError("Failed to open output file.");
            log.logData("filename", stored.c_str());
            return false;
        }
        m_lastOutputPath.setFromUtf8(fromMember.c_str());
        return true;
    }
    std::string path = m_lastInputPath.getUtf8();
    // The length test keeps a path of just ".gz" from being cut to nothing. "in/a.gz" becomes
    // "in/a", directory included; "a.tgz" and "a.Gz" match neither spelling and get the default
    // name.
    const bool gz = path.size() > 3 && (path.ends_with(".gz") || path.ends_with(".GZ"));
    if (gz) {
        path.resize(path.size() - 3);
    } else {
        path = kDefaultOutputName;
        m_filename.setFromUtf8(kDefaultOutputName);
    }
    // This path does not come from the compressed data, so an existing file may be replaced here.
    if (!out.begin(path.c_str(), true, &log)) {
        log.logError("Failed to open output file.");
        log.logData("filename", path.c_str());
        return false;
    }
    m_lastOutputPath.setFromUtf8(path.c_str());
    return true;
}

// The times are set before the commit puts the file in place. An mtime of 0 means the header
// carried no time, and the file's own times are left alone.
bool ClsGzip::finishOutput(ReplacingOutputFile &out, uint32_t mtime) {
    if (mtime != 0) {
        const platform::FileTime t = platform::fileTimeFromUnix(mtime, 0);
        // A file whose times cannot be set keeps them; that is no failure.
        out.file().setTimes(&t, &t, &t);
    }
    return out.commit(&getLog());
}

// Decodes a member and those joined to it from a stream. With a null `output` this method opens
// and commits the file itself; otherwise the caller does, using `mtime`, which comes from the
// first header.
bool ClsGzip::readGzipMember(DataSource &source, Output *output, uint32_t &mtime) {
    LogBase &log = getLog();
    PushbackSource input(source);
    MemberHeader first;
    if (!readHeader(input, first, true))
        return false;
    mtime = first.mtime;
    ReplacingOutputFile named;
    Output *target = output;
    // The file can be opened only now, because its name may come from the header just read.
    if (target == nullptr) {
        if (!beginNamedOutput(named))
            return false;
        target = &named;
    }
    if (!Gzip::inflateMemberBody(input, *target, log))
        return false;
    // Joined members share one output: a member holding "ab" followed by one holding "cd" gives
    // "abcd". The loop relies on inflateMemberBody leaving the input just past the trailer, where
    // the next signature would start.
    for (;;) {
        unsigned char id[2];
        const int64_t got = input.readExact(id, 2);
        if (got < 0) {
            log.logError("Failed to read after the gzip member");
            return false;
        }
        if (got == 0)
            break;
        // One leftover byte, or two that are not the signature, end the loop without failing the
        // call. Once the signature matches, a bad header or body does fail it.
        if (got < 2 || id[0] != Gzip::kId1 || id[1] != Gzip::kId2) {
            log.logInfo("Ignoring data after the last gzip member");
            break;
        }
        // readHeader reads the fixed header from its start, so the two signature bytes have to be
        // given back first.
        input.unread(2);
        MemberHeader next;
        if (!readHeader(input, next, false) || !Gzip::inflateMemberBody(input, *target, log))
            return false;
    }
    return output != nullptr || finishOutput(named, mtime);
}

// Runs readHeader over the bytes from `cursor` on, then advances the cursor by what it consumed:
// 10 fixed bytes plus the name "a.txt" and its zero move it from 0 to 16. On failure the cursor
// stays put. It must not exceed `size`, or the subtraction wraps.
bool ClsGzip::readHeaderAt(const unsigned char *data, uint32_t size, uint32_t &cursor, bool first) {
    MemoryDataSource source;
    source.initializeMemSource(data + cursor, size - cursor);
    PushbackSource input(source);
    MemberHeader header;
    if (!readHeader(input, header, first))
        return false;
    cursor += static_cast<uint32_t>(input.delivered());
    return true;
}

// In-memory counterpart of readGzipMember, with one cursor handed between the header and body
// steps. Both treat later members and trailing data alike, so a change to those rules belongs in
// both.
bool ClsGzip::readMembersInMemory(const unsigned char *data, uint32_t size, DataSink &out) {
    LogBase &log = getLog();
    uint32_t cursor = 0;
    if (!readHeaderAt(data, size, cursor, true))
        return false;
    // Room for the whole output at once, written in place; it grows beyond that as needed.
    if (const uint32_t hint = Gzip::outputSizeHint(data, size))
        out.reserveTail(hint);
    if (!Gzip::decodeBody(data, size, cursor, out, log))
        return false;
    while (cursor < size) {
        // The length test comes first so that data[cursor + 1] is not read past the end when a
        // single byte is left.
        if (size - cursor < 2 || data[cursor] != Gzip::kId1 || data[cursor + 1] != Gzip::kId2) {
            log.logInfo("Ignoring data after the last gzip member");
            break;
        }
        if (!readHeaderAt(data, size, cursor, false) ||
            !Gzip::decodeBody(data, size, cursor, out, log))
            return false;
    }
    return true;
}

// An empty path leaves the naming, and the commit, to readGzipMember. Otherwise m_lastOutputPath
// is recorded before decoding, so it names the file even if decoding then fails.
bool ClsGzip::uncompressToFile(DataSource &source, XString &outPath) {
    uint32_t mtime = 0;
    if (outPath.getNumChars() == 0)
        return readGzipMember(source, nullptr, mtime);
    ReplacingOutputFile out;
    if (!CodecFacadeHelp::beginOutput(out, outPath, getLog()))
        return false;
    m_lastOutputPath.copyFromX(outPath);
    return readGzipMember(source, &out, mtime) && finishOutput(out, mtime);
}

bool ClsGzip::uncompressToBuffer(DataSource &source, DataBuffer &out) {
    OutputDataBuffer output(&out);
    uint32_t mtime = 0;
    return readGzipMember(source, &output, mtime);
}

// Callers pass exactly one of outPath and outMem. A null storedName means the input's own name
// without its directory. The file's time replaces the one held, while the comment and extra data
// stay as set.
bool ClsGzip::compressFile(XString &inPath, XString *storedName, XString *outPath,
                           DataBuffer *outMem) {
    LogBase &log = getLog();
    takeInputTime(inPath);
    std::unique_ptr<FileDataSource> source(CodecFacadeHelp::openInput(inPath, log));
    if (!source)
        return false;
    ReplacingOutputFile file;
    if (outPath && !CodecFacadeHelp::beginOutput(file, *outPath, log))
        return false;
    // Runs after both files are opened, so a failure there leaves m_filename unchanged. An empty
    // storedName leaves the name out of the header.
    if (storedName) {
        m_filename.copyFromX(*storedName);
    } else {
        StringBuffer name(inPath.getUtf8());
        name.stripDirectory();
        m_filename.setFromUtf8(name.getString());
    }
    if (outMem) {
        OutputDataBuffer output(outMem);
        return writeGzipMember(*source, output);
    }
    return writeGzipMember(*source, file) && file.commit(&log);
}

bool ClsGzip::CompressFile(XString &inPath, XString &outPath) {
    checkObject();
    FacadeContext ctx(*this, "CompressFile");
    return compressFile(inPath, nullptr, &outPath, nullptr);
}

bool ClsGzip::CompressFile2(XString &inPath, XString &storedName, XString &outPath) {
    checkObject();
    FacadeContext ctx(*this, "CompressFile2");
    return compressFile(inPath, &storedName, &outPath, nullptr);
}

bool ClsGzip::CompressFileToMem(XString &inPath, DataBuffer &out) {
    checkObject();
    FacadeContext ctx(*this, "CompressFileToMem");
    return compressFile(inPath, nullptr, nullptr, &out);
}

bool ClsGzip::UncompressFile(XString &inPath, XString &outPath) {
    checkObject();
    FacadeContext ctx(*this, "UncompressFile");
    // Kept for beginNamedOutput, which derives a name from it when outPath is empty and the member
    // stores none.
    m_lastInputPath.copyFromX(inPath);
    std::unique_ptr<FileDataSource> source(CodecFacadeHelp::openInput(inPath, getLog()));
    return source && uncompressToFile(*source, outPath);
}

bool ClsGzip::UncompressFileToMem(XString &inPath, DataBuffer &out) {
    checkObject();
    FacadeContext ctx(*this, "UncompressFileToMem");
    std::unique_ptr<FileDataSource> source(CodecFacadeHelp::openInput(inPath, getLog()));
    return source && uncompressToBuffer(*source, out);
}

// With no input file to describe, the header gets the name and time the object already holds, if
// any.
bool ClsGzip::CompressMemToFile(const DataBuffer &in, XString &outPath) {
    checkObject();
    FacadeContext ctx(*this, "CompressMemToFile");
    ReplacingOutputFile out;
    if (!CodecFacadeHelp::beginOutput(out, outPath, getLog()))
        return false;
    MemoryDataSource source;
    wrap(source, in);
    return writeGzipMember(source, out) && out.commit(&getLog());
}

bool ClsGzip::UncompressMemToFile(const DataBuffer &in, XString &outPath) {
    checkObject();
    FacadeContext ctx(*this, "UncompressMemToFile");
    MemoryDataSource source;
    wrap(source, in);
    return uncompressToFile(source, outPath);
}

bool ClsGzip::CompressMemory(const DataBuffer &in, DataBuffer &out) {
    checkObject();
    FacadeContext ctx(*this, "CompressMemory");
    MemoryDataSource source;
    wrap(source, in);
    OutputDataBuffer output(&out);
    return writeGzipMember(source, output);
}

bool ClsGzip::UncompressMemory(const DataBuffer &in, DataBuffer &out) {
    checkObject();
    FacadeContext ctx(*this, "UncompressMemory");
    DataBufferSink sink;
    sink.setTarget(&out);
    return readMembersInMemory(in.getData2(), in.getSize(), sink);
}

bool ClsGzip::UncompressMemory(const unsigned char *data, size_t size, DataSink &out) {
    checkObject();
    FacadeContext ctx(*this, "UncompressMemory");
    // Offsets into the data are 32 bits wide; a size of 4294967296 would be cast to 0 and taken
    // for empty input.
    if (size > UINT32_MAX) {
        getLog().logError("The gzip data is larger than 4 GiB");
        return false;
    }
    return readMembersInMemory(data, static_cast<uint32_t>(size), out);
}

// An unknown charset name is not refused here, unlike in UncompressString: textToBytes falls back
// to the ANSI code page.
bool ClsGzip::CompressString(XString &text, XString &charset, DataBuffer &out) {
    checkObject();
    FacadeContext ctx(*this, "CompressString");
    DataBuffer bytes;
    CodecFacadeHelp::textToBytes(text, charset, bytes);
    MemoryDataSource source;
    wrap(source, bytes);
    OutputDataBuffer output(&out);
    return writeGzipMember(source, output);
}

bool ClsGzip::CompressStringToFile(XString &text, XString &charset, XString &outPath) {
    checkObject();
    FacadeContext ctx(*this, "CompressStringToFile");
    ReplacingOutputFile out;
    if (!CodecFacadeHelp::beginOutput(out, outPath, getLog()))
        return false;
    DataBuffer bytes;
    CodecFacadeHelp::textToBytes(text, charset, bytes);
    MemoryDataSource source;
    wrap(source, bytes);
    return writeGzipMember(source, out) && out.commit(&getLog());
}

bool ClsGzip::UncompressString(const DataBuffer &in, XString &charset, XString &out) {
    checkObject();
    FacadeContext ctx(*this, "UncompressString");
    // Tested before decompressing, because appendText needs a known charset and a wrong name
    // should not cost a full decode.
    if (!CodecFacadeHelp::knownCharset(charset, getLog()))
        return false;
    MemoryDataSource source;
    wrap(source, in);
    DataBuffer bytes;
    if (!uncompressToBuffer(source, bytes)) {
        getLog().logError("Invalid compressed data");
        return false;
    }
    return CodecFacadeHelp::appendText(bytes, charset, out, getLog());
}

bool ClsGzip::UncompressFileToString(XString &inPath, XString &charset, XString &out) {
    checkObject();
    FacadeContext ctx(*this, "UncompressFileToString");
    if (!CodecFacadeHelp::knownCharset(charset, getLog()))
        return false;
    std::unique_ptr<FileDataSource> source(CodecFacadeHelp::openInput(inPath, getLog()));
    if (!source)
        return false;
    DataBuffer bytes;
    if (!uncompressToBuffer(*source, bytes)) {
        getLog().logError("Invalid compressed data");
        return false;
    }
    return CodecFacadeHelp::appendText(bytes, charset, out, getLog());
}

// Stores the bytes exactly as given; no gzip member is built and the header properties play no
// part.
bool ClsGzip::WriteFile(XString &path, const DataBuffer &data) {
    checkObject();
    FacadeContext ctx(*this, "WriteFile");
    return CodecFacadeHelp::writeFile(path, data, getLog());
}

bool ClsGzip::ReadFile(XString &path, DataBuffer &out) {
    checkObject();
    FacadeContext ctx(*this, "ReadFile");
    return CodecFacadeHelp::readFile(path, out, getLog());
}

} // namespace vantrel
