// Every public class against the binding frame's class table: the facade its constructors make,
// the adopting constructor (and what it does with null), the classes other classes' members take
// the facade of, and what Dispose does. A public class without a row fails the test.
#include <Vantrel/BlackList.h>
#include <Vantrel/Bounce.h>
#include <Vantrel/ByteBuffer.h>
#include <Vantrel/Cache.h>
#include <Vantrel/Cert.h>
#include <Vantrel/CertStore.h>
#include <Vantrel/Charset.h>
#include <Vantrel/CreateCS.h>
#include <Vantrel/Crypt.h>
#include <Vantrel/Crypt2.h>
#include <Vantrel/Csp.h>
#include <Vantrel/Email.h>
#include <Vantrel/EmailBundle.h>
#include <Vantrel/FileSys.h>
#include <Vantrel/Ftp2.h>
#include <Vantrel/Gzip.h>
#include <Vantrel/HtmlToXml.h>
#include <Vantrel/HtmlUtil.h>
#include <Vantrel/Http.h>
#include <Vantrel/HttpRequest.h>
#include <Vantrel/HttpResponse.h>
#include <Vantrel/Imap.h>
#include <Vantrel/MailMan.h>
#include <Vantrel/Mailboxes.h>
#include <Vantrel/MessageSet.h>
#include <Vantrel/Mht.h>
#include <Vantrel/Mime.h>
#include <Vantrel/OmaDrm.h>
#include <Vantrel/Pfx.h>
#include <Vantrel/StringArray.h>
#include <Vantrel/StringTable.h>
#include <Vantrel/UnixCompress.h>
#include <Vantrel/Xml.h>
#include <Vantrel/Xmp.h>
#include <Vantrel/Zip.h>
#include <Vantrel/ZipEntry.h>

#include "binding/runtime/NativeAccess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <type_traits>

namespace Vantrel {

// What a public class does, seen from the library's side (NativeAccess, which every public
// class befriends, sees its private members).
struct ClassFacts {
    bool facadeTypeMatches = false; // native() gives the facade type of the row
    bool hasFacade = false;         // the class holds a facade at all
    bool defaultHoldsFacade = false;
    bool hasAdopting = false;
    bool nullAdoptHoldsFacade = false;
    bool fromOtherIsNewFacade = false; // constructor from another object: a new default facade
    bool copyable = false;
    bool hasDispose = false;
    bool disposeKeepsFacade = false;
    bool disposeLeavesEventTable = false;
};

struct ClassTableProbe {
    std::map<std::string, ClassFacts> facts;
};

namespace {

struct NoFacade {};

template <class P> P *lookupByEventId(int32_t id) {
    if constexpr (std::is_same_v<P, Zip>)
        return Zip::LookupZip(id);
    else if constexpr (std::is_same_v<P, MailMan>)
        return MailMan::LookupMailMan(id);
    else
        return Ftp2::LookupFtp(id);
}

} // namespace

// Fills the probe; the lambda below runs in NativeAccess's context and so may use the private
// adopting constructor and native().
template <>
std::unique_ptr<ClassTableProbe>
NativeAccess::adopt<ClassTableProbe, ClassTableProbe>(ClassTableProbe *probe) {
    auto observe = [probe]<class P, class N>(const char *name) {
        ClassFacts f;
        f.hasDispose = requires(P & p) {
            p.Dispose();
        };
        f.copyable = std::is_copy_constructible_v<P>;
        if constexpr (requires(P & p) { p.native(); }) {
            using Held = std::remove_pointer_t<decltype(std::declval<P &>().native())>;
            f.facadeTypeMatches = std::is_same_v<Held, N>;
            f.hasFacade = true;
            P object;
            N *made = object.native();
            f.defaultHoldsFacade = made != nullptr;
            if constexpr (requires(N * n) { P(n); }) {
                f.hasAdopting = true;
                std::unique_ptr<P> fromNull(new P(static_cast<N *>(nullptr)));
                f.nullAdoptHoldsFacade = fromNull->native() != nullptr;
            }
            if constexpr (std::is_copy_constructible_v<P>) {
                P other(object);
                f.fromOtherIsNewFacade = other.native() != nullptr && other.native() != made;
            }
            if constexpr (requires(P & p) { p.Dispose(); }) {
                if constexpr (requires(P & p) { p.put_EnableEvents(true); }) {
                    object.put_EnableEvents(true);
                    const bool listed = lookupByEventId<P>(object.GetMyHashCode()) == &object;
                    object.Dispose();
                    f.disposeLeavesEventTable = listed &&
                                                !lookupByEventId<P>(object.GetMyHashCode()) &&
                                                object.get_EnableEvents();
                } else {
                    object.Dispose();
                }
                f.disposeKeepsFacade = object.native() == made;
            }
        } else {
            f.facadeTypeMatches = std::is_same_v<N, NoFacade>;
        }
        probe->facts[name] = f;
    };
    observe.template operator()<BlackList, vantrel::ClsBlackList>("BlackList");
    observe.template operator()<Bounce, vantrel::ClsBounce>("Bounce");
    observe.template operator()<ByteBuffer, vantrel::DataBuffer>("ByteBuffer");
    observe.template operator()<Cache, vantrel::ClsCache2>("Cache");
    observe.template operator()<Cert, vantrel::ClsCert>("Cert");
    observe.template operator()<CertStore, vantrel::ClsCertStore>("CertStore");
    observe.template operator()<Charset, vantrel::ClsCharset>("Charset");
    observe.template operator()<CreateCS, vantrel::ClsCreateCS>("CreateCS");
    observe.template operator()<Crypt, vantrel::ClsCrypt>("Crypt");
    observe.template operator()<Crypt2, vantrel::ClsCrypt>("Crypt2");
    observe.template operator()<Csp, vantrel::ClsCSP>("Csp");
    observe.template operator()<Email, vantrel::ClsEmail>("Email");
    observe.template operator()<EmailBundle, vantrel::ClsEmailBundle>("EmailBundle");
    observe.template operator()<FileSys, vantrel::ClsFileSys>("FileSys");
    observe.template operator()<Ftp2, vantrel::ClsFtp2>("Ftp2");
    observe.template operator()<Gzip, vantrel::ClsGzip>("Gzip");
    observe.template operator()<HtmlToXml, vantrel::ClsHtmlToXml>("HtmlToXml");
    observe.template operator()<HtmlUtil, NoFacade>("HtmlUtil");
    observe.template operator()<Http, vantrel::HttpMan>("Http");
    observe.template operator()<HttpRequest, vantrel::ClsHttpRequest>("HttpRequest");
    observe.template operator()<HttpResponse, vantrel::ClsHttpResponse>("HttpResponse");
    observe.template operator()<Imap, vantrel::ClsImap>("Imap");
    observe.template operator()<MailMan, vantrel::ClsMailMan>("MailMan");
    observe.template operator()<Mailboxes, vantrel::ClsMailboxes>("Mailboxes");
    observe.template operator()<MessageSet, vantrel::ClsMessageSet>("MessageSet");
    observe.template operator()<Mht, vantrel::ClsMht>("Mht");
    observe.template operator()<Mime, vantrel::ClsMime>("Mime");
    observe.template operator()<OmaDrm, vantrel::ClsOmaDrm>("OmaDrm");
    observe.template operator()<Pfx, vantrel::ClsPfx>("Pfx");
    observe.template operator()<StringArray, vantrel::ClsStringArray>("StringArray");
    observe.template operator()<StringTable, vantrel::ClsStringTable>("StringTable");
    observe.template operator()<UnixCompress, vantrel::ClsZ>("UnixCompress");
    observe.template operator()<Xml, vantrel::ClsXml>("Xml");
    observe.template operator()<Xmp, vantrel::ClsXmp>("Xmp");
    observe.template operator()<Zip, vantrel::ZipDn>("Zip");
    observe.template operator()<ZipEntry, vantrel::ZipEntryDn>("ZipEntry");
    return nullptr;
}

} // namespace Vantrel

namespace {

// NullMakesNew: Email and EmailBundle make a new facade when adopting null; the others hold null.
// Kept: ByteBuffer, StringArray, Xml and Xmp also make a new facade, so that none of their
// members meets a null one (the path is reached only through NativeAccess, never from a facade
// result, which stays null).
enum class Adopting { No, Yes, NullMakesNew, KeptNullMakesNew };
enum class Dispose { None, Empty, LeavesEventTable };

struct Row {
    const char *name;
    bool defaultMakesFacade; // false: the parameterless constructor makes nothing
    Adopting adopting;
    bool getImplementation; // other classes' members may take its facade
    Dispose dispose;
    // Also constructed from another object of the class: a new facade (Charset, StringArray and,
    // kept, HtmlToXml: a default one; Xml, kept: one on the other's current node).
    bool fromOther = false;
};

// The class table; a class that has not landed has no row yet.
const Row kRows[] = {
    {"BlackList", true, Adopting::No, false, Dispose::Empty},
    {"Bounce", true, Adopting::No, false, Dispose::Empty},
    {"ByteBuffer", true, Adopting::KeptNullMakesNew, false, Dispose::Empty},
    {"Cache", true, Adopting::No, false, Dispose::None},
    {"Cert", true, Adopting::Yes, true, Dispose::Empty},
    {"CertStore", true, Adopting::Yes, true, Dispose::Empty},
    {"Charset", true, Adopting::No, false, Dispose::Empty, true},
    {"CreateCS", true, Adopting::No, false, Dispose::Empty},
    {"Crypt", true, Adopting::Yes, false, Dispose::Empty},
    {"Crypt2", true, Adopting::Yes, true, Dispose::Empty},
    {"Csp", true, Adopting::No, true, Dispose::Empty},
    {"Email", true, Adopting::NullMakesNew, true, Dispose::Empty},
    {"EmailBundle", true, Adopting::NullMakesNew, true, Dispose::Empty},
    {"FileSys", true, Adopting::No, false, Dispose::Empty},
    {"Ftp2", true, Adopting::No, false, Dispose::LeavesEventTable},
    {"Gzip", true, Adopting::Yes, true, Dispose::Empty},
    {"HtmlToXml", true, Adopting::No, false, Dispose::None, true},
    {"HtmlUtil", false, Adopting::No, false, Dispose::None},
    {"Http", true, Adopting::No, false, Dispose::None},
    {"HttpRequest", true, Adopting::No, true, Dispose::None},
    {"HttpResponse", true, Adopting::Yes, false, Dispose::None},
    {"Imap", true, Adopting::No, false, Dispose::Empty},
    {"MailMan", true, Adopting::No, false, Dispose::LeavesEventTable},
    {"Mailboxes", true, Adopting::Yes, false, Dispose::Empty},
    {"MessageSet", true, Adopting::Yes, true, Dispose::Empty},
    {"Mht", true, Adopting::Yes, true, Dispose::Empty},
    {"Mime", true, Adopting::Yes, true, Dispose::Empty},
    {"OmaDrm", true, Adopting::Yes, true, Dispose::Empty},
    {"Pfx", true, Adopting::No, false, Dispose::Empty},
    {"StringArray", true, Adopting::KeptNullMakesNew, true, Dispose::Empty, true},
    {"StringTable", true, Adopting::No, false, Dispose::Empty},
    {"UnixCompress", true, Adopting::Yes, true, Dispose::Empty},
    {"Xml", true, Adopting::KeptNullMakesNew, true, Dispose::Empty, true},
    {"Xmp", true, Adopting::KeptNullMakesNew, true, Dispose::Empty},
    {"Zip", true, Adopting::Yes, true, Dispose::LeavesEventTable},
    {"ZipEntry", false, Adopting::Yes, true, Dispose::Empty},
};

const Row *rowOf(const std::string &name) {
    for (const Row &r : kRows) {
        if (name == r.name)
            return &r;
    }
    return nullptr;
}

std::string sourceRoot() {
    return std::filesystem::weakly_canonical(vantrel::test::dataPath("../..")).string();
}

// The public classes declared in binding/Vantrel/ that hold a facade or are HtmlUtil (the
// runtime's own types and the event arguments are not in the table).
std::set<std::string> declaredClasses() {
    std::set<std::string> names;
    const std::regex declared("class VANTREL_API (\\w+)");
    for (const auto &entry :
         std::filesystem::directory_iterator(sourceRoot() + "/binding/Vantrel")) {
        const std::string text = vantrel::test::readFileBytes(entry.path().string());
        std::smatch m;
        if (!std::regex_search(text, m, declared))
            continue;
        if (text.find("FacadePtr<") != std::string::npos || m[1] == "HtmlUtil")
            names.insert(m[1]);
    }
    return names;
}

TEST(ClassTable, EveryPublicClassMatchesItsRow) {
    Vantrel::ClassTableProbe probe;
    Vantrel::NativeAccess::adopt<Vantrel::ClassTableProbe>(&probe);
    const std::set<std::string> declared = declaredClasses();
    ASSERT_GT(declared.size(), 20u);
    for (const std::string &name : declared) {
        EXPECT_NE(rowOf(name), nullptr) << name << " has no row in the class table";
        EXPECT_EQ(probe.facts.count(name), 1u) << name << " is not probed";
    }
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(declared.count(row.name), 1u) << "no such public class";
        ASSERT_EQ(probe.facts.count(row.name), 1u);
        const Vantrel::ClassFacts &f = probe.facts.at(row.name);
        EXPECT_TRUE(f.facadeTypeMatches);
        EXPECT_EQ(f.defaultHoldsFacade, row.defaultMakesFacade);
        EXPECT_EQ(f.hasAdopting, row.adopting != Adopting::No);
        if (row.adopting != Adopting::No) {
            EXPECT_EQ(f.nullAdoptHoldsFacade, row.adopting == Adopting::NullMakesNew ||
                                                  row.adopting == Adopting::KeptNullMakesNew);
        }
        if (f.hasFacade) {
            EXPECT_EQ(f.copyable, row.fromOther);
        }
        if (row.fromOther) {
            EXPECT_TRUE(f.fromOtherIsNewFacade);
        }
        EXPECT_EQ(f.hasDispose, row.dispose != Dispose::None);
        if (f.hasFacade && f.hasDispose && row.dispose != Dispose::None) {
            EXPECT_TRUE(f.disposeKeepsFacade) << "Dispose released the facade";
        }
        EXPECT_EQ(f.disposeLeavesEventTable, row.dispose == Dispose::LeavesEventTable);
    }
}

// The library's members take another object's facade (NativeAccess::native on an argument)
// only of the classes whose row has GetImplementation, or of their own class.
TEST(ClassTable, FacadesAreTakenOnlyWhereMarked) {
    const std::regex call("NativeAccess::native\\(\\s*\\*?\\s*(\\w+)\\s*\\)");
    int calls = 0;
    for (const auto &entry :
         std::filesystem::recursive_directory_iterator(sourceRoot() + "/binding")) {
        const std::string path = entry.path().string();
        if (entry.path().extension() != ".cpp" ||
            path.find("/binding/runtime/") != std::string::npos)
            continue;
        const std::string text = vantrel::test::readFileBytes(path);
        const std::string file = entry.path().stem().string();
        // The class a file belongs to: the longest class name it starts with (EmailMime.cpp).
        std::string own;
        for (const Row &r : kRows) {
            if (file.rfind(r.name, 0) == 0 && std::string(r.name).size() > own.size())
                own = r.name;
        }
        for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
            const std::string argument = (*it)[1];
            const std::regex declaration("\\b(\\w+)\\s*[*&]\\s*" + argument + "\\b");
            std::string type;
            for (std::sregex_iterator d(text.begin(), text.end(), declaration), e; d != e; ++d) {
                if (rowOf((*d)[1])) {
                    type = (*d)[1];
                    break;
                }
            }
            SCOPED_TRACE(path + ": NativeAccess::native(" + argument + ")");
            ASSERT_FALSE(type.empty()) << "the argument's class is not found";
            ++calls;
            if (type != own) {
                EXPECT_TRUE(rowOf(type)->getImplementation) << type << " has no GetImplementation";
            }
        }
    }
    EXPECT_GT(calls, 20);
}

} // namespace
