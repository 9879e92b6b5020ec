#pragma once
// The console's widget table: every widget that code other than its builder reads or
// connects. It owns nothing; each widget belongs to its window. The controller
// value-initialises it, then the console window, sign-in and loading builders fill it.
class KaCheckBox;
class KaCodeEditor;
class KaComboBox;
class KaCompleter;
class KaDialog;
class KaLabel;
class KaLineEdit;
class KaLoadingOverlay;
class KaMenu;
class KaPushButton;
class KaSpinBox;
class KaStatusLight;
class KaTabWidget;
class KaWidget;
class VpnElidedLabel;
class VpnWrappedLabel;
class VpnEndpointListModel;
class VpnEndpointListView;
class VpnHotspotListModel;
class VpnHotspotListView;
class VpnRangeRulesEditor;

struct NeritVpnConsoleUi {
    KaWidget* centralWidget = nullptr;
    KaTabWidget* tabWidget = nullptr;
    KaMenu* sessionMenu = nullptr;
    KaDialog* loginDialog = nullptr;
    KaDialog* loadingDialog = nullptr;
    KaLoadingOverlay* loadingOverlay = nullptr;
    KaWidget* loginForm = nullptr;
    KaCheckBox* customBaseUrlCheck = nullptr;
    KaLineEdit* baseUrlEdit = nullptr;
    KaLineEdit* emailEdit = nullptr;
    KaCompleter* emailCompleter = nullptr;
    KaLineEdit* passwordEdit = nullptr;
    KaPushButton* signInButton = nullptr;
    VpnWrappedLabel* loginStatusLabel = nullptr;
    // Under the form: shown while the agent's sign-in channel is open to every account.
    KaLabel* signInChannelLabel = nullptr;
    KaWidget* vpnsContent = nullptr;
    KaLabel* catalogStatusLabel = nullptr;
    VpnHotspotListModel* hotspotModel = nullptr;
    VpnHotspotListView* hotspotView = nullptr;
    VpnElidedLabel* usersTitleLabel = nullptr;
    VpnElidedLabel* usersMetaLabel = nullptr;
    KaLabel* usersHintLabel = nullptr;
    VpnEndpointListModel* endpointModel = nullptr;
    VpnEndpointListView* endpointView = nullptr;
    KaCheckBox* filteringActiveCheck = nullptr;
    KaComboBox* protocolCombo = nullptr;
    KaComboBox* forwardModeCombo = nullptr;
    KaLineEdit* sourceIpEdit = nullptr;
    KaLineEdit* destinationIpEdit = nullptr;
    KaSpinBox* portMinSpin = nullptr;
    KaSpinBox* portMaxSpin = nullptr;
    KaCheckBox* routeAllTrafficCheck = nullptr;
    KaComboBox* rangeModeCombo = nullptr;
    KaLineEdit* allowedRangesEdit = nullptr;
    KaLineEdit* blockedRangesEdit = nullptr;
    VpnRangeRulesEditor* rangeRulesEditor = nullptr;
    KaPushButton* clearLogButton = nullptr;
    KaLabel* monitorStatusLabel = nullptr;
    KaStatusLight* statusLight = nullptr;
    KaCodeEditor* logEditor = nullptr;
};
