/*
 * Keeps address texts as StringBuffers allocated here and freed through removeAllObjects(), filled
 * either from a file, duplicates included, or one by one through addAddress(), which asks
 * contains() first.
 */
#include "mail/smtp/DistributionList.h"

#include "foundation/containers/DataBuffer.h"

namespace vantrel {

DistributionList::DistributionList() = default;

DistributionList::~DistributionList() {
    m_addresses.removeAllObjects();
}

void DistributionList::clear() {
    m_addresses.removeAllObjects();
}

int DistributionList::loadFromFile(const char *pathUtf8, LogBase &log) {
    if (!pathUtf8)
        return -1;
    clear();
    // Stored before the read, so getPath() names the new file even when loading it fails; clear()
    // leaves the path alone.
    m_path.setString(pathUtf8);
    DataBuffer data;
    if (!data.loadFileUtf8(pathUtf8, &log))
        return -1;
    StringBuffer text;
    text.appendDb(data);
    text.replaceAllOccurances("\r\n", "\n");
    text.trimWhitespace();
    ExtPtrArray lines;
    text.split(lines, '\n', false, false);
    int loaded = 0;
    for (int i = 0; i < lines.getSize(); ++i) {
        auto *line = lines.elementAtT<StringBuffer>(i);
        line->trimWhitespace();
        if (line->getSize() == 0 || !line->containsChar('@'))
            continue;
        // The list gets its own copy because the split lines are freed below. Of a line with an at
        // sign, a blank line and a line "note", only the first counts, so 1 is returned.
        m_addresses.append(new StringBuffer(*line));
        ++loaded;
    }
    lines.removeAllObjects();
    return loaded;
}

bool DistributionList::addAddress(const char *address) {
    StringBuffer a(address);
    a.trimWhitespace();
    if (!a.containsChar('@'))
        return false;
    if (contains(a.getString()))
        return true;
    m_addresses.append(new StringBuffer(a));
    return true;
}

// The argument is compared as it stands, without trimming, so surrounding blanks prevent a match.
bool DistributionList::contains(const char *address) const {
    if (!address)
        return false;
    for (int i = 0; i < m_addresses.getSize(); ++i)
        if (m_addresses.elementAtT<StringBuffer>(i)->equalsIgnoreCase(address))
            return true;
    return false;
}

const char *DistributionList::getAddress(int index) const {
    auto *sb = m_addresses.elementAtT<StringBuffer>(index);
    return sb ? sb->getString() : nullptr;
}

} // namespace vantrel
