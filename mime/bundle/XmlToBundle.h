#pragma once

namespace vantrel {

class ClsEmailBundle;
class LogBase;
class MailBundle;
class StringBuffer;

// Loading e-mails from their XML form into a bundle; the caller's log receives the entries.

// Every "mime_message" element that no other one encloses, in document order, as an e-mail
// added to `out` (S/MIME layers removed when `unwrapSecurity`); false when the text does not
// parse. The conversion behind the two functions below and the mail manager's XML loads.
bool readEmailsFromXml(const StringBuffer &xml, bool unwrapSecurity, bool useRegistryStore,
                       MailBundle &out, LogBase &log);
//
// Every "mime_message" element of the document that no other one encloses, in document order,
// becomes an e-mail (read as it stands: S/MIME layers are not removed) with its transfer
// encodings chosen again and origin 4. They are appended to the bundle from the last to the
// first, after the e-mails it holds already, so that the bundle's own XML form (which lists
// its e-mails last to first) loads back in the order it was saved in.
//
// False, with the bundle unchanged, when the text does not parse as XML, the file cannot be
// read or an argument is missing.
bool xmlTreeToBundle(const StringBuffer *xml, ClsEmailBundle *bundle, LogBase *log);
// The same on the text of the file named by the UTF-8 path.
bool xmlFileToBundle(const char *pathUtf8, ClsEmailBundle *bundle, LogBase *log);

} // namespace vantrel
