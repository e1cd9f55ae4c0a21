/*
 * Converts text by calling the system function twice, once to measure and once to fill a string of
 * exactly that size. Empty input, input too long for the functions' int length, and a failed
 * measurement all give an empty string.
 */
#include "tools/sfx-stub/src/WideText.h"

#include <windows.h>

namespace vantrel::sfxstub {

std::wstring utf8ToWide(const char *text, size_t length) {
    if (length == 0 || length > 0x7FFFFFFF)
        return {};
    // The length is passed explicitly, so the text needs no terminating zero and the result counts
    // none.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n);
    return out;
}

std::wstring utf8ToWide(const std::string &text) {
    return utf8ToWide(text.data(), text.size());
}

std::string wideToUtf8(const std::wstring &text) {
    if (text.empty() || text.size() > 0x7FFFFFFF)
        return {};
    const int length = static_cast<int>(text.size());
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace vantrel::sfxstub
