// The self-extractor stub: a Win32 GUI program whose named RCDATA resources carry a Zip
// archive ("zip", optionally encrypted) and the settings that say how to unpack it.
//
// Command line: -d DIR unpacks into DIR without any dialog; -p PASSWORD gives the password.
// Exit codes: 0 unpacked (and the program to run started), 1 failed, 2 wrong or missing
// password, 3 cancelled.
#include "compress/sfx/SfxShared.h"
#include "crypto/ciphers/EasyCrypt.h"
#include "crypto/ciphers/Rijndael2.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "tools/sfx-stub/src/Dialog.h"
#include "tools/sfx-stub/src/Extract.h"
#include "tools/sfx-stub/src/OwnResources.h"
#include "tools/sfx-stub/src/WideText.h"

#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <string>

using namespace vantrel;
using namespace vantrel::sfxstub;

namespace {

// Runs one extraction from start to exit code. The command line and the program's own resources
// settle the folder, the password and the program to start; a dialog can then change the folder
// and password unless the run is silent. An encrypted archive is decrypted into memory first, and
// only after its password passes the check record. The bytes are then extracted to the target, the
// chosen program is started, and a temporary target is removed again. Failures return early with a
// code, after a message box when not silent.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kWrongPassword = 2;
constexpr int kCancelled = 3;

struct Options {
    bool haveDir = false;
    std::wstring dir;
    bool havePassword = false;
    std::wstring password;
};

Options parseCommandLine() {
    Options o;
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr)
        return o;
    // Stops one short of the end, so an option always has a value after it: a trailing "-d" alone
    // is ignored. The value is taken as it stands, so "-d -p x" gives the directory "-p". A
    // repeated option keeps its last value, and unknown arguments are skipped.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wcscmp(argv[i], L"-d") == 0) {
            o.haveDir = true;
            o.dir = argv[++i];
        } else if (std::wcscmp(argv[i], L"-p") == 0) {
            o.havePassword = true;
            o.password = argv[++i];
        }
    }
    // CommandLineToArgvW returns the pointers and strings as one block, so one LocalFree releases
    // all; the strings were copied into `o` before.
    LocalFree(argv);
    return o;
}

std::wstring fullPath(const std::wstring &path) {
    // With no buffer the call returns the size including the terminating zero; the second call
    // returns the length without it, which the resize then cuts to.
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return path;
    std::wstring out(n, L'\0');
    const DWORD used = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
    out.resize(used);
    // Drops trailing separators so that callers can append "\\" and a name, but stops at three
    // characters: "C:\out\" becomes "C:\out", while "C:\" keeps the backslash that makes it the
    // root.
    while (out.size() > 3 && (out.back() == L'\\' || out.back() == L'/'))
        out.pop_back();
    return out;
}

std::wstring currentDirectory() {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring out(n, L'\0');
    out.resize(GetCurrentDirectoryW(n, out.data()));
    return out;
}

// A new empty directory in the system's temporary directory.
bool makeTempDirectory(std::wstring &out) {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH)
        return false;
    // The attempt number changes the name after a collision: attempt 0 leaves the mix of tick
    // count and process id as it is, attempt 1 flips the bits of 40503 in it. The name has 13
    // characters, "vtsfx" and eight hex digits.
    for (DWORD attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[32];
        wsprintfW(name, L"vtsfx%08lx",
                  (GetTickCount() * 2654435761u) ^ GetCurrentProcessId() ^ (attempt * 40503u));
        out = fullPath(std::wstring(base) + name);
        if (CreateDirectoryW(out.c_str(), nullptr))
            return true;
        // Only a name already in use is worth another try. An existing directory is never adopted,
        // which matters because the whole tree is deleted at the end.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

// Removes a directory tree; links are removed themselves, never followed.
void removeTree(const std::wstring &dir) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Without this the recursion would enter the directory itself and its parent.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = dir + L"\\" + name;
            const DWORD a = found.dwFileAttributes;
            if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0 && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                removeTree(path);
            } else if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                // A directory that is a reparse point: this removes the link and leaves what it
                // points to untouched.
                RemoveDirectoryW(path.c_str());
            } else {
                // DeleteFileW refuses a read-only file, so the attributes are cleared first.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(h, &found));
        // The search handle keeps the directory open, so it has to be closed before the directory
        // can be removed.
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}

// Starts the unpacked program `name` (relative, an .exe) in `dir` with the parameters; no
// shell is involved. `wait` waits for it to end.
bool runProgram(const std::wstring &dir, const std::string &name, const std::wstring &params,
                bool wait, std::wstring &error) {
    std::string relative;
    // The name comes from a resource, so it passes the same check as an archive entry. Five
    // characters is the shortest name with something before ".exe"; the ending is compared without
    // regard to case, so "SETUP.EXE" passes.
    if (!safeRelativePath(name.data(), name.size(), relative) || relative.size() < 5 ||
        lstrcmpiA(relative.c_str() + relative.size() - 4, ".exe") != 0) {
        error = L"the program to run is not an .exe of the archive";
        return false;
    }
    const std::wstring path = dir + L"\\" + utf8ToWide(relative);
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES ||
        (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        error = L"the program to run was not unpacked";
        return false;
    }
    // The quotes keep a path with spaces together as the program's first argument. The path is
    // also given to CreateProcessW separately, so the system does not search for the program.
    std::wstring commandLine = L"\"" + path + L"\"";
    if (!params.empty())
        commandLine += L" " + params;
    STARTUPINFOW si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        dir.c_str(), &si, &pi)) {
        error = L"cannot start the program";
        return false;
    }
    if (wait)
        WaitForSingleObject(pi.hProcess, INFINITE);
    // Closing the handles does not end the program; without `wait` it runs on after the stub
    // exits.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

// Whether the password gives the check bytes of the "encrypted" record.
bool passwordMatches(const ResourceBytes &record, const std::string &password) {
    // The record is four bytes of key length followed by the check bytes. An empty password never
    // matches, so a silent run of an encrypted archive without -p ends with the code for a wrong
    // password.
    if (record.size < sfx::kExeCheckRecordSize || password.empty())
        return false;
    EasyCrypt crypt;
    DataBuffer check;
    if (!crypt.encryptData(1, 256, password.c_str(), sfx::kExeCheckText, sfx::kExeCheckTextLength,
                           check) ||
        check.getSize() < sfx::kExeCheckBytes)
        return false;
    // Encrypts the known text with the given password and compares the start of the result, so a
    // wrong password is found before the archive is decrypted.
    return std::memcmp(check.getData2(), record.data + 4, sfx::kExeCheckBytes) == 0;
}

void report(bool silent, const std::wstring &title, const std::wstring &text) {
    if (!silent)
        MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

int run() {
    const Options options = parseCommandLine();
    std::wstring title = ownTextResource("appTitle");
    if (title.empty())
        title = L"Self-extracting archive";
    const bool silent = options.haveDir || hasOwnResource("noInterface");
    ResourceBytes zip;
    if (!findOwnRcData("zip", zip)) {
        report(silent, title, L"This program carries no archive.");
        return kFailed;
    }
    std::string program;
    bool toTemp = false;
    {
        // "autorun" wins; "autotemp" is read only when it is absent or empty, and it alone selects
        // the temporary directory.
        std::wstring autorun = ownTextResource("autorun");
        if (autorun.empty()) {
            autorun = ownTextResource("autotemp");
            toTemp = !autorun.empty();
        }
        program = wideToUtf8(autorun);
    }
    ResourceBytes record;
    const bool encrypted = findOwnRcData("encrypted", record);

    DialogText text;
    text.title = title;
    text.caption = ownTextResource("progressCaption");
    text.folder = options.haveDir ? options.dir : ownTextResource("unzipDir");
    if (text.folder.empty())
        text.folder = currentDirectory();
    text.askFolder = !toTemp;
    text.askPassword = encrypted && !options.havePassword;
    text.password = options.password;
    if (!silent && !runDialog(text))
        return kCancelled;

    // Declared outside the block because `archive` points into it until extraction is over.
    DataBuffer plain;
    const unsigned char *archive = zip.data;
    uint32_t archiveSize = zip.size;
    if (encrypted) {
        const std::string password = wideToUtf8(text.password);
        if (!passwordMatches(record, password)) {
            report(silent, title, L"The password is not right.");
            return kWrongPassword;
        }
        // passwordMatches has already checked the record's size, so this read comes after it.
        const uint32_t bits = load32le(record.data);
        Rijndael2 aes;
        aes.setKeyLength(static_cast<int32_t>(bits));
        aes.setCbcMode();
        aes.setPassPhraseCString(password.c_str());
        DataBuffer cipherText;
        if (!cipherText.append(zip.data, zip.size) || !aes.decryptData(cipherText, plain)) {
            report(silent, title, L"The archive cannot be decrypted.");
            return kFailed;
        }
        archive = plain.getData2();
        archiveSize = plain.getSize();
    }

    std::wstring target;
    if (toTemp) {
        if (!makeTempDirectory(target)) {
            report(silent, title, L"Cannot create a temporary directory.");
            return kFailed;
        }
    } else {
        target = fullPath(text.folder);
    }
    std::wstring error;
    bool ok = extractArchive(archive, archiveSize, target, error);
    // For a temporary directory it waits until the program ends, since removeTree would otherwise
    // delete files still in use.
    if (ok && !program.empty())
        ok = runProgram(target, program, ownTextResource("autoParams"), toTemp, error);
    // Runs after a failure too, so a half-filled temporary directory does not stay behind.
    if (toTemp)
        removeTree(target);
    if (!ok) {
        report(silent, title, L"The files could not be unpacked: " + error);
        return kFailed;
    }
    return kDone;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return run();
}
