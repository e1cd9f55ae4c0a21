// Web archives (RFC 2557) of the test site that nginx serves, read back by Python's email,
// html.parser and zipfile modules.
#include <Vantrel/Mht.h>

#include "binding/runtime/NativeAccess.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/web/ClsMht.h"
#include "platform/tls/TlsPeerChain.h"
#include "tests/support/HttpServers.h"
#include "tests/support/LogText.h"
#include "tests/support/TestServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel;
using test::NginxServer;

namespace {

// Saves pages of a local nginx site through Mht and has the results judged by independent readers:
// Python scripts, zipfile, a browser, and the logs of the server and a proxy. The fixture builds
// the page URLs, stores results in a temporary directory of its own and hands their paths to a
// checking script, whose printed text the tests compare. A test that looks at the access log notes
// its size before the request and then reads only what was appended. The extra trust file is set
// before a test body runs and taken away after it.
class MhtNginx : public ::testing::Test {
protected:
    void SetUp() override {
        VT_REQUIRE_NGINX();
        if (test::findTool("python3").empty())
            GTEST_SKIP() << "python3 is missing (Debian package python3)";
        platform::setTlsExtraTrustFile(test::testCaPath().c_str());
    }
    // GoogleTest calls this even when SetUp skipped before setting the file. The setting lives
    // outside the fixture object, so without the reset it would still be in force for later tests
    // in the same process.
    void TearDown() override { platform::setTlsExtraTrustFile(nullptr); }

    static std::string site(NginxServer server, const std::string &path,
                            const std::string &host = "localhost") {
        // Scheme and port both follow from the one server value, so an https URL cannot end up
        // with the plain server's port.
        const bool tls = server == NginxServer::Tls;
        return std::string(tls ? "https://" : "http://") + host + ":" +
               std::to_string(test::nginxPort(server)) + "/site/" + path;
    }
    // check_mht.py's verdict: "OK" or its problems.
    static std::string check(const std::vector<std::string> &args) {
        // The first argument names the check to run and the file paths follow it. The exit code is
        // not looked at here; callers compare or search the printed text.
        std::vector<std::string> argv{"python3", test::dataPath("web-site/check_mht.py")};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::runCommand(argv).output;
    }
    std::string save(const std::string &name, const Vantrel::String &text) {
        const std::string path = m_dir.file(name);
        test::writeFileBytes(path, text.utf8());
        return path;
    }
    // The access-log lines written since `offset`, once they match every one of `wanted` (nginx
    // logs a request after its response; the wait ends after five seconds).
    static std::string accessLogSince(size_t offset, const std::vector<std::regex> &wanted) {
        // The steady clock keeps the five seconds true even if the system time is changed during
        // the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            const std::string log = test::readFileBytes(test::nginxDir() + "/access.log");
            // With offset 500 and a log of 640 bytes this is the last 140 bytes. When nothing has
            // been appended yet the text is empty, and the loop goes on waiting.
            const std::string since = offset < log.size() ? log.substr(offset) : std::string();
            bool all = true;
            for (const std::regex &w : wanted)
                all = all && std::regex_search(since, w);
            // A timeout returns what did arrive instead of failing here, so the caller's own
            // expectations fail and print those lines.
            if (all || std::chrono::steady_clock::now() >= deadline)
                return since;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    static size_t accessLogSize() {
        return test::readFileBytes(test::nginxDir() + "/access.log").size();
    }

    test::TempDir m_dir;
};

} // namespace

TEST_F(MhtNginx, GetMhtOfTheSitePlainAndTls) {
    for (NginxServer server : {NginxServer::Plain, NginxServer::Tls}) {
        Vantrel::Mht mht;
        const Vantrel::String mime = mht.GetMHT(site(server, "index.html"));
        // An empty text is how GetMHT reports failure; the checks after it would have nothing to
        // read, so the test stops with the error log.
        ASSERT_FALSE(mime.utf8().empty()) << mht.get_LastErrorText().utf8();
        const std::string path = save("site.mht", mime);
        EXPECT_EQ(check({"mht", path}), "OK\n") << mht.get_LastErrorText().utf8();
        // The local references stay as written and put no local byte in the archive.
        EXPECT_EQ(mime.utf8().find(test::readFileBytes("/etc/hostname")), std::string::npos);
        // The two queries complement each other: the local references must still stand in the
        // page's HTML, while no part may have a location for them, as it would if the file had
        // been embedded.
        const std::string page = check({"page", path});
        for (const char *local : {"src=\"file:///etc/hostname\"", "src=\"c:/windows/win.ini\""})
            EXPECT_NE(page.find(local), std::string::npos) << local << "\n" << page;
        const std::string locations = check({"locations", path});
        EXPECT_EQ(locations.find("file:"), std::string::npos) << locations;
        EXPECT_EQ(locations.find("c:/"), std::string::npos) << locations;
    }
}

// One Mht object makes the e-mail first and the web archive second. The archive must still have
// its scripts, which shows that the cleaning done for GetEML does not stick to the object.
TEST_F(MhtNginx, GetEmlIsCleanAndTheNextGetMhtIsNot) {
    const std::string original = m_dir.file("original.html");
    // Python downloads the reference copy, so it has not passed through the code under test. After
    // -c, sys.argv[1] is the URL and sys.argv[2] the target file; a failed download raises an
    // exception and gives a non-zero exit code.
    ASSERT_EQ(test::runCommand({"python3", "-c",
                                "import sys,urllib.request;open(sys.argv[2],'wb').write("
                                "urllib.request.urlopen(sys.argv[1]).read())",
                                site(NginxServer::Plain, "index.html"), original})
                  .exitCode,
              0);
    Vantrel::Mht mht;
    const Vantrel::String eml = mht.GetEML(site(NginxServer::Plain, "index.html"));
    ASSERT_FALSE(eml.utf8().empty()) << mht.get_LastErrorText().utf8();
    EXPECT_EQ(check({"eml", save("site.eml", eml), original}), "OK\n");
    const Vantrel::String next = mht.GetMHT(site(NginxServer::Plain, "index.html"));
    EXPECT_EQ(check({"nounsent", save("next.mht", next)}), "OK\n");
    EXPECT_NE(next.utf8().find("<script"), std::string::npos);
}

// The page is asked for by the name localhost, and one of its images by the numeric loopback
// address. Both reach the same machine but are different origins, so the login must go with the
// first and stay away from the second.
TEST_F(MhtNginx, TheLoginGoesOnlyToThePagesOrigin) {
    // Must be taken before GetMHT: other tests fetch the same images, and their log lines would
    // otherwise match too.
    const size_t offset = accessLogSize();
    Vantrel::Mht mht;
    mht.put_WebSiteLogin("vtuser");
    mht.put_WebSitePassword("vtpass-1");
    const Vantrel::String mime = mht.GetMHT(site(NginxServer::Plain, "index.html"));
    ASSERT_FALSE(mime.utf8().empty());
    // Status 200 together with auth=yes shows that the login was sent and accepted; the image must
    // then also turn up among the archive's locations.
    const std::regex secret("/site/private/secret.gif 200 host=localhost auth=yes");
    const std::regex ip("/site/img/ip.gif 200 host=127.0.0.1 auth=no");
    const std::string log = accessLogSince(offset, {secret, ip});
    EXPECT_TRUE(std::regex_search(log, secret)) << log;
    EXPECT_TRUE(std::regex_search(log, ip)) << log;
    const std::string locations = check({"locations", save("login.mht", mime)});
    EXPECT_NE(locations.find("/site/private/secret.gif"), std::string::npos);
}

// An image left out, by pattern or by switching embedding off, must have no part of its own, and
// its src must become the full URL so that the page can still load it from the site. Each half has
// its own Mht object, so the pattern of the first cannot influence the second.
TEST_F(MhtNginx, ExcludedAndUnembeddedImagesBecomeAbsoluteUrls) {
    const std::string banner = site(NginxServer::Plain, "ads/banner.gif");
    {
        Vantrel::Mht mht;
        mht.ExcludeImagesMatching("/ads/");
        const std::string mime = mht.GetMHT(site(NginxServer::Plain, "index.html")).utf8();
        const std::string locations = check({"locations", save("ex.mht", mime)});
        EXPECT_EQ(locations.find("/ads/"), std::string::npos);
        const std::string page = check({"page", m_dir.file("ex.mht")});
        EXPECT_NE(page.find("src=\"" + banner + "\""), std::string::npos) << page;
    }
    {
        Vantrel::Mht mht;
        mht.put_EmbedImages(false);
        const std::string mime = mht.GetMHT(site(NginxServer::Plain, "index.html")).utf8();
        const std::string locations = check({"locations", save("noembed.mht", mime)});
        // The logo does not match the /ads/ pattern of the first half, so its absence here comes
        // from put_EmbedImages alone.
        EXPECT_EQ(locations.find("logo.gif"), std::string::npos) << locations;
        const std::string page = check({"page", m_dir.file("noembed.mht")});
        EXPECT_NE(page.find("src=\"" + banner + "\""), std::string::npos) << page;
    }
}

TEST_F(MhtNginx, ZippedArchiveOpensInZipfile) {
    Vantrel::Mht mht;
    const std::string zip = m_dir.file("site.zip");
    // The arguments are the page, the name of the entry inside the zip, and the zip file to write.
    ASSERT_TRUE(mht.GetAndZipMHT(site(NginxServer::Plain, "index.html"), "site.mht", zip))
        << mht.get_LastErrorText().utf8();
    const std::string extracted = m_dir.file("from-zip.mht");
    // ZipFile.read raises KeyError when there is no entry of that name, so the exit code also
    // proves that the entry is called site.mht.
    ASSERT_EQ(test::runCommand({"python3", "-c",
                                "import sys,zipfile;open(sys.argv[2],'wb').write("
                                "zipfile.ZipFile(sys.argv[1]).read('site.mht'))",
                                zip, extracted})
                  .exitCode,
              0);
    EXPECT_EQ(check({"mht", extracted}), "OK\n");
    // An unreachable page writes nothing.
    const std::string none = m_dir.file("none.zip");
    // Nothing is expected to listen on port 1, so the connection fails. The zip path has not been
    // used before, so a file found there could only come from this call.
    EXPECT_FALSE(mht.GetAndZipMHT("http://127.0.0.1:1/x.html", "x.mht", none));
    EXPECT_FALSE(std::filesystem::exists(none));
}

TEST_F(MhtNginx, RedirectedPageResolvesAgainstItsFinalUrl) {
    Vantrel::Mht mht;
    const std::string mime = mht.GetMHT(site(NginxServer::Plain, "moved")).utf8();
    ASSERT_FALSE(mime.empty()) << mht.get_LastErrorText().utf8();
    EXPECT_EQ(check({"mht", save("moved.mht", mime)}), "OK\n");
}

namespace {

// Checks that every src and background of the unpacked page, and the href of each <link>,
// names a file under html_parts/ (local references stay as written); their number.
int expectPartReferences(const std::string &dir) {
    const std::string html = test::readFileBytes(dir + "/index.html");
    // Group 1 takes the value of a src or background, group 2 the href of a link element; a match
    // fills just one of them. A stylesheet link with href="a.css" gives group 2 the text a.css,
    // while the href of an ordinary anchor is not matched, since it need not name a part file.
    const std::regex ref("(?:(?:src|background)=\"([^\"]+)\")|(?:<link[^>]*\\shref=\"([^\"]+)\")",
                         std::regex::icase);
    int parts = 0;
    for (std::sregex_iterator it(html.begin(), html.end(), ref), end; it != end; ++it) {
        const std::string value = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
        if (value.rfind("file:", 0) == 0 || value.rfind("c:", 0) == 0)
            continue;
        // EXPECT rather than ASSERT, because an ASSERT needs a function returning void; it also
        // lets one run report each bad reference.
        EXPECT_EQ(value.rfind("html_parts/", 0), 0u) << value << "\n" << html;
        EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/" + value)) << value;
        // Counts references, not files: an image used twice adds two.
        ++parts;
    }
    return parts;
}

// A python3 that has PIL (python3-pil), or an empty text.
std::string pilPython() {
    // The Debian package installs PIL for the system's own interpreter, which is therefore tried
    // first; the python3 that findTool gives may be another one without it. Importing PIL is the
    // test for either.
    for (const std::string &python : {std::string("/usr/bin/python3"), test::findTool("python3")})
        if (!python.empty() && test::runCommand({python, "-c", "import PIL"}).exitCode == 0)
            return python;
    return {};
}

} // namespace

TEST_F(MhtNginx, UnpackedPageNamesItsPartFiles) {
    Vantrel::Mht mht;
    // With the login the private image can be fetched as well, so its reference also has to lead
    // to a part file.
    mht.put_WebSiteLogin("vtuser");
    mht.put_WebSitePassword("vtpass-1");
    const std::string mhtFile =
        save("site.mht", mht.GetMHT(site(NginxServer::Plain, "index.html")));
    const std::string out = m_dir.file("unpacked");
    ASSERT_TRUE(mht.UnpackMHT(mhtFile, out, "index.html", "")) << mht.get_LastErrorText().utf8();
    // The helper checks only the references it finds, so a page that lost them all would pass
    // without this lower limit.
    EXPECT_GT(expectPartReferences(out), 8);
}

// Our archive and one Python builds in the form Internet Explorer saved, each unpacked and
// opened from disk, render as the served page does.
TEST_F(MhtNginx, UnpackedPagesLookLikeTheServedOne) {
    if (test::findTool("chromium").empty())
        GTEST_SKIP() << "chromium is missing (Debian package chromium)";
    const std::string python = pilPython();
    if (python.empty())
        GTEST_SKIP() << "PIL is missing (Debian package python3-pil)";
    // Without the Basic-auth image: a browser would wait at its login prompt.
    const std::string served = site(NginxServer::Plain, "index.html?view=shot");
    Vantrel::Mht mht;
    const std::string ours = save("ours.mht", mht.GetMHT(served));
    const std::string ie = m_dir.file("ie.mht");
    ASSERT_EQ(test::runCommand({"python3", test::dataPath("web-site/make_ie_mht.py"), served, ie})
                  .exitCode,
              0);
    // The name labels the failures and also the output directory, so the two unpacked pages and
    // their pictures stay apart.
    for (const auto &[name, archive] : {std::pair<std::string, std::string>{"ours", ours},
                                        std::pair<std::string, std::string>{"ie", ie}}) {
        SCOPED_TRACE(name);
        const std::string out = m_dir.file(name);
        ASSERT_TRUE(mht.UnpackMHT(archive, out, "index.html", "html_parts"))
            << mht.get_LastErrorText().utf8();
        EXPECT_GT(expectPartReferences(out), 8);
        const std::string shots = m_dir.file(name + "-shots");
        std::filesystem::create_directories(shots);
        // Run with the interpreter found to have PIL, not simply with python3. The script gets a
        // directory for its pictures, the unpacked page as a file URL and the served page.
        EXPECT_EQ(test::runCommand({python, test::dataPath("web-site/screenshots.py"), shots,
                                    "file://" + out + "/index.html", served})
                      .output,
                  "OK\n");
    }
}

TEST_F(MhtNginx, ThroughTinyproxyRequestLinesAreAbsolute) {
    VT_REQUIRE_TINYPROXY();
    Vantrel::Mht mht;
    mht.put_Proxy(("127.0.0.1:" + std::to_string(test::tinyproxyPort())).c_str());
    // The tag goes into the page's query string, so this test's requests can be told from others
    // in the proxy's log.
    const std::string tag = test::uniqueTag();
    const std::string page = site(NginxServer::Plain, "frame.html?" + tag);
    const std::string mime = mht.GetMHT(page).utf8();
    ASSERT_FALSE(mime.empty()) << mht.get_LastErrorText().utf8();
    const auto lines = test::logLinesWith(test::tinyproxyLog(), tag, 1);
    // The loop below would pass on an empty list without checking anything.
    ASSERT_FALSE(lines.empty());
    for (const std::string &line : lines)
        EXPECT_NE(line.find("GET http://"), std::string::npos) << line;
    // https through the proxy is refused.
    EXPECT_TRUE(mht.GetMHT(site(NginxServer::Tls, "frame.html")).utf8().empty());
    EXPECT_NE(mht.get_LastErrorText().utf8().find("Proxies for SSL are not yet supported."),
              std::string::npos);
}

namespace {

// Python email's view of a MIME text: one line per leaf part, its type and Content-Location,
// then a line per check (the page's scripts and event attributes, an X-Unsent field).
std::string partsOf(const std::string &path) {
    // Prints a line for each leaf part and more lines for HTML. Latin-1 gives every byte a
    // character, so decoding cannot fail, and the tags looked for are ASCII. An event attribute
    // counts only inside a tag and after white space: <body onload="go()"> prints events, the word
    // nonstop in a paragraph does not.
    static const char *const kScript =
        "import email, email.policy, re, sys\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), "
        "policy=email.policy.compat32)\n"
        "for p in m.walk():\n"
        "    if p.is_multipart():\n"
        "        continue\n"
        "    print(p.get_content_type(), p.get('Content-Location', ''))\n"
        "    if p.get_content_type() == 'text/html':\n"
        "        t = (p.get_payload(decode=True) or b'').decode('latin-1').lower()\n"
        "        print('script' if '<script' in t else 'no script')\n"
        "        print('events' if re.search(r'<[^>]*\\son[a-z]+=', t) else 'no events')\n"
        "print('unsent' if m['X-Unsent'] else 'sendable')\n";
    return test::runCommand({"python3", "-c", kScript, path}).output;
}

} // namespace

// GetMime and GetEmail hold the parts GetMHT and GetEML give for the same page: the MHT
// document keeps its scripts, the e-mail has none and no X-Unsent.
TEST_F(MhtNginx, MimeAndEmailObjectsHoldThePagesParts) {
    Vantrel::Mht mht;
    const std::string page = site(NginxServer::Plain, "index.html");
    std::unique_ptr<Vantrel::Mime> mime = mht.GetMime(page);
    ASSERT_NE(mime, nullptr) << mht.get_LastErrorText().utf8();
    const std::string fromMime = save("mime.mht", mime->GetMime());
    EXPECT_EQ(check({"mht", fromMime}), "OK\n");
    // Part lists are compared, not bytes, so values that can differ between two runs, such as
    // boundaries, do not matter.
    const std::string mhtParts = partsOf(save("get.mht", mht.GetMHT(page)));
    ASSERT_NE(mhtParts.find("text/html"), std::string::npos) << mhtParts;
    EXPECT_EQ(partsOf(fromMime), mhtParts);
    // The leading newline matters: "no script" has a blank before "script" and so does not match.
    EXPECT_NE(mhtParts.find("\nscript\n"), std::string::npos) << mhtParts;
    EXPECT_GT(mime->get_NumParts(), 1);

    std::unique_ptr<Vantrel::Email> email = mht.GetEmail(page);
    ASSERT_NE(email, nullptr) << mht.get_LastErrorText().utf8();
    const std::string emailParts = partsOf(save("email.eml", email->GetMime()));
    std::string emlParts = partsOf(save("get.eml", mht.GetEML(page)));
    // The X-Unsent line is the one difference allowed between the two e-mails. It comes last and
    // "unsent" with its newline is 7 characters, so just those are exchanged before the lists are
    // compared.
    ASSERT_EQ(emlParts.substr(emlParts.size() - 7), "unsent\n") << emlParts;
    emlParts.replace(emlParts.size() - 7, 7, "sendable\n");
    EXPECT_EQ(emailParts, emlParts);
    EXPECT_NE(emailParts.find("\nno script\nno events\n"), std::string::npos) << emailParts;
    EXPECT_GT(email->get_NumRelatedItems(), 0);

    // An unreachable page gives no object, with the reason logged.
    EXPECT_EQ(mht.GetMime("http://127.0.0.1:1/x.html"), nullptr);
    EXPECT_EQ(mht.get_LastErrorText().utf8().find("not built"), std::string::npos);
    EXPECT_NE(mht.get_LastErrorText().utf8().find("GetMime"), std::string::npos);
    EXPECT_EQ(mht.GetEmail("http://127.0.0.1:1/x.html"), nullptr);
}

// The facade's HtmlToEmail: HTML text with its images fetched against BaseUrl, as an e-mail
// without scripts or event attributes.
TEST_F(MhtNginx, HtmlToEmailMakesASendableEmail) {
    Vantrel::Mht mht;
    mht.put_BaseUrl(site(NginxServer::Plain, ""));
    // The reference points into the object behind mht, so mht has to outlive it.
    ClsMht &native = *Vantrel::NativeAccess::native(mht);
    XString html;
    // The input has both a script and an event attribute, so their absence later means they were
    // removed.
    html.setFromUtf8("<html><head><title>t</title></head><body onload=\"go()\">"
                     "<img src=\"img/logo.gif\"><script>go()</script><p>nonstop</p></body></html>");
    // The call returns a raw pointer that the test takes over and deletes.
    std::unique_ptr<ClsEmail> email(native.HtmlToEmail(html));
    ASSERT_NE(email, nullptr) << test::logText(native);
    StringBuffer text;
    ASSERT_TRUE(email->GetMime(text));
    // Passing the size copies the whole text even if it contains a NUL.
    const std::string parts = partsOf(
        save("html.eml", std::string(text.getString(), static_cast<size_t>(text.getSize()))));
    EXPECT_EQ(parts.find("text/html"), 0u) << parts;
    // The relative img/logo.gif must have been resolved against BaseUrl, and the image fetched,
    // for this line to appear.
    EXPECT_NE(parts.find("image/gif " + site(NginxServer::Plain, "img/logo.gif")),
              std::string::npos)
        << parts;
    EXPECT_NE(parts.find("\nno script\nno events\n"), std::string::npos) << parts;
    EXPECT_EQ(parts.substr(parts.size() - 9), "sendable\n");
}
