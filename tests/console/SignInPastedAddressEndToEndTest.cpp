// A pasted address on the sign-in form, end to end on the real program against the
// stand-in agent, the clipboard held by a second X client and input through XTEST: of two
// pasted lines the e-mail field keeps the first, and that alone is sent and remembered.
#include "ConsoleEndToEnd.h"

#include <string>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace sign_in_pasted_address_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

using SignInPastedAddressEndToEnd = ConsoleOnScreen;

// Two addresses on two lines pasted over the e-mail field: the agent's loginUser gets the
// first (the demo user's, so it signs in), never the two joined into one address, and the
// settings remember the first.
TEST_F(SignInPastedAddressEndToEnd, OfTwoPastedLinesTheFirstIsSent) {
    ConsoleHome home;
    auto agent = startAgent();
    AgentLines calls(*agent);
    auto console = startConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    const Window signIn = screen_.mapped(Kind::SignIn);
    ConsoleProcess clipboard(home, server_.display(), domain_, KALYX_X11_PEER,
                             {"owner", "text", "demo@nerit.example\r\nops@nerit.example\n"});
    ASSERT_TRUE(screen_.waitFor([&] { return clipboard.output().find("ready") != std::string::npos; }))
        << clipboard.output();

    const std::size_t mark = calls.mark();
    screen_.click(signIn, SignInPoints::kEmailX, SignInPoints::kEmailY);
    screen_.key(XK_a, true);
    screen_.key(XK_v, true);
    screen_.click(signIn, SignInPoints::kPasswordX, SignInPoints::kPasswordY);
    screen_.type("demo");
    screen_.key(XK_Return);
    ASSERT_TRUE(screen_.waitFor([&] { return calls.count(mark, "call loginUser") >= 1; })) << calls.text();
    EXPECT_EQ(calls.count(mark, "call loginUser", {"<e-mail matches>", "<password matches>"}), 1) << calls.text();
    ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console->output();
    ASSERT_TRUE(screen_.waitFor([&] {
        return home.settingsText().find(R"("lastEmail": "demo@nerit.example")") != std::string::npos;
    })) << home.settingsText();
    EXPECT_EQ(home.settingsText().find("ops@nerit.example"), std::string::npos) << home.settingsText();
    closeConsole(*console, screen_.mapped(Kind::Console));
}

} // namespace

} // namespace sign_in_pasted_address_end_to_end_test
