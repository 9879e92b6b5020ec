#pragma once

#include "core/object/KaPointerControl.h"

#include <memory>
#include <type_traits>
#include <utility>

class KaObject;

// Guarded pointer to a KaObject (or a class derived from it): reads null once the object
// is destroyed, however that happens. A pointer to an object that is not live reads null
// from the start. Meant to be read on the thread that owns the object.
// The typed address is taken while the object is whole and handed out as is, so a read
// during the object's teardown (its dynamic type already a base) makes no downcast.
template <typename T>
class KaPointer {
public:
    KaPointer() = default;
    KaPointer(std::nullptr_t) {}
    KaPointer(T* object) : control_(controlFor_(object)), typed_(control_ ? object : nullptr) {}

    template <typename U>
    requires std::is_convertible_v<U*, T*> KaPointer(const KaPointer<U>& other)
        : control_(other.control_), typed_(other.data()) {}

    KaPointer& operator=(T* object) {
        control_ = controlFor_(object);
        typed_ = control_ ? object : nullptr;
        return *this;
    }

    KaPointer& operator=(std::nullptr_t) {
        clear();
        return *this;
    }

    T* data() const {
        if (!control_ || control_->object.load(std::memory_order_acquire) == nullptr)
            return nullptr;
        return typed_;
    }

    T* get() const { return data(); }
    operator T*() const { return data(); }
    T* operator->() const { return data(); }
    T& operator*() const { return *data(); }
    explicit operator bool() const { return data() != nullptr; }
    bool isNull() const { return data() == nullptr; }
    void clear() {
        control_.reset();
        typed_ = nullptr;
    }

    // Whether two guarded pointers share one control block (and so one object).
    template <typename U>
    bool sharesControlWith(const KaPointer<U>& other) const {
        return control_ && control_ == other.control_;
    }

private:
    template <typename>
    friend class KaPointer;

    static std::shared_ptr<ka::detail::KaPointerControl> controlFor_(T* object) {
        if (!object)
            return nullptr;
        return ka::detail::kaPointerControlFor_(
            const_cast<KaObject*>(static_cast<const KaObject*>(static_cast<const T*>(object))));
    }

    std::shared_ptr<ka::detail::KaPointerControl> control_;
    T* typed_ = nullptr;
};

template <typename T, typename U>
bool operator==(const KaPointer<T>& left, const KaPointer<U>& right) {
    return left.data() == right.data();
}

template <typename T>
bool operator==(const KaPointer<T>& left, std::nullptr_t) {
    return left.isNull();
}
