/*
 * Checks MessageSet and Mailboxes both as objects made by their public constructors and as
 * wrappers round native objects. The native ones are created with new, filled, and passed to
 * adoptResult, which returns a unique_ptr that takes them over, so the tests delete nothing
 * themselves. Indexes out of range must give 0, null or false.
 */
#include <Vantrel/Mailboxes.h>
#include <Vantrel/MessageSet.h>

#include "binding/runtime/NativeAccess.h"
#include "include/mail/ClsMailbox.h"
#include "include/mail/ClsMailboxes.h"
#include "include/mail/ClsMessageSet.h"

#include <gtest/gtest.h>

#include <memory>

using Vantrel::Mailboxes;
using Vantrel::MessageSet;
using Vantrel::NativeAccess;

TEST(MessageSet, InsertRemoveAndText) {
    MessageSet set;
    EXPECT_EQ(set.get_Count(), 0);
    EXPECT_TRUE(set.get_HasUids());
    EXPECT_FALSE(set.ToString().isNull());
    EXPECT_EQ(set.ToString().utf8(), "");

    // The second 5 is ignored, and the ids keep the order of insertion, not of size: "5,3".
    set.InsertId(5);
    set.InsertId(3);
    set.InsertId(5);
    EXPECT_EQ(set.get_Count(), 2);
    EXPECT_EQ(set.ToString().utf8(), "5,3");
    EXPECT_TRUE(set.ContainsId(3));
    set.RemoveId(5);
    EXPECT_EQ(set.ToString().utf8(), "3");
    EXPECT_FALSE(set.ContainsId(5));

    set.InsertId(-7);
    EXPECT_EQ(set.ToString().utf8(), "3,-7");
    // Two ids are held, so 0 and 1 are the valid indexes. The 0 returned for the others is a plain
    // answer, not a stored id.
    for (int index : {-1, 2, 1000})
        EXPECT_EQ(set.GetId(index), 0) << index;
    EXPECT_EQ(set.GetId(1), -7);
    set.put_HasUids(false);
    EXPECT_FALSE(set.get_HasUids());
    set.Dispose();
    EXPECT_EQ(set.get_Count(), 2) << "Dispose releases nothing";
}

TEST(MessageSet, AdoptsAndLendsItsNativeSet) {
    auto *native = new vantrel::ClsMessageSet();
    native->InsertId(42);
    native->put_HasUids(false);
    std::unique_ptr<MessageSet> set = Vantrel::adoptResult<MessageSet>(native);
    ASSERT_TRUE(set);
    // The wrapper holds the very object it was given, not a copy.
    EXPECT_EQ(NativeAccess::native(*set), native);
    EXPECT_EQ(set->ToString().utf8(), "42");
    EXPECT_FALSE(set->get_HasUids());
    // A null native result stays a null pointer and does not become an empty set.
    EXPECT_EQ(Vantrel::adoptResult<MessageSet>(static_cast<vantrel::ClsMessageSet *>(nullptr)),
              nullptr);
}

TEST(Mailboxes, NamesAndFlagsByIndex) {
    auto *native = new vantrel::ClsMailboxes();
    auto *inbox = new vantrel::ClsMailbox();
    inbox->setName("INBOX");
    inbox->setSelectable(true);
    inbox->setHasInferiors(true);
    auto *other = new vantrel::ClsMailbox();
    other->setName("Entw\xC3\xBC"
                   "rfe");
    other->setMarked(true);
    // The order of appending fixes the indexes used below: INBOX is 0 and the other 1.
    native->appendMailbox(inbox);
    native->appendMailbox(other);
    std::unique_ptr<Mailboxes> boxes = Vantrel::adoptResult<Mailboxes>(native);
    ASSERT_TRUE(boxes);
    EXPECT_EQ(boxes->get_Count(), 2);
    EXPECT_EQ(boxes->GetName(0).utf8(), "INBOX");
    // The UTF-8 bytes C3 BC set on the native side come back as the single UTF-16 unit 00FC.
    EXPECT_EQ(boxes->GetName(1).utf16(), u"Entw\u00FCrfe");
    EXPECT_TRUE(boxes->IsSelectable(0));
    EXPECT_TRUE(boxes->HasInferiors(0));
    // The two mailboxes have different flags set, so an answer taken from the wrong index would
    // show.
    EXPECT_FALSE(boxes->IsMarked(0));
    EXPECT_TRUE(boxes->IsMarked(1));
    EXPECT_FALSE(boxes->IsSelectable(1));
    // Both values lie just outside the valid range 0 to 1.
    for (int index : {-1, 2}) {
        SCOPED_TRACE(index);
        EXPECT_TRUE(boxes->GetName(index).isNull());
        EXPECT_FALSE(boxes->IsSelectable(index));
        EXPECT_FALSE(boxes->IsMarked(index));
        EXPECT_FALSE(boxes->HasInferiors(index));
    }
    Mailboxes empty;
    EXPECT_EQ(empty.get_Count(), 0);
    EXPECT_TRUE(empty.GetName(0).isNull());
}
