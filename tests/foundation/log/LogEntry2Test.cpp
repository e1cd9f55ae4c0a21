/*
 * Checks a single log entry as a node of a tree: which kind, tag and value each make call leaves
 * behind, and how children are held. Children are built on the heap and handed over with addChild,
 * after which the test never deletes them, because the receiving entry owns them even when it
 * cannot keep them. The remaining tests cover the removal of a trailing empty context and the
 * rendering of an entry that has no value.
 */
#include "foundation/log/LogEntry2.h"
#include "foundation/text/StringBuffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using vantrel::LogEntry2;
using vantrel::StringBuffer;

namespace {

// A missing tag or value is a null pointer, which the marker keeps apart from an empty string.
std::string bytesOf(const StringBuffer *sb) {
    return sb ? std::string(sb->getString(), sb->getSize()) : std::string("<null>");
}

// Allocates with new because addChild takes ownership and deletes; an entry on the stack must not
// be passed there.
LogEntry2 *newEntry(const std::function<void(LogEntry2 &)> &make) {
    LogEntry2 *e = new LogEntry2();
    make(*e);
    return e;
}

TEST(LogEntry2, KindsAndFields) {
    struct Case {
        const char *what;
        std::function<void(LogEntry2 &)> make;
        char kind;
        const char *tag;
        const char *value;
        bool context;
    };
    // A new entry already has kind 'I', the same as an info, and differs from one just by its null
    // value.
    const Case cases[] = {
        {"new entry", [](LogEntry2 &) {}, 'I', "<null>", "<null>", false},
        {"context", [](LogEntry2 &e) { e.makeContext("Ctx"); }, 'C', "Ctx", "<null>", true},
        {"error", [](LogEntry2 &e) { e.makeError("bad"); }, 'E', "<null>", "bad", false},
        {"info", [](LogEntry2 &e) { e.makeInfo("ok"); }, 'I', "<null>", "ok", false},
        {"raw", [](LogEntry2 &e) { e.makeRaw("r"); }, 'X', "<null>", "r", false},
        {"tagged value", [](LogEntry2 &e) { e.makeTaggedValue("n", "v"); }, 'T', "n", "v", false},
        // A context with children turned into an error loses the children (the leak checker
        // reports them if it does not delete them).
        {"remake drops tag, value and children",
         [](LogEntry2 &e) {
             // Each make call starts from a clean entry: the tag "n" set by the third step must be
             // gone after the error, since an error has no tag.
             e.makeContext("Ctx");
             e.addChild(newEntry([](LogEntry2 &c) { c.makeInfo("child"); }));
             e.makeTaggedValue("n", "v");
             e.makeError("after");
         },
         'E', "<null>", "after", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LogEntry2 e;
        c.make(e);
        EXPECT_EQ(static_cast<char>(e.getKind()), c.kind);
        EXPECT_EQ(bytesOf(e.getTag()), c.tag);
        EXPECT_EQ(bytesOf(e.getValue()), c.value);
        EXPECT_EQ(e.isContext(), c.context);
        EXPECT_EQ(e.getNumChildren(), 0);
    }
}

TEST(LogEntry2, ChildrenOnlyInContexts) {
    LogEntry2 ctx;
    ctx.makeContext("C");
    // A null child is ignored, so the count below is 2 after three calls.
    ctx.addChild(nullptr);
    ctx.addChild(newEntry([](LogEntry2 &c) { c.makeInfo("a"); }));
    ctx.addChild(newEntry([](LogEntry2 &c) { c.makeContext("sub"); }));
    EXPECT_EQ(ctx.getNumChildren(), 2);

    // A child handed to an entry that cannot hold it is deleted, not leaked.
    LogEntry2 info;
    info.makeInfo("x");
    info.addChild(newEntry([](LogEntry2 &c) { c.makeInfo("orphan"); }));
    EXPECT_EQ(info.getNumChildren(), 0);
    // On an entry that is not a context this call does nothing, and the value stays.
    info.dropLastEmptyContext();
    EXPECT_EQ(bytesOf(info.getValue()), "x");
}

TEST(LogEntry2, DropLastEmptyContext) {
    struct Case {
        const char *what;
        std::function<void(LogEntry2 &)> fill;
        int childrenAfter;
    };
    // Both helpers return a fresh entry per call. The rows capture them by reference, which holds
    // because the table lives in the same scope.
    auto emptyCtx = [] { return newEntry([](LogEntry2 &c) { c.makeContext("e"); }); };
    auto info = [] { return newEntry([](LogEntry2 &c) { c.makeInfo("i"); }); };
    const Case cases[] = {
        {"no children", [](LogEntry2 &) {}, 0},
        {"last is an empty context",
         [&](LogEntry2 &p) {
             p.addChild(info());
             p.addChild(emptyCtx());
         },
         1},
        {"last is a context with a child",
         [&](LogEntry2 &p) {
             // The child is filled before it is handed over. Having an entry of its own, it is
             // kept.
             LogEntry2 *c = emptyCtx();
             c->addChild(info());
             p.addChild(c);
         },
         1},
        {"last is an info",
         [&](LogEntry2 &p) {
             // Just the last child is looked at: the empty context in first place survives behind
             // the info, so both remain.
             p.addChild(emptyCtx());
             p.addChild(info());
         },
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LogEntry2 parent;
        parent.makeContext("P");
        c.fill(parent);
        // Called once per row, so at most one child goes: info plus empty context leaves 1.
        parent.dropLastEmptyContext();
        EXPECT_EQ(parent.getNumChildren(), c.childrenAfter);
    }
}

// Entries without their value render nothing in any form.
TEST(LogEntry2, EntryWithoutValueRendersNothing) {
    LogEntry2 e;
    StringBuffer xml, text, html;
    e.renderXml(xml);
    e.renderText(text, 2);
    e.renderHtml(html);
    // Sizes are not negative, so a sum of 0 means that each of the three forms stayed empty.
    EXPECT_EQ(xml.getSize() + text.getSize() + html.getSize(), 0);
}

} // namespace
