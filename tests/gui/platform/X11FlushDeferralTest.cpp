#include "gui/platform/KaX11FlushDeferral.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Only compared, never used as connections.
Display* const kFirst = reinterpret_cast<Display*>(0x1000);
Display* const kSecond = reinterpret_cast<Display*>(0x2000);

TEST(X11FlushDeferral, DefersOnlyItsDisplayWhileAScopeIsOpen) {
    EXPECT_FALSE(KaX11FlushDeferral::deferred(kFirst));
    EXPECT_FALSE(KaX11FlushDeferral::deferred(nullptr));
    {
        const KaX11FlushDeferral outer(kFirst);
        EXPECT_TRUE(KaX11FlushDeferral::deferred(kFirst));
        EXPECT_FALSE(KaX11FlushDeferral::deferred(kSecond));
        EXPECT_FALSE(KaX11FlushDeferral::deferred(nullptr));
        {
            // Another connection's pump inside this one defers nothing of its own.
            const KaX11FlushDeferral other(kSecond);
            EXPECT_FALSE(KaX11FlushDeferral::deferred(kSecond));
            EXPECT_TRUE(KaX11FlushDeferral::deferred(kFirst));
        }
        EXPECT_TRUE(KaX11FlushDeferral::deferred(kFirst));
    }
    EXPECT_FALSE(KaX11FlushDeferral::deferred(kFirst));
    const KaX11FlushDeferral none(nullptr);
    EXPECT_FALSE(KaX11FlushDeferral::deferred(nullptr));
}

// Pumps running on fibers of one thread may end in another order than they began;
// no order may leave flushes deferred once every scope has ended.
TEST(X11FlushDeferral, ScopesEndingOutOfOrderLeaveNothingDeferred) {
    auto first = std::make_unique<KaX11FlushDeferral>(kFirst);
    auto second = std::make_unique<KaX11FlushDeferral>(kFirst);
    first.reset();
    EXPECT_TRUE(KaX11FlushDeferral::deferred(kFirst));
    second.reset();
    EXPECT_FALSE(KaX11FlushDeferral::deferred(kFirst));
    // The next pump may be on another connection.
    const KaX11FlushDeferral next(kSecond);
    EXPECT_TRUE(KaX11FlushDeferral::deferred(kSecond));
    EXPECT_FALSE(KaX11FlushDeferral::deferred(kFirst));
}

} // namespace
