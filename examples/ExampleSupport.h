// What the examples share: a temporary directory that goes away with the program, the check
// that ends an example when a call fails, text files in a charset and bytes shown in hex.
#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/ByteBuffer.h>
#include <Vantrel/String.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace example {

// A new private directory under the system's temporary directory, removed with everything in
// it when the object goes (also when the example ends early through fail()).
class TempDir {
public:
    explicit TempDir(const char *name) {
        std::string pattern = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        m_path = pattern;
        current() = this;
    }
    ~TempDir() {
        remove();
        current() = nullptr;
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // The path of a file or directory in it.
    std::string operator/(const char *name) const { return (m_path / name).string(); }
    const std::filesystem::path &path() const { return m_path; }

    // Removes the directory and what it holds; a second call does nothing.
    void remove() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    // The directory of the running example, so that fail() can remove it.
    static TempDir *&current() {
        static TempDir *dir = nullptr;
        return dir;
    }

private:
    std::filesystem::path m_path;
};

// Prints what failed and the object's error log (when it has one), removes the temporary
// directory and ends the example with status 1.
[[noreturn]] inline void fail(const char *what, const Vantrel::String &log = Vantrel::String()) {
    std::fprintf(stderr, "FAILED: %s\n%s", what, log.utf8().c_str());
    if (TempDir *dir = TempDir::current())
        dir->remove();
    std::exit(1);
}

// Writes the text in the charset as the whole file, or fails (ByteBuffer has no error log: it
// answers true or false).
inline void writeText(const std::string &path, const Vantrel::String &text,
                      const char *charset = "utf-8") {
    Vantrel::ByteBuffer bytes;
    bytes.AppendStr(text, charset);
    if (!bytes.WriteFile(path))
        fail(("cannot write " + path).c_str());
}

// The bytes in hexadecimal, separated by blanks.
inline std::string hex(const Vantrel::ByteArray &bytes) {
    std::string out;
    char digits[4];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%s%02X", out.empty() ? "" : " ", b);
        out += digits;
    }
    return out;
}

} // namespace example
