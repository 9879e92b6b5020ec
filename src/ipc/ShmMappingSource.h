#pragma once

#include "core/types/KaString.h"
#include "ipc/LogRate.h"
#include "ipc/ShmDamageReport.h"
#include "ipc/ShmMappingT.h"
#include "ipc/ShmNoSpace.h"
#include "ipc/ShmNoSpaceReport.h"
#include "ipc/ShmObjectFile.h"
#include "ipc/ShmOwnNames.h"
#include "ipc/ShmOwnObjectWatch.h"
#include "ipc/ShmTakeOver.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace ka::ipc {

// Where a signal or queue, and each of its subscriptions, finds the mapping of its
// object: the one it holds, or, once that was found damaged (ShmMappingT::damage) and
// dropped, the object opened anew. A root process, or the object's own account, that may
// take the name over does so when the object cannot be opened as it is (shrunk, or a
// header of another layout); any other process opens it again once it is whole. A failed
// open is tried again at most once a second (a peer's ten times a second); meanwhile the users' operations fail. Now
// and then (once a second at most) the object's size is compared with the layout's, and an object its owner made anew
// under the name is opened in place of the one mapped. Every member is safe on any thread. The source of an object this
// process serves or publishes is looked at each second too (detail::ShmOwnObjectWatch), so that it is made whole also
// while nobody uses it.
template <typename Layout>
class ShmMappingSource : public detail::ShmOwnObjectWatch::Watched {
public:
    using Mapping = ShmMappingT<Layout>;
    // Opens the object as its user did at first: throws, or answers null for a name that
    // holds none (a peer's object that only its owner makes).
    using Open = std::function<std::shared_ptr<Mapping>()>;

    // How long a failed open waits before the next: an owner's open may make the object
    // anew, a peer's only looks whether the owner did (which a push or publish that met the
    // damage woke it to do), so a peer looks again sooner.
    static constexpr std::chrono::milliseconds kRetryPause{1000};
    static constexpr std::chrono::milliseconds kPeerRetryPause{100};
    static constexpr std::chrono::milliseconds kSizeCheckPause{1000};

    // shmName is the object's name (the layer's), label what the log calls it. With
    // mayTakeOver, a process that may remove the object (root, or its owner) removes a
    // name that still holds the damaged object when opening it again fails. Whose tells
    // what the log does with lines about it: an object whose name this process's code
    // chose (its own, or a peer's such as a server's queue a client calls) is Own, its
    // every line said (ShmOwnNames); a caller's answer queue a server opens is another's.
    ShmMappingSource(KaString shmName, KaString label, std::shared_ptr<Mapping> mapping, Open open, bool mayTakeOver,
                     detail::LogRate::Whose whose = detail::LogRate::Whose::Own)
        : shmName_(std::move(shmName)), label_(std::move(label)), open_(std::move(open)), mayTakeOver_(mayTakeOver),
          whose_(whose), mapping_(std::move(mapping)) {
        if (mapping_)
            file_ = mapping_->file();
        if (whose_ == detail::LogRate::Whose::Own)
            detail::ShmOwnNames::note(shmName_);
    }
    ~ShmMappingSource() override {
        if (whose_ == detail::LogRate::Whose::Own)
            detail::ShmOwnNames::forget(shmName_);
    }

    ShmMappingSource(const ShmMappingSource&) = delete;
    ShmMappingSource& operator=(const ShmMappingSource&) = delete;

    // The mapping to use now, whole as far as its header and the guard tell: one found
    // damaged is dropped and the object opened anew first. Null while it cannot be had.
    std::shared_ptr<Mapping> usable() {
        std::shared_ptr<Mapping> mapping = current_();
        if (mapping && dropIfDamaged(mapping))
            mapping = current_();
        return mapping;
    }

    // After an access: true when the mapping turned out damaged; it is then reported once
    // and dropped, and the access counts as failed.
    bool dropIfDamaged(const std::shared_ptr<Mapping>& mapping) {
        const char* damage = mapping->damage();
        if (damage == nullptr)
            return false;
        detail::ShmDamageReport::dropped(label_, damage, whose());
        std::lock_guard lock(mutex_);
        if (mapping_ == mapping) {
            mapping_.reset();
            retryAt_ = 0;
        }
        return true;
    }

    // The watch's look: the held mapping's header, and a drop and a new open as a use
    // makes when it is damaged; a mapping dropped before is opened again when its retry
    // is due. True when a whole object is held again after a drop.
    bool lookOnce() override {
        std::shared_ptr<Mapping> mapping = held();
        if (mapping && !dropIfDamaged(mapping))
            return false;
        // Unmapped first where this was the last use: a mapping this process still holds
        // would count as its owner's use of the damaged object.
        mapping.reset();
        return usable() != nullptr;
    }

    // Lets the next use open the object again at once, whatever the pause after a failed
    // open: for a user that just woke the object's owner to make it whole.
    void reopenAtNextUse() {
        std::lock_guard lock(mutex_);
        if (!mapping_)
            retryAt_ = 0;
    }

    // The mapping held now, without opening anything; null after a drop.
    std::shared_ptr<Mapping> held() const {
        std::lock_guard lock(mutex_);
        return mapping_;
    }

    // The object last mapped, which its name may no longer hold.
    detail::ShmObjectFile file() const {
        std::lock_guard lock(mutex_);
        return file_;
    }

    const KaString& label() const { return label_; }
    // Whose the object is, for what the log says of it.
    detail::LogRate::Whose whose() const { return whose_; }

private:
    // Coarse milliseconds: read on every access, so it must cost next to nothing.
    static std::int64_t nowMs_() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }

    std::shared_ptr<Mapping> current_() {
        const std::int64_t now = nowMs_();
        std::shared_ptr<Mapping> mapping;
        {
            std::lock_guard lock(mutex_);
            if (mapping_) {
                if (now < sizeCheckAt_)
                    return mapping_;
                sizeCheckAt_ = now + kSizeCheckPause.count();
                mapping = mapping_;
            } else if (opening_ || now < retryAt_) {
                return {};
            } else {
                opening_ = true;
            }
        }
        if (mapping) {
            if (!mapping->checkSize())
                return mapping;
            // Its owner made the object anew (a root owner does so with one it found
            // damaged): what is sent to or read from this one would reach nobody.
            {
                std::lock_guard lock(mutex_);
                if (mapping_ != mapping || opening_)
                    return mapping_;
                mapping_.reset();
                opening_ = true;
            }
        }
        return reopen_(now);
    }

    // Outside the lock: an open may wait for a creator, and the other users meanwhile
    // fail at once instead of waiting too. A name whose object cannot be had for want of
    // space keeps what it holds: the elements waiting in a damaged queue are kept when it
    // is made whole later.
    std::shared_ptr<Mapping> reopen_(std::int64_t now) {
        bool noSpace = false;
        std::shared_ptr<Mapping> fresh = tryOpen_(noSpace);
        if (!fresh && !noSpace && mayTakeOver_ && detail::ShmTakeOver::removeDamaged(shmName_, file()))
            fresh = tryOpen_(noSpace);
        std::lock_guard lock(mutex_);
        opening_ = false;
        if (!fresh) {
            retryAt_ = now + (mayTakeOver_ ? kRetryPause : kPeerRetryPause).count();
            return {};
        }
        mapping_ = fresh;
        file_ = fresh->file();
        sizeCheckAt_ = now + kSizeCheckPause.count();
        return fresh;
    }

    std::shared_ptr<Mapping> tryOpen_(bool& noSpace) {
        try {
            return open_();
        } catch (const detail::ShmNoSpace& full) {
            noSpace = true;
            detail::ShmNoSpaceReport::cannotMake(full.systemName(),
                                                 std::string("Shared object ") + label_ +
                                                     " cannot be had: " + full.what() + "; tried again each second",
                                                 whose());
            return {};
        } catch (...) {
            return {};
        }
    }

    const KaString shmName_;
    const KaString label_;
    const Open open_;
    const bool mayTakeOver_;
    const detail::LogRate::Whose whose_;
    mutable std::mutex mutex_;
    std::shared_ptr<Mapping> mapping_;
    detail::ShmObjectFile file_;
    bool opening_ = false;
    std::int64_t retryAt_ = 0;
    std::int64_t sizeCheckAt_ = 0;
};

} // namespace ka::ipc
