#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleDefaults.h"
#include "console/NeritVpnConsoleStyle.h"
#include "console/NeritVpnConsoleUi.h"
#include "console/VpnEndpointListView.h"
#include "console/VpnHotspotListView.h"
#include "console/VpnRangeRulesEditor.h"

#include "gui/controls/KaScrollArea.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/controls/KaStatusLight.h"
#include "gui/views/KaTableView.h"
#include "gui/widgets/KaVerticalLayout.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaMenuBar.h"
#include "gui/windows/KaStatusBar.h"
#include "gui/windows/KaTabWidget.h"

namespace {

using Style = NeritVpnConsoleStyle;

void styleMenuBar_(KaMainWindow& window, NeritVpnConsoleUi& ui) {
    KaMenuBar* bar = window.menuBar();
    if (bar == nullptr)
        return;
    bar->setStyleSheet(Style::kMenuBarSheet);
    bar->setMinimumSize(0, 24);
    // Right-aligned items stand left of the chrome's "?", which stays the rightmost.
    ui.sessionMenu = bar->addMenuRight("Session");
}

void fillStatusBar_(KaMainWindow& window, NeritVpnConsoleUi& ui) {
    KaStatusBar* bar = window.statusBar();
    if (bar == nullptr)
        return;
    bar->setStyleSheet(Style::kStatusBarSheet);
    bar->setMessageText("Native console ready");
    auto* lamp = new KaStatusLight(bar);
    lamp->setStyleSheet(Style::kLampSheet);
    lamp->setDiameter(14);
    lamp->setState(0);
    bar->appendPermanentWidget(lamp);
    ui.statusLight = lamp;
}

KaTabWidget* makeTabWidget_(KaWidget* central) {
    auto* tabs = new KaTabWidget(central);
    tabs->setStyleSheet(Style::kTabWidgetSheet);
    tabs->setTabStyle(1); // underline; also turns the full-bleed bar on
    tabs->setAccentColor(KaColor{220, 154, 84});
    tabs->setTabsFillSpace(false);
    tabs->setScrollButtonsEnabled(false);
    return tabs;
}

// A page in a scroll area: the window is never narrower than its widest page, so that no
// control stands past the right edge (a desktop's forms scroll down, not sideways); in a
// window lower than the page, the page keeps its minimum height and scrolls down, so that
// every control stays reachable. Only a screen narrower than a page scrolls it sideways.
KaScrollArea* scrolling_(KaWidget* page) {
    auto* area = new KaScrollArea();
    // What the window keeps at its smallest: a part of the page to scroll through.
    area->setMinimumSize(360, 240);
    area->setScrollsSideways(false);
    for (KaScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
        bar->setStyleSheet(Style::kScrollBarSheet);
    area->setWidget(page);
    return area;
}

// The bars of the lists and the rules table take the console's look too, not the
// framework's black track and light thumb on the dark cards.
void styleViewScrollBars_(const NeritVpnConsoleUi& ui) {
    KaList<KaScrollBar*> bars;
    if (ui.hotspotView != nullptr)
        bars.push_back(ui.hotspotView->verticalScrollBar());
    if (ui.endpointView != nullptr)
        bars.push_back(ui.endpointView->verticalScrollBar());
    if (ui.rangeRulesEditor != nullptr && ui.rangeRulesEditor->table() != nullptr) {
        bars.push_back(ui.rangeRulesEditor->table()->verticalScrollBar());
        bars.push_back(ui.rangeRulesEditor->table()->horizontalScrollBar());
    }
    for (KaScrollBar* bar : bars)
        if (bar != nullptr)
            bar->setStyleSheet(Style::kScrollBarSheet);
}

} // namespace

void buildNeritVpnConsoleUi(KaMainWindow& window, NeritVpnConsoleUi& ui) {
    window.setStyleSheet(Style::kWindowSheet);
    window.ensureChrome();
    // "About..." presents the console first, the framework after it.
    window.setAboutProgram({kNeritVpnConsoleProductName, kNeritVpnConsoleVersion, kNeritVpnConsoleSummary});
    styleMenuBar_(window, ui);
    fillStatusBar_(window, ui);

    KaWidget* central = window.centralWidget();
    ui.centralWidget = central;
    central->setStyleSheet(Style::kPageSheet);
    auto* layout = new KaVerticalLayout();
    layout->setMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    central->setLayout(layout);

    ui.tabWidget = makeTabWidget_(central);
    layout->addWidget(ui.tabWidget, 1);

    KaWidget* vpns = buildNeritVpnConsoleVpnsPage_(ui);
    KaWidget* filtering = buildNeritVpnConsoleFilteringPage_(ui);
    KaWidget* monitor = buildNeritVpnConsoleMonitorPage_(ui);
    ui.tabWidget->addTab(scrolling_(vpns), "VPNs");
    ui.tabWidget->addTab(scrolling_(filtering), "Filtering");
    ui.tabWidget->addTab(scrolling_(monitor), "Monitor");
    // The range rules' toolbar may lie below the part of the Filtering page on screen when
    // the page is shown: told here, it wraps at once instead of once scrolled into view.
    if (VpnRangeRulesEditor* editor = ui.rangeRulesEditor)
        KaObject::connect(ui.tabWidget, &KaTabWidget::currentChanged, editor, [editor](int) { editor->pageShown(); });
    styleViewScrollBars_(ui);
}
