// The Xml facade's content encodings: base64 (RFC 4648 alphabet, RFC 2045 lines), raw deflate
// (RFC 1951) through the in-memory zip, AES, RFC 2047 encoded words and HTML entities.
#include "include/markup/ClsXml.h"

#include "compress/zip/ZipDn.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/CF.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/Logger.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsAesInterop.h"
#include "include/compress/ClsZip2.h"
#include "markup/xml/TreeNode.h"
#include "markup/xml/XmlParser.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

namespace {

// The one entry of the in-memory zip that compresses and expands content.
constexpr const char kEntryName[] = "data.dat";

// What the zip logged, below the member's context.
void passOnZipLog(ZipDn &zip, LogBase &log) {
    if (ClsZip2 *archive = zip.getZip())
        archive->getLog().passOn(log);
}

// The bytes' raw deflate stream: the data of a "data.dat" entry as the zip stores it.
bool zipBytes(const void *bytes, uint32_t count, DataBuffer &out, LogBase &log) {
    ZipDn zip;
    std::unique_ptr<ZipEntryDn> entry(zip.appendBytes(kEntryName, bytes, count));
    if (entry && entry->Copy(out))
        return true;
    passOnZipLog(zip, log);
    return false;
}

// AES under the password's key with the component's default settings. What the cipher logs
// (the warning about the all-zero key of an empty password, a pad that does not check) is
// passed on into `log`.
bool runAes(bool encrypt, XString &password, const DataBuffer &in, DataBuffer &out, LogBase &log) {
    ClsAesInterop aes;
    aes.setPassword(password.getUtf8());
    const bool ok = encrypt ? aes.encryptData(in, out) : aes.decryptData(in, out);
    aes.getLog().passOn(log);
    return ok;
}

// Moves every child of a parsed root that no handle refers into, in order, to the end of
// `to`'s children. Taken from the end of the list, each detach costs only its subtree's walk,
// so a root with a million children moves in linear time.
void moveChildren(TreeNode *from, TreeNode *to) {
    std::vector<TreeNode *> moved;
    moved.reserve(static_cast<size_t>(from->getNumChildren()));
    for (int i = from->getNumChildren() - 1; i >= 0; --i) {
        TreeNode *child = from->getChild(i);
        // The reference keeps the detached child from being deleted until it is appended.
        child->addRef();
        from->removeChildAt(i);
        moved.push_back(child);
    }
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        TreeNode *child = *it;
        const bool appended = to->appendChild(child);
        child->release();
        if (!appended)
            child->deleteTree();
    }
}

} // namespace

bool ClsXml::decodeContentBase64(DataBuffer &out, const char *failure) {
    if (ContentCoding::decodeBase64ToDb(m_node->getContent(),
                                        static_cast<uint32_t>(m_node->getContentLength()), out))
        return true;
    getLog().logError(failure);
    return false;
}

bool ClsXml::setContentChecked(const void *bytes, uint32_t count) {
    if (count > TreeNode::maxContentBytes()) {
        LogBase &log = getLog();
        log.logError("The data is too large for the content of a node");
        log.logData("numBytes", std::to_string(count).c_str());
        return false;
    }
    m_node->setContentBytes(bytes, static_cast<int>(count));
    return true;
}

bool ClsXml::setContentBase64(const DataBuffer &bytes) {
    StringBuffer text;
    if (!ContentCoding().encodeBase64(bytes.getData2(), bytes.getSize(), text, &getLog()))
        return false;
    return setContentChecked(text.getString(), static_cast<uint32_t>(text.getSize()));
}

bool ClsXml::unzipBytes(const DataBuffer &in, DataBuffer &out, const char *appendFailure,
                        const char *inflateFailure) {
    LogBase &log = getLog();
    ZipDn zip;
    XString name;
    name.setFromUtf8(kEntryName);
    // The zip inflates appended data at once; the limit stops it there, and Inflate keeps to
    // it too.
    std::unique_ptr<ZipEntryDn> entry(zip.AppendCompressed(name, in, m_inflateLimit));
    if (!entry) {
        log.logError(appendFailure);
        passOnZipLog(zip, log);
        return false;
    }
    if (!entry->Inflate(out, m_inflateLimit)) {
        log.logError(inflateFailure);
        passOnZipLog(zip, log);
        return false;
    }
    return true;
}

bool ClsXml::ZipContent() {
    check();
    if (!m_node->hasContent())
        return true;
    FacadeContext ctx(*this, "ZipContent");
    DataBuffer zipped;
    if (!zipBytes(m_node->getContent(), static_cast<uint32_t>(m_node->getContentLength()), zipped,
                  getLog())) {
        getLog().logError("Failed to append data to Zip");
        return false;
    }
    if (!setContentBase64(zipped))
        return false;
    m_node->setCdata(true);
    return true;
}

bool ClsXml::UnzipContent() {
    check();
    if (!m_node->hasContent())
        return true;
    FacadeContext ctx(*this, "UnzipContent");
    DataBuffer compressed;
    DataBuffer plain;
    if (!decodeContentBase64(compressed, "Failed to decode base64 data") ||
        !unzipBytes(compressed, plain, "Failed to append compressed data", "Failed to unzip data"))
        return false;
    return setContentChecked(plain.getData2(), plain.getSize());
}

bool ClsXml::ZipTree() {
    check();
    FacadeContext ctx(*this, "ZipTree");
    LogBase &log = getLog();
    StringBuffer xml;
    m_node->getXml(xml, 0, &log);
    DataBuffer zipped;
    if (!zipBytes(xml.getString(), static_cast<uint32_t>(xml.getSize()), zipped, log)) {
        log.logError("Failed to append data to Zip");
        return false;
    }
    // Encoded before the children go, so that a text too large for the content changes nothing.
    StringBuffer text;
    if (!ContentCoding().encodeBase64(zipped.getData2(), zipped.getSize(), text, &log))
        return false;
    if (text.getSize() > TreeNode::maxContentBytes()) {
        log.logError("The data is too large for the content of a node");
        return false;
    }
    m_node->removeAllChildren();
    m_node->setContentBytes(text.getString(), text.getSize());
    m_node->setCdata(true);
    return true;
}

bool ClsXml::UnzipTree() {
    check();
    if (!m_node->hasContent())
        return true;
    FacadeContext ctx(*this, "UnzipTree");
    LogBase &log = getLog();
    DataBuffer compressed;
    DataBuffer plain;
    if (!decodeContentBase64(compressed, "Failed to decode base64 data") ||
        !unzipBytes(compressed, plain, "Failed to append compressed data",
                    "Failed to unzip compressed data"))
        return false;
    StringBuffer text;
    text.appendDb(plain);
    plain.clear();
    TreeNode *root = nullptr;
    if (!parseXmlString(text, &log, nullptr, &root, true) || !root) {
        delete root;
        log.logError("Failed to parse unzipped XML");
        return false;
    }
    // The node keeps its tag, attributes and CDATA flag; the parsed root's own go with it.
    m_node->setContentBytes(root->getContent(), root->getContentLength());
    moveChildren(root, m_node);
    delete root;
    return true;
}

bool ClsXml::EncryptContentX(XString &password) {
    check();
    if (!m_node->hasContent())
        return true;
    FacadeContext ctx(*this, "EncryptContent");
    DataBuffer plain;
    plain.append(m_node->getContent(), static_cast<uint32_t>(m_node->getContentLength()));
    DataBuffer encrypted;
    if (!runAes(true, password, plain, encrypted, getLog())) {
        getLog().logError("Failed to encrypt data");
        return false;
    }
    return setContentBase64(encrypted);
}

bool ClsXml::DecryptContentX(XString &password) {
    check();
    if (!m_node->hasContent())
        return true;
    FacadeContext ctx(*this, "DecryptContent");
    DataBuffer encrypted;
    if (!decodeContentBase64(encrypted, "Failed to decrypt data, Base64 data is invalid"))
        return false;
    DataBuffer plain;
    if (!runAes(false, password, encrypted, plain, getLog())) {
        getLog().logError("Failed to decrypt data");
        return false;
    }
    return setContentChecked(plain.getData2(), plain.getSize());
}

bool ClsXml::SetBinaryContentX(const DataBuffer &data, bool zip, bool encrypt, XString &password) {
    check();
    FacadeContext ctx(*this, "SetBinaryContent");
    LogBase &log = getLog();
    DataBuffer stored;
    if (zip) {
        if (!zipBytes(data.getData2(), data.getSize(), stored, log)) {
            log.logError("Failed to append data to Zip object");
            return false;
        }
    } else {
        stored.append(data);
    }
    if (encrypt) {
        DataBuffer encrypted;
        if (!runAes(true, password, stored, encrypted, log)) {
            log.logError("Failed to encrypt data");
            return false;
        }
        stored.takeBuffer(encrypted);
    }
    return setContentBase64(stored);
}

bool ClsXml::SetBinaryContentFromFileX(XString &path, bool zip, bool encrypt, XString &password) {
    check();
    DataBuffer data;
    {
        FacadeContext ctx(*this, "SetBinaryContent");
        std::string utf8;
        if (!CF::xPathToUtf8(path, utf8, &getLog()) || !data.loadFileUtf8(utf8.c_str(), &getLog()))
            return false;
    }
    return SetBinaryContentX(data, zip, encrypt, password);
}

bool ClsXml::GetBinaryContentX(bool unzip, bool decrypt, XString &password, DataBuffer &out) {
    check();
    out.clear();
    if (!m_node->hasContent())
        return true;
    FacadeContext ctx(*this, "GetBinaryContent");
    DataBuffer bytes;
    if (!decodeContentBase64(bytes, "Failed to decode base64 data"))
        return false;
    if (decrypt) {
        DataBuffer plain;
        if (!runAes(false, password, bytes, plain, getLog())) {
            getLog().logError("Failed to decrypt data");
            return false;
        }
        bytes.takeBuffer(plain);
    }
    if (unzip) {
        DataBuffer plain;
        if (!unzipBytes(bytes, plain, "Failed append compressed data", "Failed to unzip data"))
            return false;
        bytes.takeBuffer(plain);
    }
    out.takeBuffer(bytes);
    return true;
}

bool ClsXml::SaveBinaryContentX(XString &path, bool unzip, bool decrypt, XString &password) {
    check();
    DataBuffer data;
    if (!GetBinaryContentX(unzip, decrypt, password, data))
        return false;
    FacadeContext ctx(*this, "SaveBinaryContent");
    std::string utf8;
    if (!CF::xPathToUtf8(path, utf8, &getLog()))
        return false;
    return FileSys::writeFileUtf8(utf8.c_str(), data.getData2(), data.getSize(), &getLog());
}

bool ClsXml::encodeWord(XString &charset, const DataBuffer &data, bool q, const char *context) {
    if (data.getSize() == 0)
        return false;
    // The log stays as it was unless the word is refused.
    Logger reasons;
    StringBuffer word;
    const bool encoded = q ? ContentCoding::appendEncodedWordQ(data.getData2(), data.getSize(),
                                                               charset.getUtf8(), word, &reasons)
                           : ContentCoding::appendEncodedWordB(data.getData2(), data.getSize(),
                                                               charset.getUtf8(), word, &reasons);
    if (encoded && word.getSize() <= TreeNode::maxContentBytes()) {
        m_node->setContentBytes(word.getString(), word.getSize());
        return true;
    }
    FacadeContext ctx(*this, context);
    reasons.passOn(getLog());
    if (encoded)
        getLog().logError("The data is too large for the content of a node");
    return false;
}

bool ClsXml::QEncodeContentX(XString &charset, const DataBuffer &data) {
    check();
    return encodeWord(charset, data, true, "QEncodeContent");
}

bool ClsXml::BEncodeContentX(XString &charset, const DataBuffer &data) {
    check();
    return encodeWord(charset, data, false, "BEncodeContent");
}

void ClsXml::DecodeContent(DataBuffer &out) {
    check();
    out.clear();
    if (!m_node->hasContent())
        return;
    StringBuffer content;
    content.appendN(m_node->getContent(), m_node->getContentLength());
    if (content.containsSubstringNoCase("?Q?") || content.containsSubstringNoCase("?B?"))
        ContentCoding::decodeEncodedWords(content, out);
    else
        out.appendSb(content);
}

void ClsXml::DecodeEntitiesX(XString &text, XString &out) {
    check();
    if (text.isAnsiConvertible()) {
        out.copyFromX(text);
        out.decodeHtmlEntities();
        return;
    }
    // The characters the ANSI code page lacks are kept as they are and the text between them is
    // decoded piece by piece; an entity is ASCII, so none spans such a character.
    const char *p = text.getUtf8();
    const std::string utf8(p, static_cast<size_t>(text.getSizeUtf8()));
    std::string result;
    size_t pieceStart = 0;
    auto flushPiece = [&](size_t end) {
        if (end == pieceStart)
            return;
        XString piece;
        piece.setFromUtf8N(utf8.data() + pieceStart, static_cast<int>(end - pieceStart));
        piece.decodeHtmlEntities();
        result.append(piece.getUtf8(), static_cast<size_t>(piece.getSizeUtf8()));
    };
    size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        len = std::min(len, utf8.size() - i);
        if (lead >= 0x80) {
            XString one;
            one.setFromUtf8N(utf8.data() + i, static_cast<int>(len));
            if (!one.isAnsiConvertible()) {
                flushPiece(i);
                result.append(utf8, i, len);
                pieceStart = i + len;
            }
        }
        i += len;
    }
    flushPiece(utf8.size());
    out.setFromUtf8N(result.data(), static_cast<int>(result.size()));
}

} // namespace vantrel
