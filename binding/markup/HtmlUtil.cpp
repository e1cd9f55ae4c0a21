/*
 * Pulls facts out of an HTML string without using state of the HtmlUtil object. Title, description
 * and keywords go through lookUp, which runs a plain function, while the two URL lists go through
 * links, which runs a member function on a short-lived ClsHtmlUtil. The public methods just pick
 * the function to run.
 */
#include <Vantrel/HtmlUtil.h>

#include <Vantrel/StringArray.h>
#include "binding/runtime/NativeAccess.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/XString.h"
#include "include/markup/ClsHtmlUtil.h"
#include "include/foundation/ClsStringArray.h"

namespace Vantrel {

namespace {

using Lookup = void (*)(vantrel::XString &, vantrel::XString &);

String lookUp(Lookup lookup, const String &html) {
    vantrel::XString in = VtMarshal::ToX(html);
    vantrel::XString out;
    lookup(in, out);
    return VtMarshal::XToString(&out);
}

using Links = void (vantrel::ClsHtmlUtil::*)(vantrel::XString &, vantrel::ClsStringArray &);

std::unique_ptr<StringArray> links(Links member, const String &html) {
    vantrel::XString in = VtMarshal::ToX(html);
    // Made on the heap because the returned StringArray takes it over; it is filled first and
    // adopted last.
    auto *list = new vantrel::ClsStringArray();
    // util only gives member an object to be called on, and is gone when links returns.
    vantrel::ClsHtmlUtil util;
    (util.*member)(in, *list);
    return NativeAccess::adopt<StringArray>(list);
}

} // namespace

HtmlUtil::HtmlUtil() = default;
HtmlUtil::HtmlUtil(const HtmlUtil &) = default;
HtmlUtil &HtmlUtil::operator=(const HtmlUtil &) = default;
HtmlUtil::~HtmlUtil() = default;

String HtmlUtil::GetTitle(const String &html) {
    return lookUp(&vantrel::HtmlHelp::GetTitleX, html);
}

String HtmlUtil::GetDescription(const String &html) {
    return lookUp(&vantrel::HtmlHelp::GetDescriptionX, html);
}

String HtmlUtil::GetKeywords(const String &html) {
    return lookUp(&vantrel::HtmlHelp::GetKeywordsX, html);
}

std::unique_ptr<StringArray> HtmlUtil::GetHyperlinkedUrls(const String &html) {
    return links(&vantrel::ClsHtmlUtil::GetHyperlinkedUrls, html);
}

std::unique_ptr<StringArray> HtmlUtil::GetNonRelativeHrefUrls(const String &html) {
    return links(&vantrel::ClsHtmlUtil::GetNonRelativeHrefUrls, html);
}

} // namespace Vantrel
