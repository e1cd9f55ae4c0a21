/*
 * Small helpers for the e-mail tests that convert between strings and byte arrays, search an
 * object's last error text and count substrings.
 */
#pragma once
#include <Vantrel/Email.h>

#include <string>

namespace vantrel::test {

inline Vantrel::ByteArray bytesOf(const std::string &s) {
    return Vantrel::ByteArray(s.begin(), s.end());
}

inline std::string textOf(const Vantrel::ByteArray &b) {
    return std::string(b.begin(), b.end());
}

inline std::string logOf(Vantrel::Email &email) {
    return email.get_LastErrorText().utf8();
}

inline bool logHas(Vantrel::Email &email, const std::string &text) {
    return logOf(email).find(text) != std::string::npos;
}

// How often `needle` occurs in `text`.
inline int countOf(const std::string &text, const std::string &needle) {
    int n = 0;
    // Steps on by one character, so overlapping hits count too: "aa" occurs twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

} // namespace vantrel::test
