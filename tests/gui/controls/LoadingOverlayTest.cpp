/*
 * Exercises KaLoadingOverlay from its registered defaults through layout, painting, animation,
 * focus and input to its destruction. Most tests build a fresh OverlayWindow per case, change the
 * style sheet or properties, then compare a computed layout, recorded painter calls or live state
 * with literal values. A value in the style sheet takes precedence over the property of the same
 * meaning, so tests aimed at a property first install a sheet that leaves it out. Activation ties
 * the later tests together: it shows the overlay, fits it to its parent, takes the focus and lets
 * the animation timer run, and deactivation undoes the visible state, focus and timer.
 */
#include "ControlTestSupport.h"

#include "core/runtime/KaTimer.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaLoadingOverlay.h"
#include "gui/controls/KaPushButton.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/WheelEvent.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>

using namespace kalyx::test;

namespace {

using LoadingOverlayTest = ControlFixture;

// A visible window of 300 x 200 with a line edit and the overlay over it.
struct OverlayWindow {
    // The overlay is created after the field so that it lies over it. Both belong to the window,
    // which deletes its children, so the struct frees neither pointer itself.
    OverlayWindow() {
        top.resize(300, 200);
        field = new KaLineEdit(&top);
        overlay = new KaLoadingOverlay(&top);
    }
    KaWidget top;
    KaLineEdit* field = nullptr;
    KaLoadingOverlay* overlay = nullptr;
};

// Reads everything through the property registry by name, not through the getters, so a misspelt
// registration or a wrong declaring class fails here even if the member itself works.
TEST_F(LoadingOverlayTest, PropertiesInOrderWithTypesAndDefaults) {
    KaLoadingOverlay overlay;
    struct Row {
        const char* name;
        const char* type;
        const char* value;
    };
    // The type column holds type names as GCC and Clang encode them: "b" is bool, "i" is int, and
    // "8KaString" is the length of the class name followed by the name.
    const std::vector<Row> rows = {
        {"Active", "b", "false"},
        {"AutoFillParent", "b", "true"},
        {"BlockInput", "b", "true"},
        {"ShowBackdrop", "b", "true"},
        {"ShowPanel", "b", "true"},
        {"ShowSpinner", "b", "true"},
        {"Text", "8KaString", "Loading..."},
        {"OverlayColor", "8KaString", "rgba(7, 11, 19, 0.42)"},
        {"PanelColor", "8KaString", "rgba(15, 23, 42, 0.92)"},
        {"PanelBorderColor", "8KaString", "rgba(148, 163, 184, 0.28)"},
        {"PanelShadowColor", "8KaString", "rgba(2, 6, 23, 0.40)"},
        {"SpinnerColor", "8KaString", "rgb(125, 211, 252)"},
        {"SpinnerTrailColor", "8KaString", "rgba(148, 163, 184, 0.18)"},
        {"SpinnerGlowColor", "8KaString", "rgba(56, 189, 248, 0.34)"},
        {"SpinnerStyle", "8KaString", "segments"},
        {"TextColor", "8KaString", "rgb(241, 245, 249)"},
        {"SpinnerSize", "i", "68"},
        {"SpinnerThickness", "i", "6"},
        {"SegmentCount", "i", "12"},
        {"SegmentLength", "i", "18"},
        {"SpinnerSweepDegrees", "i", "220"},
        {"AnimationInterval", "i", "28"},
        {"AnimationStep", "i", "1"},
        {"BoxWidth", "i", "178"},
        {"BoxMinHeight", "i", "154"},
        {"BoxPadding", "i", "26"},
        {"BoxSpacing", "i", "16"},
        {"BoxRadius", "i", "26"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(overlay.propertyExist(r.name));
        EXPECT_EQ(overlay.propertyValueType(r.name), r.type);
        EXPECT_EQ(overlay.propertyDeclaringClass(r.name), "KaLoadingOverlay");
        EXPECT_EQ(overlay.property(r.name).toString(), r.value);
    }
    EXPECT_EQ(overlay.className(), "KaLoadingOverlay");
    // The hierarchy runs from the most derived class to the root.
    EXPECT_EQ(overlay.classHierarchy(), (KaList<KaString>{"KaLoadingOverlay", "KaWidget", "KaObject"}));
    EXPECT_EQ(overlay.width, 180);
    EXPECT_EQ(overlay.height, 160);
    EXPECT_EQ(overlay.getFont().pointSize, 10);
    EXPECT_EQ(overlay.getFont().weight, 500);
    EXPECT_EQ(overlay.getFocusPolicy(), FocusPolicyEnum::Accept);
    EXPECT_EQ(overlay.getStyleSheet(), KaString(KaLoadingOverlay::kDefaultStyleSheet));
    // An ASSERT, because the two lines after it dereference the timer.
    ASSERT_NE(overlay.animationTimer(), nullptr);
    EXPECT_FALSE(overlay.animationTimer()->isActive());
    EXPECT_EQ(overlay.animationTimer()->parent(), &overlay);
}

// The comparison includes the leading newline and the indentation. Sheet names differ from
// property names in places: OverlayColor corresponds to background-color and SpinnerSweepDegrees
// to spinner-sweep. The animation interval and step have no entry in this sheet, nor do the
// boolean switches.
TEST_F(LoadingOverlayTest, DefaultSheetByteForByte) {
    const std::string expected = "\n        KaLoadingOverlay {\n"
                                 "            background-color: rgba(7, 11, 19, 0.42);\n"
                                 "            panel-background-color: rgba(15, 23, 42, 0.92);\n"
                                 "            panel-border-color: rgba(148, 163, 184, 0.28);\n"
                                 "            panel-shadow-color: rgba(2, 6, 23, 0.40);\n"
                                 "            color: rgb(241, 245, 249);\n"
                                 "            spinner-color: rgb(125, 211, 252);\n"
                                 "            spinner-trail-color: rgba(148, 163, 184, 0.18);\n"
                                 "            spinner-glow-color: rgba(56, 189, 248, 0.34);\n"
                                 "            spinner-style: segments;\n"
                                 "            spinner-size: 68px;\n"
                                 "            spinner-thickness: 6px;\n"
                                 "            spinner-segment-count: 12;\n"
                                 "            spinner-segment-length: 18px;\n"
                                 "            spinner-sweep: 220;\n"
                                 "            box-width: 178px;\n"
                                 "            box-min-height: 154px;\n"
                                 "            box-padding: 26px;\n"
                                 "            box-spacing: 16px;\n"
                                 "            box-radius: 26px;\n"
                                 "        }\n    ";
    EXPECT_EQ(std::string(KaLoadingOverlay::kDefaultStyleSheet), expected);
}

// Setting the value already held emits nothing. A real change reaches both kinds of connection,
// the one made by signal name and the one made by member pointer, and the log shows them called in
// the order they were connected.
TEST_F(LoadingOverlayTest, SettersSignalOnlyOnChange) {
    OverlayWindow w;
    std::vector<std::string> log;
    KaObject::connectByName<KaString>(w.overlay, "TextChanged",
                                      [&log](KaString t) { log.push_back("n:" + std::string(t)); });
    KaObject::connect(w.overlay, &KaLoadingOverlay::TextChanged,
                      [&log](const KaString& t) { log.push_back("k:" + std::string(t)); });
    w.overlay->setText("Loading...");
    EXPECT_TRUE(log.empty());
    w.overlay->setText("Connecting...");
    EXPECT_EQ(log, (std::vector<std::string>{"n:Connecting...", "k:Connecting..."}));
    // By name through the registered setter.
    EXPECT_TRUE(w.overlay->setProperty("BoxRadius", KaAny(7)));
    EXPECT_EQ(w.overlay->getBoxRadius(), 7);
    // Extreme values are stored as given.
    for (int v : {INT_MIN, 0, INT_MAX}) {
        // The setters do not clamp. Limits are applied where a value is used, in the layout, the
        // spinner drawing and the timer period, so a getter returns exactly what was set.
        w.overlay->setSpinnerSize(v);
        w.overlay->setAnimationInterval(v);
        w.overlay->setSegmentCount(v);
        EXPECT_EQ(w.overlay->getSpinnerSize(), v);
    }
}

// Construction alone must not cover the window or start the animation, since the overlay is
// created along with the window and switched on later.
TEST_F(LoadingOverlayTest, HiddenAndInactiveAfterConstruction) {
    OverlayWindow w;
    EXPECT_FALSE(w.overlay->getVisible());
    EXPECT_FALSE(w.overlay->getActive());
    EXPECT_FALSE(w.overlay->animationTimer()->isActive());
}

// Each channel is multiplied by the alpha and rounded, after the alpha is held to 0..1. So 255 at
// 0.5 is 127.5 and becomes 128, 1.7 leaves the colour as it is, and -0.2 gives black. The result
// is an opaque colour; what lies beneath is not taken into account.
TEST_F(LoadingOverlayTest, ApproximateAlphaColour) {
    struct Case {
        KaLoadingOverlay::ColorSpec_ in;
        KaColor out;
    };
    const std::vector<Case> cases = {
        {{255, 128, 0, 0.5f}, {128, 64, 0}}, {{255, 128, 0, 1.7f}, {255, 128, 0}}, {{255, 128, 0, -0.2f}, {0, 0, 0}},
        {{7, 11, 19, 0.42f}, {3, 5, 8}},     {{15, 23, 42, 0.92f}, {14, 21, 39}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KaLoadingOverlay::approximateAlphaColor_(c.in), c.out)
            << c.in.red << "," << c.in.green << "," << c.in.blue << "," << c.in.alpha;
}

// Writes a layout as "panel | spinner | text" so that one string comparison covers all three
// rectangles. Without a caption the text rectangle is left out of the comparison.
KaString layoutText(const KaLoadingOverlay::LayoutSpec_& l) {
    return KaRecordingPainter::rect(l.panelRect) + " | " + KaRecordingPainter::rect(l.spinnerRect) + " | " +
           (l.hasText ? KaRecordingPainter::rect(l.textRect) : std::string("no text"));
}

// With the defaults the content is 68 + 16 + 38 = 122 high, and two paddings of 26 make the panel
// 174. Centred in 300 x 200 it starts at (61, 13), the spinner at 13 + 26 = 39 and the text at 39
// + 68 + 16 = 123, with a width of 178 - 52 = 126.
TEST_F(LoadingOverlayTest, Layout) {
    // This sheet replaces the default one and names no metric, which lets the size, padding, width
    // and spacing properties take effect.
    const char* noSize = "KaLoadingOverlay { color: white; }";
    struct Case {
        const char* name;
        const char* sheet; // nullptr keeps the default sheet
        std::function<void(KaLoadingOverlay&)> setup;
        std::string expected;
    };
    // When the content needs less than the minimum height, the panel stays at 154 and the content
    // is centred in it: with a padding of 8, 122 + 16 = 138 is too small, so the panel starts at
    // 23 and the spinner at 23 + (154 - 122) / 2 = 39. When it needs more than the window has, the
    // panel is cut to the window but the content still starts one padding down, so a 320 spinner
    // runs past the bottom edge.
    const std::vector<Case> cases = {
        {"defaults", nullptr, [](auto&) {}, "61,13,178,174 | 116,39,68,68 | 87,123,126,38"},
        {"size property shadowed by the sheet", nullptr, [](auto& o) { o.setSpinnerSize(112); },
         "61,13,178,174 | 116,39,68,68 | 87,123,126,38"},
        {"size from the property", noSize, [](auto& o) { o.setSpinnerSize(112); },
         "61,0,178,200 | 94,26,112,112 | 87,154,126,38"},
        {"size 400 clamps to 320", noSize, [](auto& o) { o.setSpinnerSize(400); },
         "0,0,300,200 | 0,26,320,320 | 26,362,248,38"},
        {"size 0 falls back to 68", noSize, [](auto& o) { o.setSpinnerSize(0); },
         "61,13,178,174 | 116,39,68,68 | 87,123,126,38"},
        {"padding 2 is 8", noSize, [](auto& o) { o.setBoxPadding(2); }, "61,23,178,154 | 116,39,68,68 | 69,123,162,38"},
        {"padding 200 is 80", noSize, [](auto& o) { o.setBoxPadding(200); },
         "36,0,228,200 | 116,80,68,68 | 116,164,68,38"},
        {"blank caption", nullptr, [](auto& o) { o.setText("  \t "); }, "61,23,178,154 | 116,66,68,68 | no text"},
        {"no panel", nullptr, [](auto& o) { o.setShowPanel(false); }, "0,0,300,200 | 116,39,68,68 | 26,123,248,38"},
        {"no spinner: the caption alone in the middle", nullptr, [](auto& o) { o.setShowSpinner(false); },
         "61,23,178,154 | 150,81,0,0 | 87,81,126,38"},
        {"metrics that do not parse", "KaLoadingOverlay { spinner-size: abcpx; box-padding: -5px; }", [](auto&) {},
         "61,23,178,154 | 116,39,68,68 | 69,123,162,38"},
        {"extreme properties", noSize,
         [](auto& o) {
             // A negative spinner size is raised to 18, unlike 0, which falls back to 68. The
             // width is cut to the window's 300 and the spacing to 48, so the height is 18 + 48 +
             // 38 + 52 = 156, and these limits must hold before the sums, or INT_MAX would
             // overflow them.
             o.setSpinnerSize(INT_MIN);
             o.setBoxWidth(INT_MAX);
             o.setBoxMinHeight(INT_MIN);
             o.setBoxSpacing(INT_MAX);
         },
         "0,22,300,156 | 141,48,18,18 | 26,114,248,38"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverlayWindow w;
        if (c.sheet != nullptr)
            w.overlay->setStyleSheet(c.sheet);
        // The overlay is not activated here, so its size is given by hand.
        w.overlay->resize(300, 200);
        c.setup(*w.overlay);
        EXPECT_EQ(layoutText(w.overlay->layoutSpec_()), c.expected);
    }
}

// Checks the painting order as well as the values, because later calls cover earlier ones.
// Recorded colours are already reduced by their alpha, for example 7, 11, 19 at 0.42 becomes
// 3.5.8.
TEST_F(LoadingOverlayTest, PaintsBackdropPanelSpinnerAndCaption) {
    OverlayWindow w;
    w.overlay->resize(300, 200);
    const auto calls = paintCalls(*w.overlay);
    // Backdrop, shadow, panel, two glow discs, 12 segments, hub, caption.
    ASSERT_EQ(calls.size(), 1u + 2u + 2u + 12u + 1u + 1u);
    EXPECT_EQ(calls[0], "fillRect 0,0,300,200 #3.5.8 #3.5.8 0");
    // The shadow has the panel's size and is moved 4 right and 8 down. It must come before the
    // panel, which would otherwise be covered by it.
    EXPECT_EQ(calls[1], "fillRoundedRect 65,21,178,174 r26 #1.2.9 #1.2.9 0");
    EXPECT_EQ(calls[2], "fillRoundedRect 61,13,178,174 r26 #14.21.39 #41.46.52 1");
    EXPECT_EQ(calls[3], "fillEllipse 110,33,80,80 #5.15.20 #0.0.0 0");
    EXPECT_EQ(calls[4], "fillEllipse 124,47,53,53 #7.24.32 #0.0.0 0");
    // Segment 0 points up and is the head at phase 0: full spinner colour.
    EXPECT_EQ(calls[5], "drawLine 150,59-150,41 #125.211.252 6");
    // The hub is 12 across and centred on (150, 73), the middle of the spinner rectangle. Calls 5
    // to 16 are the twelve segments, so this is the first call after them.
    EXPECT_EQ(calls[17], "fillEllipse 144,67,12,12 #125.211.252 #148.163.184 1");
    EXPECT_EQ(calls[18], "drawText 87,123,126,38 'Loading...' 17 #241.245.249");
    // Without backdrop and panel only the spinner and caption remain.
    w.overlay->setShowBackdrop(false);
    w.overlay->setShowPanel(false);
    // Both switches affect only what they name: the glow discs belong to the spinner and stay.
    EXPECT_EQ(paintCalls(*w.overlay).size(), 2u + 12u + 1u + 1u);
}

// A colour text that cannot be used has two outcomes. The empty text and the short hex fall back
// to the default overlay colour, while an unknown name is painted as opaque black, so a typing
// error shows up as a black backdrop.
TEST_F(LoadingOverlayTest, ColoursFromPropertiesAndBadTexts) {
    struct Case {
        const char* name;
        const char* colour;
        std::string backdrop;
    };
    const std::vector<Case> cases = {
        {"opaque", "rgb(10, 20, 30)", "fillRect 0,0,300,200 #10.20.30 #10.20.30 0"},
        {"half", "rgba(100, 50, 0, 0.5)", "fillRect 0,0,300,200 #50.25.0 #50.25.0 0"},
        {"short hex keeps the fallback", "#12", "fillRect 0,0,300,200 #3.5.8 #3.5.8 0"},
        {"unknown name reads as black", "banana", "fillRect 0,0,300,200 #0.0.0 #0.0.0 0"},
        {"empty falls back", "", "fillRect 0,0,300,200 #3.5.8 #3.5.8 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverlayWindow w;
        // Replaces the default sheet, whose background-color would hide the OverlayColor property
        // set below.
        w.overlay->setStyleSheet("KaLoadingOverlay { spinner-size: 40px; }");
        w.overlay->resize(300, 200);
        w.overlay->setOverlayColor(c.colour);
        EXPECT_EQ(paintCalls(*w.overlay).at(0), c.backdrop);
    }
    // The least derived selector wins in the overlay's own lookup.
    OverlayWindow w;
    w.overlay->setStyleSheet("KaWidget { background-color: rgb(1, 1, 1); } "
                             "KaLoadingOverlay { background-color: rgb(2, 2, 2); }");
    w.overlay->resize(300, 200);
    // The KaWidget rule wins although the other rule names the overlay's own class and comes later
    // in the sheet.
    EXPECT_EQ(paintCalls(*w.overlay).at(0), "fillRect 0,0,300,200 #1.1.1 #1.1.1 0");
}

// The style text is compared without regard to case or surrounding blanks, and text that matches
// nothing means segments. "subtle ring" gives the minimal ring although it also contains "ring",
// so the minimal words have to be tested before the ring words.
TEST_F(LoadingOverlayTest, SpinnerStyleChoice) {
    struct Case {
        const char* style;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"Segments", "segments"},
        {"SEGMENTS", "segments"},
        {"", "segments"},
        {"subtle ring", "minimal-ring"},
        {"minimal", "minimal-ring"},
        {"sob", "minimal-ring"},
        {"arc", "ring"},
        {"trail", "ring"},
        {"ring", "ring"},
        {"dots", "segments"},
        {" Ring\t", "ring"},
    };
    for (const Case& c : cases) {
        OverlayWindow w;
        // Without this the default sheet's spinner-style entry would decide every case, as the
        // last check of this test shows.
        w.overlay->setStyleSheet("KaLoadingOverlay { color: white; }");
        w.overlay->setSpinnerStyle(c.style);
        EXPECT_EQ(w.overlay->resolveSpinnerStyle_(), c.expected) << "'" << c.style << "'";
    }
    // Here the default sheet stays in place, and its "segments" overrides the "ring" set as a
    // property.
    OverlayWindow sheet;
    sheet.overlay->setSpinnerStyle("ring");
    EXPECT_EQ(sheet.overlay->resolveSpinnerStyle_(), "segments");
}

// Draws the spinner alone into a square at the origin, picking the painting method by the resolved
// style. No backdrop or panel is recorded, so index 0 is the spinner's own first call and its
// centre is at side / 2.
std::vector<std::string> spinnerCalls(KaLoadingOverlay& overlay, int side) {
    KaRecordingPainter painter;
    const KaRect rect{0, 0, side, side};
    if (overlay.resolveSpinnerStyle_() == "segments")
        overlay.paintSpinnerFallback_(&painter, rect);
    else
        overlay.paintRingSpinnerFallback_(&painter, rect);
    return painter.calls;
}

// Searching backwards from position 0 can match only at the start, which makes this a plain prefix
// test.
long countOf(const std::vector<std::string>& calls, const char* prefix) {
    return std::count_if(calls.begin(), calls.end(),
                         [prefix](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// Segment counts are held to 6..32, and a ring uses three chords per segment: 3 becomes 6 and
// gives 18 chords, 40 becomes 32 and gives 96, and 12 gives 36. The extreme values must end at the
// same limits, because an unclamped INT_MAX would overflow when tripled.
TEST_F(LoadingOverlayTest, SpinnerShapes) {
    struct Case {
        const char* name;
        const char* style;
        int segments;
        int thickness;
        long lines;
        long discs;
    };
    // The three discs of the segment style are the two glow discs and the hub.
    const std::vector<Case> cases = {
        {"segments, 3 is 6", "segments", 3, 6, 6, 3},
        {"segments, 40 is 32", "segments", 40, 6, 32, 3},
        // The ring is drawn alone: its head dot is its only disc.
        {"ring, 3 gives 18 chords", "ring", 3, 6, 18, 1},
        {"ring, 40 gives 96 chords", "ring", 40, 6, 96, 1},
        {"minimal ring has no glow or dot", "minimal", 12, 6, 36, 0},
        {"INT_MIN segments", "segments", INT_MIN, INT_MIN, 6, 3},
        {"INT_MAX segments", "ring", INT_MAX, INT_MAX, 96, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverlayWindow w;
        w.overlay->setStyleSheet("KaLoadingOverlay { color: white; }");
        w.overlay->setSpinnerStyle(c.style);
        w.overlay->setSegmentCount(c.segments);
        w.overlay->setSpinnerThickness(c.thickness);
        const auto calls = spinnerCalls(*w.overlay, 68);
        EXPECT_EQ(countOf(calls, "drawLine"), c.lines);
        EXPECT_EQ(countOf(calls, "fillEllipse"), c.discs);
    }
}

// Checks exact coordinates in a 68 x 68 square. The inner radius is the outer one less the segment
// length, 32 - 18 = 14. A segment's colour is a mix of trail and spinner colour by its strength:
// at 0.08 the red channel is 148 - 23 * 0.08, about 146, and the green one 163 + 48 * 0.08, about
// 167.
TEST_F(LoadingOverlayTest, DefaultSegmentsGeometry) {
    OverlayWindow w;
    const auto calls = spinnerCalls(*w.overlay, 68);
    ASSERT_EQ(calls.size(), 15u);
    // The glow reaches 6 beyond the square on each side, hence the negative origin and the width
    // of 80.
    EXPECT_EQ(calls[0], "fillEllipse -6,-6,80,80 #5.15.20 #0.0.0 0");
    EXPECT_EQ(calls[1], "fillEllipse 8,8,53,53 #7.24.32 #0.0.0 0");
    // ri = 14 and ro = 32 from the centre (34, 34); width 6.
    EXPECT_EQ(calls[2], "drawLine 34,20-34,2 #125.211.252 6");
    // Segment 3 points right; it is ahead of the head, at the 0.08 floor.
    EXPECT_EQ(calls[5], "drawLine 48,34-66,34 #146.167.189 6");
    EXPECT_EQ(calls[14], "fillEllipse 28,28,12,12 #125.211.252 #148.163.184 1");
}

// The sweep is held to 40..330 degrees and the radius is half the side less the thickness: 34 - 6
// = 28. A thickness of 2 counts as 3, so it gives the same radius of 31 as 3 does.
TEST_F(LoadingOverlayTest, RingSweepAndRadius) {
    struct Case {
        int sweep;
        int thickness;
        double degrees;
        int radius;
    };
    const std::vector<Case> cases = {{360, 6, 330, 28}, {10, 6, 40, 28}, {220, 3, 220, 31}, {220, 2, 220, 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sweep);
        OverlayWindow w;
        w.overlay->setStyleSheet("KaLoadingOverlay { color: white; }");
        w.overlay->setSpinnerStyle("ring");
        w.overlay->setSpinnerSweepDegrees(c.sweep);
        w.overlay->setSpinnerThickness(c.thickness);
        const auto calls = spinnerCalls(*w.overlay, 68);
        // The first chord starts at the head (straight up at phase 0, radius R), the
        // last ends at the tail, 'degrees' against the clock.
        const std::string first = calls.at(0);
        // Cutting at the first '-' keeps the start point only. This works because the coordinates
        // of these rings are not negative, so the first '-' is the separator between the two
        // points.
        EXPECT_EQ(first.substr(0, first.find('-')), "drawLine 34," + std::to_string(34 - c.radius));
        // With y growing downwards, -90 degrees is straight up and a smaller angle goes against
        // the clock. For a sweep of 330 and radius 28 the tail is at -420 degrees, the same as
        // -60, which is the point (48, 10).
        const double tail = -std::numbers::pi / 2 - c.degrees * std::numbers::pi / 180;
        const int tx = 34 + static_cast<int>(std::lround(c.radius * std::cos(tail)));
        const int ty = 34 + static_cast<int>(std::lround(c.radius * std::sin(tail)));
        // The very last call is the head dot, so the last chord is the one before it.
        const std::string last = calls.at(calls.size() - 2);
        // The '-' in front and the blank behind pin the whole end point; without them "8,10" would
        // also match inside "48,10".
        EXPECT_NE(last.find("-" + std::to_string(tx) + "," + std::to_string(ty) + " "), std::string::npos) << last;
    }
    // The minimal ring thins out faster than the ring.
    OverlayWindow ring, minimal;
    for (auto* o : {ring.overlay, minimal.overlay})
        o->setStyleSheet("KaLoadingOverlay { color: white; }");
    ring.overlay->setSpinnerStyle("ring");
    minimal.overlay->setSpinnerStyle("minimal");
    // The recorded line ends in its width, so the number after the last blank is taken.
    const auto widthOf = [](const std::string& line) { return std::stoi(line.substr(line.rfind(' ') + 1)); };
    EXPECT_EQ(widthOf(spinnerCalls(*ring.overlay, 68).at(1)), 7);
    EXPECT_EQ(widthOf(spinnerCalls(*minimal.overlay, 68).at(0)), 5);
}

// A step below 1 counts as 1, and the phase wraps at the segment count of 12: three steps of 5
// make 15, which is phase 3. A step of 50 must be limited first, since 50 taken as it is would
// leave phase 2, not 0.
TEST_F(LoadingOverlayTest, TickAdvancesByStep) {
    struct Case {
        int step;
        int ticks;
        int phase;
    };
    const std::vector<Case> cases = {{1, 3, 3}, {0, 2, 2},       {-4, 1, 1},     {50, 1, 0},
                                     {5, 3, 3}, {INT_MIN, 1, 1}, {INT_MAX, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        OverlayWindow w;
        // The overlay is hidden after construction, and a tick advances the phase only while it is
        // shown, so it is shown here without being activated.
        w.overlay->show();
        w.overlay->setAnimationStep(c.step);
        for (int i = 0; i < c.ticks; ++i)
            w.overlay->tick_();
        EXPECT_EQ(w.overlay->spinnerPhase(), c.phase);
    }
}

// The period is given in milliseconds and held to 12..1000 when it is passed to the timer, which
// counts in microseconds: 5 becomes 12000 and 5000 becomes 1000000. A timer that is running takes
// the new period and keeps running.
TEST_F(LoadingOverlayTest, IntervalIsClampedWhenGivenToTheTimer) {
    struct Case {
        int interval;
        std::int64_t us;
    };
    for (const Case c :
         {Case{5, 12000}, Case{5000, 1000000}, Case{40, 40000}, Case{INT_MIN, 12000}, Case{INT_MAX, 1000000}}) {
        SCOPED_TRACE(c.interval);
        OverlayWindow w;
        w.overlay->setActive(true);
        ASSERT_TRUE(w.overlay->animationTimer()->isActive());
        w.overlay->setAnimationInterval(c.interval);
        EXPECT_TRUE(w.overlay->animationTimer()->isActive());
        EXPECT_EQ(w.overlay->animationTimer()->intervalUs(), c.us);
        // The getter returns the value as set, not the limited one.
        EXPECT_EQ(w.overlay->getAnimationInterval(), c.interval);
        // While inactive only the stored period changes.
        w.overlay->setActive(false);
        // The value must differ from the one just set, or the setter might have nothing to do and
        // the check would prove nothing.
        w.overlay->setAnimationInterval(c.interval == 40 ? 41 : 40);
        EXPECT_FALSE(w.overlay->animationTimer()->isActive());
    }
    OverlayWindow w;
    // The other order: a period set before activation must also pass through the limits when the
    // timer starts.
    w.overlay->setAnimationInterval(5);
    w.overlay->setActive(true);
    EXPECT_EQ(w.overlay->animationTimer()->intervalUs(), 12000);
}

// Activation remembers the widget that had the focus, and deactivation gives it back only if that
// widget still exists and is visible. In the other cases no widget in the window is left with the
// focus.
TEST_F(LoadingOverlayTest, ActivationFocusCases) {
    struct Case {
        const char* name;
        bool focusField;
        std::function<void(OverlayWindow&)> meanwhile;
        bool fieldFocusedAfter;
    };
    const std::vector<Case> cases = {
        {"line edit focused", true, [](OverlayWindow&) {}, true},
        {"nothing focused", false, [](OverlayWindow&) {}, false},
        {"target hidden meanwhile", true, [](OverlayWindow& w) { w.field->hide(); }, false},
        {"target destroyed meanwhile", true,
         [](OverlayWindow& w) {
             // The overlay still remembers this widget, so deactivation must notice that it is
             // gone. The pointer is cleared because the window structure would otherwise keep a
             // dangling one.
             delete w.field;
             w.field = nullptr;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverlayWindow w;
        if (c.focusField)
            w.field->requestFocusOwnership_();
        std::vector<bool> active;
        KaObject::connect(w.overlay, &KaLoadingOverlay::ActiveChanged,
                          [&active](const bool& v) { active.push_back(v); });
        w.overlay->setActive(true);
        // The second call must emit nothing and must not store the overlay itself as the widget to
        // return the focus to.
        w.overlay->setActive(true);
        EXPECT_EQ(active, std::vector<bool>{true});
        EXPECT_TRUE(w.overlay->getVisible());
        EXPECT_TRUE(w.overlay->getFocus());
        // Activation has fitted the overlay to its parent; no size was set by hand.
        EXPECT_EQ(w.overlay->geometry(), (KaRect{0, 0, 300, 200}));
        EXPECT_EQ(w.overlay->focusRestoreTarget(), c.focusField ? static_cast<KaWidget*>(w.field) : nullptr);
        c.meanwhile(w);
        w.overlay->setActive(false);
        EXPECT_FALSE(w.overlay->getFocus());
        EXPECT_FALSE(w.overlay->getVisible());
        EXPECT_FALSE(w.overlay->animationTimer()->isActive());
        EXPECT_EQ(w.top.findFocusedWidgetInHierarchy_(), c.fieldFocusedAfter ? w.field : nullptr);
    }
}

// The focus follows the blocking, not only the activation. Switching it off while active returns
// the focus at once, and switching it on again takes the focus and records the field anew, so a
// later deactivation still finds its target.
TEST_F(LoadingOverlayTest, BlockInputSwitchedWhileActive) {
    OverlayWindow w;
    w.field->requestFocusOwnership_();
    w.overlay->setActive(true);
    w.overlay->setBlockInput(false);
    EXPECT_EQ(w.top.findFocusedWidgetInHierarchy_(), w.field);
    w.overlay->setBlockInput(true);
    EXPECT_TRUE(w.overlay->getFocus());
    EXPECT_EQ(w.overlay->focusRestoreTarget(), w.field);
    // Inactive, either switch only repaints.
    w.overlay->setActive(false);
    w.overlay->setBlockInput(false);
    w.overlay->setBlockInput(true);
    EXPECT_EQ(w.top.findFocusedWidgetInHierarchy_(), w.field);
}

// Swallowing needs both switches, active and blocking. The handlers are called directly, so the
// results depend on the overlay alone and not on how a window routes its events.
TEST_F(LoadingOverlayTest, InputIsSwallowedOnlyWhileBlocking) {
    struct Case {
        const char* name;
        bool active;
        bool block;
        bool swallowed;
    };
    for (const Case c : {Case{"blocking", true, true, true}, Case{"inactive", false, true, false},
                         Case{"not blocking", true, false, false}}) {
        SCOPED_TRACE(c.name);
        OverlayWindow w;
        w.overlay->setBlockInput(c.block);
        w.overlay->setActive(c.active);
        KeyEvent press(EventType::KeyPress, 'a');
        KeyEvent release(EventType::KeyRelease, 'a');
        // The positions lie outside the 300 x 200 overlay: while it blocks, a press, a release, a
        // double click or a wheel turn is accepted wherever it happens.
        MouseEvent down(EventType::MousePress, 400, 400, 1);
        MouseEvent up(EventType::MouseRelease, 400, 400, 1);
        MouseEvent twice(EventType::MouseDoubleClick, 400, 400, 1);
        WheelEvent wheel(400, 400, 120);
        w.overlay->keyPressEvent(&press);
        w.overlay->keyReleaseEvent(&release);
        w.overlay->mousePressEvent(&down);
        w.overlay->mouseReleaseEvent(&up);
        w.overlay->mouseDoubleClickEvent(&twice);
        w.overlay->wheelEvent(&wheel);
        for (const Event* e : std::initializer_list<const Event*>{&press, &release, &down, &up, &twice, &wheel})
            EXPECT_EQ(e->isAccepted(), c.swallowed);
        // The handlers must accept a null event in each of the three states.
        w.overlay->keyPressEvent(nullptr);
        w.overlay->mouseMoveEvent(nullptr);
    }
    // A move outside while blocking clears the hover and is still accepted.
    OverlayWindow w;
    w.overlay->setActive(true);
    MouseEvent inside(EventType::MouseMove, 10, 10);
    w.overlay->mouseMoveEvent(&inside);
    EXPECT_TRUE(w.overlay->getHover());
    // With a width of 300 the last column inside is 299, so x = 300 is the first position outside.
    MouseEvent outside(EventType::MouseMove, 300, 10);
    w.overlay->mouseMoveEvent(&outside);
    EXPECT_TRUE(outside.isAccepted());
    EXPECT_FALSE(w.overlay->getHover());
}

TEST_F(LoadingOverlayTest, TimerRunsOnlyWhileActiveAndVisible) {
    // Switched on in a hidden window: no timer until a paint proves it is shown.
    KaWidget window;
    window.resize(340, 300);
    window.hide();
    auto* overlay = new KaLoadingOverlay(&window);
    overlay->setActive(true);
    // The overlay's own flag is set even though its window is hidden, so this flag alone cannot
    // decide whether the timer may run.
    EXPECT_TRUE(overlay->getVisible());
    EXPECT_FALSE(overlay->animationTimer()->isActive());
    window.show();
    EXPECT_FALSE(overlay->animationTimer()->isActive());
    // The returned calls are not needed; the paint is made for its effect of starting the timer.
    paintCalls(*overlay);
    EXPECT_TRUE(overlay->animationTimer()->isActive());
    // The window hidden: the overlay gets no Hide event; the next tick stops the timer.
    window.hide();
    const int phase = overlay->spinnerPhase();
    // The tick has to test visibility before it advances, so the phase stays where it was and the
    // animation resumes there.
    overlay->tick_();
    EXPECT_FALSE(overlay->animationTimer()->isActive());
    EXPECT_EQ(overlay->spinnerPhase(), phase);
    // Inactive: a paint starts nothing.
    window.show();
    overlay->setActive(false);
    // Deactivation has hidden the overlay. It is shown again so that the paint meets a visible but
    // inactive overlay, where only the active flag can hold the timer back.
    overlay->show();
    paintCalls(*overlay);
    EXPECT_FALSE(overlay->animationTimer()->isActive());
}

// Without its spinner the overlay draws its caption alone and turns nothing: no timer runs
// while it is off, whatever paints or interval changes come; on again, the spinner turns.
TEST_F(LoadingOverlayTest, WithoutTheSpinnerNothingTurns) {
    OverlayWindow w;
    w.overlay->resize(300, 200);
    w.overlay->setActive(true);
    paintCalls(*w.overlay);
    ASSERT_TRUE(w.overlay->animationTimer()->isActive());
    // Takes effect at once, without waiting for a tick or a paint.
    w.overlay->setShowSpinner(false);
    EXPECT_FALSE(w.overlay->animationTimer()->isActive());
    // Backdrop, shadow, panel and caption.
    const auto calls = paintCalls(*w.overlay);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].rfind("drawText", 0), 0u) << calls[3];
    // A change of the period normally reaches the timer of an active overlay, so this path too has
    // to respect the missing spinner.
    w.overlay->setAnimationInterval(40);
    EXPECT_FALSE(w.overlay->animationTimer()->isActive());
    // Since the overlay is active and visible, the timer starts again here without a paint. The
    // spinner then adds two glow discs, twelve segments and the hub to the four calls.
    w.overlay->setShowSpinner(true);
    EXPECT_TRUE(w.overlay->animationTimer()->isActive());
    EXPECT_EQ(paintCalls(*w.overlay).size(), calls.size() + 2u + 12u + 1u);
}

// The only test that lets the real timer drive the phase; the others call the tick directly. It
// waits for two advances, so one stray tick is not enough.
TEST_F(LoadingOverlayTest, TimerTicksThroughTheLoop) {
    OverlayWindow w;
    w.overlay->setAnimationInterval(12);
    w.overlay->setActive(true);
    // The limit is checked between events and is generous so that a slow machine does not fail the
    // test; normally the loop ends after two periods of 12 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (w.overlay->spinnerPhase() < 2 && std::chrono::steady_clock::now() < deadline)
        app.processEvent(true);
    EXPECT_GE(w.overlay->spinnerPhase(), 2);
}

// Following works through an observed parent that must change with each reparenting. A stale
// observation would show as a resize of the former parent moving the overlay.
TEST_F(LoadingOverlayTest, FollowsItsParentsSize) {
    // The constructor's parent is followed.
    OverlayWindow w;
    w.top.resize(420, 310);
    EXPECT_EQ(w.overlay->geometry(), (KaRect{0, 0, 420, 310}));
    w.overlay->setAutoFillParent(false);
    w.top.resize(100, 100);
    EXPECT_EQ(w.overlay->geometry(), (KaRect{0, 0, 420, 310}));
    // Switching it on again fits the overlay at once, without waiting for the next resize of the
    // parent.
    w.overlay->setAutoFillParent(true);
    EXPECT_EQ(w.overlay->geometry(), (KaRect{0, 0, 100, 100}));

    // Reparented: the new parent is followed, the former one no longer.
    KaWidget other;
    other.resize(250, 150);
    w.overlay->setParent(&other);
    EXPECT_EQ(w.overlay->observedParent(), &other);
    EXPECT_EQ(w.overlay->geometry(), (KaRect{0, 0, 250, 150}));
    w.top.resize(600, 600);
    EXPECT_EQ(w.overlay->geometry(), (KaRect{0, 0, 250, 150}));
    other.resize(260, 160);
    EXPECT_EQ(w.overlay->geometry(), (KaRect{0, 0, 260, 160}));

    // Under a non-widget: nothing to follow and nothing to fit.
    KaObject plain;
    // Activated under a widget first, so the move to a plain object happens while the overlay is
    // active, and the activation repeated after it has no parent to fit to. The geometry must stay
    // at its last value.
    w.overlay->setActive(true);
    w.overlay->setParent(&plain);
    EXPECT_EQ(w.overlay->observedParent(), nullptr);
    w.overlay->setActive(false);
    w.overlay->setActive(true);
    EXPECT_EQ(w.overlay->geometry(), (KaRect{0, 0, 260, 160}));
    // Detached before the local objects go out of scope. No parent owns the overlay from here on,
    // which is why it is deleted by hand below.
    w.overlay->setParent(nullptr);
    w.overlay->setActive(false);
    delete w.overlay;
}

// With no parent there is nothing to fit to and no earlier focus to give back, yet the overlay
// takes the focus, and its timer starts without a paint.
TEST_F(LoadingOverlayTest, WithoutParent) {
    KaLoadingOverlay overlay;
    overlay.setActive(true);
    EXPECT_TRUE(overlay.getFocus());
    EXPECT_TRUE(overlay.animationTimer()->isActive());
    paintCalls(overlay);
    overlay.setActive(false);
    EXPECT_FALSE(overlay.animationTimer()->isActive());
}

TEST_F(LoadingOverlayTest, DestroyedWhileHoldingTheFocus) {
    // The overlay's own destruction gives the focus back.
    {
        OverlayWindow w;
        w.field->requestFocusOwnership_();
        w.overlay->setActive(true);
        // Deleted while still active: the focus must return to the field as it does on
        // deactivation. The pointer is not used again afterwards.
        delete w.overlay;
        EXPECT_EQ(w.top.findFocusedWidgetInHierarchy_(), w.field);
    }
    // The parent torn down with an active overlay holding the focus: the sanitizers see
    // no use of the half-destroyed window.
    {
        auto top = std::make_unique<KaWidget>();
        top->resize(300, 200);
        // The button sits one level deeper, so the widget to be given the focus back is not a
        // direct child of the window being destroyed.
        auto* inner = new KaWidget(top.get());
        auto* button = new KaPushButton("Go", inner);
        button->setFocusPolicy(FocusPolicyEnum::Strong);
        button->requestFocusOwnership_();
        auto* overlay = new KaLoadingOverlay(top.get());
        overlay->setActive(true);
        // This pointer becomes null when its object is destroyed, which lets the test confirm that
        // the window took the overlay with it.
        KaPointer<KaLoadingOverlay> guard = overlay;
        top.reset();
        EXPECT_EQ(guard.data(), nullptr);
    }
}

} // namespace
