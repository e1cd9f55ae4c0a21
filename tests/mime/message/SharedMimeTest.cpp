// One MIME tree shared by several Mime facades: objects on parts, their lifetimes in any order,
// and objects whose part another object destroyed (run under ASan, which sees any use of a freed
// node).
#include "crypto/certs/Certificate.h"
#include "include/crypto/ClsCert.h"
#include "include/mime/ClsMime.h"
#include "mime/message/MimeMessage2.h"
#include "mime/message/SharedMime.h"
#include "tests/mime/message/ClsMimeTestHelp.h"
#include "tests/support/Pkcs7Fixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Searched for in the log of an object whose part is gone, to tell this refusal from a failure
// with another cause.
constexpr const char *kStale = "This MIME part is no longer in its message";

// The index paths below refer to this tree: 0 is the text "first", 1 is the multipart/alternative,
// and 1 then 0 is the text "inner" within it.
const std::string kMixed = "Subject: Two parts\r\n"
                           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
                           "\r\n"
                           "--b1\r\n"
                           "Content-Type: text/plain\r\n"
                           "\r\n"
                           "first\r\n"
                           "--b1\r\n"
                           "Content-Type: multipart/alternative; boundary=\"b2\"\r\n"
                           "\r\n"
                           "--b2\r\n"
                           "Content-Type: text/plain\r\n"
                           "\r\n"
                           "inner\r\n"
                           "--b2--\r\n"
                           "--b1--\r\n";

TEST(SharedMime, CountsItsHolders) {
    auto *shared = new SharedMime();
    // A new tree starts with no holders, so whoever creates it must add the first reference
    // itself.
    EXPECT_EQ(shared->getRefCount(), 0);
    EXPECT_EQ(shared->getRoot()->getNumParts(), 0);
    shared->incRefCount();
    shared->incRefCount();
    shared->incRefCount();
    EXPECT_EQ(shared->getRefCount(), 3);
    // The release returns the number of holders left, which is how a caller learns that it was the
    // last. After the one that returns 0 the pointer must not be used again.
    EXPECT_EQ(shared->decRefCount(), 2);
    EXPECT_EQ(shared->decRefCount(), 1);
    // The last release deletes the tree; ASan reports a leak or a double free otherwise.
    EXPECT_EQ(shared->decRefCount(), 0);
}

TEST(SharedMime, PartObjectsOutliveTheirParentInAnyOrder) {
    // The parent and two objects on parts, destroyed in every order; each survivor still reads
    // and changes its part.
    std::array<int, 3> order{0, 1, 2};
    // Starting from the sorted 0, 1, 2, next_permutation runs through the six possible orders and
    // then returns false. Each round loads a tree of its own, as the previous one ended with its
    // last object.
    do {
        std::array<std::unique_ptr<ClsMime>, 3> objects;
        objects[0] = std::make_unique<ClsMime>();
        ASSERT_TRUE(loadMime(*objects[0], kMixed));
        objects[1] = partOf(*objects[0], 1);
        // The third object is made from the second, not from the parent, so some orders destroy
        // the object it came from while it is still in use.
        objects[2] = partOf(*objects[1], 0);
        ASSERT_TRUE(objects[1] && objects[2]);
        for (int gone : order) {
            // Destroys the object, not the part: the node stays in the tree, which lives as long
            // as some object holds it.
            objects[static_cast<size_t>(gone)].reset();
            for (auto &left : objects) {
                if (!left)
                    continue;
                EXPECT_TRUE(left->isLive());
                // Writes as well as reads, because a survivor must be able to change its node. The
                // header is set again in later rounds without harm to the check.
                EXPECT_TRUE(setHeader(*left, "X-Seen", "yes"));
                EXPECT_NE(mimeOf(*left).find("X-Seen: yes"), std::string::npos);
            }
        }
    } while (std::next_permutation(order.begin(), order.end()));

    // The object on a part of a parent that is gone still works on the whole tree's node.
    auto parent = std::make_unique<ClsMime>();
    ASSERT_TRUE(loadMime(*parent, kMixed));
    auto part = partOf(*parent, 0);
    // From here the part object alone keeps the tree alive.
    parent.reset();
    // The line break before the next delimiter belongs to the delimiter, so the body is "first"
    // without one.
    EXPECT_EQ(bodyOf(*part), "first");
    XString text = xs("changed");
    ASSERT_TRUE(part->SetBodyFromPlainTextX(text));
    EXPECT_EQ(bodyOf(*part), "changed");
}

TEST(SharedMime, ObjectsOnOnePartShareIt) {
    ClsMime parent;
    ASSERT_TRUE(loadMime(parent, kMixed));
    auto a = partOf(parent, 0);
    auto b = partOf(parent, 0);
    ASSERT_TRUE(setHeader(*a, "X-Through", "a"));
    EXPECT_EQ(headerOf(*b, "X-Through"), "a");
    EXPECT_NE(mimeOf(parent).find("X-Through: a"), std::string::npos);
    // Both objects point at the very same node, which is why a header set through one shows in the
    // other and in the parent's text.
    EXPECT_EQ(a->getCurrentPart(), b->getCurrentPart());

    // A load on a part object replaces that part inside the parent's tree; the part keeps its
    // place, and other objects on it see the new content.
    ASSERT_TRUE(loadMime(*a, "Content-Type: text/html\r\n\r\n<p>new</p>\r\n"));
    // The object b was not touched by the load, yet it answers for the new content: the node was
    // refilled in place rather than exchanged for another.
    EXPECT_TRUE(b->IsHtml());
    const std::string text = mimeOf(parent);
    EXPECT_NE(text.find("<p>new</p>"), std::string::npos) << text;
    EXPECT_EQ(text.find("first"), std::string::npos) << text;
    // The refilled part still counts as one of two, so nothing was appended or removed in the
    // parent.
    EXPECT_EQ(parent.get_NumParts(), 2);

    // A load on the parent destroys the parts below it.
    auto deep = partOf(*partOf(parent, 1), 0);
    // Loads the same text again. The new tree has equal parts at the same indexes, but they are
    // new nodes, and the older objects must not attach themselves to them.
    ASSERT_TRUE(loadMime(parent, kMixed));
    EXPECT_FALSE(a->isLive());
    EXPECT_FALSE(deep->isLive());
    // An object that has lost its part reports a null pointer instead of the old address.
    EXPECT_EQ(a->getCurrentPart(), nullptr);
}

// A member called on an object whose part is gone: its result, and whether that is the answer
// of an empty part (or a refusal).
struct Call {
    const char *member;
    // Returns true when the member behaved as expected, so a refusal by a bool member has to be
    // turned round inside the function.
    std::function<bool(ClsMime &)> answersEmpty;
};

// Builds the table of calls to try on an object without a part. The functions hold cert and other
// by reference, so both must outlive the returned list, while file is copied into the entries that
// need it. The member names serve as labels when an expectation fails.
std::vector<Call> everyPartMember(ClsCert &cert, ClsMime &other, const std::string &file) {
    // Wraps a text getter through its member pointer; the expected answer is an empty string.
    auto emptyText = [](void (ClsMime::*get)(XString &)) {
        return [get](ClsMime &m) { return textOf(m, get).empty(); };
    };
    // A setter returns nothing, so the function can only report true. The proof that it was
    // refused lies with the caller, which looks in the log and compares the parent's text before
    // and after.
    auto refusedPut = [](void (ClsMime::*put)(XString &)) {
        return [put](ClsMime &m) {
            setText(m, put, "x/y");
            return true;
        };
    };
    // Makes a new XString for each call because the members take a non-const reference. The result
    // is negated: false from the member is the refusal wanted here.
    auto withText = [](bool (ClsMime::*member)(XString &), std::string value) {
        return [member, value](ClsMime &m) {
            XString x = xs(value);
            return !(m.*member)(x);
        };
    };
    // The arguments are ones that would work on a live part, such as index 0 or a small
    // well-formed message, so that a refusal points to the lost part and not to bad input.
    std::vector<Call> calls = {
        {"ContentType", emptyText(&ClsMime::get_ContentTypeX)},
        {"put ContentType", refusedPut(&ClsMime::put_ContentTypeX)},
        {"Encoding", emptyText(&ClsMime::get_EncodingX)},
        {"put Encoding", refusedPut(&ClsMime::put_EncodingX)},
        {"Disposition", emptyText(&ClsMime::get_DispositionX)},
        {"put Disposition", refusedPut(&ClsMime::put_DispositionX)},
        {"Charset", emptyText(&ClsMime::get_CharsetX)},
        {"put Charset", refusedPut(&ClsMime::put_CharsetX)},
        {"Protocol", emptyText(&ClsMime::get_ProtocolX)},
        {"put Protocol", refusedPut(&ClsMime::put_ProtocolX)},
        {"Micalg", emptyText(&ClsMime::get_MicalgX)},
        {"put Micalg", refusedPut(&ClsMime::put_MicalgX)},
        {"Boundary", emptyText(&ClsMime::get_BoundaryX)},
        {"put Boundary", refusedPut(&ClsMime::put_BoundaryX)},
        {"Name", emptyText(&ClsMime::get_NameX)},
        {"put Name", refusedPut(&ClsMime::put_NameX)},
        {"Filename", emptyText(&ClsMime::get_FilenameX)},
        {"put Filename", refusedPut(&ClsMime::put_FilenameX)},
        {"NumParts", [](ClsMime &m) { return m.get_NumParts() == 0; }},
        {"NumHeaderFields", [](ClsMime &m) { return m.get_NumHeaderFields() == 0; }},
        {"UseMmDescription", [](ClsMime &m) { return !m.get_UseMmDescription(); }},
        {"put UseMmDescription",
         [](ClsMime &m) {
             // Like the other setters, this has no result to examine.
             m.put_UseMmDescription(false);
             return true;
         }},
        {"IsMultipart", [](ClsMime &m) { return !m.IsMultipart(); }},
        {"IsMultipartMixed", [](ClsMime &m) { return !m.IsMultipartMixed(); }},
        {"IsMultipartAlternative", [](ClsMime &m) { return !m.IsMultipartAlternative(); }},
        {"IsMultipartRelated", [](ClsMime &m) { return !m.IsMultipartRelated(); }},
        {"IsPlainText", [](ClsMime &m) { return !m.IsPlainText(); }},
        {"IsHtml", [](ClsMime &m) { return !m.IsHtml(); }},
        {"IsXml", [](ClsMime &m) { return !m.IsXml(); }},
        {"IsText", [](ClsMime &m) { return !m.IsText(); }},
        {"IsApplicationData", [](ClsMime &m) { return !m.IsApplicationData(); }},
        {"IsImage", [](ClsMime &m) { return !m.IsImage(); }},
        {"IsAudio", [](ClsMime &m) { return !m.IsAudio(); }},
        {"IsVideo", [](ClsMime &m) { return !m.IsVideo(); }},
        {"IsAttachment", [](ClsMime &m) { return !m.IsAttachment(); }},
        {"IsSigned", [](ClsMime &m) { return !m.IsSigned(); }},
        {"IsEncrypted", [](ClsMime &m) { return !m.IsEncrypted(); }},
        {"ContainsSignedParts", [](ClsMime &m) { return !m.ContainsSignedParts(); }},
        {"ContainsEncryptedParts", [](ClsMime &m) { return !m.ContainsEncryptedParts(); }},
        {"GetPart", [](ClsMime &m) { return !partOf(m, 0); }},
        {"RemovePart", [](ClsMime &m) { return !m.RemovePart(0); }},
        {"AppendPart", [&other](ClsMime &m) { return !m.AppendPart(&other); }},
        {"AppendPartFromFile", withText(&ClsMime::AppendPartFromFileX, file)},
        {"NewMultipartMixed", [](ClsMime &m) { return !m.NewMultipartMixed(); }},
        {"NewMultipartRelated", [](ClsMime &m) { return !m.NewMultipartRelated(); }},
        {"NewMultipartAlternative", [](ClsMime &m) { return !m.NewMultipartAlternative(); }},
        {"NewMessageRfc822", [&other](ClsMime &m) { return !m.NewMessageRfc822(&other); }},
        {"GetHeaderField", [](ClsMime &m) { return headerOf(m, "Subject").empty(); }},
        {"SetHeaderField", [](ClsMime &m) { return !setHeader(m, "X-A", "1"); }},
        {"AddHeaderField",
         [](ClsMime &m) {
             XString n = xs("X-A"), v = xs("1");
             return !m.AddHeaderFieldX(n, v);
         }},
        {"GetHeaderFieldName",
         [](ClsMime &m) {
             // Index 0 names the first field of a message that has one, so the empty answer cannot
             // come from an index out of range on a filled header.
             XString out;
             m.GetHeaderFieldNameX(0, out);
             return utf8Of(out).empty();
         }},
        {"GetHeaderFieldValue",
         [](ClsMime &m) {
             XString out;
             m.GetHeaderFieldValueX(0, out);
             return utf8Of(out).empty();
         }},
        {"LoadMime", [](ClsMime &m) { return !loadMime(m, "Subject: x\r\n\r\nx"); }},
        {"LoadMimeBinary", [](ClsMime &m) { return !loadBinary(m, "Subject: x\r\n\r\nx"); }},
        {"LoadMimeFile", withText(&ClsMime::LoadMimeFileX, file)},
        {"LoadXml", withText(&ClsMime::LoadXmlX, "<mime_message><header/><body>x</body>"
                                                 "</mime_message>")},
        {"LoadXmlFile", withText(&ClsMime::LoadXmlFileX, file)},
        {"GetMime", emptyText(&ClsMime::GetMimeX)},
        {"getMimeSb",
         [](ClsMime &m) {
             StringBuffer out;
             // Both signs are needed: the call reports failure and leaves nothing in the buffer.
             return !m.getMimeSb(out) && out.getSize() == 0;
         }},
        {"GetXml", emptyText(&ClsMime::GetXmlX)},
        {"GetEntireHead", emptyText(&ClsMime::GetEntireHeadX)},
        {"GetEntireBody", emptyText(&ClsMime::GetEntireBodyX)},
        {"SaveMime", withText(&ClsMime::SaveMimeX, file + ".saved")},
        {"SaveXml", withText(&ClsMime::SaveXmlX, file + ".saved")},
        {"SetBodyFromPlainText", withText(&ClsMime::SetBodyFromPlainTextX, "x")},
        {"SetBodyFromHtml", withText(&ClsMime::SetBodyFromHtmlX, "<p>x</p>")},
        {"SetBodyFromXml", withText(&ClsMime::SetBodyFromXmlX, "<x/>")},
        {"SetBodyFromEncoded",
         [](ClsMime &m) {
             // "eA==" is valid base64 for "x", which rules out a decoding error as the reason for
             // the refusal.
             XString e = xs("base64"), t = xs("eA==");
             return !m.SetBodyFromEncodedX(e, t);
         }},
        {"SetBodyFromBinary",
         [](ClsMime &m) {
             DataBuffer db;
             db.append("x", 1);
             return !m.SetBodyFromBinary(db);
         }},
        {"SetBodyFromFile", withText(&ClsMime::SetBodyFromFileX, file)},
        {"GetBodyEncoded", emptyText(&ClsMime::GetBodyEncodedX)},
        {"GetBodyDecoded", emptyText(&ClsMime::GetBodyDecodedX)},
        {"GetBodyBinary", [](ClsMime &m) { return bodyOf(m).empty(); }},
        {"SaveBody", withText(&ClsMime::SaveBodyX, file + ".saved")},
        {"ConvertToSigned", [&cert](ClsMime &m) { return !m.ConvertToSigned(&cert); }},
        {"AddDetachedSignature", [&cert](ClsMime &m) { return !m.AddDetachedSignature(&cert); }},
        {"AddDetachedSignature2",
         [&cert](ClsMime &m) { return !m.AddDetachedSignature2(&cert, true); }},
        {"Encrypt", [&cert](ClsMime &m) { return !m.Encrypt(&cert); }},
        {"UnwrapSecurity", [](ClsMime &m) { return !m.UnwrapSecurity(); }},
        {"convertToMultipartMixed", [](ClsMime &m) { return !m.convertToMultipartMixed(); }},
    };
    return calls;
}

// Supplies what the operations need: a signing certificate with its key, and a small file that can
// serve as a message, a part or a body. Members are destroyed in reverse order, so the certificate
// goes before the roots and the directory they provide.
struct StaleParts : ::testing::Test {
    CryptoRoots roots;
    std::unique_ptr<ClsCert> cert;
    std::string file;

    void SetUp() override {
        // Trust is set up before the signer is installed, so the certificate is used with its root
        // already in place.
        trustPkcs7Root(roots);
        std::unique_ptr<Certificate> signer = installWithKey("signer");
        ASSERT_TRUE(signer);
        // release() gives up the unique_ptr's claim, so the ClsCert must take the certificate
        // over; keeping both owners would free it twice.
        cert = std::make_unique<ClsCert>(signer.release(), false);
        file = roots.dir.file("part.txt");
        writeFileBytes(file, "Subject: from a file\r\n\r\nfile text\r\n");
    }
};

TEST_F(StaleParts, EveryMemberOnADestroyedPartAnswersAsAnEmptyPart) {
    // Describes one way to lose a part: where the object stands, whether the parent is signed
    // beforehand, and the operation on the parent that removes the node under it.
    struct Destroy {
        const char *what;
        // Which object stands on a part that the operation destroys: a path of indexes.
        std::vector<int> path;
        // Run on the parent before the object is made (signing, for the unwrap).
        bool signFirst;
        std::function<bool(ClsMime &parent, StaleParts &env)> run;
    };
    // Unlike the helper of the same name above, this one passes the member's result on unchanged,
    // because here the operation has to succeed.
    auto withText = [](bool (ClsMime::*member)(XString &), std::string value) {
        return [member, value](ClsMime &m, StaleParts &) {
            XString x = xs(value);
            return (m.*member)(x);
        };
    };
    // Written from a separate object so that no test object is touched. EXPECT is used inside
    // because a fatal ASSERT returns without a value, which does not compile in a function that
    // returns a string.
    const std::string xml = [] {
        ClsMime m;
        EXPECT_TRUE(loadMime(m, kMixed));
        return textOf(m, &ClsMime::GetXmlX);
    }();
    writeFileBytes(roots.dir.file("tree.xml"), xml);
    // The paths vary so that both direct children and the grandchild are lost. RemovePart(1), for
    // instance, takes out the multipart/alternative while the object stands on "inner" below it,
    // so removal must reach objects deeper than the part named.
    const Destroy operations[] = {
        {"LoadMime", {1, 0}, false, [](ClsMime &m, StaleParts &) { return loadMime(m, kMixed); }},
        {"LoadMimeBinary", {0}, false, [](ClsMime &m, StaleParts &) { return loadBinary(m, kMixed); }},
        {"LoadMimeFile", {1}, false, withText(&ClsMime::LoadMimeFileX, file)},
        {"LoadXml", {1, 0}, false, withText(&ClsMime::LoadXmlX, xml)},
        {"LoadXmlFile", {0}, false, withText(&ClsMime::LoadXmlFileX, roots.dir.file("tree.xml"))},
        {"NewMultipartMixed", {0}, false, [](ClsMime &m, StaleParts &) { return m.NewMultipartMixed(); }},
        {"NewMultipartRelated",
         {1}, false,
         [](ClsMime &m, StaleParts &) { return m.NewMultipartRelated(); }},
        {"NewMultipartAlternative",
         {1, 0}, false,
         [](ClsMime &m, StaleParts &) { return m.NewMultipartAlternative(); }},
        {"NewMessageRfc822",
         {0}, false,
         [](ClsMime &m, StaleParts &) {
             // This message ends with the function, so the parent must not depend on it
             // afterwards.
             ClsMime other;
             return loadMime(other, "Subject: o\r\n\r\no") && m.NewMessageRfc822(&other);
         }},
        // A part that is no multipart but has parts is converted by AppendPart and
        // AppendPartFromFile: its parts go with the conversion.
        {"AppendPart conversion",
         {1}, false,
         [](ClsMime &m, StaleParts &) {
             // Changes the type while the parts are still there, which produces the state that
             // makes the next call convert the node. With the multipart type left as it was, the
             // existing parts would have no reason to go.
             setText(m, &ClsMime::put_ContentTypeX, "text/plain");
             ClsMime other;
             return loadMime(other, "Subject: o\r\n\r\no") && m.AppendPart(&other);
         }},
        {"AppendPartFromFile conversion",
         {0}, false,
         [](ClsMime &m, StaleParts &env) {
             // Prepares the same state as the AppendPart case, then appends from the fixture's
             // file.
             setText(m, &ClsMime::put_ContentTypeX, "text/plain");
             XString path = xs(env.file);
             return m.AppendPartFromFileX(path);
         }},
        {"RemovePart", {1, 0}, false, [](ClsMime &m, StaleParts &) { return m.RemovePart(1); }},
        {"ConvertToSigned",
         {0}, false,
         [](ClsMime &m, StaleParts &env) { return m.ConvertToSigned(env.cert.get()); }},
        {"AddDetachedSignature",
         {1, 0}, false,
         [](ClsMime &m, StaleParts &env) { return m.AddDetachedSignature(env.cert.get()); }},
        {"AddDetachedSignature2",
         {1}, false,
         [](ClsMime &m, StaleParts &env) { return m.AddDetachedSignature2(env.cert.get(), true); }},
        {"Encrypt", {1, 0}, false, [](ClsMime &m, StaleParts &env) { return m.Encrypt(env.cert.get()); }},
        // The content part of a detached signature goes when the layer comes off.
        {"UnwrapSecurity", {0}, true, [](ClsMime &m, StaleParts &) { return m.UnwrapSecurity(); }},
    };
    // Each operation gets a new parent, since the one before it has been rebuilt, signed or
    // encrypted.
    for (const Destroy &op : operations) {
        SCOPED_TRACE(op.what);
        auto parent = std::make_unique<ClsMime>();
        ASSERT_TRUE(loadMime(*parent, kMixed));
        if (op.signFirst) {
            // Signing comes before the object is made, because it restructures the tree and would
            // leave an earlier object without its part.
            ASSERT_TRUE(parent->AddDetachedSignature(cert.get())) << logText(*parent);
        }
        std::unique_ptr<ClsMime> view = partOf(*parent, op.path[0]);
        // Walks down one index at a time. Each step replaces the object on the upper part by one
        // on its child, and the walk stops if a step gives null.
        for (size_t i = 1; i < op.path.size() && view; ++i)
            view = partOf(*view, op.path[i]);
        ASSERT_TRUE(view);
        ASSERT_TRUE(op.run(*parent, *this)) << logText(*parent);
        // Everything after this relies on the part being gone; on a live one, the calls below
        // would really change the parent.
        ASSERT_FALSE(view->isLive());

        ClsMime other;
        // A live and loaded message, so that when it is passed as an argument the refusal is due
        // to the object called, not to the argument.
        ASSERT_TRUE(loadMime(other, "Subject: other\r\n\r\nother\r\n"));
        // Taken after the operation and before the calls, as the state that the refused calls must
        // leave untouched.
        const std::string before = mimeOf(*parent);
        // Runs the full list on one object in sequence, so a refused call must not bring the
        // object back to life for those after it.
        for (const Call &call : everyPartMember(*cert, other, file)) {
            EXPECT_TRUE(call.answersEmpty(*view)) << call.member;
            // An empty answer could also come from an ordinary empty part; the logged message
            // shows that the lost part was noticed.
            EXPECT_NE(logText(*view).find(kStale), std::string::npos) << call.member;
        }
        // Catches a setter that reached into the parent's tree, which its missing result could not
        // reveal.
        EXPECT_EQ(mimeOf(*parent), before);
        // The save members must refuse before they create their target file, so not even an empty
        // one may be left behind.
        EXPECT_FALSE(std::filesystem::exists(file + ".saved"));
        // A stale object as the argument of another is refused as well.
        EXPECT_FALSE(other.AppendPart(view.get()));
        // Here the roles are swapped: the called object is live and the argument has lost its
        // part, so the message is looked for in the log of the called object.
        EXPECT_FALSE(other.NewMessageRfc822(view.get()));
        EXPECT_NE(logText(other).find("no longer in its message"), std::string::npos);
        // Its own settings still answer, and the parent may go first.
        EXPECT_TRUE(view->get_UnwrapExtras());
        // A count kept by the object itself needs no part, so it answers 0 without one.
        EXPECT_EQ(view->get_NumSignerCerts(), 0);
        // Drops the parent while the stale object remains. The call after it must still answer
        // false without reaching for the destroyed node.
        parent.reset();
        EXPECT_FALSE(view->IsMultipart());
    }
}

} // namespace
