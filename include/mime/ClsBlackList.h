#pragma once
#include "foundation/core/ClsBase.h"
#include "mime/blacklist/BlackList2.h"

namespace vantrel {

class ClsEmail;
class ClsStringArray;
class XString;

// The facade of the public BlackList class over one BlackList2. The methods whose public
// counterpart has a log context clear the log and open it; the others leave the log alone.
class ClsBlackList : public ClsBase {
public:
    ClsBlackList();
    ~ClsBlackList() override;

    BlackList2 &engine() { return m_list; }

    bool AddDomainsX(XString &domains);
    bool RemoveDomainsX(XString &domains);
    bool IsBlackListedX(XString &text);
    bool ContainsBlackListedDomainX(XString &html);
    bool ContainsBlackListedDomain(ClsEmail &email);
    bool ExtractDomainsX(XString &text, ClsStringArray &out);
    bool ExtractDomains(ClsEmail &email, ClsStringArray &out);
    bool ExtractIpAddresses(ClsEmail &email, ClsStringArray &out);
    void GetIpAddressX(XString &domain, XString &out);
    void GetDomainX(int index, XString &out);
    int get_Count() const { return m_list.getCount(); }
    bool get_BanDotInfo() const { return m_list.banDotInfo; }
    void put_BanDotInfo(bool ban) { m_list.banDotInfo = ban; }
    bool get_BanDotBiz() const { return m_list.banDotBiz; }
    void put_BanDotBiz(bool ban) { m_list.banDotBiz = ban; }
    // The pass phrase of the saved file ("59736158206" unless set); write-only.
    void put_FilePassPhrase(XString &phrase);
    bool Load(XString &path);
    bool Save(XString &path);
    bool ExportTextFileX(XString &path);
    bool ImportTextFileX(XString &textPath, XString &filePath);

private:
    // ExtractDomains without a log context of its own.
    void extractEmailDomains(ClsEmail &email, ClsStringArray &out);

    BlackList2 m_list;
};

} // namespace vantrel
