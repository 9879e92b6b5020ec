#include "ipc/ShmNoSpaceReport.h"

#include "core/types/KaDebugMessage.h"

#include <atomic>
#include <mutex>
#include <set>

namespace ka::ipc::detail {

namespace {

constexpr const char* kNoSpaceCategory = "ka.ipc.shm";

struct NoSpaceBook {
    std::mutex mutex;
    std::set<std::string> names;
    std::atomic<std::size_t> kept{0};
};

NoSpaceBook& noSpaceBook() {
    // Never destroyed: objects may be made from exit handlers too.
    static auto* book = new NoSpaceBook;
    return *book;
}

} // namespace

bool ShmNoSpaceReport::cannotMake(const KaString& systemName, const std::string& line) {
    NoSpaceBook& book = noSpaceBook();
    {
        std::lock_guard lock(book.mutex);
        if (book.names.size() >= kNamesKept || !book.names.emplace(systemName).second)
            return false;
        book.kept.store(book.names.size(), std::memory_order_relaxed);
    }
    KA_LOG_WARNING(kNoSpaceCategory) << line.c_str();
    return true;
}

void ShmNoSpaceReport::made(const KaString& systemName) {
    NoSpaceBook& book = noSpaceBook();
    if (book.kept.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard lock(book.mutex);
    book.names.erase(std::string(systemName));
    book.kept.store(book.names.size(), std::memory_order_relaxed);
}

} // namespace ka::ipc::detail
