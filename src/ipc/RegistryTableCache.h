#pragma once

#include "core/types/KaString.h"

#include <map>
#include <memory>
#include <mutex>

namespace ka::ipc::detail {

// Process-wide cache of opened tables, one per domain. The lock covers only lookup and
// insertion, never the opening itself; failed opens are not cached, so the next call
// tries again. A table found damaged (Mapping::damage) is dropped, reported once, and
// opened anew: the open makes a short or blank table whole again, often as a new table
// that lists nobody, so `putBack` then writes this process's rows into it at once
// rather than at its next heartbeat (a first open has none to write: its caller is about
// to write them).
template <typename Mapping>
class RegistryTableCache {
public:
    template <typename Open, typename PutBack>
    std::shared_ptr<Mapping> get(const KaString& key, Open open, PutBack putBack) {
        bool dropped = false;
        if (std::shared_ptr<Mapping> cached = lookup_(key)) {
            if (!cached->damagedAfterUse())
                return cached;
            dropped = true;
            std::lock_guard lock(gMtx_);
            auto found = mappings_.find(key);
            if (found != mappings_.end() && found->second == cached)
                mappings_.erase(found);
        }
        std::shared_ptr<Mapping> mapping = open();
        if (!mapping)
            return {};
        if (dropped)
            putBack(*mapping);
        std::lock_guard lock(gMtx_);
        mappings_[key] = mapping;
        return mapping;
    }

private:
    std::shared_ptr<Mapping> lookup_(const KaString& key) {
        std::lock_guard lock(gMtx_);
        auto found = mappings_.find(key);
        return found != mappings_.end() ? found->second : nullptr;
    }

    std::mutex gMtx_;
    std::map<KaString, std::shared_ptr<Mapping>> mappings_;
};

} // namespace ka::ipc::detail
