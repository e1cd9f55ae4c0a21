/*
 * Works as a handle on one node of a native XML tree. A typical call converts its String arguments
 * to XString, forwards to m_xml and converts the answer back. Navigation and search come in two
 * styles: one returns a new Xml wrapper that the caller owns, the other has a name ending in 2,
 * returns no node and acts on this handle itself. Several handles can stand on the same node, so a
 * change to the tree made through one concerns the others too.
 */
#include <Vantrel/Xml.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/NativeAccess.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/markup/ClsXml.h"

namespace Vantrel {

namespace {

// The native handle of an argument; null for null.
vantrel::ClsXml *nativeOf(Xml *xml) {
    return NativeAccess::native(xml);
}

} // namespace

Xml::Xml() : m_xml(new vantrel::ClsXml()) {}

// A null pointer is replaced by a fresh ClsXml, because the methods below dereference m_xml
// without a test.
Xml::Xml(vantrel::ClsXml *native) : m_xml(native ? native : new vantrel::ClsXml()) {}

// A copy is a second handle on the node where the other one currently stands, not a duplicate of
// the tree. If other has moved from the root to a child, the copy starts at that child.
Xml::Xml(const Xml &other) : m_xml(vantrel::ClsXml::newFacadeOn(other.m_xml->getCurrentNode())) {}

Xml &Xml::operator=(const Xml &) {
    // Assignment leaves this handle on its own node; the copy constructor is the way to get a
    // handle on another object's node.
    return *this;
}

Xml::~Xml() = default;

String Xml::get_Tag() {
    // Text getters in this file share this shape: the native call fills a local XString, which
    // must live until XToString has read it.
    vantrel::XString out;
    m_xml->get_TagX(out);
    return VtMarshal::XToString(&out);
}

void Xml::put_Tag(const String &tag) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    m_xml->put_TagX(xTag);
}

String Xml::get_Content() {
    vantrel::XString out;
    m_xml->get_ContentX(out);
    return VtMarshal::XToString(&out);
}

void Xml::put_Content(const String &content) {
    vantrel::XString xContent = VtMarshal::ToX(content);
    m_xml->put_ContentX(xContent);
}

int32_t Xml::get_ContentInt() {
    // What content that is not a number yields is up to ClsXml; no check or error is added here.
    return m_xml->get_ContentInt();
}

void Xml::put_ContentInt(int32_t value) {
    m_xml->put_ContentInt(value);
}

int32_t Xml::get_NumChildren() {
    return m_xml->get_NumChildren();
}

int32_t Xml::get_NumAttributes() {
    return m_xml->get_NumAttributes();
}

bool Xml::get_Cdata() {
    return m_xml->get_Cdata();
}

void Xml::put_Cdata(bool on) {
    m_xml->put_Cdata(on);
}

bool Xml::get_SortCaseInsensitive() {
    return m_xml->get_SortCaseInsensitive();
}

void Xml::put_SortCaseInsensitive(bool on) {
    // GetRoot2 turns this off again, so set it after moving to the root and before sorting.
    m_xml->put_SortCaseInsensitive(on);
}

int32_t Xml::get_TreeId() {
    return m_xml->get_TreeId();
}

String Xml::get_Version() {
    vantrel::XString out;
    m_xml->get_VersionX(out);
    return VtMarshal::XToString(&out);
}

String Xml::get_Encoding() {
    vantrel::XString out;
    m_xml->get_EncodingX(out);
    return VtMarshal::XToString(&out);
}

void Xml::put_Encoding(const String &encoding) {
    vantrel::XString xEncoding = VtMarshal::ToX(encoding);
    m_xml->put_EncodingX(xEncoding);
}

bool Xml::get_Standalone() {
    return m_xml->get_Standalone();
}

void Xml::put_Standalone(bool on) {
    m_xml->put_Standalone(on);
}

std::unique_ptr<Xml> Xml::GetRoot() {
    // The result is a separate Xml that the caller owns; adoptResult wraps the ClsXml that the
    // native call returns. The other navigation methods down to FindOrAddNewChild follow this
    // pattern.
    return adoptResult<Xml>(m_xml->GetRoot());
}

std::unique_ptr<Xml> Xml::GetParent() {
    return adoptResult<Xml>(m_xml->GetParent());
}

std::unique_ptr<Xml> Xml::FirstChild() {
    return adoptResult<Xml>(m_xml->FirstChild());
}

std::unique_ptr<Xml> Xml::LastChild() {
    return adoptResult<Xml>(m_xml->LastChild());
}

std::unique_ptr<Xml> Xml::NextSibling() {
    return adoptResult<Xml>(m_xml->NextSibling());
}

std::unique_ptr<Xml> Xml::PreviousSibling() {
    return adoptResult<Xml>(m_xml->PreviousSibling());
}

std::unique_ptr<Xml> Xml::GetChild(int32_t index) {
    // The index is not checked against get_NumChildren here; an out-of-range value goes to ClsXml
    // as it is.
    return adoptResult<Xml>(m_xml->GetChild(index));
}

std::unique_ptr<Xml> Xml::GetChildWithTag(const String &tag) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    return adoptResult<Xml>(m_xml->GetChildWithTagX(xTag));
}

std::unique_ptr<Xml> Xml::FindChild(const String &tag) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    return adoptResult<Xml>(m_xml->FindChildX(xTag));
}

std::unique_ptr<Xml> Xml::GetNthChildWithTag(const String &tag, int32_t n) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    // n is passed on as given, with no range test and no shift of base.
    return adoptResult<Xml>(m_xml->GetNthChildWithTagX(xTag, n));
}

std::unique_ptr<Xml> Xml::FindOrAddNewChild(const String &tag) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    // Not a pure lookup: the native call may add a child, so do not use it just to test for one;
    // HasChildWithTag does that.
    return adoptResult<Xml>(m_xml->FindOrAddNewChildX(xTag));
}

void Xml::GetRoot2() {
    // The object then stands on the root as a fresh handle would: SortCaseInsensitive off.
    m_xml->GetRoot2();
    // This reset belongs to the move: without it, a true set before the call would stay in force
    // at the root. A caller that wants case ignored must call put_SortCaseInsensitive(true) again
    // afterwards.
    m_xml->put_SortCaseInsensitive(false);
}

bool Xml::GetParent2() {
    // The native call works on this handle and its bool is passed back. Unlike GetRoot2, this
    // method does not reset SortCaseInsensitive, nor do the ones that follow down to
    // GetNthChildWithTag2.
    return m_xml->GetParent2();
}

bool Xml::FirstChild2() {
    return m_xml->FirstChild2();
}

bool Xml::LastChild2() {
    return m_xml->LastChild2();
}

bool Xml::NextSibling2() {
    return m_xml->NextSibling2();
}

bool Xml::PreviousSibling2() {
    return m_xml->PreviousSibling2();
}

bool Xml::GetChild2(int32_t index) {
    return m_xml->GetChild2(index);
}

bool Xml::FindChild2(const String &tag) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    return m_xml->FindChild2X(xTag);
}

bool Xml::GetNthChildWithTag2(const String &tag, int32_t n) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    return m_xml->GetNthChildWithTag2X(xTag, n);
}

int32_t Xml::NumChildrenHavingTag(const String &tag) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    return m_xml->NumChildrenHavingTagX(xTag);
}

bool Xml::HasChildWithTag(const String &tag) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    return m_xml->HasChildWithTagX(xTag);
}

bool Xml::HasChildWithContent(const String &content) {
    vantrel::XString xContent = VtMarshal::ToX(content);
    return m_xml->HasChildWithContentX(xContent);
}

bool Xml::HasChildWithTagAndContent(const String &tag, const String &content) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    vantrel::XString xContent = VtMarshal::ToX(content);
    return m_xml->HasChildWithTagAndContentX(xTag, xContent);
}

String Xml::GetChildContent(const String &tag) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    vantrel::XString out;
    // No status comes back on this path; call HasChildWithTag first when a missing child must be
    // told from an empty one.
    m_xml->GetChildContentX(xTag, out);
    return VtMarshal::XToString(&out);
}

int32_t Xml::GetChildIntValue(const String &tag) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    return m_xml->GetChildIntValueX(xTag);
}

String Xml::GetChildContentByIndex(int32_t index) {
    vantrel::XString out;
    m_xml->GetChildContentByIndex(index, out);
    return VtMarshal::XToString(&out);
}

String Xml::GetChildTagByIndex(int32_t index) {
    vantrel::XString out;
    m_xml->GetChildTagByIndex(index, out);
    return VtMarshal::XToString(&out);
}

bool Xml::ChildContentMatches(const String &tag, const String &pattern, bool caseSensitive) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    vantrel::XString xPattern = VtMarshal::ToX(pattern);
    return m_xml->ChildContentMatchesX(xTag, xPattern, caseSensitive);
}

bool Xml::ContentMatches(const String &pattern, bool caseSensitive) {
    vantrel::XString xPattern = VtMarshal::ToX(pattern);
    return m_xml->ContentMatchesX(xPattern, caseSensitive);
}

std::unique_ptr<Xml> Xml::NewChild(const String &tag, const String &content) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    vantrel::XString xContent = VtMarshal::ToX(content);
    // The added child comes back as a new Xml; NewChild2 below creates no such wrapper, which
    // suits callers that do not need the node.
    return adoptResult<Xml>(m_xml->NewChildX(xTag, xContent));
}

void Xml::NewChild2(const String &tag, const String &content) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    vantrel::XString xContent = VtMarshal::ToX(content);
    m_xml->NewChild2X(xTag, xContent);
}

void Xml::NewChildInt2(const String &tag, int32_t value) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    m_xml->NewChildInt2X(xTag, value);
}

void Xml::UpdateChildContent(const String &tag, const String &value) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    vantrel::XString xValue = VtMarshal::ToX(value);
    m_xml->UpdateChildContentX(xTag, xValue);
}

void Xml::UpdateChildContentInt(const String &tag, int32_t value) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    m_xml->UpdateChildContentIntX(xTag, value);
}

bool Xml::AppendToContent(const String &text) {
    vantrel::XString xText = VtMarshal::ToX(text);
    return m_xml->AppendToContentX(xText);
}

void Xml::AddToContent(int32_t amount) {
    m_xml->AddToContent(amount);
}

void Xml::AddToChildContent(const String &tag, int32_t amount) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    m_xml->AddToChildContentX(xTag, amount);
}

bool Xml::AddChildTree(Xml *tree) {
    // A null tree becomes a null ClsXml pointer in nativeOf and is passed on, so the native
    // AddChildTree has to settle that case. SwapNode, SwapTree and Copy pass their argument in the
    // same way.
    return m_xml->AddChildTree(nativeOf(tree));
}

bool Xml::SwapNode(Xml *node) {
    return m_xml->SwapNode(nativeOf(node));
}

bool Xml::SwapTree(Xml *tree) {
    return m_xml->SwapTree(nativeOf(tree));
}

void Xml::Copy(Xml *node) {
    m_xml->Copy(nativeOf(node));
}

void Xml::RemoveFromTree() {
    m_xml->RemoveFromTree();
}

std::unique_ptr<Xml> Xml::ExtractChildByIndex(int32_t index) {
    // Unlike RemoveChildByIndex, which returns nothing, this hands the child back as an Xml, so
    // the caller can go on using it.
    return adoptResult<Xml>(m_xml->ExtractChildByIndex(index));
}

std::unique_ptr<Xml> Xml::ExtractChildByName(const String &tag, const String &attrName,
                                             const String &attrValue) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    vantrel::XString xAttrName = VtMarshal::ToX(attrName);
    vantrel::XString xAttrValue = VtMarshal::ToX(attrValue);
    // Three XStrings in a row: tag, attribute name, attribute value. The compiler cannot catch a
    // mix-up, so keep them in the order of the signature.
    return adoptResult<Xml>(m_xml->ExtractChildByNameX(xTag, xAttrName, xAttrValue));
}

void Xml::RemoveChild(const String &tag) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    m_xml->RemoveChildX(xTag);
}

void Xml::RemoveChildByIndex(int32_t index) {
    m_xml->RemoveChildByIndex(index);
}

void Xml::RemoveChildWithContent(const String &content) {
    vantrel::XString xContent = VtMarshal::ToX(content);
    m_xml->RemoveChildWithContentX(xContent);
}

void Xml::RemoveAllChildren() {
    m_xml->RemoveAllChildren();
}

void Xml::Clear() {
    m_xml->Clear();
}

bool Xml::AddAttribute(const String &name, const String &value) {
    vantrel::XString xName = VtMarshal::ToX(name);
    vantrel::XString xValue = VtMarshal::ToX(value);
    return m_xml->AddAttributeX(xName, xValue);
}

bool Xml::AddAttributeInt(const String &name, int32_t value) {
    vantrel::XString xName = VtMarshal::ToX(name);
    return m_xml->AddAttributeIntX(xName, value);
}

bool Xml::UpdateAttribute(const String &name, const String &value) {
    vantrel::XString xName = VtMarshal::ToX(name);
    vantrel::XString xValue = VtMarshal::ToX(value);
    return m_xml->UpdateAttributeX(xName, xValue);
}

bool Xml::UpdateAttributeInt(const String &name, int32_t value) {
    vantrel::XString xName = VtMarshal::ToX(name);
    return m_xml->UpdateAttributeIntX(xName, value);
}

bool Xml::AddOrUpdateAttribute(const String &name, const String &value) {
    vantrel::XString xName = VtMarshal::ToX(name);
    vantrel::XString xValue = VtMarshal::ToX(value);
    return m_xml->AddOrUpdateAttributeX(xName, xValue);
}

bool Xml::AddOrUpdateAttributeI(const String &name, int32_t value) {
    vantrel::XString xName = VtMarshal::ToX(name);
    return m_xml->AddOrUpdateAttributeIX(xName, value);
}

bool Xml::AddToAttribute(const String &name, int32_t amount) {
    vantrel::XString xName = VtMarshal::ToX(name);
    return m_xml->AddToAttributeX(xName, amount);
}

bool Xml::RemoveAttribute(const String &name) {
    vantrel::XString xName = VtMarshal::ToX(name);
    return m_xml->RemoveAttributeX(xName);
}

bool Xml::RemoveAllAttributes() {
    return m_xml->RemoveAllAttributes();
}

bool Xml::HasAttribute(const String &name) {
    vantrel::XString xName = VtMarshal::ToX(name);
    return m_xml->HasAttributeX(xName);
}

bool Xml::HasAttrWithValue(const String &name, const String &value) {
    vantrel::XString xName = VtMarshal::ToX(name);
    vantrel::XString xValue = VtMarshal::ToX(value);
    return m_xml->HasAttrWithValueX(xName, xValue);
}

String Xml::GetAttrValue(const String &name) {
    vantrel::XString xName = VtMarshal::ToX(name);
    vantrel::XString out;
    m_xml->GetAttrValueX(xName, out);
    return VtMarshal::XToString(&out);
}

int32_t Xml::GetAttrValueInt(const String &name) {
    vantrel::XString xName = VtMarshal::ToX(name);
    // A bare int has no room for a "not found" signal; HasAttribute tells a missing attribute from
    // one with this value.
    return m_xml->GetAttrValueIntX(xName);
}

String Xml::GetAttributeName(int32_t index) {
    vantrel::XString out;
    // The index is not tested here; get_NumAttributes gives the count to loop over.
    m_xml->GetAttributeName(index, out);
    return VtMarshal::XToString(&out);
}

String Xml::GetAttributeValue(int32_t index) {
    vantrel::XString out;
    m_xml->GetAttributeValue(index, out);
    return VtMarshal::XToString(&out);
}

int32_t Xml::GetAttributeValueInt(int32_t index) {
    return m_xml->GetAttributeValueInt(index);
}

std::unique_ptr<Xml> Xml::SearchForTag(Xml *after, const String &tag) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    // A null after reaches the native search as null. Otherwise the search gets that node's
    // ClsXml, so a loop can pass in the last match to go on from there.
    return adoptResult<Xml>(m_xml->SearchForTagX(nativeOf(after), xTag));
}

bool Xml::SearchForTag2(Xml *after, const String &tag) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    // Takes the same after and tag as SearchForTag but gives a bool and no new wrapper, as the
    // native call works on this handle. The other searches with a name ending in 2 pair up
    // likewise.
    return m_xml->SearchForTag2X(nativeOf(after), xTag);
}

std::unique_ptr<Xml> Xml::SearchForContent(Xml *after, const String &tag,
                                           const String &contentPattern) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    vantrel::XString xContentPattern = VtMarshal::ToX(contentPattern);
    return adoptResult<Xml>(m_xml->SearchForContentX(nativeOf(after), xTag, xContentPattern));
}

bool Xml::SearchForContent2(Xml *after, const String &tag, const String &contentPattern) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    vantrel::XString xContentPattern = VtMarshal::ToX(contentPattern);
    return m_xml->SearchForContent2X(nativeOf(after), xTag, xContentPattern);
}

std::unique_ptr<Xml> Xml::SearchAllForContent(Xml *after, const String &contentPattern) {
    vantrel::XString xContentPattern = VtMarshal::ToX(contentPattern);
    // There is no tag to filter by, which is the difference from SearchForContent.
    return adoptResult<Xml>(m_xml->SearchAllForContentX(nativeOf(after), xContentPattern));
}

bool Xml::SearchAllForContent2(Xml *after, const String &contentPattern) {
    vantrel::XString xContentPattern = VtMarshal::ToX(contentPattern);
    return m_xml->SearchAllForContent2X(nativeOf(after), xContentPattern);
}

std::unique_ptr<Xml> Xml::SearchForAttribute(Xml *after, const String &tag, const String &attr,
                                             const String &valuePattern) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    vantrel::XString xAttr = VtMarshal::ToX(attr);
    vantrel::XString xValuePattern = VtMarshal::ToX(valuePattern);
    return adoptResult<Xml>(
        m_xml->SearchForAttributeX(nativeOf(after), xTag, xAttr, xValuePattern));
}

bool Xml::SearchForAttribute2(Xml *after, const String &tag, const String &attr,
                              const String &valuePattern) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    vantrel::XString xAttr = VtMarshal::ToX(attr);
    vantrel::XString xValuePattern = VtMarshal::ToX(valuePattern);
    return m_xml->SearchForAttribute2X(nativeOf(after), xTag, xAttr, xValuePattern);
}

std::unique_ptr<Xml> Xml::FindNextRecord(const String &tag, const String &contentPattern) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    vantrel::XString xContentPattern = VtMarshal::ToX(contentPattern);
    // There is no after argument here, so the only node the native call is given to start from is
    // this handle's own.
    return adoptResult<Xml>(m_xml->FindNextRecordX(xTag, xContentPattern));
}

String Xml::AccumulateTagContent(const String &tag, const String &skipTags) {
    vantrel::XString xTag = VtMarshal::ToX(tag);
    vantrel::XString xSkipTags = VtMarshal::ToX(skipTags);
    vantrel::XString out;
    // skipTags is handed over as one string; splitting it into tags is left to ClsXml.
    m_xml->AccumulateTagContentX(xTag, xSkipTags, out);
    return VtMarshal::XToString(&out);
}

void Xml::SortByTag(bool ascending) {
    // Nothing is returned, here or by the sorts below: the new order is in the tree itself, where
    // other handles on it meet it too.
    m_xml->SortByTag(ascending);
}

void Xml::SortByContent(bool ascending) {
    m_xml->SortByContent(ascending);
}

void Xml::SortByAttribute(const String &attrName, bool ascending) {
    vantrel::XString xAttrName = VtMarshal::ToX(attrName);
    m_xml->SortByAttributeX(xAttrName, ascending);
}

void Xml::SortRecordsByContent(const String &sortTag, bool ascending) {
    vantrel::XString xSortTag = VtMarshal::ToX(sortTag);
    m_xml->SortRecordsByContentX(xSortTag, ascending);
}

void Xml::SortRecordsByAttribute(const String &sortTag, const String &attrName, bool ascending) {
    vantrel::XString xSortTag = VtMarshal::ToX(sortTag);
    vantrel::XString xAttrName = VtMarshal::ToX(attrName);
    m_xml->SortRecordsByAttributeX(xSortTag, xAttrName, ascending);
}

bool Xml::LoadXml(const String &xmlData) {
    vantrel::XString xXmlData = VtMarshal::ToX(xmlData);
    // This form gives ClsXml no word on trimming; LoadXml2 lets the caller choose through
    // autoTrim.
    return m_xml->LoadXmlX(xXmlData);
}

bool Xml::LoadXml2(const String &xmlData, bool autoTrim) {
    vantrel::XString xXmlData = VtMarshal::ToX(xmlData);
    return m_xml->LoadXml2X(xXmlData, autoTrim);
}

bool Xml::LoadXmlFile(const String &fileName) {
    vantrel::XString xFileName = VtMarshal::ToX(fileName);
    // ToX gives no status to test, so a path that cannot be used shows up as a false from the
    // native load.
    return m_xml->LoadXmlFileX(xFileName);
}

bool Xml::LoadXmlFile2(const String &fileName, bool autoTrim) {
    vantrel::XString xFileName = VtMarshal::ToX(fileName);
    return m_xml->LoadXmlFile2X(xFileName, autoTrim);
}

String Xml::GetXml() {
    vantrel::XString out;
    m_xml->GetXmlX(out);
    return VtMarshal::XToString(&out);
}

bool Xml::SaveXml(const String &fileName) {
    vantrel::XString xFileName = VtMarshal::ToX(fileName);
    return m_xml->SaveXmlX(xFileName);
}

bool Xml::ZipContent() {
    return m_xml->ZipContent();
}

bool Xml::UnzipContent() {
    return m_xml->UnzipContent();
}

bool Xml::ZipTree() {
    return m_xml->ZipTree();
}

bool Xml::UnzipTree() {
    return m_xml->UnzipTree();
}

bool Xml::EncryptContent(const String &password) {
    // The password is converted for this one call and not kept in a field of the wrapper.
    vantrel::XString xPassword = VtMarshal::ToX(password);
    return m_xml->EncryptContentX(xPassword);
}

bool Xml::DecryptContent(const String &password) {
    vantrel::XString xPassword = VtMarshal::ToX(password);
    return m_xml->DecryptContentX(xPassword);
}

bool Xml::SetBinaryContent(const ByteArray &inData, bool zipFlag, bool encryptFlag,
                           const String &password) {
    vantrel::DataBuffer data;
    // The buffer is filled first, so if the bytes cannot be taken in, the method returns false
    // with the node's content unchanged.
    if (!VtMarshal::AppendToDb(inData, data))
        return false;
    vantrel::XString xPassword = VtMarshal::ToX(password);
    // The password is converted and sent even when encryptFlag is false. To read the data back,
    // give GetBinaryContent the matching flags: zipFlag true with encryptFlag false here goes with
    // unzipFlag true and decryptFlag false there.
    return m_xml->SetBinaryContentX(data, zipFlag, encryptFlag, xPassword);
}

bool Xml::SetBinaryContentFromFile(const String &filename, bool zipFlag, bool encryptFlag,
                                   const String &password) {
    vantrel::XString xFilename = VtMarshal::ToX(filename);
    vantrel::XString xPassword = VtMarshal::ToX(password);
    return m_xml->SetBinaryContentFromFileX(xFilename, zipFlag, encryptFlag, xPassword);
}

ByteArray Xml::GetBinaryContent(bool unzipFlag, bool decryptFlag, const String &password) {
    vantrel::XString xPassword = VtMarshal::ToX(password);
    vantrel::DataBuffer out;
    // When the native call fails, out is dropped, so partly decoded bytes do not reach the caller.
    if (!m_xml->GetBinaryContentX(unzipFlag, decryptFlag, xPassword, out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

bool Xml::SaveBinaryContent(const String &filename, bool unzipFlag, bool decryptFlag,
                            const String &password) {
    vantrel::XString xFilename = VtMarshal::ToX(filename);
    vantrel::XString xPassword = VtMarshal::ToX(password);
    return m_xml->SaveBinaryContentX(xFilename, unzipFlag, decryptFlag, xPassword);
}

bool Xml::QEncodeContent(const String &charset, const ByteArray &inData) {
    vantrel::DataBuffer data;
    // As in SetBinaryContent, the bytes come first, so a failure ends the call before the charset
    // is converted or the node is changed.
    if (!VtMarshal::AppendToDb(inData, data))
        return false;
    vantrel::XString xCharset = VtMarshal::ToX(charset);
    return m_xml->QEncodeContentX(xCharset, data);
}

bool Xml::BEncodeContent(const String &charset, const ByteArray &inData) {
    vantrel::DataBuffer data;
    if (!VtMarshal::AppendToDb(inData, data))
        return false;
    vantrel::XString xCharset = VtMarshal::ToX(charset);
    return m_xml->BEncodeContentX(xCharset, data);
}

ByteArray Xml::DecodeContent() {
    vantrel::DataBuffer out;
    // Unlike GetBinaryContent, this has no failure branch; out is converted as the call leaves it.
    m_xml->DecodeContent(out);
    return VtMarshal::DbToByteArray(out);
}

String Xml::DecodeEntities(const String &str) {
    vantrel::XString xStr = VtMarshal::ToX(str);
    vantrel::XString out;
    // The text to decode comes in through xStr and the result goes out through out, so the caller
    // need not put the text into a node first.
    m_xml->DecodeEntitiesX(xStr, out);
    return VtMarshal::XToString(&out);
}

std::unique_ptr<Xml> Xml::HttpGet(const String &url) {
    // HttpGetX takes a pointer, so a null url can be told from an empty one: null is sent as
    // nullptr, while an empty string arrives as a pointer to an XString. Without this branch both
    // would be sent as an XString and the difference would be lost.
    if (url.isNull())
        return adoptResult<Xml>(m_xml->HttpGetX(nullptr));
    vantrel::XString xUrl = VtMarshal::ToX(url);
    // xUrl has to be a named local, since its address is taken and must stay valid until HttpGetX
    // returns.
    return adoptResult<Xml>(m_xml->HttpGetX(&xUrl));
}

String Xml::get_LastErrorText() {
    // The error text is read from the ClsXml behind this object, so ask the object whose method
    // failed, not another handle on the same tree.
    return lastErrorText(*m_xml);
}

String Xml::get_LastErrorXml() {
    return lastErrorXml(*m_xml);
}

String Xml::get_LastErrorHtml() {
    return lastErrorHtml(*m_xml);
}

bool Xml::SaveLastError(const String &path) {
    return saveLastError(*m_xml, path);
}

// Does nothing, so the handle stays usable after the call.
void Xml::Dispose() {}

} // namespace Vantrel
