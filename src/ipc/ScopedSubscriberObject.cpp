/*
 * Keeps a per-thread name that each scope saves and later puts back, so nested scopes must end in
 * reverse order, on the thread that opened them.
 */
#include "ipc/ScopedSubscriberObject.h"

#include <utility>

namespace ka::ipc::detail {

namespace {

thread_local KaString subscriberObjectContextTls_;

} // namespace

KaString currentSubscriberObject_() {
    return subscriberObjectContextTls_;
}

ScopedSubscriberObject::ScopedSubscriberObject(const KaString& name) : previous_(subscriberObjectContextTls_) {
    subscriberObjectContextTls_ = name;
}

ScopedSubscriberObject::~ScopedSubscriberObject() {
    subscriberObjectContextTls_ = std::move(previous_);
}

} // namespace ka::ipc::detail
