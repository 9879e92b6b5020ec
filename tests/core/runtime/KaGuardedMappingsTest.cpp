// The bus-fault guard of shared mappings. Every case runs in a forked child: the guard's
// action and table are process-wide, and a fault that is no guarded one must end the
// child, not the test program. The mapped objects are memory files, shrunk with
// ftruncate as another process would shrink a shared-memory object.

#include "core/runtime/KaGuardedMappings.h"
#include "core/runtime/KaBusFaultGuard.h"

#include "support/KaIoTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace ka_guarded_mappings_test {

namespace {

using kalyx::test::ForkResult;
using kalyx::test::runInForkedChild;

constexpr int kPreviousActionCode = 42;

// A shared mapping of a memory file of some pages, each page's first byte set to its
// number plus one.
struct SharedPages {
    explicit SharedPages(std::size_t pages) : size(pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        fd = memfd_create("guarded", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
            return;
        void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED)
            return;
        bytes = static_cast<volatile unsigned char*>(mapped);
        for (std::size_t page = 0; page < pages; ++page)
            bytes[page * pageSize()] = static_cast<unsigned char>(page + 1);
    }

    static std::size_t pageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
    void* address() const { return const_cast<unsigned char*>(bytes); }
    bool shrinkTo(std::size_t length) const { return ftruncate(fd, static_cast<off_t>(length)) == 0; }

    std::size_t size;
    int fd = -1;
    volatile unsigned char* bytes = nullptr;
};

void previousAction(int, siginfo_t*, void*) {
    _exit(kPreviousActionCode);
}

void installPreviousAction() {
    struct sigaction action {};
    action.sa_sigaction = &previousAction;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGBUS, &action, nullptr);
}

TEST(KaGuardedMappingsTest, AShrunkObjectTurnsToZeroPagesAndIsMarkedDamaged) {
    // Object of three pages; the access after the shrink reads the page given.
    const struct {
        const char* name;
        std::size_t keptPages;
        std::size_t readPage;
        const char* expected;
    } cases[] = {
        {"shrunk to nothing, first page read", 0, 0, "read 0, damaged, page 1 reads 0, written 7"},
        {"shrunk to half, lost page read", 1, 2, "read 0, damaged, page 1 reads 0, written 7"},
        // Nothing faulted: the kept page still holds its byte and nothing is marked.
        {"shrunk to half, kept page read", 1, 0, "read 1, whole, page 1 reads 1, written 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ForkResult result = runInForkedChild([&c]() -> std::string {
            SharedPages pages(3);
            if (pages.bytes == nullptr || !KaGuardedMappings::add(pages.address(), pages.size, "/object"))
                return "no mapping";
            KaBusFaultGuard::install();
            const KaGuardedMappings::Token token = KaGuardedMappings::find(pages.address());
            if (!pages.shrinkTo(c.keptPages * SharedPages::pageSize()))
                return "no shrink";
            const int read = pages.bytes[c.readPage * SharedPages::pageSize()];
            const bool damaged = KaGuardedMappings::damaged(token);
            const int first = pages.bytes[0];
            pages.bytes[c.readPage * SharedPages::pageSize()] = 7;
            const int written = pages.bytes[c.readPage * SharedPages::pageSize()];
            return "read " + std::to_string(read) + (damaged ? ", damaged" : ", whole") + ", page 1 reads " +
                   std::to_string(first) + ", written " + std::to_string(written);
        });
        ASSERT_TRUE(result.exited) << result.describe();
        EXPECT_EQ(result.output, c.expected);
    }
}

TEST(KaGuardedMappingsTest, FaultsTheGuardDoesNotOwnEndTheProcessOrGoToTheActionBefore) {
    const struct {
        const char* name;
        bool previousAction;
        bool raised; // sent by a process rather than a fault: there is no address to repair
    } cases[] = {
        {"fault, no action before", false, false},
        {"fault, an action before", true, false},
        {"raised, no action before", false, true},
        {"raised, an action before", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ForkResult result = runInForkedChild([&c]() -> std::string {
            SharedPages guarded(1);
            SharedPages unguarded(1);
            if (guarded.bytes == nullptr || unguarded.bytes == nullptr ||
                !KaGuardedMappings::add(guarded.address(), guarded.size, "/object"))
                return "no mapping";
            // A sanitizer may have an action of its own there: "none" is said outright.
            if (c.previousAction)
                installPreviousAction();
            else
                signal(SIGBUS, SIG_DFL);
            KaBusFaultGuard::install();
            if (!KaBusFaultGuard::installed())
                return "not installed";
            guarded.shrinkTo(0);
            unguarded.shrinkTo(0);
            if (c.raised)
                raise(SIGBUS);
            else
                (void)unguarded.bytes[0];
            return "survived";
        });
        if (c.previousAction) {
            EXPECT_TRUE(result.exited) << result.describe();
            EXPECT_EQ(result.exitCode, kPreviousActionCode) << result.describe();
        } else {
            EXPECT_FALSE(result.exited) << result.describe();
            EXPECT_EQ(result.signal, SIGBUS) << result.describe();
        }
    }
}

TEST(KaGuardedMappingsTest, AGuardedFaultNeverReachesTheActionBefore) {
    const ForkResult result = runInForkedChild([]() -> std::string {
        SharedPages pages(2);
        if (pages.bytes == nullptr || !KaGuardedMappings::add(pages.address(), pages.size, "/object"))
            return "no mapping";
        installPreviousAction();
        KaBusFaultGuard::install();
        pages.shrinkTo(0);
        // Two faults in a row: the action stays installed after the first.
        const int first = pages.bytes[0];
        pages.shrinkTo(0);
        const int second = pages.bytes[SharedPages::pageSize()];
        return "read " + std::to_string(first) + " " + std::to_string(second);
    });
    ASSERT_TRUE(result.exited) << result.describe();
    EXPECT_EQ(result.exitCode, 0) << result.describe();
    EXPECT_EQ(result.output, "read 0 0");
}

TEST(KaGuardedMappingsTest, TheTableHoldsAFixedNumberOfRangesAndTokensGoStale) {
    const ForkResult result = runInForkedChild([]() -> std::string {
        std::string failures;
        const auto check = [&failures](bool ok, const char* what) {
            if (!ok)
                failures += std::string(what) + "; ";
        };
        // Addresses only: the table never touches what it guards until a fault.
        const auto address = [](std::size_t i) { return reinterpret_cast<void*>(0x100000000ULL + i * 0x10000); };
        const std::size_t before = KaGuardedMappings::count();
        std::size_t added = 0;
        while (KaGuardedMappings::add(address(added), 0x10000, "/filled"))
            ++added;
        check(before + added == KaGuardedMappings::kCapacity, "the table takes as many ranges as it has slots");
        const KaGuardedMappings::Token token = KaGuardedMappings::find(address(5));
        check(token != 0 && KaGuardedMappings::name(token) == "/filled", "a range is found by its start");
        check(KaGuardedMappings::find(static_cast<char*>(address(5)) + 1) == 0, "only by its start");
        check(KaGuardedMappings::findContaining(static_cast<char*>(address(5)) + 0xffff) == token &&
                  KaGuardedMappings::findContaining(address(5)) == token,
              "an address inside a range names the range");
        check(KaGuardedMappings::findContaining(static_cast<char*>(address(added - 1)) + 0x10000) == 0,
              "an address past the last range names none");
        check(!KaGuardedMappings::damaged(token), "a new range is whole");
        KaGuardedMappings::markDamaged(token);
        check(KaGuardedMappings::damaged(token), "its owner may mark it");
        KaGuardedMappings::remove(address(5));
        check(!KaGuardedMappings::damaged(token) && KaGuardedMappings::name(token).empty(),
              "a removed range's token names nothing");
        check(KaGuardedMappings::add(address(added), 0x10000, "/again"), "a removed range frees its slot");
        const KaGuardedMappings::Token reused = KaGuardedMappings::find(address(added));
        check(reused != token && !KaGuardedMappings::damaged(reused), "a reused slot has a token of its own");
        check(!KaGuardedMappings::damaged(0) && KaGuardedMappings::name(0).empty(), "0 names nothing");
        return failures;
    });
    ASSERT_TRUE(result.exited) << result.describe();
    EXPECT_EQ(result.output, "");
}

} // namespace

} // namespace ka_guarded_mappings_test
