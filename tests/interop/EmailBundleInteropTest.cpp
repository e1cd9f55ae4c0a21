// A bundle of 1 000 e-mails from the message corpus (ours and Python's email test messages):
// its saved XML passes xmllint and loads back in the same order with the same texts, and every
// sort gives the order of Python's sorted() over the same keys.
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/mime/ClsEmailBundle.h"
#include "platform/files/FileTime.h"
#include "platform/time/SysTime.h"
#include "tests/support/EmailTrees.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using vantrel::ClsEmail;
using vantrel::ClsEmailBundle;
using vantrel::StringBuffer;
using vantrel::XString;
using vantrel::test::runCommand;

namespace {

constexpr int kBundleSize = 1000;

std::vector<std::string> corpus() {
    std::vector<std::string> files = vantrel::test::corpusMessageFiles();
    const auto dir = runCommand({"python3", "-c",
                                 "import os, test.test_email as t; "
                                 "print(os.path.join(os.path.dirname(t.__file__), 'data'))"});
    std::string path = dir.output.substr(0, dir.output.find('\n'));
    std::vector<std::string> python;
    for (const auto &entry : std::filesystem::directory_iterator(path))
        if (entry.path().filename().string().rfind("msg_", 0) == 0)
            python.push_back(entry.path().string());
    std::sort(python.begin(), python.end());
    files.insert(files.end(), python.begin(), python.end());
    return files;
}

// The corpus cycled to kBundleSize e-mails, so equal keys occur throughout.
void fill(ClsEmailBundle &bundle, const std::vector<std::string> &files) {
    std::vector<std::string> texts;
    for (const auto &f : files)
        texts.push_back(vantrel::test::readFileBytes(f));
    for (int i = 0; i < kBundleSize; ++i) {
        const std::string &text = texts[static_cast<size_t>(i) % texts.size()];
        StringBuffer mime;
        mime.appendN(text.data(), static_cast<int>(text.size()));
        auto *email = new ClsEmail();
        email->SetFromMimeText(mime, false);
        bundle.appendEmail(email);
    }
}

std::string text(const StringBuffer &sb);

// What an e-mail says: subject, sender, recipients, bodies and attachments. (The MIME text
// itself changes in the XML form: field names in lower case, names of addresses quoted.)
std::string contentOf(ClsEmail &email) {
    StringBuffer out;
    email.getSubject(out);
    out.append("\n");
    email.getFrom(out);
    out.append("\n");
    for (int i = 0; i < email.get_NumTo(); ++i) {
        email.GetTo(i, out);
        out.append(",");
    }
    out.append("\nplain:");
    email.GetPlainTextBodyUtf8(out);
    out.append("\nhtml:");
    email.GetHtmlBodyUtf8(out);
    for (int i = 0; i < email.get_NumAttachments(); ++i) {
        vantrel::DataBuffer data;
        email.GetAttachmentData(i, data);
        out.append("\nattachment:");
        out.appendN(data.getData2(), static_cast<int>(data.getSize()));
    }
    return text(out);
}

// The e-mail as its MIME text gives it: rendering adds a charset META tag to an HTML body
// that lacks one, and the XML form is made from that text.
std::unique_ptr<ClsEmail> rendered(ClsEmail &email) {
    StringBuffer mime;
    email.GetMime(mime);
    auto copy = std::make_unique<ClsEmail>();
    copy->SetFromMimeText(mime, false);
    return copy;
}

std::string text(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// The sort keys, taken as the sorts take them.
std::string keyOf(ClsEmail &e, int which) {
    StringBuffer out;
    switch (which) {
    case 0:
        e.getSubject(out);
        return text(out);
    case 1:
        e.getFrom(out);
        return text(out);
    case 2:
        e.GetTo(0, out);
        return text(out);
    default: {
        vantrel::platform::SystemTime local;
        e.get_LocalDate(local);
        vantrel::platform::FileTime ft;
        return std::to_string(vantrel::platform::systemTimeToFileTime(local, ft) ? ft.value() : 0);
    }
    }
}

} // namespace

TEST(EmailBundleInterop, ThousandEmailsSaveLoadAndSortLikePython) {
    VT_REQUIRE_TOOL("xmllint", "libxml2-utils");
    std::string reason;
    if (!vantrel::test::haveEmailTestData(reason))
        GTEST_SKIP() << reason;
    const auto files = corpus();
    ASSERT_GE(files.size(), 60u);
    ClsEmailBundle bundle;
    fill(bundle, files);
    ASSERT_EQ(bundle.get_MessageCount(), kBundleSize);

    vantrel::test::TempDir dir;
    XString path;
    path.setFromUtf8(dir.file("bundle.xml").c_str());
    ASSERT_TRUE(bundle.SaveXmlX(path));
    const auto lint =
        runCommand({"sh", "-c", "exec xmllint --noout \"$1\" 2>&1", "sh", dir.file("bundle.xml")});
    EXPECT_EQ(lint.exitCode, 0) << lint.output.substr(0, 2000);

    ClsEmailBundle loaded;
    ASSERT_TRUE(loaded.LoadXmlX(path));
    ASSERT_EQ(loaded.get_MessageCount(), kBundleSize);
    // The loaded bundle writes the saved text again, and each e-mail says what it said.
    StringBuffer again;
    loaded.GetXml(again);
    EXPECT_TRUE(vantrel::test::readFileBytes(dir.file("bundle.xml")) ==
                "<?xml version=\"1.0\" ?>\n" + text(again));
    int differing = 0;
    for (int i = 0; i < kBundleSize; ++i) {
        const std::string before = contentOf(*rendered(*bundle.getEmailRef(i)));
        const std::string after = contentOf(*loaded.getEmailRef(i));
        if (before != after && ++differing <= 3)
            ADD_FAILURE() << "e-mail " << i << " (" << files[static_cast<size_t>(i) % files.size()]
                          << ") differs after the XML round trip:\n--- saved\n"
                          << before.substr(0, 1500) << "\n--- loaded\n"
                          << after.substr(0, 1500);
    }
    EXPECT_EQ(differing, 0);

    // Each sort, both ways, from the same starting order, against Python's (stable) sorted().
    using Sort = void (ClsEmailBundle::*)(bool);
    const Sort sorts[] = {&ClsEmailBundle::SortBySubject, &ClsEmailBundle::SortBySender,
                          &ClsEmailBundle::SortByRecipient, &ClsEmailBundle::SortByDate};
    const char *names[] = {"subject", "sender", "recipient", "date"};
    for (int which = 0; which < 4; ++which) {
        for (bool ascending : {true, false}) {
            SCOPED_TRACE(std::string(names[which]) + (ascending ? " ascending" : " descending"));
            ClsEmailBundle b;
            fill(b, files);
            std::map<ClsEmail *, int> index;
            std::string keys;
            for (int i = 0; i < kBundleSize; ++i) {
                ClsEmail *e = b.getEmailRef(i);
                index[e] = i;
                keys += vantrel::test::toHex(keyOf(*e, which)) + "\n";
            }
            (b.*sorts[which])(ascending);
            std::string ours;
            for (int i = 0; i < kBundleSize; ++i)
                ours += std::to_string(index[b.getEmailRef(i)]) + "\n";
            const std::string script =
                std::string("import sys\n"
                            "keys = [bytes.fromhex(l.strip()) for l in sys.stdin]\n") +
                (which == 3 ? "keys = [int(k) for k in keys]\n" : "") +
                "order = sorted(range(len(keys)), key=lambda i: keys[i], reverse=" +
                (ascending ? "False" : "True") + ")\nprint('\\n'.join(map(str, order)))\n";
            const auto py = runCommand({"python3", "-c", script}, keys);
            ASSERT_EQ(py.exitCode, 0);
            EXPECT_EQ(py.output, ours);
        }
    }
}
