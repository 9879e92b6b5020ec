#pragma once

#include "core/object/KaPointerControl.h"

#include <memory>
#include <type_traits>
#include <utility>

class KaObject;

// Guarded pointer to a KaObject (or a class derived from it): reads null once the object
// is destroyed, however that happens. A pointer to an object that is not live reads null
// from the start. Meant to be read on the thread that owns the object.
template <typename T>
class KaPointer {
public:
    KaPointer() = default;
    KaPointer(std::nullptr_t) {}
    KaPointer(T* object) : control_(controlFor_(object)) {}

    template <typename U>
    requires std::is_convertible_v<U*, T*> KaPointer(const KaPointer<U>& other) : control_(other.control_) {}

    KaPointer& operator=(T* object) {
        control_ = controlFor_(object);
        return *this;
    }

    KaPointer& operator=(std::nullptr_t) {
        control_.reset();
        return *this;
    }

    T* data() const {
        if (!control_)
            return nullptr;
        KaObject* object = control_->object.load(std::memory_order_acquire);
        return object ? static_cast<T*>(object) : nullptr;
    }

    T* get() const { return data(); }
    operator T*() const { return data(); }
    T* operator->() const { return data(); }
    T& operator*() const { return *data(); }
    explicit operator bool() const { return data() != nullptr; }
    bool isNull() const { return data() == nullptr; }
    void clear() { control_.reset(); }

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
};

template <typename T, typename U>
bool operator==(const KaPointer<T>& left, const KaPointer<U>& right) {
    return left.data() == right.data();
}

template <typename T>
bool operator==(const KaPointer<T>& left, std::nullptr_t) {
    return left.isNull();
}
