// Writes a greeting to a file in UTF-8, reads it back as text and puts it into an XML document.
// Every call that can fail is checked; a class with an error log tells why it failed.
#include <Vantrel/ByteBuffer.h>
#include <Vantrel/FileSys.h>
#include <Vantrel/Xml.h>

#include <cstdio>
#include <memory>

int main() {
    const Vantrel::String greeting = u8"Gr\u00FC\u00DFe aus Z\u00FCrich";

    // ByteBuffer has no error log: WriteFile answers true or false.
    Vantrel::ByteBuffer bytes;
    bytes.AppendStr(greeting, "utf-8");
    if (!bytes.WriteFile("greeting.txt")) {
        std::fputs("Cannot write greeting.txt\n", stderr);
        return 1;
    }

    Vantrel::FileSys fs;
    const Vantrel::String text = fs.ReadTextFile("greeting.txt", "utf-8");
    if (text.isNull()) {
        std::fputs(fs.get_LastErrorText().utf8().c_str(), stderr);
        return 1;
    }
    if (std::remove("greeting.txt") != 0) {
        std::perror("greeting.txt");
        return 1;
    }
    std::printf("%s\n", text.utf8().c_str());

    Vantrel::Xml doc;
    if (!doc.LoadXml("<greetings><greeting lang=\"de\"/></greetings>")) {
        std::fputs(doc.get_LastErrorText().utf8().c_str(), stderr);
        return 1;
    }
    std::unique_ptr<Vantrel::Xml> first = doc.FirstChild();
    if (!first) {
        std::fputs("The document has no <greeting>\n", stderr);
        return 1;
    }
    first->put_Content(text);
    std::printf("%s", doc.GetXml().utf8().c_str());
    return text == greeting ? 0 : 1;
}
