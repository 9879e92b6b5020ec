#pragma once

// A remote object with test procedures, for the RPC tests in one process and across two.

#include "core/runtime/KaThread.h"
#include "remote/KaRemoteObject.h"
#include "support/ipc_loop_child.h"
#include "support/rpc_test_support.h"

#include <atomic>
#include <stdexcept>

namespace ka::ipc::test {

class KaTestRemote : public KaRemoteObject {
    KA_CLASS(KaTestRemote, KaRemoteObject)

public:
    // The procedures besides the two system ones, in exposure order (ids 3 to 6).
    static constexpr const char* kProcedures[] = {"test/no", "test/flaky", "test/onOwnThread", "test/echo"};

    KaTestRemote(const KaString& sysName, const KaString& nameSpace, const KaString& objectName)
        : KaRemoteObject(sysName, nameSpace, objectName) {
        ipcExposeRpcT("test/no", this, &KaTestRemote::no);
        ipcExposeRpcT("test/flaky", this, &KaTestRemote::flaky);
        ipcExposeRpcT("test/onOwnThread", this, &KaTestRemote::onOwnThread);
        ipcExposeRpcT("test/echo", this, &KaTestRemote::echo);
    }

    // Answers false.
    bool no() {
        ++served;
        return false;
    }
    // Throws the first time, answers true afterwards.
    bool flaky() {
        if (++flakyCalls == 1)
            throw std::runtime_error("flaky failure");
        return true;
    }
    // True when it runs on the object's own thread.
    bool onOwnThread() { return ka::atomic::Thread::currentThread() == thread(); }
    // True for the text "yes".
    bool echo(const KaString& text) { return text == "yes"; }

    std::atomic<int> served{0};
    std::atomic<int> flakyCalls{0};
};

// The objects a KaTestRemote at the path makes in the domain, its procedures' response
// queues of this process among them, for the domain to unlink at the end.
inline void trackTestRemote(IpcTestDomain& domain, const KaString& path) {
    trackObject(domain, path, "__config__|obj");
    for (const char* method : {"system/saveAsFactory", "system/resetFactory"})
        trackRpc(domain, path, method, {selfPid()});
    for (const char* method : KaTestRemote::kProcedures)
        trackRpc(domain, path, method, {selfPid()});
}

} // namespace ka::ipc::test
