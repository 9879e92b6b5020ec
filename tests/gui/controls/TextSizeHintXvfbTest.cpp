// The text controls' hints on a display that draws fonts 1.6 times larger than their
// styles ask (a desktop's Xft.dpi of 153.6, as a user who reads larger sets it): each
// control is as much taller as a line of its text, and wide enough for its text in the
// font it is drawn in; on the test's own display the hints stay those of the styles.
#include "ControlTestSupport.h"

#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaTextSizeHint.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "support/KaLargerFontDisplay.h"

#include <functional>
#include <memory>
#include <string>

using namespace kalyx::test;

namespace {

class TextSizeHintXvfbTest : public ControlFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(KaXvfbServer::shared().started()) << KaXvfbServer::shared().error();
        plain_ = KaX11ProcessSetup::openDisplay(KaXvfbServer::shared().display().c_str());
        ASSERT_NE(plain_, nullptr);
        larger_ = std::make_unique<KaLargerFontDisplay>();
        ASSERT_NE(larger_->get(), nullptr);
    }
    void TearDown() override {
        larger_.reset();
        if (plain_ != nullptr) {
            KaLinuxFontCache::releaseDisplay(plain_);
            XCloseDisplay(plain_);
        }
    }

    static KaFont pixelFont(int pixels, int weight = 400) {
        KaFont font;
        font.pixelSize = pixels;
        font.weight = weight;
        return font;
    }

    Display* plain_ = nullptr;
    std::unique_ptr<KaLargerFontDisplay> larger_;
};

TEST_F(TextSizeHintXvfbTest, TheDrawnSizeAndALinesGrowthFollowTheDisplay) {
    KaLabel label("x");
    struct Case {
        KaFont font;
        double asked;
    };
    KaFont points;
    points.pointSize = 10; // 13 px at 96 dpi
    for (const Case& c : {Case{pixelFont(12), 12}, Case{pixelFont(11, 700), 11}, Case{points, 13}}) {
        label.nativeHandle.display = nullptr;
        EXPECT_EQ(drawnFontPixelSize(label, c.font), c.asked);
        EXPECT_EQ(textLineGrowth(label, c.font), 0);
        label.nativeHandle.display = plain_;
        EXPECT_EQ(drawnFontPixelSize(label, c.font), c.asked);
        EXPECT_EQ(textLineGrowth(label, c.font), 0);
        label.nativeHandle.display = larger_->get();
        EXPECT_NEAR(drawnFontPixelSize(label, c.font), 1.6 * c.asked, 1e-9);
        // A line is 1.4 times the pixel size, in whole pixels.
        EXPECT_EQ(textLineGrowth(label, c.font),
                  static_cast<int>(1.4 * 1.6 * c.asked) - static_cast<int>(1.4 * c.asked))
            << c.asked;
    }
}

TEST_F(TextSizeHintXvfbTest, TextControlsGrowWithTheirTextOnALargerFontDisplay) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<KaWidget>()> make;
        // The font the control's height is made of, and its text, whose width it covers
        // (empty: the control's width follows no text of its own).
        std::function<KaFont(const KaWidget&)> font;
        KaString text;
    };
    const auto styled = [](const KaWidget& widget) { return widget.resolveStyledFont(widget.styleStateFlags_()); };
    const Case cases[] = {
        {"label",
         [] {
             auto label = std::make_unique<KaLabel>("Connect to your workspace to manage VPN networks.");
             label->setStyleSheet("KaLabel { font-size: 11px; }");
             return label;
         },
         styled, "Connect to your workspace to manage VPN networks."},
        {"push button",
         [] {
             auto button = std::make_unique<KaPushButton>("New Allow");
             button->setStyleSheet(
                 "KaPushButton { font-size: 12px; font-weight: 600; padding: 6px 12px; border-width: 1px; }");
             return button;
         },
         styled, "New Allow"},
        {"check box",
         [] {
             auto box = std::make_unique<KaCheckBox>();
             box->setStyleSheet("KaCheckBox { font-size: 12px; }");
             box->setText("Filtering active");
             return box;
         },
         // Its caption is painted in its own font (13 px), larger than its style's here.
         [](const KaWidget& widget) { return widget.getFont(); }, "Filtering active"},
        {"line edit",
         [] {
             auto edit = std::make_unique<KaLineEdit>();
             edit->setStyleSheet("KaLineEdit { font-size: 12px; padding: 7px 10px; border-width: 1px; }");
             edit->setPlaceholder("Any source IP");
             return edit;
         },
         styled, ""},
        {"combo box",
         [] {
             auto combo = std::make_unique<KaComboBox>();
             combo->setStyleSheet("KaComboBox { font-size: 12px; }");
             combo->addItem("Allow Only listed");
             return combo;
         },
         styled, ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<KaWidget> widget = c.make();
        widget->nativeHandle.display = plain_;
        const KaSize plain = widget->sizeHint();
        const KaFont font = c.font(*widget);
        widget->nativeHandle.display = larger_->get();
        const KaSize larger = widget->sizeHint();
        const int growth = textLineGrowth(*widget, font);
        EXPECT_GE(growth, 8) << c.name;
        EXPECT_EQ(larger.height, plain.height + growth) << c.name;
        EXPECT_GT(larger.width, plain.width) << c.name;
        EXPECT_EQ(widget->minimumSizeHint(), larger) << c.name;
        if (!c.text.empty()) {
            const int text =
                KaWidgetPlatformAdapter::textWidthUntil(widget->nativeHandle, c.text, font, c.text.size(), 0);
            EXPECT_GE(larger.width, text) << c.name;
        }
        widget->nativeHandle.display = nullptr;
    }
}

} // namespace
