/*
 * Tests the helpers under the registry tables: turning a domain into a name suffix, fixed-size
 * text fields, the check whether a pid lives, and the subscriber name set for a scope. They are
 * called directly, without a table, so the cases concentrate on limits such as overlong, empty or
 * unterminated input.
 */
#include "ipc/RegistryUtil.h"
#include "ipc/ScopedSubscriberObject.h"
#include "ipc/ShmNaming.h"

#include "support/ipc_child_process.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

using namespace ka::ipc::detail;
using namespace ka::ipc::test;

TEST(RegistrySuffix, SanitisesTrimsAndHashesDomains) {
    const std::string fortyLetters(40, 'q');
    struct Case {
        std::string domain;
        std::string suffix;
    };
    const Case cases[] = {
        {"hollin", "hollin"},
        {"", "root"},
        {"__a b__", "a_b"},
        {"\xc3\xa9", "root"},
        {"___", "root"},
        {"_x_", "x"},
        {"a.b-c_D9", "a.b-c_D9"},
        {"x/y:z", "x_y_z"},
        {"a\xc3\xa9", "a"},
        {fortyLetters, std::string(32, 'q') + "_" + std::string(hex64(fnv1a64(KaString(fortyLetters))))},
        // The hash is of the domain as given, before any byte was replaced.
        {"_" + fortyLetters, std::string(32, 'q') + "_" + std::string(hex64(fnv1a64(KaString("_" + fortyLetters))))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitizeRegistrySuffix_(c.domain), c.suffix) << c.domain;
    // 32 letters kept, an underscore and 16 hex digits: 32 + 1 + 16 = 49.
    EXPECT_EQ(sanitizeRegistrySuffix_(fortyLetters).size(), 49u);
}

TEST(RegistryFields, CopyTruncCutsAtTheByteLimit) {
    char field[8];
    std::memset(field, 'z', sizeof(field));
    // Of the eight bytes one goes to the NUL, so seven letters remain.
    copyTrunc(field, sizeof(field), "abcdefghij");
    EXPECT_EQ(std::string(field), "abcdefg");
    copyTrunc(field, sizeof(field), "ab");
    EXPECT_EQ(std::string(field), "ab");
    EXPECT_EQ(field[3], 'd'); // bytes after the NUL stay as they were
    // A null field or a size of 0 is left alone; the check below shows the earlier text intact.
    copyTrunc(nullptr, 8, "ab");
    copyTrunc(field, 0, "xy");
    EXPECT_EQ(std::string(field), "ab");

    // No NUL at all: reading must stop at the field's size.
    const char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(fieldText(full, sizeof(full)), "abcd");
    EXPECT_TRUE(fieldEquals("ab\0x", 4, "ab"));
    EXPECT_FALSE(fieldEquals("ab\0x", 4, "abc"));
    EXPECT_FALSE(fieldEquals(full, sizeof(full), "abcd")); // a text that cannot fit never matches
}

KA_IPC_CHILD_ROLE(exitAtOnce) {
    return argument.empty() ? 0 : 1;
}

TEST(RegistryLiveness, PidStateAndClock) {
    EXPECT_EQ(pidStateBestEffort_(0), 1);
    EXPECT_EQ(pidStateBestEffort_(static_cast<std::uint32_t>(getpid())), 0);
    // As a signed pid these values would turn negative, so they count as gone.
    EXPECT_EQ(pidStateBestEffort_(0xFFFFFFFFu), 1);
    EXPECT_EQ(pidStateBestEffort_(static_cast<std::uint32_t>(INT_MAX) + 1u), 1);

    ChildProcess child({"exitAtOnce", "", {}, false});
    // Waiting also reaps the child; until then its pid would still exist.
    ASSERT_EQ(child.wait(), 0);
    EXPECT_EQ(pidStateBestEffort_(static_cast<std::uint32_t>(child.pid())), 1);

    const std::uint64_t first = nowMs();
    EXPECT_GT(first, 0u);
    EXPECT_GE(nowMs(), first);
}

// Each scope puts back the name it found, so leaving the inner one brings back "outer", not the
// empty name.
TEST(SubscriberObjectContext, ScopesNestAndRestore) {
    EXPECT_EQ(currentSubscriberObject_(), "");
    {
        ScopedSubscriberObject outer("outer");
        EXPECT_EQ(currentSubscriberObject_(), "outer");
        {
            ScopedSubscriberObject inner("inner");
            EXPECT_EQ(currentSubscriberObject_(), "inner");
        }
        EXPECT_EQ(currentSubscriberObject_(), "outer");
    }
    EXPECT_EQ(currentSubscriberObject_(), "");
}

} // namespace
