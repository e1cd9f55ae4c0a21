#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Plain-text helpers of the web-archive passes: every pass works on the whole page text and
// searches for literal markup, so these are ASCII case-insensitive searches and replacements.
namespace vantrel::mhttext {

constexpr size_t npos = std::string::npos;

inline char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first occurrence of `needle` at or after `from`, ignoring ASCII case.
size_t ifind(std::string_view text, std::string_view needle, size_t from = 0);
bool istarts(std::string_view text, std::string_view prefix);
bool icontains(std::string_view text, std::string_view needle);
bool iequals(std::string_view a, std::string_view b);
std::string lowered(std::string_view text);
// Replace every occurrence (left to right, not rescanning the replacement); the count.
int replaceAll(std::string &text, std::string_view from, std::string_view to);
int ireplaceAll(std::string &text, std::string_view from, std::string_view to);
bool replaceFirst(std::string &text, std::string_view from, std::string_view to);
void trim(std::string &text);
// The end (one past the '>') of the tag that starts at `start`: the first '>' outside single
// or double quotes. With `closingQuoteEnds` a quote that directly follows a closing quote does
// not open a new quoted run. npos when there is no such '>'.
size_t tagEnd(std::string_view text, size_t start, bool closingQuoteEnds = false);
// The value of an attribute of a canonical tag (HtmlHelp::getTagAttribute).
std::string attribute(const std::string &canonical, const char *name);
// Replaces the value of " name=" in a canonical tag (its quote is the character after "=");
// the tag stays as it is when the attribute is not there.
void setTagAttributeValue(std::string &tag, const char *name, const std::string &value);

} // namespace vantrel::mhttext
