#pragma once

#include "core/object/KaObject.h"
#include "core/object/KaPointer.h"

// A guarded pointer that also answers null while its object is being destroyed: the
// object stops being live when its destruction starts, but a KaPointer clears only at
// its end, and the object may not be used as a T in between.
template <typename T>
class KaLiveRef {
public:
    KaLiveRef() = default;
    KaLiveRef(T* object) : pointer_(object), address_(object) {}

    T* get() const { return address_ != nullptr && KaObject::isLive(address_) ? pointer_.data() : nullptr; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    // Whether this refers to the object at that address (live or not).
    bool refersTo(const void* object) const { return address_ != nullptr && address_ == object; }

private:
    KaPointer<T> pointer_;
    const KaObject* address_ = nullptr;
};
