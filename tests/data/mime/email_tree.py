"""The part trees that Python's email package (policy.default) reads from message files.

    python3 email_tree.py [--email-data] FILE...

--email-data adds the messages of Python's own email test data (test.test_email). A file whose
name holds ".crcrlf." has CR CR LF line ends on purpose; Python splits lines at a lone CR, so
it is read as the CR LF message it was made from.

Prints one record per line, fields separated by TABs, texts as hex ("-" for none):
  M <file path>
  P <depth> <content type> <transfer encoding> <filename> <payload> <content> <defects> <sub>
    one line per part in walk() order. A message/* part is a leaf: its <sub> lists the depths
    and content types of the enclosed message's parts in walk() order ("0:multipart/mixed,1:..."), <payload> is
    get_payload(decode=True) of a leaf, <content> get_content() of a text leaf in UTF-8;
    <defects> the class names of the part's defects, comma-separated.
"""
import email
import email.policy
import glob
import os
import sys


def hx(data):
    if data is None:
        return '-'
    if isinstance(data, str):
        data = data.encode('utf-8', 'surrogateescape')
    return data.hex() if data else ''


def walk(part, depth=0):
    yield depth, part
    if part.is_multipart() and part.get_content_maintype() != 'message':
        for sub in part.get_payload():
            yield from walk(sub, depth + 1)


def record(depth, part):
    leaf = not part.is_multipart() or part.get_content_maintype() == 'message'
    payload = content = sub = None
    if leaf and part.get_content_maintype() != 'message':
        payload = part.get_payload(decode=True)
        if part.get_content_maintype() == 'text':
            try:
                content = part.get_content()
            except Exception:  # an unknown charset or a broken payload
                content = None
    if part.get_content_maintype() == 'message' and isinstance(part.get_payload(), list):
        inner = part.get_payload(0)
        sub = ','.join('%d:%s' % (d, p.get_content_type()) for d, p in walk(inner))
    cte = part.get('content-transfer-encoding')
    defects = ','.join(type(d).__name__ for d in part.defects)
    fields = [str(depth), hx(part.get_content_type()), hx(str(cte) if cte else None),
              hx(part.get_filename()), hx(payload), hx(content), hx(defects or None),
              hx(sub)]
    return 'P\t' + '\t'.join(fields)


def messages(argv):
    """(path, message) for each file of the command line, the --email-data ones first."""
    files = []
    if argv and argv[0] == '--email-data':
        import test.test_email
        data = os.path.join(os.path.dirname(test.test_email.__file__), 'data')
        files += sorted(glob.glob(os.path.join(data, 'msg_*.txt')))
        argv = argv[1:]
    files += argv
    for path in files:
        raw = open(path, 'rb').read()
        if '.crcrlf.' in os.path.basename(path):
            raw = raw.replace(b'\r\r\n', b'\r\n')
        yield path, email.message_from_bytes(raw, policy=email.policy.default)


def main(argv):
    for path, msg in messages(argv):
        print('M\t' + path)
        for depth, part in walk(msg):
            print(record(depth, part))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
