/*
 * Builds queue names from one process-wide capacity, read at each call: at 100, procedure "sum"
 * and pid 42 give "__rpc_ret__|100|sum|42".
 */
#include "ipc/RpcQueueNames.h"

namespace ka::ipc {

int& rpcQueueCapacityStorage_() {
    static int capacity = 100;
    return capacity;
}

KaString rpcRequestQueueName(const KaString& procedure) {
    return KaString("__rpc__|") + KaString::number(rpcQueueCapacityStorage_()) + "|" + procedure;
}

KaString rpcResponseQueueName(const KaString& procedure, std::uint32_t pid) {
    return KaString("__rpc_ret__|") + KaString::number(rpcQueueCapacityStorage_()) + "|" + procedure + "|" +
           KaString::number(pid);
}

} // namespace ka::ipc
