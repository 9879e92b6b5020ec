// A long refusal in the sign-in window, end to end on the real program (the probe, which
// also prints the window's line), the stand-in agent and the private Xvfb: with the agent's
// sign-in channel another account's the sign-in is refused, and the refusal is read
// back from the window's pixels whole at the window's size and at its smallest: its lines
// end inside the window and together hold as much ink as the same line drawn whole in a
// window wide enough for one line.
#include "console/NeritVpnConsoleAgentSession.h"
#include "console/NeritVpnConsoleDefaults.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmNaming.h"

#include "ConsoleEndToEnd.h"
#include "support/KaTextLineScan.h"

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace sign_in_refusal_whole_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

// The Sign In button's frame, the last row of the form card, and the card's border, above
// the status line.
const KaColor kButtonFrame{220, 154, 84};
const KaColor kCardBorder{52, 81, 92};
// The body's margin on either side of the status line.
constexpr int kMargin = 28;

// The lines of text under the form card, top first; a caret or other lone mark left out.
// The body's bottom margin is left out too: the line that says every account can read the
// agent's sign-in channel (an agent run as root) stands there, apart from the status line.
std::vector<KaRect> statusLines(const ConsoleScreenshot& picture) {
    int below = -1;
    for (int y = picture.height() - 1; y >= 0 && below < 0; --y)
        below = picture.at(picture.width() / 2, y) == kButtonFrame ? y + 1 : -1;
    std::vector<KaRect> lines;
    if (below < 0)
        return lines;
    // Past the card's lower border under the button.
    while (below < picture.height() && picture.at(picture.width() / 2, below) != kCardBorder)
        ++below;
    if (++below >= picture.height())
        return lines;
    kalyx::test::KaTextLineScanOptions options;
    options.minimumLineWidth = 12;
    const int height = picture.height() - kMargin - below;
    for (const kalyx::test::KaTextLine& line : kalyx::test::kaFindTextLines(
             [&](int x, int y) { return picture.at(x, below + y); }, picture.width(), height, options))
        lines.push_back({line.rect.x, below + line.rect.y, line.rect.width, line.rect.height});
    std::sort(lines.begin(), lines.end(), [](const KaRect& a, const KaRect& b) { return a.y < b.y; });
    return lines;
}

int inkWidth(const std::vector<KaRect>& lines) {
    int sum = 0;
    for (const KaRect& line : lines)
        sum += line.width;
    return sum;
}

std::string describe(const std::vector<KaRect>& lines) {
    std::string text;
    for (const KaRect& line : lines)
        text += " " + std::to_string(line.width) + "x" + std::to_string(line.height) + "+" + std::to_string(line.x) +
                "+" + std::to_string(line.y);
    return text;
}

class SignInRefusalWhole : public ConsoleOnScreen {
protected:
    // Resizes the window as a window manager does and gives the status lines once the
    // window shows that size with the count of lines asked for (or none came in time).
    std::vector<KaRect> linesAt(Window window, int width, int height, std::size_t count, const std::string& name) {
        // At the screen's corner: a picture of a window that reaches past the screen fails.
        XMoveResizeWindow(screen_.display(), window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(screen_.display(), False);
        std::vector<KaRect> lines;
        screen_.waitFor([&] {
            const ConsoleScreenshot picture = screen_.shot(window);
            lines = statusLines(picture);
            return picture.width() == width && picture.height() == height && lines.size() == count;
        });
        screen_.save(window, name);
        return lines;
    }
};

TEST_F(SignInRefusalWhole, TheChannelRefusalIsReadBackWholeAtTheDefaultAndTheSmallestSize) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: giving the agent's queue to another account";
    ConsoleHome home;
    auto agent = startAgent();
    auto console = startProbeConsole(home);
    ASSERT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
    const Window signIn = screen_.mapped(Kind::SignIn);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(screen_.display(), signIn, &hints, &supplied), 0);
    EXPECT_EQ(hints.min_width, kNeritVpnSignInMinimumWidth);
    EXPECT_EQ(hints.min_height, kNeritVpnSignInMinimumHeight);

    // The agent's sign-in request queue given to another account (the test runs as root).
    const KaString queue =
        ka::ipc::detail::make_shm_name(domain_.name(), kNeritVpnAgentPath, ka::ipc::rpcRequestQueueName("loginUser"));
    const kalyx::test::TestAccount other = kalyx::test::kOtherAccount;
    ASSERT_EQ(chown(ka::ipc::test::shmPath(queue).c_str(), other.uid, other.gid), 0) << ka::ipc::test::shmPath(queue);
    screen_.signInByKeyboard(signIn, "demo@nerit.example", "demo");
    ASSERT_EQ(waitPrintedText(*console, "signin| ", kNeritVpnSignInChannelForeignText),
              kNeritVpnSignInChannelForeignText)
        << console->output();
    screen_.pointTo(signIn, 220, 20);

    // Drawn whole on one line in a wide window: the ink the refusal has.
    const std::vector<KaRect> whole = linesAt(signIn, 900, 530, 1, "refusal-1-wide");
    ASSERT_EQ(whole.size(), 1u) << describe(whole);
    const int ink = inkWidth(whole);

    struct Size {
        const char* name;
        int width;
        int height;
    };
    const Size sizes[] = {{"refusal-2-default", 440, 530},
                          {"refusal-3-smallest", kNeritVpnSignInMinimumWidth, kNeritVpnSignInMinimumHeight}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        const std::vector<KaRect> lines = linesAt(signIn, size.width, size.height, 2, size.name);
        ASSERT_EQ(lines.size(), 2u) << "not wrapped onto two lines:" << describe(lines);
        for (const KaRect& line : lines) {
            EXPECT_GE(line.x, kMargin) << describe(lines);
            EXPECT_LE(line.x + line.width, size.width - kMargin) << "a line runs to the edge:" << describe(lines);
            EXPECT_LT(line.y + line.height, size.height - 4) << "a line at the window's foot:" << describe(lines);
        }
        // The break takes a space between the lines and nothing else.
        EXPECT_LE(inkWidth(lines), ink) << describe(lines);
        EXPECT_GE(inkWidth(lines), ink - 8) << "ink missing, the line was cut:" << describe(lines);
    }
    EXPECT_EQ(console->countOf("Shortened in the sign-in window"), 0) << console->output();
    closeConsole(*console, signIn);
}

} // namespace

} // namespace sign_in_refusal_whole_end_to_end_test
