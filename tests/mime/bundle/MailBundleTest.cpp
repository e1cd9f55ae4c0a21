// The engine's list of e-mails: order, ownership and the index look-ups.
#include "mime/bundle/MailBundle.h"

#include "mime/email/Email2.h"

#include <gtest/gtest.h>

#include <memory>

using vantrel::Email2;
using vantrel::MailBundle;

TEST(MailBundleTest, KeepsOrderOwnsAndDetaches) {
    MailBundle bundle;
    Email2 *a = Email2::createDefault();
    Email2 *b = Email2::createDefault();
    bundle.addEmail(a);
    bundle.addEmail(nullptr); // ignored
    bundle.addEmailNoCheck(b);
    ASSERT_EQ(bundle.getNumEmails(), 2);
    EXPECT_EQ(bundle.getEmail(0), a);
    EXPECT_EQ(bundle.getEmailAt(1), b);
    EXPECT_EQ(bundle.getEmail(2), nullptr);
    EXPECT_EQ(bundle.getEmail(-1), nullptr);
    EXPECT_EQ(bundle.detachEmail(5), nullptr);

    // The detached e-mail is the caller's; the one left is deleted with the bundle (the
    // sanitizer run sees a leak or a double free otherwise).
    std::unique_ptr<Email2> taken(bundle.detachEmail(0));
    EXPECT_EQ(taken.get(), a);
    ASSERT_EQ(bundle.getNumEmails(), 1);
    EXPECT_EQ(bundle.getEmail(0), b);
}
