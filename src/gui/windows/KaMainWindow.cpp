#include "gui/windows/KaMainWindow.h"

#include "core/object/KaPointer.h"
#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaDebugMessage.h"
#include "gui/controls/KaScrollArea.h"
#include "gui/platform/KaDragDrop.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaGuiPerf.h"
#include "gui/platform/KaPlatformIntegration.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaScopedPlatformPainter.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/platform/KaWindowPlacement.h"
#include "gui/widgets/CloseEvent.h"
#include "gui/widgets/KaAbstractLayout.h"
#include "gui/widgets/KaToolTip.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/windows/KaWindowInput.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace {

constexpr const char* kClosingCategory = "ka.gui.windows.mainwindow";

// The main windows alive, and whether the closing line was said since the first of them
// came. GUI thread only.
int g_livingWindows = 0;
bool g_closingSaid = false;

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

KaMainWindow::KaMainWindow(const std::wstring& title, int width, int height)
    : KaWidget(nullptr), title_(title), lastMoveTimeNs_(steadyNowNs()) {
    // Unmapped until show(): "if not visible, show" must see the real state.
    setVisible(false);
    KaGuiApplication* application = KaGuiApplication::instance();
    if (application == nullptr || application->platformIntegration() == nullptr)
        throw std::runtime_error("KaGuiApplication instance must exist before creating KaMainWindow.");

    const std::string utf8Title = ka::windows::utf8FromWide(title_);
    KaPlatformWindowOptions options;
    platformWindow_.reset(
        application->platformIntegration()->createWindow(utf8Title, width, height, windowCallbacks_(), options));
    if (!platformWindow_)
        throw std::runtime_error("Failed to create X11 window.");

    nativeHandle = {platformWindow_->nativeHandle(), platformWindow_->nativeDisplay()};
    const KaRect client = KaWidgetPlatformAdapter::clientRect(nativeHandle);
    const KaPoint position = positionInParent_();
    setGeometry(position.x, position.y, client.width > 0 ? client.width : width,
                client.height > 0 ? client.height : height);
    platformWindow_->setTitle(utf8Title);
    // The first window of a program (again) has the closing line to say.
    if (g_livingWindows++ == 0)
        g_closingSaid = false;
}

KaMainWindow::~KaMainWindow() {
    closeHandled_ = true;
    if (--g_livingWindows == 0)
        writeClosingLine_();
    // Destroying the platform window expires the token of input already posted for it.
    platformWindow_.reset();
    nativeHandle = {};
}

KaWindowCallbacks KaMainWindow::windowCallbacks_() {
    KaWindowCallbacks callbacks;
    callbacks.onResize = [this](const KaPlatformSize& size) { onNativeResize_(size); };
    callbacks.onMousePress = [this](const KaMouseEvent& e) { onNativeMouseButton_(e, EventType::MousePress); };
    callbacks.onMouseDoubleClick = [this](const KaMouseEvent& e) {
        onNativeMouseButton_(e, EventType::MouseDoubleClick);
    };
    callbacks.onMouseRelease = [this](const KaMouseEvent& e) { onNativeMouseButton_(e, EventType::MouseRelease); };
    callbacks.onMouseMove = [this](const KaMouseEvent& e) { onNativeMouseMove_(e); };
    callbacks.onMouseLeave = [this] { onNativeMouseLeave_(); };
    callbacks.onMouseWheel = [this](const KaMouseEvent& e) { onNativeWheel_(e); };
    callbacks.onKeyPress = [this](const KaKeyEvent& e) { onNativeKeyPress_(e); };
    callbacks.onKeyRelease = [this](const KaKeyEvent& e) { onNativeKeyRelease_(e); };
    callbacks.onClose = [this] { onNativeClose_(); };
    callbacks.onPaint = [this](const KaPlatformPaintEvent& e) { handlePaintRequest(e); };
    callbacks.minimumSize = [this] { return onNativeMinimumSize_(); };
    callbacks.onCloseRequest = [this] { return onNativeCloseRequest_(); };
    return callbacks;
}

KaPoint KaMainWindow::positionInParent_() const {
    if (parentWidget() != nullptr) {
        const KaRect rect = geometry();
        return {rect.x, rect.y};
    }
    return {absoluteX, absoluteY};
}

void KaMainWindow::show() {
    if (platformWindow_)
        fitContentToWorkArea_();
    if (platformWindow_ && !shownBefore_) {
        shownBefore_ = true;
        openAtContentSize_();
    }
    if (platformWindow_)
        platformWindow_->show();
    fullRepaint_ = true;
    KaWidget::setVisible(true);
}

void KaMainWindow::hide() {
    if (platformWindow_)
        platformWindow_->hide();
    KaWidget::setVisible(false);
}

void KaMainWindow::hideToolTip_() {
    KaToolTip::instance_().hide_();
}

void KaMainWindow::onNativeResize_(const KaPlatformSize& size) {
    fullRepaint_ = true;
    const KaPoint position = positionInParent_();
    setGeometry(position.x, position.y, size.width, size.height);
}

void KaMainWindow::onNativeMouseButton_(const KaMouseEvent& record, EventType type) {
    if (type == EventType::MousePress)
        hideToolTip_();
    dispatchMouseEventFromRoot_(ka::windows::mouseEventFromRecord(this, record, type));
}

void KaMainWindow::onNativeMouseMove_(const KaMouseEvent& record) {
    MouseEvent event = ka::windows::mouseEventFromRecord(this, record, EventType::MouseMove);
    const std::int64_t now = steadyNowNs();
    if (lastMoveTimeNs_ != 0) {
        event.deltaX = record.x - lastMovePosition_.x;
        event.deltaY = record.y - lastMovePosition_.y;
        const std::int64_t elapsed = now - lastMoveTimeNs_;
        if (elapsed > 999999) {
            const double ms = static_cast<double>(elapsed / 1000000);
            event.speedX = event.deltaX / ms * 1000.0;
            event.speedY = event.deltaY / ms * 1000.0;
        }
    }
    lastMoveTimeNs_ = now;
    lastMovePosition_ = {record.x, record.y};

    const std::uint64_t serial = this->serial();
    dispatchMouseEventFromRoot_(event);
    if (!isLive(this, serial))
        return;

    KaWidget* hovered = ka::windows::deepestHovered(this);
    KaToolTip::instance_().handleMouseMove_(this, hovered, record.x, record.y);
}

void KaMainWindow::onNativeMouseLeave_() {
    lastMoveTimeNs_ = 0;
    const std::uint64_t serial = this->serial();
    ka::windows::clearWindowHover(this);
    if (isLive(this, serial))
        hideToolTip_();
}

void KaMainWindow::onNativeWheel_(const KaMouseEvent& record) {
    ka::windows::deliverWheel(this, record);
}

void KaMainWindow::onNativeKeyPress_(const KaKeyEvent& record) {
    // The menu bar's keys come last: any widget, the Tab traversal or a shortcut that
    // wants the key has it first.
    if (!ka::windows::deliverKeyPress(this, record))
        handleMenuBarKey_(record);
}

void KaMainWindow::onNativeKeyRelease_(const KaKeyEvent& record) {
    ka::windows::deliverKeyRelease(this, record);
}

bool KaMainWindow::onNativeCloseRequest_() {
    CloseEvent event;
    closeEvent(&event);
    return event.isAccepted();
}

void KaMainWindow::onNativeClose_() {
    if (closeHandled_)
        return;
    closeHandled_ = true;
    writeClosingLine_();
    if (KaGuiApplication* application = KaGuiApplication::instance())
        application->exit(0);
}

// Once for the program's windows, in the log's debug channel (off unless the rules ask for
// it): a program of several windows said it once for each at every exit, on standard output
// among its own words. The close that ends the loop says it, else the last window to go (an
// end by a signal closes none).
void KaMainWindow::writeClosingLine_() {
    if (g_closingSaid)
        return;
    g_closingSaid = true;
    KA_LOG_DEBUG(kClosingCategory) << kClosingLine;
}

KaRect KaMainWindow::workArea_() {
    KaGuiApplication* application = KaGuiApplication::instance();
    if (application == nullptr || application->platformIntegration() == nullptr)
        return {};
    return application->platformIntegration()->workArea();
}

KaSize KaMainWindow::openingSize(const KaSize& requested, const KaSize& content, const KaRect& workArea) {
    KaSize size{std::max(requested.width, content.width), std::max(requested.height, content.height)};
    if (workArea.width > 0 && workArea.height > 0) {
        // Never beyond the screen because of its content: what does not fit scrolls. A
        // window asked for larger than the screen was already cut when it was made.
        size.width = std::min(size.width, std::max(requested.width, workArea.width));
        size.height = std::min(size.height, std::max(requested.height, workArea.height));
    }
    return size;
}

void KaMainWindow::openAtContentSize_() {
    const KaSize hint = sizeHint();
    const KaSize least = minimumSizeHint();
    const KaRect area = workArea_();
    const KaSize size =
        openingSize({width, height}, {std::max(hint.width, least.width), std::max(hint.height, least.height)}, area);
    if (size.width == width && size.height == height)
        return;
    // Centred in the work area again, as a window of that size is made.
    const KaRect placed = KaWindowPlacement::opened(area, size.width, size.height);
    platformWindow_->resize(placed.width, placed.height);
    if (area.width > 0 && area.height > 0)
        platformWindow_->move(placed.x, placed.y);
    const std::uint64_t serial = this->serial();
    resize(placed.width, placed.height);
    if (!isLive(this, serial))
        return;
    fullRepaint_ = true;
}

namespace {

// The scroll areas below the widget that scroll only down (their pages' whole width asked
// for), outermost first; an area inside one of them is left to it.
void collectDownwardAreas(KaWidget* widget, std::vector<KaPointer<KaScrollArea>>& areas) {
    for (KaWidget* child : widget->childWidgets()) {
        if (auto* area = dynamic_cast<KaScrollArea*>(child); area != nullptr && !area->scrollsSideways()) {
            areas.emplace_back(area);
            continue;
        }
        collectDownwardAreas(child, areas);
    }
}

} // namespace

void KaMainWindow::fitContentToWorkArea_() {
    std::vector<KaPointer<KaScrollArea>> areas;
    collectDownwardAreas(this, areas);
    if (areas.empty())
        return;
    std::vector<int> before;
    for (const KaPointer<KaScrollArea>& area : areas) {
        before.push_back(area ? area->sidewaysAllowance() : 0);
        if (area)
            area->setSidewaysAllowance(0);
    }
    // What the content asks for beyond the screen, each such area gives: the one that
    // asks most (the widest page) brings the window's minimum down to the screen's width.
    const KaRect work = workArea_();
    const int excess = work.width > 0 ? std::max(0, minimumSizeHint().width - work.width) : 0;
    bool changed = false;
    for (std::size_t index = 0; index < areas.size(); ++index) {
        if (!areas[index])
            continue;
        areas[index]->setSidewaysAllowance(excess);
        changed = changed || before[index] != excess;
    }
    if (!changed)
        return;
    // Placed again within the native window, which the content no longer outgrows.
    const KaRect client = KaWidgetPlatformAdapter::clientRect(nativeHandle);
    const int w = client.width > 0 ? client.width : width;
    const int h = client.height > 0 ? client.height : height;
    const std::uint64_t serial = this->serial();
    if (w != width || h != height) {
        const KaPoint position = positionInParent_();
        setGeometry(position.x, position.y, w, h);
    }
    if (isLive(this, serial) && layout() != nullptr)
        layout()->invalidate();
}

KaPlatformSize KaMainWindow::onNativeMinimumSize_() const {
    const KaSize hint = minimumSizeHint();
    KaPlatformSize least{std::max(0, hint.width), std::max(0, hint.height)};
    // A window manager keeps a window at least this large: never larger than the screen.
    const KaRect area = workArea_();
    if (area.width > 0 && area.height > 0)
        least = {std::min(least.width, area.width), std::min(least.height, area.height)};
    return least;
}

void KaMainWindow::handlePaintRequest(const KaPlatformPaintEvent& request) {
    ka::gui::perf::addCount("mainWindow.paintRequest");
    ka::gui::perf::ScopeTimer timer("mainWindow.handlePaintRequest");

    KaGuiApplication* application = KaGuiApplication::instance();
    if (application == nullptr || application->platformIntegration() == nullptr || !platformWindow_)
        return;

    // The native window's client size first: a request may carry a size the window has
    // already left behind. Then the request's, then the widget's own.
    const KaRect client = KaWidgetPlatformAdapter::clientRect(nativeHandle);
    int w = client.width > 0 ? client.width : request.windowSize.width > 0 ? request.windowSize.width : width;
    int h = client.height > 0 ? client.height : request.windowSize.height > 0 ? request.windowSize.height : height;
    w = std::max(1, w);
    h = std::max(1, h);
    bool resized = false;
    if (w != width || h != height) {
        const KaPoint position = positionInParent_();
        const std::uint64_t serial = this->serial();
        setGeometry(position.x, position.y, w, h);
        if (!isLive(this, serial))
            return;
        resized = true;
    }

    KaPlatformPaintEvent event = request;
    if (event.window == 0)
        event.window = platformWindow_->nativeHandle();
    if (event.drawable == 0)
        event.drawable = event.window;
    if (event.display == nullptr)
        event.display = platformWindow_->nativeDisplay();
    if (event.windowSize.width <= 0 || event.windowSize.height <= 0)
        event.windowSize = {w, h};
    if (event.dirtyRect.width <= 0 || event.dirtyRect.height <= 0)
        event.dirtyRect = {0, 0, event.windowSize.width, event.windowSize.height};

    KaScopedPlatformPainter scoped(application->platformIntegration(), event);
    KaPlatformPainter* painter = scoped.painter();
    if (painter == nullptr)
        return;

    const KaRect clip = paintClip(event.dirtyRect, w, h, fullRepaint_ || resized);
    painter->pushClipRect(clip);
    PaintEvent paint(painter, clip);
    KaCoreApplication::sendEvent(this, &paint);
    KaDragDrop::instance()->paintOverlay(painter, nativeHandle);
    painter->popClipRect();
    painter->finalize();
    painter->flush();
    fullRepaint_ = false;
}

KaRect KaMainWindow::paintClip(const KaRect& dirty, int windowWidth, int windowHeight, bool whole) {
    const KaRect all{0, 0, windowWidth, windowHeight};
    if (whole || dirty.width <= 0 || dirty.height <= 0)
        return all;
    const int x = std::max(dirty.x, 0);
    const int y = std::max(dirty.y, 0);
    if (windowWidth - x < 1 || windowHeight - y < 1)
        return all;
    const int w = std::min(dirty.width, windowWidth - x);
    const int h = std::min(dirty.height, windowHeight - y);
    return {x, y, w, h};
}

void KaMainWindow::setWindowTitle(const std::wstring& title) {
    title_ = title;
    if (platformWindow_)
        platformWindow_->setTitle(ka::windows::utf8FromWide(title_));
}
