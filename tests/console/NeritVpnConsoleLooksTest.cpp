// The console's looks read back from the screen: disabled boxes like disabled fields,
// the lists' scroll bars in the console's colours and a combo popup's current entry.
#include "core/types/KaPoint.h"

#include "ConsoleEndToEnd.h"

#include <algorithm>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace nerit_vpn_console_looks_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;

// The demo session with more VPNs than the catalog card shows at once.
std::string manyVpnsScript() {
    std::string script = demoScript();
    const std::string home = R"("ownerLabel": "Demo User", "members": 1})";
    std::string more;
    for (int index = 1; index <= 12; ++index)
        more += R"(, {"id": "vpn-site-)" + std::to_string(index) + R"(", "name": "Site )" + std::to_string(index) +
                R"(", "subnet": "10.20.)" + std::to_string(index) +
                R"(.0/24", "ownerLabel": "Demo User", "members": 1})";
    const std::size_t at = script.find(home);
    if (at != std::string::npos)
        script.insert(at + home.size(), more);
    return script;
}

using ConsoleLooks = ConsoleOnScreen;

// Points of the 1,260 x 820 console window: the catalog's vertical bar; on the Filtering
// page the three combo boxes and the Source IP field, each at a point of its fill and of
// the top of its frame; "Filtering active"; and where the Protocol box's popup opens.
const KaRect kCatalogBar{298, 160, 14, 600};
struct FieldPoints {
    const char* name;
    KaPoint fill;
    KaPoint frame;
};
const FieldPoints kCombos[] = {{"Protocol", {400, 197}, {300, 181}},
                               {"Forward mode", {900, 197}, {900, 181}},
                               {"Range mode", {1100, 468}, {1100, 452}}};
const FieldPoints kSourceIp{"Source IP", {400, 258}, {400, 242}};
constexpr int kFilteringActiveX = 1072, kFilteringActiveY = 104;
// The Filtering tab's underline in the accent colour, there while its page is shown.
const KaRect kFilteringTabUnderline{80, 56, 70, 10};
const KaColor kAccent{220, 154, 84};
constexpr int kProtocolX = 300, kProtocolY = 197;
// The rows' left ends, where a current entry's bar stands (clear of the box's focus frame).
const KaRect kPopupRowStarts{22, 218, 60, 130};
// The bar marking a combo popup's current entry.
const KaColor kCurrentBar{0, 120, 215};

// The catalog's bar, the Filtering page's disabled boxes and the Protocol box's popup,
// each read back from the screen: the bar in the console's colours (its track the page's,
// its thumb the card border's; nothing black or light grey), every disabled box drawn as
// the disabled Source IP field is, and the current entry's text clear of its bar.
TEST_F(ConsoleLooks, BarsDisabledBoxesAndThePopupsCurrentEntry) {
    ConsoleHome home;
    TestAgentProcess agent(domain_, manyVpnsScript());
    ASSERT_TRUE(agent.ready());
    ConsoleProcess console(home, server_.display(), domain_);
    const Window window = consoleSignedInByPointer(console);
    ASSERT_NE(window, 0u);
    screen_.pointTo(window, 700, 700);
    const ConsoleScreenshot catalog = screen_.save(window, "looks-catalog-bar");
    bool thumb = false;
    bool track = false;
    int light = 0;
    int black = 0;
    for (int y = kCatalogBar.y; y < kCatalogBar.y + kCatalogBar.height; ++y)
        for (int x = kCatalogBar.x; x < kCatalogBar.x + kCatalogBar.width; ++x) {
            const KaColor colour = catalog.at(x, y);
            thumb = thumb || colour == KaColor{47, 72, 82};
            track = track || colour == KaColor{10, 22, 30};
            light += kalyx::test::kaRelativeLuminance(colour) >= 0.2 ? 1 : 0;
            black += colour == KaColor{0, 0, 0} ? 1 : 0;
        }
    EXPECT_TRUE(thumb) << "no thumb in the console's colour";
    EXPECT_TRUE(track) << "no track in the page's colour";
    EXPECT_EQ(light, 0) << "light pixels on the catalog's bar";
    EXPECT_EQ(black, 0) << "black pixels on the catalog's bar";

    // The Filtering page with filtering off: every box and field is disabled. Its tab's
    // underline shows the page has come, which a still picture alone does not.
    screen_.click(window, 113, 50);
    screen_.pointTo(window, 700, 812);
    ASSERT_TRUE(screen_.waitFor([&] { return screen_.shot(window).contains(kFilteringTabUnderline, kAccent); }))
        << "the Filtering page did not open";
    const ConsoleScreenshot disabled = screen_.save(window, "looks-disabled-boxes");
    const KaColor fieldFill = disabled.at(kSourceIp.fill.x, kSourceIp.fill.y);
    const KaColor fieldFrame = disabled.at(kSourceIp.frame.x, kSourceIp.frame.y);
    for (const FieldPoints& combo : kCombos) {
        EXPECT_EQ(kalyx::test::kaColorText(disabled.at(combo.fill.x, combo.fill.y)),
                  kalyx::test::kaColorText(fieldFill))
            << combo.name << ": fill";
        EXPECT_EQ(kalyx::test::kaColorText(disabled.at(combo.frame.x, combo.frame.y)),
                  kalyx::test::kaColorText(fieldFrame))
            << combo.name << ": frame";
    }

    // Filtering on, the Protocol box's popup: its current entry "All" has its bar, and no
    // ink of the entry's text lies on the bar or within two pixels right of it.
    screen_.click(window, kFilteringActiveX, kFilteringActiveY);
    screen_.click(window, kProtocolX, kProtocolY);
    ASSERT_TRUE(screen_.waitFor([&] { return screen_.shot(window).contains(kPopupRowStarts, kCurrentBar); }))
        << "no popup with a current entry";
    screen_.pointTo(window, 1000, 700);
    const ConsoleScreenshot popup = screen_.save(window, "looks-combo-popup");
    int barLeft = popup.width();
    int barRight = -1;
    int barTop = popup.height();
    int barBottom = -1;
    for (int y = kPopupRowStarts.y; y < kPopupRowStarts.y + kPopupRowStarts.height; ++y)
        for (int x = kPopupRowStarts.x; x < kPopupRowStarts.x + kPopupRowStarts.width; ++x)
            if (popup.at(x, y) == kCurrentBar) {
                barLeft = std::min(barLeft, x);
                barRight = std::max(barRight, x);
                barTop = std::min(barTop, y);
                barBottom = std::max(barBottom, y);
            }
    ASSERT_GE(barRight, 0);
    int firstInk = popup.width();
    for (int y = barTop; y <= barBottom; ++y)
        for (int x = barLeft - 4; x < barRight + 40; ++x)
            if (kalyx::test::kaRelativeLuminance(popup.at(x, y)) > 0.4)
                firstInk = std::min(firstInk, x);
    EXPECT_LT(firstInk, barRight + 40) << "no text beside the bar";
    EXPECT_GT(firstInk, barRight + 2) << "the text's ink starts at " << firstInk << ", the bar ends at " << barRight;
    screen_.key(XK_Escape);
    kalyx::test::sendCloseRequest(screen_.display(), window);
    ASSERT_TRUE(screen_.waitFor([&] { return console.ended(); }));
}

} // namespace

} // namespace nerit_vpn_console_looks_test
