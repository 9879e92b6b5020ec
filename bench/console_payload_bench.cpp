// An agent state payload arriving until the label shows it, in the console's own process:
// the whole console (three windows, the controller) is built under the private X server
// and signed in by payloads; then each iteration hands a devices payload (ten devices of
// the VPN named in it, alternating between two VPNs of a twenty-row catalog) to the
// callback the agent's signal binding calls, and turns the loop:
// - BM_DevicesPayloadToLabelText: posted work only, until the users card's title reads the
//   VPN's name (decoding, the session record, the device list, the central refresh);
// - BM_DevicesPayloadToPaintedLabel: whole GUI turns, until that title has been painted
//   and the server holds the frame.
// Against a bare AF_UNIX datagram ping-pong between two processes: the agent's payload
// cannot reach the console faster than one such hop.
//
// The ping-pong's peer is this program re-executed with NERITVPN_BENCH_ROLE set.

#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleController.h"
#include "console/NeritVpnConsoleUi.h"
#include "console/VpnElidedLabel.h"

#include "core/object/KaObject.h"
#include "gui/controls/KaLabel.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaSystemTrayIcon.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/widgets/EventType.h"
#include "gui/windows/KaMainWindow.h"

#include "gui_bench_support.h"
#include "support/BenchDatagramPingPong.h"
#include "support/BenchPeerProcess.h"
#include "support/BenchRun.h"
#include "support/BenchShmCleanup.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

constexpr ka::bench::BenchPeerProcess kPeer("NERITVPN_BENCH_ROLE", "NERITVPN_BENCH_PEER");
constexpr ka::bench::BenchDatagramNames kDatagrams("neritvpn_payload_bench_");
constexpr int kCatalogRows = 20;
constexpr int kDevices = 10;
constexpr auto kSettleLimit = std::chrono::seconds(20);

// A domain of this process alone: no agent of the machine is ever found.
KaString benchDomain() {
    return KaString("kbpayload") + KaString::number(static_cast<int>(getpid()));
}

KaString vpnId(int index) {
    return "vpn-" + KaString::number(index);
}

KaString vpnName(int index) {
    return "Office network " + KaString::number(index);
}

KaString catalogPayload() {
    KaString rows;
    for (int i = 1; i <= kCatalogRows; ++i) {
        rows += (i > 1 ? "," : "") + KaString(R"({"id":")") + vpnId(i) + R"(","name":")" + vpnName(i) +
                R"(","subnet":"10.)" + KaString::number(i) + R"(.0.0/24","ownerLabel":"owner)" + KaString::number(i) +
                R"(@example.com"})";
    }
    return R"({"status":"ready","hotspots":[)" + rows + "]}";
}

KaString devicesPayload(int vpn) {
    KaString rows;
    for (int i = 1; i <= kDevices; ++i) {
        rows += (i > 1 ? "," : "") + KaString(R"({"id":"device-)") + KaString::number(i) + R"(","name":"Laptop )" +
                KaString::number(i) + R"(","enabled":)" + (i % 2 == 0 ? "true" : "false") + "}";
    }
    return R"({"status":"ready","hotspotId":")" + vpnId(vpn) + R"(","devices":[)" + rows + "]}";
}

// Notes every paint of the watched label.
class PaintWatch : public KaObject {
public:
    bool eventFilter(KaObject*, KaEvent* event) override {
        if (event->type() == eventTypeNumber(EventType::Paint))
            ++paints;
        return false;
    }
    int paints = 0;
};

// The console as its run function builds it, with the controller on a private domain,
// signed in by an authentication and a catalog payload and showing its console window.
class BenchConsole {
public:
    BenchConsole() : domain_(benchDomain()) {
        gui_bench::ensureServer();
        application_ = std::make_unique<KaGuiApplication>();
        application_->setPlatformIntegration(new KaX11PlatformIntegration());
        consoleWindow_ = std::make_unique<KaMainWindow>(L"NERIT VPN Console", 1260, 820);
        signInWindow_ = std::make_unique<KaMainWindow>(L"NERIT VPN", 440, 530);
        loadingWindow_ = std::make_unique<KaMainWindow>(L"NERIT VPN", 340, 300);
        auto* tray = new KaSystemTrayIcon(consoleWindow_.get());
        buildNeritVpnConsoleUi(*consoleWindow_, ui);
        buildNeritVpnConsoleLoginWindowUi(*signInWindow_, ui);
        buildNeritVpnConsoleLoadingWindowUi(*loadingWindow_, ui);
        consoleWindow_->ensureChrome();
        controller = std::make_unique<NeritVpnConsoleController>(
            ui,
            NeritVpnConsoleWindows{consoleWindow_.get(), signInWindow_.get(), loadingWindow_.get(),
                                   consoleWindow_->statusBar(), tray},
            domain_);
        controller->start();
        callbacks = controller->session().backendCallbacks();
        // Signed in as by a connected agent; no proxy, so no call goes out.
        controller->state().agentConnected = true;
        callbacks.authState(R"({"status":"ready","email":"bench@example.com","baseUrl":"https://vpn.example.com"})");
        callbacks.vpnCatalogState(catalogPayload());
        // A filter sees only events of its own thread: it is made once the loop exists.
        watch = std::make_unique<PaintWatch>();
        ui.usersTitleLabel->installEventFilter(watch.get());
    }

    ~BenchConsole() {
        ui.usersTitleLabel->removeEventFilter(watch.get());
        controller->shutDown(*application_);
        controller.reset();
        loadingWindow_.reset();
        signInWindow_.reset();
        consoleWindow_.reset();
        application_.reset();
        ka::bench::unlinkDomainTables(domain_);
    }

    // Whole GUI turns until done() holds; false when it did not within the limit.
    template <typename Done>
    bool turnUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            application_->exec(1);
        }
        return true;
    }

    // Posted work only (no input, no damage flush) until done() holds.
    template <typename Done>
    bool runPostedUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            application_->processEvent(true);
        }
        return true;
    }

    bool titleReads(int vpn) const { return ui.usersTitleLabel->text() == vpnName(vpn); }

    // Signed in, the console window up and its users card painted once.
    bool settle() {
        return turnUntil([this] {
            return consoleWindow_->getVisible() && !signInWindow_->getVisible() && !loadingWindow_->getVisible() &&
                   watch->paints > 0;
        });
    }

    void syncWithServer() const {
        auto* x11 = static_cast<KaX11PlatformIntegration*>(application_->platformIntegration());
        XSync(x11->display(), False);
    }

    NeritVpnConsoleUi ui{};
    std::unique_ptr<NeritVpnConsoleController> controller;
    NeritVpnConsoleBackendCallbacks callbacks;
    std::unique_ptr<PaintWatch> watch;

private:
    KaString domain_;
    std::unique_ptr<KaGuiApplication> application_;
    std::unique_ptr<KaMainWindow> consoleWindow_;
    std::unique_ptr<KaMainWindow> signInWindow_;
    std::unique_ptr<KaMainWindow> loadingWindow_;
};

// The two VPNs the payloads alternate between, so that every payload changes the title.
int nextVpn(int vpn) {
    return vpn == 3 ? 7 : 3;
}

void BM_DevicesPayloadToLabelText(benchmark::State& state) {
    BenchConsole console;
    if (!console.settle()) {
        state.SkipWithError("the console window did not come up");
        return;
    }
    const KaString payloads[] = {devicesPayload(3), devicesPayload(7)};
    int vpn = 7;
    for (auto _ : state) {
        vpn = nextVpn(vpn);
        console.callbacks.vpnEndpointsState(payloads[vpn == 3 ? 0 : 1]);
        if (!console.runPostedUntil([&] { return console.titleReads(vpn); })) {
            state.SkipWithError("the title never showed the payload's VPN");
            break;
        }
    }
}
BENCHMARK(BM_DevicesPayloadToLabelText)->Unit(benchmark::kMicrosecond);

void BM_DevicesPayloadToPaintedLabel(benchmark::State& state) {
    BenchConsole console;
    if (!console.settle()) {
        state.SkipWithError("the console window did not come up");
        return;
    }
    const KaString payloads[] = {devicesPayload(3), devicesPayload(7)};
    int vpn = 7;
    for (auto _ : state) {
        vpn = nextVpn(vpn);
        const int paintsBefore = console.watch->paints;
        console.callbacks.vpnEndpointsState(payloads[vpn == 3 ? 0 : 1]);
        if (!console.turnUntil([&] { return console.titleReads(vpn) && console.watch->paints > paintsBefore; })) {
            state.SkipWithError("the title was never painted with the payload's VPN");
            break;
        }
        console.syncWithServer();
    }
}
BENCHMARK(BM_DevicesPayloadToPaintedLabel)->Unit(benchmark::kMicrosecond);

void BM_DatagramPingPongBaseline(benchmark::State& state) {
    ka::bench::runDatagramPingPong(state, kDatagrams, [] { return kPeer.spawn("datagram"); });
}
BENCHMARK(BM_DatagramPingPongBaseline)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (kPeer.role() != nullptr)
        return ka::bench::runDatagramEcho(kDatagrams, kPeer.parent());
    // The sign-in payload is remembered in the settings: keep them out of the user's HOME.
    char home[] = "/tmp/neritvpn_payload_bench_XXXXXX";
    if (mkdtemp(home) == nullptr)
        return 1;
    setenv("HOME", home, 1);
    const int code = ka::bench::runRegisteredBenchmarks(argc, argv);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    ka::bench::unlinkPollerTable(getpid());
    return code;
}
