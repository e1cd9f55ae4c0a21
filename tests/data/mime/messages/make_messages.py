"""Writes the messages of this folder with Python's email package: nested multiparts,
attachments, every transfer encoding, 8-bit charsets, and each structure again with bare-LF
and with CR CR LF line ends. Boundaries and attachment bytes are fixed, so the files come out
the same on every run.

    python3 tests/data/mime/messages/make_messages.py
"""
import email.charset
import email.encoders
import email.policy
import os
import random
from email.generator import BytesGenerator
from email.message import EmailMessage, Message
from email.mime.application import MIMEApplication
from email.mime.base import MIMEBase
from email.mime.image import MIMEImage
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

HERE = os.path.dirname(os.path.abspath(__file__))
CRLF = email.policy.SMTP
LF = email.policy.default.clone(linesep='\n')


def blob(seed, size, exclude=b''):
    """Fixed pseudo-random bytes, without the bytes in `exclude`."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        b = rng.randrange(256)
        if b not in exclude:
            out.append(b)
    return bytes(out)


# A tiny PNG: signature, IHDR, IDAT and IEND of a 1x1 image.
PNG = bytes.fromhex(
    '89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4'
    '890000000d49444154789c6360606060000000050001a5f645400000000049454e44ae426082')


def header(msg, subject, boundary=None):
    msg['From'] = 'Sender Name <sender@example.com>'
    msg['To'] = 'One <one@example.com>, two@example.org'
    msg['Subject'] = subject
    msg['Date'] = 'Mon, 01 Jan 2024 10:00:00 +0000'
    msg['Message-ID'] = '<%s@example.com>' % subject.replace(' ', '-')
    if boundary:
        msg.set_boundary(boundary)
    return msg


def text(body, charset, cte):
    """A text/plain part in the charset with the transfer encoding."""
    cs = email.charset.Charset(charset)
    cs.body_encoding = {'quoted-printable': email.charset.QP, 'base64': email.charset.BASE64}.get(cte)
    part = MIMEText(body, 'plain', cs)
    if cte in ('7bit', '8bit'):
        del part['Content-Transfer-Encoding']
        part.set_payload(body.encode(charset))
        part['Content-Transfer-Encoding'] = cte
    return part


def plain_messages():
    out = {}
    out['plain-7bit'] = header(text('Hello,\nplain ASCII text.\n', 'us-ascii', '7bit'),
                               'plain 7bit')
    out['latin1-8bit'] = header(text('Gr\u00fc\u00dfe aus K\u00f6ln,\ncaf\u00e9.\n',
                                     'iso-8859-1', '8bit'), 'latin1 8bit')
    out['koi8r-qp'] = header(text('\u041f\u0440\u0438\u0432\u0435\u0442, '
                                  '\u043c\u0438\u0440!\n' * 3, 'koi8-r', 'quoted-printable'),
                             'koi8r qp')
    out['utf8-base64'] = header(text('\u00c9t\u00e9 \u2014 \u65e5\u672c\u8a9e \u20ac\n' * 4,
                                     'utf-8', 'base64'), 'utf8 base64')
    out['iso2022jp-7bit'] = header(text('\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\n',
                                        'iso-2022-jp', '7bit'), 'iso2022jp')
    out['shiftjis-base64'] = header(text('\u3053\u3093\u306b\u3061\u306f\u3001\u4e16\u754c\n',
                                         'shift_jis', 'base64'), 'shiftjis base64')
    out['cp1251-8bit'] = header(text('\u0414\u043e\u0431\u0440\u044b\u0439 \u0434\u0435\u043d'
                                     '\u044c\n', 'windows-1251', '8bit'), 'cp1251 8bit')
    # Smart quotes of windows-1252 in a part labelled iso-8859-1: read as windows-1252.
    w1252 = Message()
    w1252['Content-Type'] = 'text/plain; charset="iso-8859-1"'
    w1252['Content-Transfer-Encoding'] = 'quoted-printable'
    w1252.set_payload('=93quoted=94 =E9t=E9=0A')
    out['cp1252-labelled-latin1'] = header(w1252, 'cp1252 labelled latin1')
    return out


def nested():
    root = MIMEMultipart('mixed', boundary='==outer-mixed==')
    header(root, 'nested')
    alt = MIMEMultipart('alternative', boundary='==alt==')
    alt.attach(text('Plain version with caf\u00e9.\n', 'utf-8', 'quoted-printable'))
    related = MIMEMultipart('related', boundary='==rel==')
    related.attach(MIMEText('<html><body><p>HTML version, caf\u00e9 <img src="cid:logo">'
                            '</p></body></html>\n', 'html', 'utf-8'))
    image = MIMEImage(PNG, 'png')
    image['Content-ID'] = '<logo>'
    image.add_header('Content-Disposition', 'inline', filename='logo.png')
    related.attach(image)
    alt.attach(related)
    root.attach(alt)
    pdf = MIMEApplication(blob(1, 3000), 'pdf')
    pdf.add_header('Content-Disposition', 'attachment', filename='report.pdf')
    root.attach(pdf)
    latin = text('Anh\u00e4nge \u00fcber 8 Bit.\n', 'iso-8859-1', '8bit')
    latin.add_header('Content-Disposition', 'attachment', filename='notes.txt')
    root.attach(latin)
    inner = header(text('An enclosed message.\n', 'us-ascii', '7bit'), 'enclosed')
    root.attach(MIMEMessage(inner))
    return root


def attachments():
    root = MIMEMultipart('mixed', boundary='--attachments-boundary--')
    header(root, 'attachments')
    root.attach(text('Three attachments follow.\n', 'us-ascii', '7bit'))
    for index, size in enumerate((1, 57, 4096)):
        part = MIMEApplication(blob(10 + index, size), 'octet-stream')
        part.add_header('Content-Disposition', 'attachment', filename='data%d.bin' % index)
        root.attach(part)
    qp = MIMEBase('application', 'x-data')
    qp.set_payload(b'line one\r\nline two = 2\r\n\xe9\xff\x00 end\r\n')
    email.encoders.encode_quopri(qp)
    qp.add_header('Content-Disposition', 'attachment', filename='quoted.dat')
    root.attach(qp)
    # Raw bytes under "binary", free of line-end bytes so that line-end repair cannot touch
    # them.
    binary = MIMEBase('application', 'octet-stream')
    binary.set_payload(blob(20, 600, exclude=b'\r\n'))
    binary['Content-Transfer-Encoding'] = 'binary'
    binary.add_header('Content-Disposition', 'attachment', filename='raw.bin')
    root.attach(binary)
    return root


def deep(levels):
    root = MIMEMultipart('mixed', boundary='level-0')
    header(root, 'deep')
    node = root
    for level in range(1, levels):
        child = MIMEMultipart('mixed', boundary='level-%d' % level)
        node.attach(text('Text at level %d.\n' % level, 'us-ascii', '7bit'))
        node.attach(child)
        node = child
    node.attach(text('Innermost text.\n', 'utf-8', 'base64'))
    return root


def write(name, msg, policy):
    with open(os.path.join(HERE, name + '.eml'), 'wb') as f:
        BytesGenerator(f, policy=policy).flatten(msg)


def main():
    messages = plain_messages()
    messages['nested'] = nested()
    messages['attachments'] = attachments()
    messages['deep'] = deep(6)
    for name, msg in sorted(messages.items()):
        write(name, msg, CRLF)
    for name in ('nested', 'latin1-8bit', 'attachments'):
        write(name + '.lf', messages[name], LF)
        path = os.path.join(HERE, name + '.eml')
        with open(path, 'rb') as f:
            data = f.read()
        with open(os.path.join(HERE, name + '.crcrlf.eml'), 'wb') as f:
            f.write(data.replace(b'\r\n', b'\r\r\n'))
    print('%d messages in %s' % (len(messages) + 6, HERE))


if __name__ == '__main__':
    main()
