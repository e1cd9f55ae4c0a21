#pragma once
// The images of the XMP interop checks, made once per test program by
// tests/data/xmp/make-fixtures.sh, and the readers the checks ask: exiftool's JSON, the
// packet exiv2 extracts parsed by Python's xml.etree, and exempi's property reads.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel::test::xmp {

// The directory holding the fixtures; made on first use. Empty when the script failed.
inline const std::string &fixtureDir() {
    static std::unique_ptr<TempDir> dir;
    static std::string path;
    if (!dir) {
        dir = std::make_unique<TempDir>();
        const CommandResult made =
            runCommand({"sh", dataPath("xmp/make-fixtures.sh"), dir->file("images")});
        if (made.exitCode == 0)
            path = dir->file("images");
    }
    return path;
}

inline std::string fixture(const std::string &name) {
    return fixtureDir() + "/" + name;
}

// Skips the test unless the tools the fixtures need are installed and the fixtures were made.
#define VT_REQUIRE_XMP_FIXTURES()                                                                  \
    do {                                                                                           \
        VT_REQUIRE_TOOL("python3", "python3");                                                     \
        VT_REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");                                           \
        VT_REQUIRE_TOOL("tiffcp", "libtiff-tools");                                                \
        VT_REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");                                     \
        ASSERT_FALSE(::vantrel::test::xmp::fixtureDir().empty())                                   \
            << "tests/data/xmp/make-fixtures.sh failed";                                           \
    } while (0)

// Lines of "key<TAB>value" as a map.
inline std::map<std::string, std::string> keyValues(const std::string &text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

// exiftool -j with the arguments: each tag and its value, list items joined with "|",
// structures as their fields "Struct.Field", line ends as "\n". SourceFile is left out.
inline std::map<std::string, std::string> exiftoolValues(const std::string &path,
                                                         const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"exiftool", "-j"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    const CommandResult json = runCommand(argv);
    static const char kFlatten[] = R"(
import json, sys
def text(v):
    if isinstance(v, list):
        return "|".join(text(x) for x in v)
    return str(v).replace("\n", "\\n")
def walk(prefix, v):
    if isinstance(v, dict):
        for k in sorted(v):
            walk(prefix + "." + k if prefix else k, v[k])
    else:
        print(prefix + "\t" + text(v))
d = json.load(sys.stdin)[0]
d.pop("SourceFile", None)
walk("", d)
)";
    return keyValues(runCommand({"python3", "-c", kFlatten}, json.output).output);
}

// The properties of an XMP packet read by xml.etree: "{uri}name" and the value; arrays as
// their items joined with "|", structure fields as "{uri}struct/{uri}field". A packet that
// does not parse gives the single key "error".
inline std::map<std::string, std::string> etreeProperties(const std::string &packet) {
    static const char kRead[] = R"(
import sys
import xml.etree.ElementTree as ET
RDF = "{http://www.w3.org/1999/02/22-rdf-syntax-ns#}"
try:
    root = ET.fromstring(sys.stdin.buffer.read())
except ET.ParseError as e:
    print("error\t" + str(e))
    sys.exit(0)
def value(e):
    return (e.text or "").strip().replace("\n", "\\n")
def prop(name, e):
    for k, v in e.attrib.items():
        if k != RDF + "parseType":
            print(name + "/" + k + "\t" + v)
    kids = list(e)
    if e.get(RDF + "parseType") == "Resource":
        for f in kids:
            prop(name + "/" + f.tag, f)
    elif len(kids) == 1 and kids[0].tag in (RDF + "Bag", RDF + "Seq", RDF + "Alt"):
        print(name + "\t" + "|".join(value(li) for li in kids[0]))
    elif len(kids) == 1 and kids[0].tag == RDF + "Description":
        for f in kids[0]:
            prop(name + "/" + f.tag, f)
    else:
        print(name + "\t" + value(e))
rdf = root if root.tag == RDF + "RDF" else root.find(RDF + "RDF")
for d in rdf.findall(RDF + "Description"):
    for k, v in d.attrib.items():
        if k not in (RDF + "about", "about"):
            print(k + "\t" + v)
    for p in d:
        prop(p.tag, p)
)";
    return keyValues(runCommand({"python3", "-c", kRead}, packet).output);
}

// The about values of the packet's descriptions, in order, joined with "|".
inline std::string etreeAbouts(const std::string &packet) {
    static const char kRead[] = R"(
import sys
import xml.etree.ElementTree as ET
RDF = "{http://www.w3.org/1999/02/22-rdf-syntax-ns#}"
root = ET.fromstring(sys.stdin.buffer.read())
rdf = root if root.tag == RDF + "RDF" else root.find(RDF + "RDF")
print("|".join(d.get(RDF + "about", "<none>") for d in rdf.findall(RDF + "Description")), end="")
)";
    return runCommand({"python3", "-c", kRead}, packet).output;
}

// exempi's value of a property path ("dc:format", "dc:subject[1]", "ns:Struct/ns:Field");
// empty when absent.
inline std::string exempiGet(const std::string &path, const std::string &property) {
    std::string out = runCommand({"exempi", "-g", property, path}).output;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// What a program writes on its standard error (its standard output dropped) and its status.
inline CommandResult standardError(const std::vector<std::string> &argv) {
    std::string command;
    for (const std::string &a : argv)
        command += "'" + a + "' ";
    return runCommand({"sh", "-c", command + "2>&1 >/dev/null"});
}

} // namespace vantrel::test::xmp
