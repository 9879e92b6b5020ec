#pragma once
// The builders of the console's three windows. Each creates and styles widgets and
// stores the ones other code needs in the widget table; behaviour is connected later
// by the controller.
class KaDialog;
class KaMainWindow;
class KaWidget;
struct NeritVpnConsoleUi;

// The console window: menu bar, status bar with its lamp, and the tabs "VPNs",
// "Filtering" and "Monitor".
void buildNeritVpnConsoleUi(KaMainWindow& window, NeritVpnConsoleUi& ui);

// The pages of the console window, parentless until the tab widget adopts them.
KaWidget* buildNeritVpnConsoleVpnsPage_(NeritVpnConsoleUi& ui);
KaWidget* buildNeritVpnConsoleFilteringPage_(NeritVpnConsoleUi& ui);
KaWidget* buildNeritVpnConsoleMonitorPage_(NeritVpnConsoleUi& ui);

// The sign-in and loading contents, hosted by a main window or by a dialog.
void buildNeritVpnConsoleLoginWindowUi(KaMainWindow& window, NeritVpnConsoleUi& ui);
void buildNeritVpnConsoleLoadingWindowUi(KaMainWindow& window, NeritVpnConsoleUi& ui);
void buildNeritVpnConsoleLoginUi(KaDialog& dialog, NeritVpnConsoleUi& ui);
void buildNeritVpnConsoleLoadingUi(KaDialog& dialog, NeritVpnConsoleUi& ui);
void buildNeritVpnConsoleLoginSurface_(KaWidget& surface, NeritVpnConsoleUi& ui);
void buildNeritVpnConsoleLoadingSurface_(KaWidget& surface, NeritVpnConsoleUi& ui);
