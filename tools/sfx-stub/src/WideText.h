// Conversions between the UTF-8 texts of the archive and the UTF-16 texts of the system.
#pragma once
#include <string>

namespace vantrel::sfxstub {

std::wstring utf8ToWide(const char *text, size_t length);
std::wstring utf8ToWide(const std::string &text);
std::string wideToUtf8(const std::wstring &text);

} // namespace vantrel::sfxstub
