#include "web/http/UserAgent.h"

#include <gtest/gtest.h>

using vantrel::StringBuffer;
using vantrel::UserAgent;

TEST(UserAgent, FormatsIdentitiesFromTheirParts) {
    UserAgent agent;
    EXPECT_STREQ(agent.getFullValue().getString(),
                 "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)");
    StringBuffer product;
    agent.getProductName(product);
    EXPECT_STREQ(product.getString(), "Mozilla");

    // The contact and information page are build settings, empty unless the build gives them.
    agent.setRobotIdentity();
    EXPECT_STREQ(agent.getFullValue().getString(), "VantrelBot/1.0 (; )");
    agent.setLibraryIdentity();
    EXPECT_STREQ(agent.getFullValue().getString(), "Vantrel/1.0 (; )");

    agent.setFullValue(" Custom /2.0 (x)");
    EXPECT_EQ(agent.getProduct().getSize(), 0);
    agent.getProductName(product);
    EXPECT_STREQ(product.getString(), "Custom");
}
