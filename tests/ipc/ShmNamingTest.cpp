/*
 * Pins the texts and numbers from which shared-memory names and type ids are built, so that a
 * change to either shows up as a failing test. A local hash and hex printer work out the expected
 * values apart from fnv1a64 and hex64. Segment names are compared with the hash of the joined key,
 * type ids with the hash of a full function signature written out as text.
 */
#include "ipc/ShmNaming.h"
#include "ipc/TypeId.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace ka::ipc::detail;

// FNV-1a 64 written out from its definition, independently of the library.
std::uint64_t referenceHash(const std::string& text) {
    std::uint64_t state = 0x14650fb0739d0383ULL;
    // Bytes are taken unsigned: a signed 0xff would widen to all ones and flip the upper 56 bits
    // of the state too.
    for (unsigned char byte : text) {
        state ^= byte;
        state *= 0x100000001b3ULL;
    }
    return state;
}

std::string referenceHex(std::uint64_t value) {
    // Sixteen hex digits and the terminating NUL.
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
    return text;
}

TEST(ShmNaming, HashAndHexFollowTheDefinition) {
    // Empty text never enters the loop, so its hash is the bare start state.
    EXPECT_EQ(fnv1a64(KaString()), 0x14650fb0739d0383ULL);
    // The explicit length 3 keeps the leading NUL byte; built from the pointer alone, that text
    // would be empty.
    for (const std::string& text :
         std::vector<std::string>{"a", "hollin", "hollin|__ka_ipc__|__registryChanged__", std::string("\0x\xff", 3)})
        EXPECT_EQ(fnv1a64(KaString(text)), referenceHash(text)) << text;

    EXPECT_EQ(hex64(0), "0000000000000000");
    EXPECT_EQ(hex64(0xabcdef0123456789ULL), "abcdef0123456789");
    EXPECT_EQ(hex64(0x1ULL), "0000000000000001");
}

TEST(ShmNaming, SegmentNameIsPrefixAndHashOfTheKeyText) {
    struct Case {
        std::string domain, object, name;
    };
    const Case cases[] = {
        {"hollin", "NeritVpnAgent", "authState"},
        {"", "", ""},
        {"d\xc3\xa9", std::string(300, 'o'), "n"},
    };
    for (const auto& c : cases) {
        const KaString name = make_shm_name(c.domain, c.object, c.name);
        // "/ka_sig_" is 8 characters and the hash 16, so even the 300-character object name gives
        // 24.
        EXPECT_EQ(name.size(), 24u);
        EXPECT_EQ(name, "/ka_sig_" + referenceHex(referenceHash(c.domain + "|" + c.object + "|" + c.name)));
    }
    // The key text is a plain concatenation: a "|" inside a part can join two triples.
    EXPECT_EQ(make_shm_name("a|b", "c", "d"), make_shm_name("a", "b|c", "d"));
    EXPECT_NE(make_shm_name("a", "b", "c"), make_shm_name("a", "c", "b"));
}

template <typename... Args>
void expectTypeIdentity(const std::string& typeList) {
    // The id hashes this whole text, so renaming the function or its namespace, or spelling a type
    // differently, changes the id.
    const std::string signature =
        "uint64_t ka::ipc::detail::type_id() [with Args = {" + typeList + "}; uint64_t = long unsigned int]";
    EXPECT_EQ(type_id<Args...>(), referenceHash(signature)) << typeList;
    EXPECT_EQ(type_name<Args...>(), "KaString ka::ipc::detail::type_name() [with Args = {" + typeList + "}]");
}

TEST(ShmNaming, TypeIdsOfEveryArgumentListInUse) {
    using u64 = std::uint64_t;
    using u32 = std::uint32_t;
    expectTypeIdentity<u64>("long unsigned int");
    expectTypeIdentity<u64, KaString>("long unsigned int, KaString");
    expectTypeIdentity<KaString>("KaString");
    expectTypeIdentity<int, int, int>("int, int, int");
    expectTypeIdentity<bool, KaString>("bool, KaString");
    expectTypeIdentity<int, KaString>("int, KaString");
    expectTypeIdentity<KaString, bool>("KaString, bool");
    expectTypeIdentity<KaString, KaString, KaString>("KaString, KaString, KaString");
    expectTypeIdentity<u64, bool, KaString, bool>("long unsigned int, bool, KaString, bool");
    expectTypeIdentity<u64, u32, KaString>("long unsigned int, unsigned int, KaString");
    expectTypeIdentity<u64, u32, KaString, KaString>("long unsigned int, unsigned int, KaString, KaString");
    expectTypeIdentity<u64, u32, KaString, KaString, KaString>(
        "long unsigned int, unsigned int, KaString, KaString, KaString");
    expectTypeIdentity<u64, u32, KaString, KaString, KaString, KaString>(
        "long unsigned int, unsigned int, KaString, KaString, KaString, KaString");
    expectTypeIdentity<u64, u32, KaString, KaString, KaString, bool>(
        "long unsigned int, unsigned int, KaString, KaString, KaString, bool");

    EXPECT_EQ(type_name<KaString>(), "KaString ka::ipc::detail::type_name() [with Args = {KaString}]");
    // Argument order counts. The extra parentheses keep the macro from splitting at the template
    // commas.
    EXPECT_NE((type_id<int, KaString>()), (type_id<KaString, int>()));
}

} // namespace
