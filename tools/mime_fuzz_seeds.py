"""Writes the seeds of the MIME fuzz targets from the messages of Python's email test data
(found through the test.test_email package, Debian's libpython3.11-testsuite) and the message
fixtures under tests/data/mime/:

  fuzz/corpus/mime/       header blocks, for fuzz/MimeHeaderFuzz.cpp
  fuzz/corpus/mimeparse/  whole messages, for fuzz/MimeParseFuzz.cpp
  fuzz/corpus/mimexml/    "mime_message" XML forms of the messages (built here from Python's
                          reading of them) and one bundle of several, for fuzz/MimeXmlFuzz.cpp

    python3 tools/mime_fuzz_seeds.py
"""
import email
import email.policy
import email.utils
import glob
import os
import re

import test.test_email

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, 'fuzz', 'corpus')
ADDRESS_FIELDS = ('return-path', 'from', 'sender', 'reply-to', 'to', 'cc', 'x-rcpt-to')
XML_NAME = re.compile(r'^[A-Za-z_][A-Za-z0-9._-]*$')


def header_block(raw):
    ends = [i for i in (raw.find(b'\r\n\r\n'), raw.find(b'\n\n')) if i >= 0]
    return raw if not ends else raw[:min(ends)] + b'\n'


def escape(text):
    return text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')


def attribute(text):
    return escape(text).replace('"', '&quot;')


def xml_field(name, value, part):
    if name in ADDRESS_FIELDS:
        entries = ''.join('<address>\n\t<addr>%s</addr>\n\t<name>%s</name>\n</address>'
                          % (escape(addr), escape(real))
                          for real, addr in email.utils.getaddresses([value]))
        return '<%s>\n%s\n</%s>\n' % (name, entries, name)
    if name == 'content-type':
        params = part.get_params(header='content-type') or []
        attrs = ''.join(' %s="%s"' % (k.lower().replace('*', '__ASTERISK__'), attribute(str(v)))
                        for k, v in params[1:] if XML_NAME.match(k))
        return '<content-type%s>\n%s\n</content-type>\n' % (attrs, escape(part.get_content_type()))
    return '<%s>%s</%s>\n' % (name, escape(value), name)


def xml_part(part):
    out = ['<mime_message>\n<header>\n']
    for name, value in part.items():
        name = name.lower()
        if XML_NAME.match(name):
            out.append(xml_field(name, re.sub(r'\r?\n', ' ', str(value)), part))
    out.append('</header>\n<body>\n')
    if part.is_multipart():
        for sub in part.get_payload():
            out.append('<subpart>\n%s</subpart>\n' % xml_part(sub).rstrip('\n'))
    else:
        payload = part.get_payload()
        if not isinstance(payload, str):
            payload = ''
        out.append('<![CDATA[%s]]>' % payload.replace(']]>', ']] >'))
    out.append('\n</body>\n</mime_message>\n')
    return ''.join(out)


def write(folder, name, data):
    os.makedirs(os.path.join(CORPUS, folder), exist_ok=True)
    with open(os.path.join(CORPUS, folder, name), 'wb') as f:
        f.write(data)


def main():
    data = os.path.join(os.path.dirname(test.test_email.__file__), 'data')
    messages = sorted(glob.glob(os.path.join(data, 'msg_*.txt')))
    fixtures = sorted(glob.glob(os.path.join(ROOT, 'tests', 'data', 'mime', 'messages', '*.eml')))
    headers = sorted(glob.glob(os.path.join(ROOT, 'tests', 'data', 'mime', 'headers', '*.eml')))
    for path in messages + headers:
        name = os.path.splitext(os.path.basename(path))[0]
        with open(path, 'rb') as f:
            write('mime', name, header_block(f.read()))
    bundle = []
    for path in messages + fixtures:
        name = os.path.splitext(os.path.basename(path))[0]
        with open(path, 'rb') as f:
            raw = f.read()
        write('mimeparse', name, raw)
        msg = email.message_from_bytes(raw, policy=email.policy.compat32)
        xml = xml_part(msg)
        write('mimexml', name + '.xml',
              ('<?xml version="1.0" encoding="utf-8" ?>\n' + xml).encode('utf-8', 'surrogateescape'))
        if len(bundle) < 4:
            bundle.append(xml)
    write('mimexml', 'bundle.xml',
          ('<email_bundle>\n%s</email_bundle>\n' % ''.join(bundle)).encode('utf-8', 'surrogateescape'))
    print('seeds written under %s' % CORPUS)


if __name__ == '__main__':
    main()
