// E-mail copies and transforms: header take-overs, replacement patterns, replies and forwards,
// bodies under a password.
#include "crypto/certs/Certificate.h"
#include "crypto/ciphers/EasyCrypt.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/StringPair.h"
#include "mime/address/Rfc822Address.h"
#include "mime/email/Email2.h"
#include "mime/email/EmailTreeWalk.h"
#include "mime/header/MimeField.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

namespace {

// Derives e-mails from existing ones and rewrites e-mails in place. Copies are made by rendering
// to MIME text and parsing that again; state the text does not carry, such as security settings
// and Bcc addresses, is then set on the copy separately. Addresses live both as objects and as
// header fields, so code that changes the objects also rewrites the fields. A node may keep its
// original signed bytes in m_signedText, which is why replacement, reply, forward, encryption and
// decryption clear them through dropSignedTexts. Encryption and decryption are counterparts that
// pass the former transfer encoding along in the x-original-encoding field.
constexpr int32_t kAesAlgorithm = 1;
// aesEncryptBodies and aesDecryptBodies share both values; a change here makes bodies encrypted
// with the former values undecryptable.
constexpr int32_t kAesKeyBits = 128;

// Copies of the objects of the list (addresses or certificates) that can be copied.
template <class T> void cloneAll(const ExtPtrArray &from, ExtPtrArray &to) {
    // The target is emptied before the source is read, so the two lists must be different objects.
    // Null elements and failed clones are skipped, which means the target can end up shorter and
    // its indexes need not match the source.
    to.removeAllObjects();
    for (int i = 0; i < from.getSize(); ++i)
        if (const T *item = from.elementAtT<T>(i))
            if (T *copy = item->clone())
                to.append(copy);
}

void cloneAddresses(const ExtPtrArray &from, ExtPtrArray &to) {
    cloneAll<Rfc822Address>(from, to);
}

// The standard fields that moveCustomHeaderFields leaves where they are.
bool isStandardField(const char *name) {
    // The mixed spelling of the entries does not matter, since the comparison below ignores case.
    static const char *const kStandard[] = {"to",
                                            "bcc",
                                            "cc",
                                            "subject",
                                            "received",
                                            "from",
                                            "date",
                                            "mime-version",
                                            "content-type",
                                            "message-id",
                                            "x-uidl",
                                            "reply-to",
                                            "return-path",
                                            "X-Priority",
                                            "Disposition-Notification-To",
                                            "content-transfer-encoding",
                                            "Content-Disposition",
                                            "Content-ID"};
    for (const char *standard : kStandard)
        if (stricmpNullSafe(name, standard) == 0)
            return true;
    return false;
}

// Replaces every occurrence of `key` in the bytes; true when there was one.
bool replaceInBytes(DataBuffer &body, const std::string &key, const std::string &value) {
    // An empty key has to be refused here: find would match it at the same position again and
    // again and the loop would not end.
    if (key.empty() || body.getSize() < key.size())
        return false;
    // Built with an explicit size, so NUL bytes in the body do not cut the text short.
    const std::string text(reinterpret_cast<const char *>(body.getData2()), body.getSize());
    std::string out;
    size_t from = 0;
    // The search runs over the old text and continues behind each match, so a value that contains
    // the key is not replaced again. Replacing "a" by "aa" in "a-a" matches at 0 and 2 and gives
    // "aa-aa".
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, from)) {
        out.append(text, from, at - from);
        out += value;
        from = at + key.size();
    }
    // The key is not empty, so any match moves `from` past 0; 0 therefore means that nothing was
    // found and the body is still untouched.
    if (from == 0)
        return false;
    out.append(text, from, std::string::npos);
    body.clear();
    body.append(out.data(), static_cast<uint32_t>(out.size()));
    return true;
}

// Replaces in the address and in the display name as text (its encoded words decoded); a
// changed name is stored plain when it is 7-bit, else as one UTF-8 word.
bool replaceInAddress(Rfc822Address &a, const char *key, const char *value) {
    StringBuffer name, address;
    a.appendNameDecoded(name);
    a.appendAddress(address);
    // Name and address are searched separately, so a key that spans the two in the written form,
    // such as one containing "<", does not match.
    const bool inName = name.replaceAllOccurances(key, value) > 0;
    const bool inAddress = address.replaceAllOccurances(key, value) > 0;
    if (inAddress)
        a.setAddress(address.getString());
    if (inName) {
        // The value may bring line breaks along, and a line break inside a display name would
        // break up the header field that is later built from it.
        name.removeCharOccurances('\r');
        name.removeCharOccurances('\n');
        if (name.is7bit()) {
            a.setName(name.getString());
        } else {
            StringBuffer word;
            ContentCoding::appendEncodedWord(name.getString(),
                                             static_cast<uint32_t>(name.getSize()), "utf-8", word);
            a.setName(word.getString());
        }
    }
    // The address object also holds its full written form, which would go on showing the old name
    // or address if it were not rebuilt from the changed parts.
    if (inName || inAddress) {
        StringBuffer full;
        a.appendFormatted(full);
        a.getFullTextSb().setSb(full);
    }
    return inName || inAddress;
}

bool replaceInList(ExtPtrArray &list, const char *key, const char *value) {
    // In the loop the call stands before `|| any`, so short-circuiting cannot skip the remaining
    // addresses after the first hit.
    bool any = false;
    for (int i = 0; i < list.getSize(); ++i)
        if (auto *a = list.elementAtT<Rfc822Address>(i))
            any = replaceInAddress(*a, key, value) || any;
    return any;
}

// Turns a folded address list into one line; the spaces or tabs of the folds stay.
void withoutLineBreaks(StringBuffer &text) {
    text.removeCharOccurances('\r');
    text.removeCharOccurances('\n');
}

void cloneCerts(const ExtPtrArray &from, ExtPtrArray &to) {
    cloneAll<Certificate>(from, to);
}

// The plain text as the HTML view of a message: preformatted, escaped (text such as "a<b" would
// otherwise read as markup), CR LF line ends, and a META naming the charset (an empty-element
// head would leave no place for it).
void htmlViewOf(const StringBuffer &plain, const char *charset, StringBuffer &out) {
    StringBuffer text(plain);
    text.toCRLF();
    // The escaping comes before the tags are put around the text, otherwise the tags themselves
    // would be escaped.
    text.encodeXmlEntities4();
    out.setString("<html><head></head><body><pre>");
    out.appendSb(text);
    out.append("</pre></body></html>");
    HtmlHelp::addCharsetMeta(out, charset);
}

} // namespace

// Renders this e-mail and parses the result without unwrapping security layers, so signed or
// encrypted parts stay wrapped in the copy. The caller owns the copy and gets null when the text
// yields no e-mail.
Email2 *Email2::renderedCopy(LogBase *log) {
    StringBuffer text;
    getMime(this, text, nullptr, log, 0, false);
    Email2 *copy = createFromMimeText(text, false, false, nullptr);
    if (!copy)
        return nullptr;
    // The text says what it says about the recipient file; the note of where this e-mail's
    // came from travels with the copy instead.
    copy->m_fileDistListFromText = m_fileDistListFromText;
    copy->m_bccFieldFromText = m_bccFieldFromText;
    // These settings are carried over explicitly because the copy is built from nothing but the
    // rendered text.
    copy->m_sendSigned = m_sendSigned;
    copy->m_sendEncrypted = m_sendEncrypted;
    copy->m_cryptoSettings.copy(m_cryptoSettings);
    copySecuritySettingsTo(*copy);
    return copy;
}

// On top of renderedCopy this takes over what an earlier unwrap found out. The copy was parsed
// without unwrapping and could not determine these results itself.
Email2 *Email2::clone(LogBase *log) {
    Email2 *copy = renderedCopy(log);
    if (!copy)
        return nullptr;
    copy->m_signaturesValid = m_signaturesValid;
    copy->m_decrypted = m_decrypted;
    copy->m_numSignedParts = m_numSignedParts;
    copy->m_numEncryptedParts = m_numEncryptedParts;
    cloneCerts(m_signerCerts, copy->m_signerCerts);
    cloneCerts(m_encryptCerts, copy->m_encryptCerts);
    // BCC is not in the MIME text.
    cloneAddresses(m_bcc, copy->m_bcc);
    // The header charset of an S/MIME form comes from it, so the copy renders the same.
    copy->m_fallbackCharsetName.setSb(m_fallbackCharsetName);
    return copy;
}

// Unlike clone, this does not carry over signature results or certificates.
Email2 *Email2::cloneWithReplacements(const ExtPtrArray &patterns, LogBase *log) {
    Email2 *copy = renderedCopy(log);
    if (!copy)
        return nullptr;
    // The Bcc addresses must be in place before applyReplacements runs, as the patterns apply to
    // them too.
    StringBuffer bcc;
    getBccList(bcc);
    copy->addMultipleBcc(bcc.getString(), log);
    copy->applyReplacements(patterns);
    return copy;
}

// Appends the MIME text of each leaf part to the list, in document order and as a newly allocated
// StringBuffer. Attached messages are opened and their leaves listed in place of the attachment.
void Email2::decompose(ExtPtrArray &list) {
    // Attached messages are read into e-mails of their own, which live until the walk ends;
    // past kMaxAttachedNesting levels an attached message counts as one leaf.
    std::vector<std::unique_ptr<Email2>> attached;
    struct Item {
        Email2 *node;
        // Counts the attached messages entered, not the multipart levels: sub-parts are pushed
        // with the depth of their parent.
        int depth;
    };
    std::vector<Item> stack{{this, 0}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        Email2 *node = item.node;
        if (node->isMessageRfc822() && item.depth < kMaxAttachedNesting) {
            StringBuffer text;
            text.appendDb(node->m_body);
            // When the attached text yields no e-mail, control falls through and the node is
            // handled like any other part.
            if (Email2 *inner = createFromMimeText(text, false, false, nullptr)) {
                // The stack holds bare pointers into these e-mails. They stay valid while the
                // vector grows, because it moves the owning pointers and not the e-mails.
                attached.emplace_back(inner);
                stack.push_back({inner, item.depth + 1});
                continue;
            }
        }
        if (node->m_parts.getSize() == 0) {
            auto *text = new StringBuffer();
            node->getMime(node, *text, nullptr, nullptr, 0, false);
            list.append(text);
            continue;
        }
        // Pushed last to first, so the stack hands them out first to last: parts A, B, C are
        // pushed as C, B, A and popped as A, B, C.
        for (int i = node->m_parts.getSize() - 1; i >= 0; --i)
            if (Email2 *child = node->getPart(i))
                stack.push_back({child, item.depth});
    }
}

// Works on a clone, so this e-mail keeps its attachments. A copy that is neither plain text nor an
// alternative lacking HTML is returned with just the attachments removed.
Email2 *Email2::createHtmlView(LogBase *log) {
    Email2 *copy = clone(log);
    if (!copy)
        return nullptr;
    copy->dropAttachments();
    StringBuffer html;
    if (!copy->isMultipartAlternative() && copy->m_contentType.equalsIgnoreCase("text/plain")) {
        StringBuffer plain;
        copy->getFirstBodyText(copy, plain);
        htmlViewOf(plain, "utf-8", html);
    } else if (copy->isMultipartAlternative() && !copy->getHtmlAlternative()) {
        Email2 *plainPart = copy->getPlainAlternative();
        // With neither an HTML nor a plain alternative there is nothing to build a view from.
        if (!plainPart)
            return copy;
        StringBuffer plain;
        plain.appendDb(plainPart->m_body);
        const char *charset = plainPart->m_charset.getName();
        htmlViewOf(plain, charset && *charset ? charset : "utf-8", html);
    } else {
        return copy;
    }
    copy->setHtmlBodyUtf8(html.getString(), static_cast<uint32_t>(html.getSize()));
    return copy;
}

// Makes header, addresses and content parameters equal to those of the other e-mail, while body
// and sub-parts stay. The other e-mail must not be this one, because the lists are emptied before
// they are read.
void Email2::copyHeaderFrom(const Email2 &other) {
    m_to.removeAllObjects();
    m_cc.removeAllObjects();
    m_bcc.removeAllObjects();
    delete m_from;
    // Reset at once, since a new sender is assigned below only if the other e-mail has one;
    // otherwise the deleted object would still be referenced.
    m_from = nullptr;
    m_pendingFromName.clear();
    m_header.copyFrom(other.m_header);
    m_contentType.setSb(other.m_contentType);
    m_disposition.setSb(other.m_disposition);
    m_transferEncoding.setSb(other.m_transferEncoding);
    m_contentId.setSb(other.m_contentId);
    m_name.setSb(other.m_name);
    m_protocol.setSb(other.m_protocol);
    m_micalg.setSb(other.m_micalg);
    // Code page 0 stands for no charset, so in that case the charset just stays cleared.
    m_charset.clear();
    if (other.m_charset.getCodePage() != 0)
        m_charset.setByCodePage(other.m_charset.getCodePage());
    m_boundary.setSb(other.m_boundary);
    m_smimeType.setSb(other.m_smimeType);
    m_filename.setSb(other.m_filename);
    m_typeParam.setSb(other.m_typeParam);
    m_formatFlowed = other.m_formatFlowed;
    // The header was copied as it stands, so the addresses are copied as they are too: added
    // one by one, they would rebuild (and move) the To and Cc fields.
    if (other.m_from)
        m_from = other.m_from->clone();
    cloneAddresses(other.m_to, m_to);
    cloneAddresses(other.m_cc, m_cc);
    cloneAddresses(other.m_bcc, m_bcc);
    m_date = other.m_date;
    m_popMsgNum = other.m_popMsgNum;
    m_origin = other.m_origin;
}

// Takes sender, recipients and date from the other e-mail, plus those header fields that are
// absent here. Fields already present, such as an own Subject, win over the other's.
void Email2::copyAddressingFrom(const Email2 &other) {
    clearTo();
    clearCc();
    clearBcc();
    // Removed before the merge, so that the old sender does not count as a field already present.
    removeHeaderField("From");
    m_header.addMissingFieldsFrom(other.m_header);
    // The From, To and Cc fields follow the addresses taken over.
    if (other.m_from) {
        m_from = other.m_from->clone();
        StringBuffer full;
        m_from->appendFormatted(full);
        m_header.replaceField("From", full.getString());
    }
    // The merge may have brought in To and Cc as text; they are dropped before the recipients are
    // added as addresses, so that no second version of them remains.
    m_header.removeField("To");
    m_header.removeField("Cc");
    copyRecipientsFrom(other);
    m_date = other.m_date;
}

// Moves the non-standard fields of the given header into this e-mail. Fields with a blank value
// are not moved and stay in the source header.
void Email2::moveCustomHeaderFields(MimeHeader &header) {
    std::vector<std::string> moved;
    for (int i = 0; i < header.getNumFields(); ++i) {
        const MimeField *field = header.getFieldAt(i);
        if (!field || isStandardField(field->getName()))
            continue;
        // The trimmed copy serves the blank test alone; the value handed on is the untrimmed one.
        StringBuffer value(field->getValue());
        value.trim();
        if (value.getSize() == 0)
            continue;
        setHeaderField(field->getName(), field->getValue());
        // Names are copied as strings and removed after the loop, because a removal during it
        // would shift the indexes and take away the field being read.
        moved.emplace_back(field->getName());
    }
    for (const std::string &name : moved)
        header.removeField(name.c_str());
}

// Clears the original bytes that createFromMimeAt stores for parts under a signed node. Signatures
// over those bytes no longer match once the content has changed.
void Email2::dropSignedTexts() {
    forEachEmailNode(this, [](Email2 &node) { node.m_signedText.clear(); });
}

void Email2::applyReplacements(const ExtPtrArray &patterns) {
    // Stays false when no pattern matches; the kept signed bytes then remain and the signature
    // still fits.
    bool changed = false;
    forEachEmailNode(this, [&](Email2 &node) {
        // Patterns apply in list order and each sees the result of the one before: "a" to "b"
        // followed by "b" to "c" turns "a" into "c".
        for (int i = 0; i < patterns.getSize(); ++i) {
            const auto *pair = patterns.elementAtT<StringPair>(i);
            if (!pair || !*pair->getKey())
                continue;
            const char *key = pair->getKey();
            const char *value = pair->getValue();
            // Bodies are touched just for content types beginning with "text", so a chance match
            // cannot damage the bytes of an image or archive.
            if (strnicmpNullSafe(node.m_contentType.getString(), "text", 4) == 0 &&
                replaceInBytes(node.m_body, key, value))
                changed = true;
            StringBuffer subject;
            if (node.m_header.getField("Subject", subject) &&
                subject.replaceAllOccurances(key, value) > 0) {
                node.m_header.replaceField("Subject", subject.getString());
                changed = true;
            }
            // Changing the address object is not enough: the From field in the header is a second
            // copy and has to be written again.
            if (node.m_from && replaceInAddress(*node.m_from, key, value)) {
                StringBuffer full;
                node.m_from->appendFormatted(full);
                node.m_header.replaceField("From", full.getString());
                changed = true;
            }
            if (replaceInList(node.m_to, key, value)) {
                node.rebuildRecipientField(node.m_to, "To");
                changed = true;
            }
            if (replaceInList(node.m_cc, key, value)) {
                node.rebuildRecipientField(node.m_cc, "Cc");
                changed = true;
            }
            // No header field is rebuilt here, as Bcc addresses are kept in the list alone.
            changed = replaceInList(node.m_bcc, key, value) || changed;
        }
    });
    // Bytes kept from a signed message would hide the change when the e-mail is rendered.
    if (changed)
        dropSignedTexts();
}

// Rewrites this e-mail into the answer itself. Everything quoted is read first, because the steps
// below overwrite the subject, the date and the addresses.
void Email2::makeReplyOrForward(const char *prefix, bool reply) {
    StringBuffer subject, toList, ccList, fromFull, date;
    getHeaderField("Subject", subject);
    // The quote is body text, so names appear decoded rather than as encoded words.
    getToList(toList, true);
    getCcList(ccList, true);
    withoutLineBreaks(toList);
    withoutLineBreaks(ccList);
    getFromFullDecoded(fromFull);
    getHeaderField("Date", date);

    // The prefix is added without looking for an existing one: "Hi" becomes "RE: Hi", and a second
    // reply "RE: RE: Hi".
    StringBuffer newSubject(prefix);
    newSubject.appendSb(subject);
    m_header.replaceField("Subject", newSubject.getString());

    StringBuffer quote("-----Original Message-----\r\nFrom: ");
    quote.appendSb(fromFull);
    quote.append("\r\nSent: ");
    quote.appendSb(date);
    quote.append("\r\n");
    if (toList.getSize() > 0) {
        quote.append("To: ");
        quote.appendSb(toList);
        quote.append("\r\n");
    }
    if (ccList.getSize() > 0) {
        quote.append("CC: ");
        quote.appendSb(ccList);
        quote.append("\r\n");
    }
    quote.append("Subject: ");
    quote.appendSb(subject);
    quote.append("\r\n\r\n");
    DataBuffer *body = nullptr;
    // In an alternative message the quote goes in front of the plain text and the HTML part is
    // left as it is.
    if (isMultipartAlternative()) {
        Email2 *plain = getPlainAlternative();
        body = plain ? &plain->m_body : &m_body;
    } else {
        body = getFirstBodyDb();
    }
    if (body) {
        // The quote has to precede the old text, so both are joined in a new buffer that then
        // replaces the body.
        DataBuffer joined;
        joined.appendSb(quote);
        joined.append(*body);
        body->takeBuffer(joined);
    }

    // Sender name and address are fetched before the From field is removed further down; they
    // become the recipient of a reply.
    StringBuffer fromName, fromAddress;
    if (m_from)
        m_from->appendName(fromName);
    else
        fromName.setSb(m_pendingFromName);
    getFromAddress(fromAddress);
    // Both kinds drop the old recipients. A forward is left without any, and so is a reply when
    // the sender has no address.
    clearTo();
    if (reply && fromAddress.getSize() > 0)
        addTo(fromName.getString(), fromAddress.getString());

    clearBcc();
    clearCc();
    // These fields describe the delivery and handling of the old message and do not apply to the
    // new one.
    for (const char *name :
         {"x-sender", "x-rcpt-to", "x-uidl", "status", "received", "return-path", "Reply-To"})
        m_header.removeField(name);
    removeHeaderField("From");

    m_header.replaceField("MIME-Version", "1.0");
    setDateNow();
    setDefaultXMailer();
    generateMessageId();
    setDefaultXMailer();
    m_header.replaceField("X-Priority", "3 (Normal)");
    dropSignedTexts();
}

void Email2::makeReply() {
    makeReplyOrForward("RE: ", true);
}

void Email2::makeForward() {
    makeReplyOrForward("FW: ", false);
}

// Replaces each non-empty body by the base64 text of its ciphertext, in all nodes of the tree. A
// null password is refused before anything changes.
bool Email2::aesEncryptBodies(const char *password) {
    if (!password)
        return false;
    EasyCrypt crypt;
    ContentCoding coding;
    forEachEmailNode(this, [&](Email2 &node) {
        if (node.m_body.getSize() == 0)
            return;
        DataBuffer cipher;
        if (!crypt.encryptData(kAesAlgorithm, kAesKeyBits, password, node.m_body.getData2(),
                               node.m_body.getSize(), cipher))
            return;
        StringBuffer text;
        coding.encodeBase64(cipher.getData2(), cipher.getSize(), text);
        node.m_body.clear();
        node.m_body.appendSb(text);
        // Copied before the encoding is overwritten, so that aesDecryptBodies can restore it from
        // the header field.
        const StringBuffer original(node.m_transferEncoding);
        node.m_header.replaceField("x-original-encoding", original.getString());
        node.setTransferEncoding("base64");
    });
    dropSignedTexts();
    return true;
}

// Reverses aesEncryptBodies in two passes: decrypt everything, then store. Each non-empty body
// must be an encrypted one; a single body that does not decode or decrypt fails the whole call.
bool Email2::aesDecryptBodies(const char *password, LogBase *log) {
    LogNull none;
    LogBase &lg = log ? *log : none;
    if (!password) {
        lg.logError("No password to decrypt the bodies with");
        return false;
    }
    // Every body is decrypted into a buffer of its own first, so that a wrong password (which
    // spoils a pad) leaves the whole e-mail as it was.
    struct Decrypted {
        Email2 *node;
        std::unique_ptr<DataBuffer> plain;
    };
    std::vector<Decrypted> done;
    bool ok = true;
    EasyCrypt crypt;
    forEachEmailNode(this, [&](Email2 &node) {
        // After the first failure the walk still visits the remaining nodes, but they are skipped.
        if (!ok || node.m_body.getSize() == 0)
            return;
        DataBuffer cipher;
        StringBuffer text;
        text.appendDb(node.m_body);
        Decrypted d{&node, std::make_unique<DataBuffer>()};
        if (!ContentCoding::decodeBase64ToDb(text.getString(),
                                             static_cast<uint32_t>(text.getSize()), cipher) ||
            !crypt.decryptData(kAesAlgorithm, kAesKeyBits, password, cipher.getData2(),
                               cipher.getSize(), *d.plain)) {
            ok = false;
            StringBuffer type(node.m_contentType);
            lg.logError("A body does not decrypt: wrong password or not an encrypted body");
            lg.logData("contentType", type.getString());
            return;
        }
        done.push_back(std::move(d));
    });
    if (!ok)
        return false;
    // Reached when all bodies decrypted, so from here on the nodes may be changed.
    for (Decrypted &d : done) {
        Email2 &node = *d.node;
        node.m_body.takeBuffer(*d.plain);
        StringBuffer original;
        // The helper field is removed again once the encoding is restored, leaving no trace of the
        // encryption in the header.
        node.m_header.getField("x-original-encoding", original);
        node.setTransferEncoding(original.getString());
        node.m_header.removeField("x-original-encoding");
    }
    dropSignedTexts();
    return true;
}

} // namespace vantrel
