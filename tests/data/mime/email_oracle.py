"""What Python's email package (policy.default) reads from the messages of its own test data,
and from the message files named on the command line.

Prints one record per line, fields separated by TABs, texts as UTF-8 hex:
  M <file name> <hex of the file's bytes>
  P <part index> <hex of the part's header block>  (parts after the first, rebuilt from the raw
                                                    header lines Python kept)
  H <part> <hex name> <kind> <hex decoded value> <hex unfolded raw value, encoded words decoded>
  A <part> <field index> <hex display name> <hex address>  (email.utils.getaddresses of an
                                                            address field, one line each)
  Q <part> <key> <hex value>     (content type, charset, boundary, name, filename ... )
The part index counts message.walk() order, 0 being the message itself.
"""
import email
import email.header
import email.policy
import email.utils
import glob
import os
import re
import sys

import test.test_email

def hx(text):
    return text.encode('utf-8', 'surrogateescape').hex()


def unfold(raw):
    text = re.sub(r'[\r\n]', '', raw)
    if '=?' not in text:
        return text
    return str(email.header.make_header(email.header.decode_header(text)))


def kind_of(header):
    names = [c.__name__ for c in type(header).__mro__]
    for kind, base in (('date', 'DateHeader'), ('address', 'AddressHeader'),
                       ('param', 'ParameterizedMIMEHeader'),
                       ('unstructured', 'UnstructuredHeader')):
        if base in names:
            return kind
    return 'other'


def content_params(part):
    """The cached Content-Type and Content-Disposition values as Python reads them, from the
    last Content-Type field (the library keeps only the last one)."""
    raw_types = [v for k, v in part._headers if k.lower() == 'content-type']
    source = part
    if len(raw_types) > 1:
        block = 'Content-Type: %s\n' % raw_types[-1]
        for k, v in part._headers:
            if k.lower() == 'content-disposition':
                block += '%s: %s\n' % (k, v)
        source = email.message_from_string(block + '\n', policy=email.policy.default)
    out = []
    if raw_types:
        value = source.get('content-type')
        ctype = str(value).split(';')[0].strip().lower()
        if ctype.count('/') == 1 and ' ' not in ctype:
            out.append(('type', ctype))
        charset = source.get_content_charset()
        if charset is not None:
            out.append(('charset', charset))
        boundary = source.get_boundary()
        if boundary is not None:
            out.append(('boundary', boundary))
        for key in ('name', 'protocol', 'micalg', 'type', 'smime-type'):
            value = source.get_param(key, header='content-type')
            if value is not None:
                out.append(('param-' + key, email.utils.collapse_rfc2231_value(value)))
    if source.get('content-disposition') is not None:
        out.append(('disposition', source.get_content_disposition() or ''))
        filename = source.get_filename()
        if filename is not None:
            out.append(('filename', filename))
    return out


def main():
    data = os.path.join(os.path.dirname(test.test_email.__file__), 'data')
    files = sorted(glob.glob(os.path.join(data, 'msg_*.txt')))
    if not files:
        print('no test messages under ' + data, file=sys.stderr)
        return 1
    files += sys.argv[1:]
    for path in files:
        raw = open(path, 'rb').read()
        print('M\t%s\t%s' % (os.path.basename(path), raw.hex()))
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        for index, part in enumerate(msg.walk()):
            if index > 0:
                block = ''.join('%s: %s\n' % (k, v.replace('\r\n', '\n'))
                                for k, v in part._headers) + '\n'
                print('P\t%d\t%s' % (index, hx(block)))
            fields = zip(part._headers, part.items())
            for number, ((name, raw_value), (_, header)) in enumerate(fields):
                kind = kind_of(header)
                print('H\t%d\t%s\t%s\t%s\t%s' % (index, hx(name), kind, hx(str(header)),
                                                 hx(unfold(raw_value))))
                if kind == 'address':
                    for real, addr in email.utils.getaddresses([header]):
                        print('A\t%d\t%d\t%s\t%s' % (index, number, hx(real), hx(addr)))
            for key, value in content_params(part):
                print('Q\t%d\t%s\t%s' % (index, key, hx(value)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
