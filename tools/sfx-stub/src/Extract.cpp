// Unpacks Zip archives (PKWARE APPNOTE.TXT) with the library's directory walker and inflater.
#include "tools/sfx-stub/src/Extract.h"

#include "compress/codecs/InflateState2.h"
#include "compress/pipeline/DataSink.h"
#include "compress/zip/ZipWalk.h"
#include "compress/zip/ZipWalkEntry.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "tools/sfx-stub/src/WideText.h"

#include <windows.h>

#include <cstring>

namespace vantrel::sfxstub {

namespace {

constexpr DWORD kInvalid = INVALID_FILE_ATTRIBUTES;

// Writes the inflater's output to an open file and keeps its CRC-32.
class FileCrcSink : public DataSink {
public:
    // The sink uses the handle but does not close it; extractFile does.
    explicit FileCrcSink(HANDLE file) : m_file(file) { m_crc.beginStream(); }

    bool write(const void *data, uint32_t length) override {
        const auto *p = static_cast<const unsigned char *>(data);
        uint32_t done = 0;
        // WriteFile may take less than asked, so the rest is offered again. A write of zero bytes
        // counts as failure, since the loop would otherwise not end.
        while (done < length) {
            DWORD wrote = 0;
            if (!WriteFile(m_file, p + done, length - done, &wrote, nullptr) || wrote == 0)
                return false;
            done += wrote;
        }
        m_crc.moreData(p, length);
        noteAccepted(length);
        return true;
    }
    bool freeSpace(uint32_t *space) override {
        *space = 999999999;
        return true;
    }
    // Ends the CRC stream, so it is called once, after the last write.
    uint32_t crc() { return m_crc.endStream(); }

private:
    HANDLE m_file;
    ZipCRC m_crc;
};

// Device names that Windows opens in every directory, with or without an extension.
bool isDeviceName(const std::string &component) {
    // Only the part before the first dot counts: "nul .txt" becomes "nul ", loses its space and is
    // compared as "NUL". "com1.tar.gz" is caught as COM1, while "COM10" has five characters and
    // passes.
    std::string stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char &c : stem)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    static const char *const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *n : kNames)
        if (stem == n)
            return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}
} // namespace

// Checks an entry name and rebuilds it with single backslashes, without empty or "." components.
// Colons are refused because they introduce drives and alternate data streams. A name that has no
// real component gives true with an empty `relative`, which extractArchive skips.
bool safeRelativePath(const char *p, size_t n, std::string &relative) {
    LogNull log;
    if (!FileSys::isSafeRelativePath(p, n, &log) || std::memchr(p, ':', n) != nullptr)
        return false;
    relative.clear();
    std::string component;
    for (size_t i = 0; i <= n; ++i) {
        // A slash is supplied after the last character, so the final component goes through the
        // same checks as the others.
        const char c = i < n ? p[i] : '/';
        if (c == '/' || c == '\\') {
            if (isDeviceName(component))
                return false;
            if (!component.empty() && component != ".") {
                if (!relative.empty())
                    relative += '\\';
                relative += component;
            }
            component.clear();
        } else {
            component += c;
        }
    }
    return true;
}

namespace {

bool isReparse(DWORD attributes) {
    // A missing path is ruled out first: INVALID_FILE_ATTRIBUTES has all bits set and would look
    // like a reparse point.
    return attributes != kInvalid && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool writeAll(HANDLE file, const unsigned char *p, uint32_t length) {
    while (length > 0) {
        DWORD wrote = 0;
        if (!WriteFile(file, p, length, &wrote, nullptr) || wrote == 0)
            return false;
        p += wrote;
        length -= wrote;
    }
    return true;
}

// The entry's data through the inflater or as stored into `file`; its CRC-32 and size checked.
bool writeData(HANDLE file, const unsigned char *data, uint32_t compressed, uint16_t method,
               uint32_t crc, uint32_t size, std::wstring &error) {
    if (method == 0) {
        // The caller checked only `compressed` bytes against the archive, so the sizes must be
        // equal before `size` bytes are read from `data`.
        if (compressed != size) {
            error = L"stored sizes differ";
            return false;
        }
        if (!writeAll(file, data, size)) {
            error = L"cannot write";
            return false;
        }
        if (ZipCRC::calcCRC(data, static_cast<int32_t>(size), nullptr) != crc) {
            error = L"CRC mismatch";
            return false;
        }
        return true;
    }
    if (method != 8) {
        error = L"unsupported compression method";
        return false;
    }
    FileCrcSink sink(file);
    InflateState2 inflater;
    inflater.setSink(&sink);
    LogNull log;
    // An entry with both sizes zero has no deflate stream to read, so the inflater is skipped and
    // the check below compares the empty output.
    if (size != 0 || compressed != 0) {
        if (!inflater.inflateMemory(data, compressed, log)) {
            error = L"damaged compressed data";
            return false;
        }
    }
    if (sink.getByteCount64() != size || sink.crc() != crc) {
        error = L"CRC or size mismatch";
        return false;
    }
    return true;
}

// DOS times are local time and SetFileTime wants UTC. If a conversion fails, the file keeps the
// time it got when written.
void setDosTime(HANDLE file, uint16_t dosTime, uint16_t dosDate) {
    FILETIME local;
    FILETIME utc;
    if (DosDateTimeToFileTime(dosDate, dosTime, &local) && LocalFileTimeToFileTime(&local, &utc))
        SetFileTime(file, &utc, &utc, &utc);
}

// Writes the entry to a temporary file and renames it once size and CRC-32 have been checked, so a
// damaged entry does not replace an existing file.
bool extractFile(const unsigned char *zip, uint32_t size, const ZipWalkEntry &e,
                 const std::wstring &path, std::wstring &error) {
    const uint16_t flags = load16le(e.localHeader + 6);
    const uint16_t method = load16le(e.localHeader + 8);
    if ((flags & 1) != 0 || method == 99) {
        error = L"encrypted entry";
        return false;
    }
    const uint32_t compressed = e.getCompressedSize();
    const uint32_t length = e.getUncompressedSize();
    // With a data descriptor the CRC was not yet known when the local header was written, so the
    // descriptor's value is the one to use.
    const uint32_t crc = e.descriptor ? e.descriptor->crc32 : load32le(e.localHeader + 14);
    // Compared by subtraction so that nothing can overflow; the first test keeps size - dataPos
    // from wrapping. With size 100 and dataPos 90, a compressed size of 20 exceeds the remaining
    // 10 and is refused.
    if (e.dataPos > size || compressed > size - e.dataPos) {
        error = L"entry data outside the archive";
        return false;
    }
    // A regular file in this place is accepted and replaced by the rename at the end.
    const DWORD existing = GetFileAttributesW(path.c_str());
    if (isReparse(existing) ||
        (existing != kInvalid && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        error = L"a link or directory is in the file's place";
        return false;
    }
    const size_t slash = path.rfind(L'\\');
    const std::wstring dir = path.substr(0, slash);
    wchar_t temp[MAX_PATH + 1];
    // GetTempFileNameW allows at most MAX_PATH - 14 characters for the directory. With 0 as its
    // number it also creates the file. Using the target's own directory keeps the final move on
    // one volume.
    if (dir.size() >= MAX_PATH - 14 || GetTempFileNameW(dir.c_str(), L"vt", 0, temp) == 0) {
        error = L"cannot create a temporary file";
        return false;
    }
    HANDLE file = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileW(temp);
        error = L"cannot open a temporary file";
        return false;
    }
    bool ok = writeData(file, zip + e.dataPos, compressed, method, crc, length, error);
    // Set after the data, since later writes would change the time again, and while the handle is
    // still open.
    if (ok)
        setDosTime(file, load16le(e.localHeader + 10), load16le(e.localHeader + 12));
    // The file was opened without sharing, so it has to be closed before it can be renamed. A
    // failed close is reported only if nothing failed earlier, which keeps the first error text.
    if (!CloseHandle(file) && ok) {
        error = L"cannot write";
        ok = false;
    }
    if (ok && !MoveFileExW(temp, path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = L"cannot rename the file into place";
        ok = false;
    }
    if (!ok)
        DeleteFileW(temp);
    return ok;
}

} // namespace

bool makeDirectories(const std::wstring &path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    // Something that already exists is accepted only as a real directory; a file or a reparse
    // point gives false.
    if (a != kInvalid)
        return (a & FILE_ATTRIBUTE_DIRECTORY) != 0 && !isReparse(a);
    const size_t slash = path.find_last_of(L"\\/");
    // Parents come first. For C:\a\b the call recurses to C:\a and stops there, because the slash
    // before "a" follows the drive's colon.
    if (slash != std::wstring::npos && slash > 0 && path[slash - 1] != L':' &&
        !makeDirectories(path.substr(0, slash)))
        return false;
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Unpacks in archive order and stops at the first failure with a message in `error`; files
// extracted before that stay in place.
bool extractArchive(const unsigned char *zip, uint32_t size, const std::wstring &targetDir,
                    std::wstring &error) {
    if (!makeDirectories(targetDir)) {
        error = L"cannot create the target directory";
        return false;
    }
    LogNull log;
    ExtPtrArray entries;
    // The walker's entries belong to the caller, also after a failed walk.
    struct Owner {
        ExtPtrArray &list;
        ~Owner() { list.removeAllObjects(); }
    } owner{entries};
    StringBuffer comment;
    unsigned char endRecord[22];
    ZipWalk walker;
    if (!walker.walkZipMemory(zip, size, log, entries, comment, endRecord, 437)) {
        error = L"the archive is damaged";
        return false;
    }
    for (int i = 0; i < entries.getSize(); ++i) {
        const auto *e = static_cast<const ZipWalkEntry *>(entries.elementAt(i));
        std::string relative;
        // The name is checked before anything is created for the entry.
        if (!safeRelativePath(e->fileName.getString(), static_cast<size_t>(e->fileName.getSize()),
                              relative)) {
            error = L"unsafe name: " + utf8ToWide(e->fileName.getString());
            return false;
        }
        const size_t n = static_cast<size_t>(e->fileName.getSize());
        const char last = n > 0 ? e->fileName.getString()[n - 1] : '/';
        // A directory is known by a trailing slash or by the DOS directory bit, 0x10, in the
        // external attributes at offset 38 of the directory entry.
        const bool isDir = last == '/' || last == '\\' || (load32le(e->dirEntry + 38) & 0x10) != 0;
        if (relative.empty())
            continue;
        const std::wstring path = targetDir + L"\\" + utf8ToWide(relative);
        const size_t slash = path.rfind(L'\\');
        // The parents of a file are made here too, because an archive need not list its
        // directories, or may list them after their files.
        if (!makeDirectories(isDir ? path : path.substr(0, slash))) {
            error = L"cannot create the directory of " + utf8ToWide(relative);
            return false;
        }
        if (isDir)
            continue;
        if (!extractFile(zip, size, *e, path, error)) {
            error += L": " + utf8ToWide(relative);
            return false;
        }
    }
    return true;
}

} // namespace vantrel::sfxstub
