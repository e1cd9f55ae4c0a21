// A short tour of the public classes: ByteBuffer builds bytes, FileSys reads text files, Xml
// builds, sorts, writes and reads a document, and a failed call leaves its reason in the
// object's error log.
#include "examples/ExampleSupport.h"

#include <Vantrel/ByteBuffer.h>
#include <Vantrel/FileSys.h>
#include <Vantrel/Xml.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

using example::hex;

int main() {
    // A text file's bytes: the UTF-8 byte-order mark, then the text in UTF-8.
    const Vantrel::String greeting = u8"Gr\u00FC\u00DFe aus Z\u00FCrich \U0001F3D4";
    Vantrel::ByteBuffer file;
    file.Append({0xEF, 0xBB, 0xBF});
    file.AppendStr(greeting, "utf-8");
    std::printf("%u bytes, the first eight: %s\n", file.get_Length(), hex(file.Left(8)).c_str());

    // The same text in other charsets. A character a charset lacks becomes a close one or drops
    // out: windows-1252 has no mountain, Shift_JIS no umlauts.
    for (const char *charset : {"utf-16", "windows-1252", "shift_jis"}) {
        Vantrel::ByteBuffer converted;
        converted.AppendStr(greeting, charset);
        std::printf("%-12s %2u bytes: %s\n", charset, converted.get_Length(),
                    hex(converted.Left(10)).c_str());
    }

    const std::string path = "vantrel-demo.txt";
    if (!file.WriteFile(path)) {
        std::printf("Could not write %s\n", path.c_str());
        return 1;
    }
    Vantrel::FileSys fs;
    const Vantrel::String text = fs.ReadTextFile(path, "utf-8");
    std::printf("read back %zu UTF-16 units: %s\n", text.length(), text.utf8().c_str());
    std::filesystem::remove(path);

    // An XML document: build it, sort the children by an attribute, write it, read it back and
    // find an element.
    Vantrel::Xml doc;
    doc.put_Tag("peaks");
    for (auto [name, height] : {std::pair{"Eiger", 3967}, {"Dom", 4545}, {"Rigi", 1798}}) {
        std::unique_ptr<Vantrel::Xml> peak = doc.NewChild("peak", name);
        peak->AddAttributeInt("height", height);
    }
    doc.SortByAttribute("height", false);
    const Vantrel::String xml = doc.GetXml();
    std::printf("%s", xml.utf8().c_str());
    Vantrel::Xml copy;
    if (!copy.LoadXml(xml))
        return 1;
    std::unique_ptr<Vantrel::Xml> first = copy.SearchForTag(nullptr, "peak");
    std::printf("highest: %s\n", first ? first->get_Content().utf8().c_str() : "?");

    // A failed call returns null; the log tells why.
    const Vantrel::String missing = fs.ReadTextFile("/nonexistent/notes.txt", "utf-8");
    if (missing.isNull())
        std::printf("The log of the failed read:\n%s", fs.get_LastErrorText().utf8().c_str());
    return text == greeting ? 0 : 1;
}
