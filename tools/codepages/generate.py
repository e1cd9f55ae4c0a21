#!/usr/bin/env python3
"""Writes foundation/charsets/CodePageData.cpp, the stored code-page map blobs.

Every page's assignments are taken from the first source that has it (see SOURCES.md): the NLS
tables of Debian's libwine package (downloaded with apt-get into a temporary directory and
unpacked there; nothing of it is kept), Python's codecs, glibc's iconv, glibc's locale charmaps,
ICU's uconv, or a derivation from another page. Each payload is read back and checked: every
code decodes and every character encodes exactly as the source says.

Usage:
  generate.py                  write foundation/charsets/CodePageData.cpp
  generate.py --check          regenerate into a temporary file; exit 1 if it differs
  generate.py --differences    rewrite expected-differences.txt from oracle.py
  generate.py --report         print what each page holds and where it departs from its source
Options: --nls-dir DIR reads c_NNN.nls files from DIR instead of downloading libwine.
"""
import argparse
import filecmp
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)

import oracle  # noqa: E402
import payload  # noqa: E402
import sources  # noqa: E402
from nls import read_nls  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
OUTPUT = os.path.join(ROOT, "foundation", "charsets", "CodePageData.cpp")
DIFFERENCES = os.path.join(HERE, "expected-differences.txt")
LIBWINE_VERSION = "8.0~repack-4"
NLS_IN_PACKAGE = "usr/share/wine/nls"
IRV_CHARMAP = "/usr/share/i18n/charmaps/ISO_646.IRV.gz"

LIBWINE = [37, 437, 500, 708, 720, 737, 775, 850, 852, 855, 857, 860, 861, 862, 863, 864, 865,
           866, 869, 874, 875, 932, 936, 949, 950, 1026, 1250, 1251, 1252, 1253, 1254, 1255,
           1256, 1257, 1258, 1361, 10000, 10001, 10004, 10005, 10006, 10007, 10010, 10017, 10021,
           10029, 10079, 10081, 10082, 20127, 20866, 21866, 28591, 28592, 28593, 28594, 28595,
           28596, 28597, 28598, 28599, 28603, 28605]
PYTHON = {1140: "cp1140", 20273: "cp273", 20424: "cp424", 28600: "iso8859_10",
          28601: "iso8859_11"}
ICONV = {870: "IBM870", 1047: "IBM1047", 1141: "IBM1141", 1142: "IBM1142", 1143: "IBM1143",
         1144: "IBM1144", 1145: "IBM1145", 1146: "IBM1146", 1147: "IBM1147", 1148: "IBM1148",
         1149: "IBM1149", 20106: "DIN_66003", 20107: "SEN_850200_B", 20108: "NS_4551-1",
         20261: "T.61-8BIT", 20269: "ISO_6937", 20277: "IBM277", 20278: "IBM278",
         20280: "IBM280", 20284: "IBM284", 20285: "IBM285", 20290: "IBM290", 20297: "IBM297",
         20420: "IBM420", 20423: "IBM423", 20871: "IBM871", 20880: "IBM880", 20905: "IBM905",
         21025: "IBM1025"}
ICU = {20838: "ibm-838"}
MULTI_BYTE = [932, 936, 949, 950, 1361, 10001, 51932, 51936, 51949]

# The pages whose 0x00-0x7F are ASCII; the stored flag must agree with the data.
NOT_ASCII_TRANSPARENT = {37, 500, 870, 875, 1026, 1047, 1140, 1141, 1142, 1143, 1144, 1145,
                         1146, 1147, 1148, 1149, 20273, 20277, 20278, 20280, 20284, 20285,
                         20290, 20297, 20420, 20423, 20424, 20838, 20871, 20880, 20905, 20924,
                         21025, 20105, 20106, 20107, 20108, 10021}


def fetch_nls(workdir):
    """Downloads libwine into `workdir`, unpacks it there and returns the NLS directory."""
    cmd = ["apt-get", "download"]
    if os.geteuid() == 0:
        cmd += ["-o", "APT::Sandbox::User=root"]
    subprocess.run(cmd + ["libwine=" + LIBWINE_VERSION], cwd=workdir, check=True,
                   stdout=subprocess.DEVNULL)
    debs = [f for f in os.listdir(workdir) if f.endswith(".deb")]
    if len(debs) != 1:
        raise SystemExit("expected one libwine .deb, found %r" % debs)
    unpacked = os.path.join(workdir, "root")
    subprocess.run(["dpkg-deb", "-x", os.path.join(workdir, debs[0]), unpacked], check=True)
    return os.path.join(unpacked, NLS_IN_PACKAGE)


def load_tables(nls_dir):
    """{page: Table} for every stored page."""
    def wine(page):
        t = read_nls(os.path.join(nls_dir, "c_%03d.nls" % page))
        if t.code_page != page:
            raise SystemExit("c_%03d.nls holds page %d" % (page, t.code_page))
        return payload.Table(t.to_unicode, t.from_unicode)

    tables = {page: wine(page) for page in LIBWINE}
    for page, name in PYTHON.items():
        tables[page] = sources.python_codec(name)
    for page, name in ICONV.items():
        tables[page] = sources.iconv_single_byte(name)
    for page in (20261, 20269):
        tables[page] = sources.with_ascii(tables[page])
    for page, name in ICU.items():
        tables[page] = sources.uconv_single_byte(name)
    tables[20105] = sources.glibc_charmap(IRV_CHARMAP)
    tables[858] = sources.replace_character(tables[850], 0xD5, 0x20AC)
    tables[38598] = tables[28598]
    tables[20924] = sources.latin9_from_latin1_layout(tables[1047])
    tables[51932] = sources.euc_jp_from_932(tables[932])
    tables[51936] = sources.euc_from_double_byte(tables[936])
    tables[51949] = sources.euc_from_double_byte(tables[949])
    for page, t in tables.items():
        if t.transparent == (page in NOT_ASCII_TRANSPARENT):
            raise SystemExit("page %d: ASCII-transparent flag %s is not the listed one"
                             % (page, t.transparent))
        if page not in MULTI_BYTE and any(c >= 0x100 for c in t.to):
            raise SystemExit("page %d: double-byte codes on a single-byte page" % page)
    return tables


def build(nls_dir):
    """{page: payload}, the Mac Japanese override payload, and per-page notes."""
    tables = load_tables(nls_dir)
    mac_japanese = tables[10001]
    payloads, notes = {}, {}
    for page in sorted(tables):
        p = payload.run_payload(tables[page])
        notes[page] = payload.check_run_payload(tables[page], p)
        payloads[page] = p
    override = payload.override_payload(tables[932], mac_japanese)
    _check_override(payloads[932], override, mac_japanese)
    return tables, payloads, override, mac_japanese, notes


def _check_override(base_payload, override, target):
    _, pairs = payload.read_run_payload(base_payload)
    fr = {}
    for c, u in pairs:
        fr.setdefault(u, []).append(c)
    payload.apply_override(fr, override)
    for u, c in target.fr.items():
        if u >= 0x80 and fr.get(u, [None])[0] != c:
            raise SystemExit("Mac Japanese U+%04X reads back as %r" % (u, fr.get(u)))
    for u in fr:
        if u >= 0x80 and u not in target.fr:
            raise SystemExit("Mac Japanese U+%04X encodes although the table has no code" % u)


def literal(name, text, comment):
    width = 92
    lines = ["// %s" % comment, "const char %s[] =" % name]
    chunks = [text[i:i + width] for i in range(0, len(text), width)]
    lines += ['    "%s"' % chunk for chunk in chunks]
    lines[-1] += ";"
    return "\n".join(lines)


def source_of(page):
    if page == 10001:
        return "libwine c_10001.nls, the full table beside the override on 932"
    if page in LIBWINE:
        return "libwine c_%03d.nls" % page
    if page in PYTHON:
        return "Python codec %s" % PYTHON[page]
    if page in ICONV:
        extra = ", 0x00-0x7F as ASCII" if page in (20261, 20269) else ""
        return "glibc iconv %s%s" % (ICONV[page], extra)
    if page in ICU:
        return "ICU %s" % ICU[page]
    return {20105: "glibc charmap ISO_646.IRV", 858: "850 with U+20AC at 0xD5",
            38598: "the table of 28598", 20924: "1047 with the ISO-8859-15 replacements",
            51932: "932 in EUC-JP form", 51936: "936 codes in EUC form",
            51949: "949 codes in EUC form"}[page]


def render(payloads, override):
    parts = ["// Generated by tools/codepages/generate.py from the tables listed in "
             "tools/codepages/SOURCES.md;",
             "// do not edit. Each blob is \"c\" followed by base64 of a bzip2 buffer that "
             "holds a map payload.",
             '#include "foundation/charsets/CodePageData.h"', "", "// clang-format off", "", "namespace vantrel {",
             "", "namespace {", ""]
    for page in sorted(payloads):
        parts.append(literal("kPage%d" % page, payload.blob(payloads[page]),
                             "%d: %s" % (page, source_of(page))))
        parts.append("")
    parts.append(literal("kMacJapaneseOverride", payload.blob(override),
                         "10001: the changes from 932 to libwine c_10001.nls"))
    parts += ["", "struct StoredPage {", "    int codePage;", "    const char *blob;", "};",
              "", "const StoredPage kPages[] = {"]
    parts += ["    {%d, kPage%d}," % (page, page) for page in sorted(payloads)]
    parts += ["};", "", "const int kCodePages[] = {"]
    parts += ["    %d," % page for page in sorted(payloads)]
    parts += ["    0,", "};", "", "} // namespace", "",
              "const char *CodePageData::blobFor(int codePage) {",
              "    for (const StoredPage &page : kPages) {",
              "        if (page.codePage == codePage)",
              "            return page.blob;",
              "    }",
              "    return nullptr;",
              "}", "",
              "const char *CodePageData::macJapaneseOverride() { return kMacJapaneseOverride; }",
              "", "const int *CodePageData::storedCodePages() { return kCodePages; }", "",
              "} // namespace vantrel", "", "// clang-format on", ""]
    return "\n".join(parts)


def differences(tables):
    lines = ["# Known differences between the stored to-Unicode tables and the outside decoders",
             "# of tools/codepages/oracle.py, where the decoder defines the code. Written by",
             "# generate.py --differences; the interop test skips these and fails on any other.",
             "# page code stored-value oracle-value (\"-\": the stored table has no mapping)"]
    for page in oracle.pages():
        source, codes = oracle.table(page)
        t = tables[page]
        for code, u in sorted(codes.items()):
            mine = code if (t.transparent and code < 0x80) else t.to.get(code)
            if mine != u:
                lines.append("%d 0x%X %s U+%04X" % (
                    page, code, "-" if mine is None else "U+%04X" % mine, u))
    return "\n".join(lines) + "\n"


def mac_japanese_inversion_report(payloads, override, target):
    """The Mac Japanese codes that a to-Unicode map made by inverting the from-Unicode map (932
    blob plus override, 4919 slots) slot by slot decodes differently from the table."""
    slots = [[] for _ in range(4919)]
    _, pairs = payload.read_run_payload(payloads[932])
    for c, u in pairs:
        slots[u % 4919].append((u, c))
    removals, single, double = payload.read_override(override)
    for u in removals:
        slots[u % 4919] = [e for e in slots[u % 4919] if e[0] != u]
    for c, u in single + double:
        slots[u % 4919] = [e for e in slots[u % 4919] if e[0] != u] + [(u, c)]
    to = {}
    for slot in slots:
        for u, c in slot:
            to.setdefault(c, u)
    return sorted(c for c, u in target.to.items() if c >= 0x80 and to.get(c) != u)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--differences", action="store_true")
    parser.add_argument("--report", action="store_true")
    parser.add_argument("--nls-dir")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as workdir:
        nls_dir = args.nls_dir or fetch_nls(workdir)
        tables, payloads, override, mac_japanese, notes = build(nls_dir)
    if args.report:
        for page in sorted(payloads):
            print("%5d %-45s %5d pairs, payload %5d bytes%s" % (
                page, source_of(page), len(payload.stored_pairs(tables[page])),
                len(payloads[page]),
                "; " + ", ".join(notes[page]) if notes[page] else ""))
        wrong = mac_japanese_inversion_report(payloads, override, mac_japanese)
        print("Mac Japanese override: %d bytes; inverting the from-Unicode map decodes %d codes "
              "differently: %s" % (len(override), len(wrong), " ".join("0x%X" % c for c in wrong)))
        return 0
    if args.differences:
        with open(DIFFERENCES, "w") as f:
            f.write(differences(tables))
        return 0
    text = render(payloads, override)
    if args.check:
        with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as f:
            f.write(text)
            fresh = f.name
        try:
            same = os.path.exists(OUTPUT) and filecmp.cmp(fresh, OUTPUT, shallow=False)
        finally:
            os.unlink(fresh)
        if not same:
            print("foundation/charsets/CodePageData.cpp differs from a fresh generation", file=sys.stderr)
            return 1
        print("foundation/charsets/CodePageData.cpp is up to date")
        return 0
    with open(OUTPUT, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
