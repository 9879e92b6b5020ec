#pragma once

#include "gui/text/KaTextBlockUserData.h"

#include <cstddef>
#include <memory>

// A block's shared owning reference to its highlighter data: copies share the object.
// One pointer wide while empty (most blocks never get data), where a shared pointer is two.
class KaTextBlockUserDataRef {
public:
    KaTextBlockUserDataRef() = default;
    KaTextBlockUserDataRef(const KaTextBlockUserDataRef& other) { *this = other; }
    KaTextBlockUserDataRef(KaTextBlockUserDataRef&&) noexcept = default;
    KaTextBlockUserDataRef& operator=(const KaTextBlockUserDataRef& other) {
        if (this != &other)
            shared_ = other.shared_ ? std::make_unique<std::shared_ptr<KaTextBlockUserData>>(*other.shared_) : nullptr;
        return *this;
    }
    KaTextBlockUserDataRef& operator=(KaTextBlockUserDataRef&&) noexcept = default;

    KaTextBlockUserData* get() const { return shared_ ? shared_->get() : nullptr; }
    // Takes ownership of the data (null empties the reference).
    void reset(KaTextBlockUserData* data = nullptr) {
        if (data == nullptr)
            shared_.reset();
        else
            shared_ = std::make_unique<std::shared_ptr<KaTextBlockUserData>>(data);
    }
    explicit operator bool() const { return get() != nullptr; }
    friend bool operator==(const KaTextBlockUserDataRef& ref, std::nullptr_t) { return ref.get() == nullptr; }

private:
    std::unique_ptr<std::shared_ptr<KaTextBlockUserData>> shared_;
};
