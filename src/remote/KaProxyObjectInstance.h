#pragma once

#include "core/object/KaObject.h"
#include "core/types/KaString.h"

// One remote object found by a KaProxyObjectBrowser: a KaObject that owns a proxy P bound
// to that object. Its object name is the object path. Only the browser makes and deletes
// instances; they are its children.
template <typename P>
class KaProxyObjectInstance : public KaObject {
    KA_CLASS(KaProxyObjectInstance, KaObject)

public:
    // Throws what building P throws (opening its procedure queues).
    KaProxyObjectInstance(KaObject* parent, const KaString& domain, const KaString& objectPath,
                          const KaString& callerTag)
        : KaObject(parent), proxy_(domain, objectPath, callerTag) {
        setObjectName(objectPath);
    }

    P& proxy() { return proxy_; }
    const P& proxy() const { return proxy_; }

private:
    P proxy_;
};
