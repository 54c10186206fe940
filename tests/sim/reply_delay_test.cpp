// A slow unit: with --reply-delay every command is answered that much
// later, and commands that arrive together are still answered in order.
#include "support/SimHarness.h"

#include <gtest/gtest.h>

namespace vlxsim::test {
namespace {

TEST(SimReplyDelay, RepliesComeLateAndInOrder) {
    SimProcess process({"--reply-delay", "500"});
    auto client = OpenPty(process.PtyPath());
    ASSERT_TRUE(client);
    client->Write("vs\rhv\r");
    client->Drain(200ms);
    EXPECT_EQ(client->Received(), "") << "nothing before the delay";
    ASSERT_TRUE(client->WaitFor("5.1", 5s)) << client->Received();
    const std::string& received = client->Received();
    EXPECT_LT(received.find("s:"), received.find("5.1")) << received;
}

}  // namespace
}  // namespace vlxsim::test
