// E-mail read from MIME text, bytes and POP3 responses (RFC 2045, RFC 2046, RFC 1939 section
// 3 for the dot-stuffing): the part tree is parsed, normalised, unwrapped and converted.
#include "crypto/certs/Certificate.h"
#include "crypto/certs/CertificateStore.h"
#include "crypto/certs/VT_Crypt.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/Uu.h"
#include "mime/address/Rfc822Address.h"
#include "mime/email/Email2.h"
#include "mime/message/MimeMessage2.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace vantrel {

namespace {

// Builds e-mail trees out of MIME text, raw bytes, POP3 responses and already parsed trees. The
// entry points lead to createFromMimeAt, which unwraps signatures and encryption for the whole
// tree if asked, converts the top node with convertNode and then works through the sub-parts with
// a stack. Except for POP3 input and trees handed in parsed, normalizeMime reshapes the tree
// beforehand. An attached message makes convertNode go back through createFromBytesAt, with
// attachedDepth bounding that recursion. The MIME tree is modified on the way, and the resulting
// e-mail belongs to the caller.
constexpr const char *kLibraryStorePath = "Software/Vantrel/SystemCertificates";
// firstUuMarker searches for the common start "begin 6" first, so a marker that does not begin
// with it would never be found.
constexpr const char *kUuMarkers[] = {"begin 666", "begin 644", "begin 664", "begin 600"};

bool startsWithNoCase(const char *text, const char *prefix) {
    return strnicmpNullSafe(text, prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

// The first occurrence of the needle in the bytes, or npos.
size_t findIn(const unsigned char *bytes, size_t length, const char *needle, size_t from = 0) {
    const size_t n = std::strlen(needle);
    // The order of the tests matters: with length 5 and from 7 the unsigned difference would wrap
    // to a huge number, so from is compared with length first.
    if (!bytes || from >= length || length - from < n)
        return std::string::npos;
    // memmem works on counted bytes, so NUL bytes in the data do not end the search.
    const void *hit = memmem(bytes + from, length - from, needle, n);
    // The result counts from the start of the bytes, not from `from`, so callers can use it as an
    // index directly.
    return hit ? static_cast<size_t>(static_cast<const unsigned char *>(hit) - bytes)
               : std::string::npos;
}

size_t findIn(const DataBuffer &data, const char *needle, size_t from = 0) {
    return findIn(data.getData2(), data.getSize(), needle, from);
}

// The earliest of the uuencode begin markers at or after `from`, or npos: one pass for their
// common start, each hit then compared.
size_t firstUuMarker(const unsigned char *bytes, size_t length, size_t from) {
    // A hit that is no full marker is passed by and the search resumes one byte further. In "begin
    // 6 apples; begin 644 x" the hit at 0 fails all comparisons and the one at 16 is returned.
    for (size_t at = findIn(bytes, length, "begin 6", from); at != std::string::npos;
         at = findIn(bytes, length, "begin 6", at + 1))
        for (const char *marker : kUuMarkers)
            if (length - at >= std::strlen(marker) &&
                std::memcmp(bytes + at, marker, std::strlen(marker)) == 0)
                return at;
    return std::string::npos;
}

bool fieldIsYes(const MimeHeader &header, const char *name) {
    StringBuffer value;
    header.getField(name, value);
    // Surrounding blanks and case are ignored, so " Yes " counts; a missing field leaves the value
    // empty and gives false.
    value.trimWhitespace();
    return value.equalsIgnoreCase("yes");
}

// What the unwrap of one message reported.
struct SecurityResults {
    bool any = false;
    // Both flags start out true, so they mean little without the counts: a message without any
    // security layer has nothing invalid and nothing left undecrypted.
    bool signaturesValid = true;
    bool decrypted = true;
    int numSigned = 0;
    int numEncrypted = 0;
    ExtPtrArray signers;    // owned Certificate until handed to the e-mail
    ExtPtrArray recipients; // owned Certificate until handed to the e-mail
    // Releases the certificates still held here, for instance when no e-mail was created that
    // could take them over.
    ~SecurityResults() {
        signers.removeAllObjects();
        recipients.removeAllObjects();
    }
};

// Unwraps the tree with the standard search stores (and, when asked, the library's machine
// store for the verified signers) and logs the summary.
void unwrapTree(MimeMessage2 &tree, bool useRegistryStore, LogBase &log, SecurityResults &r) {
    std::unique_ptr<CertificateStore> library;
    // A store that cannot be opened is logged and does not stop the unwrapping; the null pointer
    // is then passed on.
    if (useRegistryStore) {
        library.reset(CertificateStore::openOrCreateRegistryStore(kLibraryStorePath, log));
        if (!library) {
            log.logError("The library's certificate store could not be opened; verified signers "
                         "are not added to it");
            log.logData("store", kLibraryStorePath);
        }
    }
    ExtPtrArray stores;
    openStandardSearchCertStores(stores, true, log);
    tree.unwrapSecurity(r.any, r.signaturesValid, r.decrypted, r.numSigned, r.numEncrypted,
                        library.get(), &stores, r.signers, r.recipients, nullptr, &log);
    if (r.any) {
        // When decryption failed, the certificates with private keys are logged, which shows the
        // keys that were at hand.
        if (r.numEncrypted > 0 && !r.decrypted) {
            log.enterContext("certsWithPrivateKeys");
            for (int i = 0; i < stores.getSize(); ++i)
                if (auto *store = stores.elementAtT<CertificateStore>(i))
                    store->logCertsWithPrivateKeys(log);
            if (library)
                library->logCertsWithPrivateKeys(log);
            log.leaveContext();
        }
        // The combined case is tested first, otherwise a message that is both signed and encrypted
        // would be reported as encrypted alone.
        if (r.numSigned > 0 && r.numEncrypted > 0)
            log.logInfo("A signed and encrypted email was received");
        else if (r.numEncrypted > 0)
            log.logInfo("An encrypted email was received");
        else if (r.numSigned > 0)
            log.logInfo("A digitally signed email was received");
        if (!r.signaturesValid)
            log.logError("Not all signatures were valid");
        else if (r.numSigned > 0)
            log.logInfo("All signatures are valid");
        if (!r.decrypted)
            log.logError("Not all data was decrypted");
        else if (r.numEncrypted > 0)
            log.logInfo("All data successfully decrypted");
        if (r.numSigned)
            log.logDataInt("num_parts_signed", r.numSigned);
        if (r.numEncrypted)
            log.logDataInt("num_parts_encrypted", r.numEncrypted);
    }
    // Released last, because the logging above still goes through the stores.
    stores.removeAllObjects();
}

// True for a part that is message text and not a file: no multipart, no attachment, no filename,
// and exactly the given type. A text/plain part that has a filename is therefore treated as a
// file.
bool isPlainOrHtmlBody(const MimeMessage2 &part, const char *type) {
    if (part.isMultipart() || part.isAttachment())
        return false;
    StringBuffer filename;
    part.getFilename(filename);
    return filename.getSize() == 0 && stricmpNullSafe(part.getContentType(), type) == 0;
}

// The AppleDouble and X-UUencode sub-parts of a node turned into what they carry.
void settleSubParts(MimeMessage2 &node, LogBase &log) {
    // Handles direct sub-parts only; createFromMimeAt calls this again for each node it descends
    // into.
    for (int i = 0; i < node.getNumParts(); ++i) {
        MimeMessage2 *child = node.getPart(i);
        if (!child)
            continue;
        if (stricmpNullSafe(child->getContentType(), "multipart/appledouble") == 0 &&
            child->getNumParts() > 1 && child->getPart(1)) {
            // The data fork stands for the file; the resource fork goes with its container.
            MimeMessage2 *fork = child->detachAppleDoubleResource();
            StringBuffer filename;
            fork->getFilename(filename);
            fork->setDispositionAndFilename("attachment", filename.getString());
            // The container is deleted after the fork has taken its place, so the node does not
            // point to a deleted part.
            node.replacePartAt(i, fork);
            delete child;
            // Lets the uuencode test below look at the part now in the tree.
            child = fork;
        }
        if (stricmpNullSafe(child->getEncoding(), "X-UUencode") == 0)
            child->decodeUuencodedBody(&log);
    }
}

} // namespace

// Brings a parsed tree into the shape the conversion expects. Repeated To and Cc fields are
// merged, a message that is itself one attachment is wrapped, and loose plain and HTML bodies are
// grouped as alternatives.
void Email2::normalizeMime(MimeMessage2 &tree) {
    tree.mergeHeaderField("to");
    tree.mergeHeaderField("cc");

    StringBuffer type(tree.getContentType());
    type.toLowerCaseAscii();
    // The type was lowered first so that these tests match any spelling. Types naming pkcs7 are
    // left alone, since they are security envelopes for the unwrapping and not files to wrap.
    if (tree.isAttachment() && !type.beginsWith("multipart") && !type.containsSubstring("pkcs7")) {
        // A message that is one attachment becomes an empty text part and the attachment.
        auto *text = new MimeMessage2();
        text->setContentTypeParams("text/plain", nullptr, nullptr, nullptr, Charset(), nullptr,
                                   nullptr, nullptr);
        auto *file = new MimeMessage2();
        StringBuffer name, filename, encoding;
        // All properties of the file are read from the tree before the tree turns into the
        // multipart container further down.
        tree.getName(name);
        tree.getFilename(filename);
        tree.getEncoding(encoding);
        Charset charset;
        // A charset has a meaning for text and message types; other files get none.
        if (type.beginsWith("text") || type.beginsWith("message"))
            charset.setByName(tree.getCharsetName());
        file->setContentTypeParams(tree.getContentType(), name.getString(), nullptr, nullptr,
                                   charset, nullptr, nullptr, nullptr);
        file->setDispositionAndFilename("attachment", filename.getString());
        if (encoding.getSize() > 0)
            file->setEncoding(encoding.getString());
        // The body is held decoded already (text in UTF-8): it moves as it is.
        file->getBodyDb().takeBuffer(tree.getBodyDb());
        StringBuffer boundary;
        MimeMessage2::generateBoundary(boundary);
        boundary.append("_.MIX");
        tree.clearBody();
        tree.setContentTypeParams("multipart/mixed", nullptr, nullptr, nullptr, Charset(),
                                  boundary.getString(), nullptr, nullptr);
        // Encoding and disposition described the file and now stand on the file part, so the
        // container must not carry them as well.
        tree.setHeaderField("Content-Transfer-Encoding", "");
        tree.setHeaderField("Content-Disposition", "");
        tree.addPart(text);
        tree.addPart(file);
    }

    if (!tree.isMultipartMixed())
        return;
    // Grouping needs both kinds among the direct parts. The wrapper built above never qualifies,
    // as its file part is marked as an attachment and does not count as a body.
    bool plain = false;
    bool html = false;
    for (int i = 0; i < tree.getNumParts(); ++i) {
        if (const MimeMessage2 *part = tree.getPart(i)) {
            plain = plain || isPlainOrHtmlBody(*part, "text/plain");
            html = html || isPlainOrHtmlBody(*part, "text/html");
        }
    }
    if (plain && html)
        groupTextAlternatives(tree);
}

void Email2::groupTextAlternatives(MimeMessage2 &tree) {
    StringBuffer boundary;
    // The caller has found a plain and an HTML body, so two parts means nothing else is there. The
    // container itself then becomes the alternative and keeps its boundary.
    if (tree.getNumParts() == 2) {
        tree.getBoundary(boundary);
        tree.setContentTypeParams("multipart/alternative", nullptr, nullptr, nullptr, Charset(),
                                  boundary.getString(), nullptr, nullptr);
        return;
    }
    auto *alternative = new MimeMessage2();
    alternative->newMultipartAlternative();
    bool plain = false;
    bool html = false;
    // The index advances only when a part stays, because a removal moves the next part into its
    // place. From plain, pdf, html the first pass takes plain at 0, keeps pdf at 0 and takes html
    // at 1, leaving pdf alone.
    for (int i = 0; i < tree.getNumParts();) {
        MimeMessage2 *part = tree.getPart(i);
        // Just the first body of each kind is taken; a second text/plain part stays behind in the
        // mixed container.
        const bool isPlain = part && !plain && isPlainOrHtmlBody(*part, "text/plain");
        const bool isHtml = part && !html && isPlainOrHtmlBody(*part, "text/html");
        if (isPlain || isHtml) {
            plain = plain || isPlain;
            html = html || isHtml;
            alternative->addPart(tree.removePartAt(i));
            continue;
        }
        ++i;
    }
    // Placed in front, so the message text comes before the files: plain, pdf, html ends as
    // alternative, pdf.
    tree.insertPartFirst(alternative);
}

Email2 *Email2::createFromMimeText(const StringBuffer &text, bool unwrapSecurity,
                                   bool useRegistryStore, LogBase *log) {
    LogNull none;
    // The tree lives for this call only, so the e-mail must hold its own copies of whatever it
    // takes from it.
    MimeMessage2 tree;
    tree.loadMimeSb(text, log ? log : &none);
    return readParsed(tree, unwrapSecurity, useRegistryStore, log ? *log : none);
}

Email2 *Email2::createFromMimeBytes(const void *bytes, uint32_t length, bool unwrapSecurity,
                                    bool useRegistryStore, LogBase *log) {
    LogNull none;
    MimeMessage2 tree;
    // Null bytes are read as an empty message, whatever length was passed.
    tree.loadMime(bytes ? static_cast<const char *>(bytes) : "", bytes ? length : 0, true,
                  log ? log : &none);
    return readParsed(tree, unwrapSecurity, useRegistryStore, log ? *log : none);
}

Email2 *Email2::readParsed(MimeMessage2 &tree, bool unwrapSecurity, bool useRegistryStore,
                           LogBase &log) {
    normalizeMime(tree);
    return noteDistList(createFromMimeAt(&tree, unwrapSecurity, useRegistryStore, log, 0));
}

// Records whether the parsed text itself carried these two fields. A null e-mail is passed
// through, so callers can wrap the creation call directly.
Email2 *Email2::noteDistList(Email2 *email) {
    if (email) {
        email->m_fileDistListFromText = email->m_header.hasField("VTX-FileDistList");
        email->m_bccFieldFromText = email->m_header.hasField("VTX-Bcc");
    }
    return email;
}

// Undoes the POP3 framing and then goes straight to createFromMimeAt. noteDistList is not needed,
// since dropLibraryFields removes the fields it looks for and resets both flags.
Email2 *Email2::createFromPop3Text(const char *text, bool dropFinalLineEnd, bool useRegistryStore,
                                   bool unwrapSecurity, LogBase *log) {
    LogNull none;
    LogBase &out = log ? *log : none;
    StringBuffer plain(2000);
    // Dot-stuffing undone: a line that begins ".." loses one dot, the line "." ends the text.
    bool lineStart = true;
    for (const char *p = text ? text : ""; *p; ++p) {
        // Dots matter just at the start of a line. For "..a", CR LF, ".", CR LF the first dot is
        // skipped and ".a" with its line end is kept, then the lone dot ends the text.
        if (lineStart && p[0] == '.') {
            if (p[1] == '\r')
                break;
            // Stepping ahead here makes the append below store the second dot, which belongs to
            // the message.
            if (p[1] == '.')
                ++p;
        }
        plain.appendChar(*p);
        lineStart = *p == '\n';
    }
    // Only the line end goes, never a byte of the message.
    if (dropFinalLineEnd && plain.lastChar() == '\n') {
        // Removes one line end at most: a LF, and the CR in front of it if there is one. Further
        // empty lines stay.
        plain.shorten(1);
        if (plain.lastChar() == '\r')
            plain.shorten(1);
    }
    MimeMessage2 tree;
    tree.loadMimeSb(plain, &out);
    tree.stripPathsFromNames();
    Email2 *email = createFromMimeAt(&tree, unwrapSecurity, useRegistryStore, out, 0);
    if (email)
        email->dropLibraryFields();
    return email;
}

// The tree stays with the caller but is changed by the conversion, for example by losing its Bcc
// fields. A null tree gives null.
Email2 *Email2::createFromMime(MimeMessage2 *tree, bool unwrapSecurity, bool useRegistryStore,
                               LogBase *log) {
    LogNull none;
    return noteDistList(
        createFromMimeAt(tree, unwrapSecurity, useRegistryStore, log ? *log : none, 0));
}

Email2 *Email2::readAttachedMessage(const DataBuffer &body, bool unwrap, LogBase &log) {
    // Starts at depth 0, so a message opened this way has the full nesting allowance for its own
    // attachments.
    Email2 *email = createFromBytesAt(body.getData2(), body.getSize(), unwrap, log, 0);
    if (email)
        email->dropLibraryFields();
    return email;
}

// Joins parsing, normalising and conversion for nested messages and passes the depth on; the
// registry store is not used on this route.
Email2 *Email2::createFromBytesAt(const void *bytes, uint32_t length, bool unwrap, LogBase &log,
                                  int attachedDepth) {
    MimeMessage2 tree;
    tree.loadMimeContent(bytes, length, &log);
    normalizeMime(tree);
    return createFromMimeAt(&tree, unwrap, false, log, attachedDepth);
}

Email2 *Email2::createFromMimeAt(MimeMessage2 *tree, bool unwrapSecurity, bool useRegistryStore,
                                 LogBase &log, int attachedDepth) {
    if (!tree)
        return nullptr;
    // The layers are removed once, from the whole tree: each sub-part was walked with it, and
    // an envelope inside a part is opened only as the whole content of a layer.
    SecurityResults security;
    // Has to come before the conversion, which copies bodies and headers out of the tree; layers
    // removed afterwards would not show in the e-mail.
    if (unwrapSecurity) {
        log.enterContext("security");
        unwrapTree(*tree, useRegistryStore, log, security);
    }
    Email2 *top = convertNode(*tree, log, attachedDepth);
    if (unwrapSecurity) {
        // The log context opened above is left even when there is no e-mail, so entering and
        // leaving stay balanced.
        if (top) {
            top->m_signaturesValid = security.signaturesValid;
            top->m_decrypted = security.decrypted;
            top->m_numSignedParts = security.numSigned;
            top->m_numEncryptedParts = security.numEncrypted;
            // Hands the certificates to the e-mail; the results object keeps no claim to them.
            top->setCerts(security.signers, security.recipients);
            if (security.any) {
                StringBuffer from;
                // A From value without a usable address was kept as a pending name, which is
                // logged in that case.
                if (top->m_from)
                    top->getFromAddress(from);
                else
                    from.setSb(top->m_pendingFromName);
                log.logData("from", from.getString());
                StringBuffer id;
                top->m_header.getField("Message-ID", id);
                id.removeCharOccurances('<');
                id.removeCharOccurances('>');
                id.trimWhitespace();
                log.logData("message_id", id.getString());
                top->checkSignerAddresses(log);
            }
        }
        log.leaveContext();
    }
    if (!top)
        return nullptr;

    // The sub-parts, depth first with an explicit stack: each is converted and appended to its
    // parent's e-mail in order.
    struct Pending {
        // Both pointers are borrowed: the node belongs to the tree, the parent to the e-mail being
        // built.
        MimeMessage2 *node;
        Email2 *parent;
        bool underSigned;
    };
    std::vector<Pending> stack;
    auto pushSubParts = [&](MimeMessage2 &node, Email2 *email) {
        // Must run before the sub-parts are pushed, since it can replace and delete some of them.
        settleSubParts(node, log);
        const bool signedNode = node.isMultipartSigned();
        // Pushed in reverse so that they are popped, and appended to the parent, in their original
        // order.
        for (int i = node.getNumParts() - 1; i >= 0; --i)
            if (MimeMessage2 *child = node.getPart(i))
                stack.push_back({child, email, signedNode});
    };
    pushSubParts(*tree, top);
    while (!stack.empty()) {
        const Pending item = stack.back();
        stack.pop_back();
        Email2 *email = convertNode(*item.node, log, attachedDepth);
        // A node that cannot be converted is left out together with its sub-parts, as these are
        // pushed only after a successful conversion.
        if (!email)
            continue;
        // A signed node left wrapped keeps the exact bytes its signature covers, so that
        // renderings and copies still verify.
        if (item.underSigned && item.node->getRawText().getSize() > 0)
            email->m_signedText.setSb(item.node->getRawText());
        // From here the parent owns the new e-mail, and the pointer stays usable as parent for its
        // own sub-parts.
        item.parent->m_parts.append(email);
        pushSubParts(*item.node, email);
    }
    return top;
}

Email2 *Email2::convertNode(MimeMessage2 &node, LogBase &log, int attachedDepth) {
    if (stricmpNullSafe(node.getContentType(), "message/rfc822") == 0) {
        // The attached message is read and written again, so that it stands in this
        // library's form (CR LF line ends, its own fix-ups).
        if (attachedDepth < kMaxAttachedNesting) {
            const DataBuffer &body = node.getBodyDb();
            LogNull quiet;
            std::unique_ptr<Email2> inner(createFromBytesAt(body.getData2(), body.getSize(), false,
                                                            quiet, attachedDepth + 1));
            // If the attached message cannot be read, the node keeps its body and encoding as they
            // came.
            if (inner) {
                StringBuffer text;
                inner->getMime(inner.get(), text, nullptr, nullptr, 0, false);
                node.setBodyFromEscaped(text.getString(), static_cast<uint32_t>(text.getSize()));
                node.setEncoding("7bit");
                node.setCharsetByName("us-ascii");
            }
        } else {
            log.logInfo("Attached messages nested too deeply; the rest is kept as it stands");
            log.logDataInt("maxNesting", kMaxAttachedNesting);
        }
    }
    auto *email = new (std::nothrow) Email2();
    // The allocation does not throw, so lack of memory shows up as null; createFromMimeAt checks
    // for it.
    if (!email)
        return nullptr;

    StringBuffer from;
    node.getHeaderFieldUtf8("From", from);
    from.trimWhitespace();
    if (from.getSize() > 0) {
        email->setFrom(from.getString());
        // When the From text gives no address object, the text is kept as a pending name instead
        // of being lost.
        if (!email->m_from)
            email->m_pendingFromName.setSb(from);
    }
    StringBuffer list;
    for (auto [name, target] : {std::pair<const char *, ExtPtrArray *>{"To", &email->m_to},
                                {"Cc", &email->m_cc},
                                {"Bcc", &email->m_bcc}}) {
        // The buffer is shared by the three rounds; without clearing, the addresses of one field
        // could run into the next.
        list.clear();
        if (node.getHeader().getField(name, list))
            email->addMultiple(*target, nullptr, list.getString(), false);
    }
    // Done after the addresses were read and before the header text is taken below, so Bcc ends up
    // in the address list but not in the header.
    node.setHeaderField("Bcc", "");
    StringBuffer date;
    // Delivery-Date stands in when Date is missing or empty. With neither, no date is set.
    if (!node.getHeader().getField("Date", date) || date.getSize() == 0) {
        date.clear();
        node.getHeader().getField("Delivery-Date", date);
    }
    if (date.getSize() > 0)
        email->setDate(date.getString());

    StringBuffer headerText;
    node.getHeaderText(headerText);
    // The setters above may have written fields of their own; clearing and loading the text puts
    // the header back to what the message carried.
    email->m_header.clear();
    email->m_header.loadMimeHeaderText(headerText.getString());

    node.getContentType(email->m_contentType);
    node.getDisposition(email->m_disposition);
    node.getEncoding(email->m_transferEncoding);
    node.getContentId(email->m_contentId);
    node.getName(email->m_name);
    node.getProtocol(email->m_protocol);
    node.getMicalg(email->m_micalg);
    StringBuffer charsetName;
    node.getTextCharsetName(charsetName);
    // Neither of these names denotes a usable charset. The charset then stays unset, which the
    // HTML check at the end relies on.
    if (charsetName.getSize() > 0 && !charsetName.equalsIgnoreCase("default") &&
        !charsetName.equalsIgnoreCase("x-user-defined"))
        email->m_charset.setByName(charsetName.getString());
    node.getBoundary(email->m_boundary);
    node.getSmimeType(email->m_smimeType);
    node.getFilename(email->m_filename);
    node.getTypeParam(email->m_typeParam);
    email->m_formatFlowed = node.getFormatFlowed();

    // Uuencoded files in the body text. Only text is looked at: the bytes of a file that
    // happen to read "begin 644" are no uuencoded block, and must stay whole.
    const DataBuffer &body = node.getBodyDb();
    ExtPtrArray files;
    ExtPtrArray names;
    const bool msHasAttach = fieldIsYes(node.getHeader(), "X-MS-Has-Attach");
    const bool untyped = node.getContentType()[0] == 0;
    bool uuFound = false;
    // Without a content type but with the attachment mark, "begin 6" together with "<<" is enough.
    // Otherwise untyped and text/ bodies need one of the full markers.
    if (untyped && msHasAttach)
        uuFound =
            findIn(body, "begin 6") != std::string::npos && findIn(body, "<<") != std::string::npos;
    else if (untyped || startsWithNoCase(node.getContentType(), "text/"))
        uuFound = firstUuMarker(body.getData2(), body.getSize(), 0) != std::string::npos;
    if (uuFound) {
        const StringBuffer text(body.getData2(), static_cast<int>(body.getSize()), 0);
        Uu uu;
        uu.uudecodeAll(text, files, names, &log);
    }
    StringBuffer ignored;
    // Applies when no uuencoded file was found and the message has a filename, an attachment
    // disposition and no sub-parts.
    if (files.getSize() == 0 && msHasAttach &&
        email->m_disposition.equalsIgnoreCase("attachment") && email->m_filename.getSize() > 0 &&
        node.getNumParts() == 0) {
        // A single file sent as the whole message: a text message with the file attached.
        Email2 *file = createDataAttachment(email->m_filename.getString(), nullptr, body.getData2(),
                                            body.getSize());
        // The attachment is created before the body is cleared, because `body` refers to the
        // node's buffer. The copy further down then finds an empty body, as wanted for the text
        // message.
        node.clearBody();
        email->removeHeaderField("Content-Disposition");
        email->removeHeaderField("Content-Transfer-Encoding");
        email->setContentType("text/plain", "", "", "", Charset(), "", "", "");
        email->addAttachmentPart(file, ignored);
    }

    if (StringBuffer mailer;
        email->m_header.getField("X-Mailer", mailer) &&
        (mailer.containsSubstringNoCase("ActiveX") || mailer.containsSubstringNoCase("Control")))
        email->setDefaultXMailer();

    if (files.getSize() == 0) {
        email->m_body.copyFrom(node.getBodyDb());
    } else {
        // Files and names are parallel lists, so the same index belongs to both; a file without a
        // name object is attached with a null name.
        for (int i = 0; i < files.getSize(); ++i) {
            const auto *data = files.elementAtT<DataBuffer>(i);
            const auto *name = names.elementAtT<StringBuffer>(i);
            email->addAttachmentPart(createDataAttachment(name ? name->getString() : nullptr,
                                                          nullptr, data->getData2(),
                                                          data->getSize()),
                                     ignored);
        }
        // The text in front of the first block becomes the body. A block at offset 0 gives an
        // empty one.
        size_t before = findIn(body, "begin 6");
        if (before == std::string::npos)
            before = body.getSize();
        email->setBodyUtf8(body.getData2(), static_cast<uint32_t>(before), false);
    }
    files.removeAllObjects();
    names.removeAllObjects();

    // Requires that no charset was declared; a page with a declared one is kept as it came.
    if (email->m_charset.getCodePage() == 0 && email->m_contentType.equals("text/html") &&
        email->m_body.containsChar(0)) {
        // An HTML body without charset that holds NUL bytes is UTF-16LE.
        EncodingConvert conv;
        DataBuffer utf8;
        conv.EncConvert(1200, 65001, email->m_body.getData2(), email->m_body.getSize(), utf8);
        email->m_body.takeBuffer(utf8);
        // Set along with the conversion, so that the charset describes the bytes now in the body.
        email->setCharsetByName("utf-8");
    }
    return email;
}

// Compares each signer certificate with the From and Sender addresses and logs those that carry
// neither. It reports only; the signature results are not changed.
void Email2::checkSignerAddresses(LogBase &log) const {
    if (m_signerCerts.getSize() == 0)
        return;
    // Stays empty without a sender object, and an empty address is never compared, so then the
    // Sender field alone can satisfy the check.
    StringBuffer from;
    if (m_from)
        getFromAddress(from);
    StringBuffer senderField;
    StringBuffer sender;
    if (m_header.getField("Sender", senderField)) {
        std::unique_ptr<Rfc822Address> a(Rfc822Address::createFromString(&senderField));
        if (a)
            a->appendAddress(sender);
    }
    for (int i = 0; i < m_signerCerts.getSize(); ++i) {
        const auto *cert = m_signerCerts.elementAtT<Certificate>(i);
        if (!cert)
            continue;
        if ((from.getSize() > 0 && cert->hasEmailAddress(from.getString())) ||
            (sender.getSize() > 0 && cert->hasEmailAddress(sender.getString())))
            continue;
        log.logError("The signer's certificate does not carry the From address");
        log.logData("from", from.getString());
        StringBuffer subject;
        cert->getSubjectName(subject);
        log.logData("signer", subject.getString());
    }
}

// Removes the fields with the library's own prefixes from received messages, so that they are not
// taken for notes this library made itself.
void Email2::dropLibraryFields() {
    std::vector<std::string> names;
    for (int i = 0; i < m_header.getNumFields(); ++i) {
        StringBuffer name;
        // Names are collected first and removed afterwards, since removing inside the loop would
        // shift the indexes and skip fields.
        if (m_header.getNameAt(i, name) && (startsWithNoCase(name.getString(), "VTX-") ||
                                            startsWithNoCase(name.getString(), "VTZ-")))
            names.emplace_back(name.getString());
    }
    for (const std::string &name : names)
        m_header.removeField(name.c_str());
    // The flags said that the fields were in the text; they are reset because the fields are now
    // gone.
    m_fileDistListFromText = false;
    m_bccFieldFromText = false;
}

// Splits text with uuencoded blocks into a body and files. It returns false, with the e-mail
// untouched, when there is no begin marker, and true otherwise.
bool Email2::extractUuencodedFiles(const StringBuffer &text, Email2 &email) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.getString());
    const size_t length = static_cast<size_t>(text.getSize());
    size_t at = firstUuMarker(bytes, length, 0);
    if (at == std::string::npos)
        return false;
    StringBuffer lead(text.getString(), static_cast<int>(at), 0);
    lead.trimWhitespace();
    const int codePage = email.m_charset.getCodePage();
    // The lead text is in the e-mail's code page while the body is set as UTF-8, so it is
    // converted unless the page is unset or already UTF-8.
    if (codePage != 0 && codePage != 65001) {
        EncodingConvert conv;
        DataBuffer utf8;
        conv.EncConvert(codePage, 65001, lead.getString(), static_cast<uint32_t>(lead.getSize()),
                        utf8);
        email.setBodyUtf8(utf8.getData2(), utf8.getSize(), false);
    } else {
        email.setBodyUtf8(lead.getString(), static_cast<uint32_t>(lead.getSize()), false);
    }
    StringBuffer ignored;
    while (at != std::string::npos) {
        const size_t end = findIn(bytes, length, "\nend", at);
        // The 4 is the length of "\nend", so the block includes its end line: a block at 10 with
        // the end found at 60 stops at 64 and is 54 bytes long. Without an end it runs to the end
        // of the text.
        const size_t stop = end == std::string::npos ? length : end + 4;
        const StringBuffer block(bytes + at, static_cast<int>(stop - at), 0);
        Uu uu;
        DataBuffer data;
        // A block that does not decode ends the loop; the files taken so far stay with the e-mail.
        if (!uu.uudecode(block, data))
            break;
        const char *name = uu.getFilename();
        // Matches .html as well. The first such file becomes the HTML alternative of the message
        // instead of an attachment.
        if (std::strstr(name, ".htm")) {
            if (!email.getHtmlAlternative())
                email.setAlternative(createHtmlPart(data.getData2(), data.getSize(), Charset()));
            else
                email.setHtmlBodyUtf8(data.getData2(), data.getSize());
        } else {
            email.addDataAttachment(name, nullptr, data.getData2(), data.getSize(), ignored);
        }
        // Resumes behind the finished block, so that a marker inside its data does not start
        // another one.
        at = firstUuMarker(bytes, length, stop);
    }
    return true;
}

} // namespace vantrel
