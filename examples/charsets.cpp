// Charset: converts text and bytes between charsets, checks bytes against a charset, names
// code pages and converts a whole file, with byte values known from the charsets' tables.
#include "examples/ExampleSupport.h"

#include <Vantrel/ByteBuffer.h>
#include <Vantrel/Charset.h>

#include <cstdio>
#include <string>

using example::fail;
using example::hex;

int main() {
    example::TempDir dir("vantrel-charsets");
    Vantrel::Charset cs;

    // Text to bytes and back: ISO-8859-1 has one byte per letter, Shift_JIS two per kanji.
    cs.put_ToCharset("iso-8859-1");
    const Vantrel::ByteArray latin1 = cs.ConvertFromUnicode(u8"Gr\u00FC\u00DFe");
    if (latin1 != Vantrel::ByteArray{0x47, 0x72, 0xFC, 0xDF, 0x65})
        fail("ConvertFromUnicode to iso-8859-1", cs.get_LastErrorText());
    cs.put_ToCharset("shift_jis");
    const Vantrel::ByteArray sjis = cs.ConvertFromUnicode(u8"\u65E5\u672C");
    if (sjis != Vantrel::ByteArray{0x93, 0xFA, 0x96, 0x7B})
        fail("ConvertFromUnicode to shift_jis", cs.get_LastErrorText());
    cs.put_FromCharset("shift_jis");
    if (cs.ConvertToUnicode(sjis) != u8"\u65E5\u672C")
        fail("ConvertToUnicode from shift_jis", cs.get_LastErrorText());
    std::printf("iso-8859-1: %s\nshift_jis:  %s\n", hex(latin1).c_str(), hex(sjis).c_str());

    // Bytes to bytes: UTF-8 to windows-1252 (the euro sign is 0x80 there).
    cs.put_FromCharset("utf-8");
    cs.put_ToCharset("windows-1252");
    Vantrel::ByteBuffer utf8;
    utf8.AppendStr(u8"5 \u20AC", "utf-8");
    const Vantrel::ByteArray cp1252 = cs.ConvertData(utf8.GetBytes());
    if (cp1252 != Vantrel::ByteArray{0x35, 0x20, 0x80})
        fail("ConvertData to windows-1252", cs.get_LastErrorText());
    std::printf("windows-1252: %s\n", hex(cp1252).c_str());

    // A name that is not known keeps the previous charset.
    cs.put_ToCharset("no-such-charset");
    if (cs.get_ToCharset().utf8() != "windows-1252")
        fail("an unknown charset name replaced ToCharset");

    // Checking bytes: 0xC3 0x28 is not UTF-8.
    if (!cs.VerifyData("utf-8", utf8.GetBytes()) || cs.VerifyData("utf-8", {0xC3, 0x28}))
        fail("VerifyData", cs.get_LastErrorText());

    // Code pages and their names.
    if (cs.CharsetToCodePage("windows-1252") != 1252 || cs.CharsetToCodePage("utf-8") != 65001)
        fail("CharsetToCodePage");
    std::printf("code page 932 is %s, 1200 is %s\n", cs.CodePageToCharset(932).utf8().c_str(),
                cs.CodePageToCharset(1200).utf8().c_str());

    // A whole file from UTF-8 to UTF-16LE; the output starts with the byte-order mark.
    if (!utf8.WriteFile(dir / "price.txt"))
        fail("cannot write price.txt");
    cs.put_FromCharset("utf-8");
    cs.put_ToCharset("utf-16");
    if (!cs.ConvertFile(dir / "price.txt", dir / "price-utf16.txt"))
        fail("ConvertFile", cs.get_LastErrorText());
    const Vantrel::ByteArray utf16 = cs.ReadFile(dir / "price-utf16.txt");
    if (utf16 != Vantrel::ByteArray{0xFF, 0xFE, 0x35, 0x00, 0x20, 0x00, 0xAC, 0x20})
        fail("the converted file", cs.get_LastErrorText());
    std::printf("utf-16 file: %s\n", hex(utf16).c_str());

    // Writing over the input would destroy it: refused, with the reason in the log.
    if (cs.ConvertFile(dir / "price.txt", dir / "price.txt"))
        fail("ConvertFile wrote over its input");
    std::printf("converting a file onto itself fails:\n%s", cs.get_LastErrorText().utf8().c_str());
    return 0;
}
