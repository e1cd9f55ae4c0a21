/*
 * Keeps a code page and its canonical name in step. Both setters fill the name from
 * CharsetNaming's tables, and clear resets the pair when nothing matches. setByName hands the
 * process's own code pages to setByCodePage, while isMultiByte judges by the number alone.
 */
#include "foundation/charsets/Charset.h"
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/text/StringFunctions.h"
#include "platform/system/CodePages.h"

#include <cstring>

namespace vantrel {

Charset::Charset() : m_name(16) {}

Charset::~Charset() = default;

void Charset::copy(const Charset &other) {
    if (&other == this)
        return;
    m_codePage = other.m_codePage;
    m_name.setSb(other.m_name);
}

const char *Charset::getName() const {
    return m_name.getString();
}

int32_t Charset::getCodePage() const {
    return m_codePage;
}

void Charset::clear() {
    m_codePage = 0;
    m_name.clear();
}

void Charset::setByCodePage(int32_t codePage) {
    // The sign test comes first, since the lookup takes an unsigned number. The lookup writes
    // m_name itself, so only the number is left to store; on failure clear drops the old number
    // too.
    if (codePage > 0 && CharsetNaming::codePageToCharset(static_cast<uint32_t>(codePage), m_name))
        m_codePage = codePage;
    else
        clear();
}

void Charset::setByName(const char *name) {
    if (!name)
        return;
    if (std::strcmp(name, "default") == 0 || std::strcmp(name, "x-user-defined") == 0) {
        clear();
        return;
    }
    if (stricmpNullSafe(name, "ansi") == 0) {
        setByCodePage(platform::getAnsiCodePage());
        return;
    }
    if (stricmpNullSafe(name, "oem") == 0) {
        setByCodePage(platform::getOemCodePage());
        return;
    }
    int32_t codePage = CharsetNaming::charsetToCodePage(name);
    if (codePage == 0) {
        clear();
        return;
    }
    // A known alias of a code page without canonical name keeps the code page, name empty.
    m_codePage = codePage;
    CharsetNaming::codePageToCharset(static_cast<uint32_t>(codePage), m_name);
}

bool Charset::isMultiByte() const {
    int32_t cp = m_codePage;
    // For example 65001 passes by the first range and 932 by the second, while 1252 falls through
    // to the switch and gives false.
    if (cp >= 50000 || (cp >= 901 && cp <= 999) || (cp >= 20833 && cp < 22000))
        return true;
    switch (cp) {
    case 874:
    case 1200:
    case 1201:
    case 1361:
    case 10001:
    case 10002:
    case 10003:
    case 10021:
        return true;
    default:
        return false;
    }
}

} // namespace vantrel
