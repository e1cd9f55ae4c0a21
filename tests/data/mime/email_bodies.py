"""The bodies and attachments that Python's email package (policy.default) finds in message
files: EmailMessage.get_body and iter_attachments, walked as a mail reader shows them.

    python3 email_bodies.py [--email-data] FILE...

The files are those of email_tree.py (the same --email-data corpus and ".crcrlf." rule).
Prints one record per line, fields separated by TABs, texts as hex ("-" for none):
  M <file path>
  D <defects>          the class names of the defects of every part, comma-separated
  B <kind> <content>   the get_content() of get_body(preferencelist=(kind,)), kind "plain"
                       or "html", in UTF-8; "-" when there is none or it cannot be decoded
  A <filename> <content type> <payload>
                       one line per attachment: iter_attachments() of the message and, for
                       a multipart attachment, of that part in turn; <payload> is the
                       get_content() of a text part in UTF-8, get_payload(decode=True) of
                       another leaf ("-" for a message/* part or text that does not decode)
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import email_tree  # noqa: E402

hx = email_tree.hx


def body(msg, kind):
    try:
        part = msg.get_body(preferencelist=(kind,))
        if part is None:
            return None
        return part.get_content()
    except Exception:  # an unknown charset or a broken payload
        return None


def attachments(msg):
    pending = list(msg.iter_attachments())
    while pending:
        part = pending.pop(0)
        if part.is_multipart() and part.get_content_maintype() == 'multipart':
            pending[0:0] = list(part.iter_attachments())
            continue
        payload = None
        if part.get_content_maintype() == 'text':
            try:
                payload = part.get_content()
            except Exception:
                payload = None
        elif part.get_content_maintype() != 'message':
            payload = part.get_payload(decode=True)
        yield part.get_filename(), part.get_content_type(), payload


def main(argv):
    for path, msg in email_tree.messages(argv):
        print('M\t' + path)
        defects = sorted({type(d).__name__ for part in msg.walk() for d in part.defects})
        print('D\t%s' % hx(','.join(defects) or None))
        for kind in ('plain', 'html'):
            print('B\t%s\t%s' % (kind, hx(body(msg, kind))))
        for name, ctype, payload in attachments(msg):
            print('A\t%s\t%s\t%s' % (hx(name), hx(ctype), hx(payload)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
