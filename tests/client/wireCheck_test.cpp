// The check of server data: a failed check is one NonFatalError record with the caller's text.
#include "client/wireCheck.h"
#include "support/client/clientFixture.h"

namespace {

class WireCheckTest : public ClientTest::ClientFixture {};

TEST_F(WireCheckTest, AFailedCheckLogsItsTextAndAPassingOneNothing)
{
    EXPECT_TRUE(Client::WireCheck(true, "never shown"));
    EXPECT_FALSE(Client::WireCheck(false, "Type not found for construction #7"));
    const auto records = Records();
    int shown = 0;
    for (const auto& r : records) {
        EXPECT_NE(r.text, "never shown");
        if (r.text == "Type not found for construction #7") {
            EXPECT_EQ(r.severity, "NonFatalError");
            ++shown;
        }
    }
    EXPECT_EQ(shown, 1);
}

} // namespace
