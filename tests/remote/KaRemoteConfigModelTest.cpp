/*
 * Checks the static functions that compute on configuration values, without building an object or
 * touching a file. Paths are normalized and looked up, values are compared and merged, and an
 * override is worked out as the part of a desired value that differs from its base or was touched
 * by the user. The sets of touched paths that steer the override come from the leaves of a layer
 * and from its metadata, which the last table test covers. Most tests are tables run through one
 * loop, and the final one repeats the walks on very deep values.
 */
#include "remote/KaRemoteObject.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaJsonArray.h"

#include "support/remote_config_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// A literal that does not parse is reported with its text and the parser's error, but the calling
// test carries on.
KaJsonValue json(const char* text) {
    KaJsonDocument doc;
    KaString error;
    EXPECT_TRUE(doc.loadFromJson(text, error)) << text << ": " << error;
    return doc.root();
}

// Comparing texts keeps the other tests independent of jsonDeepEqual_, which is itself under test
// here.
KaString compact(const KaJsonValue& value) {
    KaString text;
    KaJsonDocument::generateJson(value, text, false, 0);
    return text;
}

// {"a":{"a":...{"a":1}}} with depth objects.
KaJsonValue nested(int depth, const KaJsonValue& leaf = KaJsonValue(1)) {
    // Grows from the inside out: the leaf is wrapped once per round, so depth 0 returns the leaf
    // itself and no recursion is needed for deep values.
    KaJsonValue value = leaf;
    for (int i = 0; i < depth; ++i) {
        KaJsonObject object;
        object.insert_or_assign("a", std::move(value));
        value = KaJsonValue(std::move(object));
    }
    return value;
}

// The map serves as a set, but comparing two maps compares the values too, so the code under test
// has to store true for each path.
KaMap<KaString, bool> touched(std::initializer_list<const char*> paths) {
    KaMap<KaString, bool> map;
    for (const char* path : paths)
        map[path] = true;
    return map;
}

// Outer whitespace goes, backslashes become slashes, runs of slashes shrink to one and those at
// the ends are dropped. Case and inner blanks stay, since they can be part of a key.
TEST(KaRemoteConfigModel, NormalizeConfigPath) {
    const struct {
        const char* path;
        const char* normal;
    } cases[] = {{" \\net\\\\dns//servers/ ", "net/dns/servers"},
                 {"/", ""},
                 {"", ""},
                 {" // \t", ""},
                 {"A/B", "A/B"},
                 {"a b/c", "a b/c"}};
    for (const auto& c : cases)
        EXPECT_EQ(KaRemoteObject::normalizeConfigPath_(c.path), c.normal) << c.path;
}

// Blanks in a path are significant here: " a/b" finds 8 under the key " a", not 7 under "a". Only
// objects are descended into, so "l/0" does not index the array.
TEST(KaRemoteConfigModel, TryFindValueNoLog) {
    const KaJsonValue root = json(R"({"a":{"b":7}," a":{"b":8},"l":[1],"s":"x","n":3})");
    const struct {
        const char* path;
        const char* found; // nullptr: not found; "ROOT": the whole root
    } cases[] = {{"", "ROOT"},  {"///", "ROOT"},  {"a//b", "7"},    {"a/b", "7"},     {"a\\b", "7"},
                 {" a/b", "8"}, {"l/0", nullptr}, {"s/x", nullptr}, {"n/x", nullptr}, {"a/c", nullptr}};
    for (const auto& c : cases) {
        // A marker value that shows whether a failed lookup wrote to its output.
        KaJsonValue out("unchanged");
        const bool ok = KaRemoteObject::tryFindValueNoLog_(root, c.path, out);
        // The null check has to come first, because a std::string must not be built from a null
        // pointer.
        if (c.found != nullptr && std::string(c.found) == "ROOT") {
            EXPECT_TRUE(ok) << c.path;
            EXPECT_EQ(compact(out), compact(root)) << c.path;
        } else if (c.found == nullptr) {
            EXPECT_FALSE(ok) << c.path;
            EXPECT_EQ(compact(out), "\"unchanged\"") << c.path;
        } else {
            EXPECT_TRUE(ok) << c.path;
            EXPECT_EQ(compact(out), c.found) << c.path;
        }
    }
}

TEST(KaRemoteConfigModel, DeepEquality) {
    // One more than the largest signed 64-bit integer and exact as a double; its negative equals
    // minInt, so that pair must compare equal.
    const double twoTo63 = 9223372036854775808.0;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::int64_t minInt = std::numeric_limits<std::int64_t>::min();
    // As doubles, this value and the one below it both round to 2^63, so they differ only if two
    // integers are compared as integers.
    const std::int64_t maxInt = std::numeric_limits<std::int64_t>::max();
    const struct {
        KaJsonValue a, b;
        bool equal;
    } cases[] = {
        {KaJsonValue(1), KaJsonValue(1.0), true},
        {KaJsonValue(1), KaJsonValue(1.5), false},
        {KaJsonValue(1), KaJsonValue("1"), false},
        {KaJsonValue(), KaJsonValue(false), false},
        {KaJsonValue(), KaJsonValue(), true},
        {json(R"({"a":1,"b":2})"), json(R"({"b":2,"a":1})"), true},
        {json(R"({"a":1})"), json(R"({"a":1,"b":2})"), false},
        {json(R"({"a":1,"b":2})"), json(R"({"a":1,"c":2})"), false},
        {json("[1,2]"), json("[2,1]"), false},
        {json("{}"), json("{}"), true},
        {json("[]"), json("[]"), true},
        {json("{}"), json("[]"), false},
        {json(R"({"a":[1,{"b":2.0}]})"), json(R"({"a":[1.0,{"b":2}]})"), true},
        // Past the signed 64-bit range numbers are compared as doubles, never cast.
        {KaJsonValue(twoTo63), KaJsonValue(twoTo63), true},
        {KaJsonValue(-twoTo63), KaJsonValue(static_cast<long long>(minInt)), true},
        {KaJsonValue(static_cast<long long>(maxInt)), KaJsonValue(static_cast<long long>(maxInt - 1)), false},
        {KaJsonValue(-twoTo63 * 2), KaJsonValue(static_cast<long long>(minInt)), false},
        {KaJsonValue(inf), KaJsonValue(inf), true},
        {KaJsonValue(inf), KaJsonValue(-inf), false},
        {KaJsonValue(-inf), KaJsonValue(static_cast<long long>(minInt)), false},
        {KaJsonValue(nan), KaJsonValue(nan), false},
        {KaJsonValue(nan), KaJsonValue(1), false},
    };
    // Each pair runs in both orders, since a mixed integer and double comparison could treat its
    // two sides differently.
    for (const auto& c : cases) {
        EXPECT_EQ(KaRemoteObject::jsonDeepEqual_(c.a, c.b), c.equal) << compact(c.a) << " vs " << compact(c.b);
        EXPECT_EQ(KaRemoteObject::jsonDeepEqual_(c.b, c.a), c.equal) << compact(c.b) << " vs " << compact(c.a);
    }
}

// Objects merge member by member, so a.x survives while a.y becomes 3. Anything else replaces the
// target: the array becomes [9], the object k becomes 5, and a null is stored as a value rather
// than deleting the member.
TEST(KaRemoteConfigModel, DeepMergeReplacesArraysAndKeepsTargetMembers) {
    KaJsonObject target = json(R"({"a":{"x":1,"y":2},"l":[1,2],"k":{"z":1}})").objectValue();
    KaRemoteObject::mergeObjectDeep_(target, json(R"({"a":{"y":3},"l":[9],"n":null,"k":5})").objectValue());
    EXPECT_EQ(compact(KaJsonValue(target)), compact(json(R"({"a":{"x":1,"y":3},"k":5,"l":[9],"n":null})")));
}

// With d at 3 against a base of 4, only {"b":{"d":3}} is kept. A touched path keeps its value even
// when it equals the base, and touching "b" keeps everything below it. A member that is merely
// absent from the desired value cannot be expressed, so {} against {"q":1} yields nothing, while
// {} against 5 is a change of type and is kept.
TEST(KaRemoteConfigModel, BuildUserOverride) {
    const KaJsonValue base = json(R"({"a":1,"b":{"c":2,"d":4}})");
    const struct {
        const char* desired;
        const char* base; // nullptr: the shared base above
        std::initializer_list<const char*> touchedPaths;
        const char* out; // nullptr: nothing to hold
    } cases[] = {
        {R"({"a":1,"b":{"c":2,"d":3}})", nullptr, {}, R"({"b":{"d":3}})"},
        {R"({"a":1,"b":{"c":2,"d":3}})", nullptr, {"a"}, R"({"a":1,"b":{"d":3}})"},
        {R"({"a":1,"b":{"c":2,"d":3}})", nullptr, {"b"}, R"({"b":{"c":2,"d":3}})"},
        {R"({"a":1,"b":{"c":2,"d":4}})", nullptr, {}, nullptr},
        {R"({"a":1,"b":{"c":2,"d":4}})", nullptr, {"b/c"}, R"({"b":{"c":2}})"},
        {R"({"z":null})", R"({})", {}, nullptr},
        {R"({"z":{}})", R"({"z":{"q":1}})", {}, nullptr},
        {R"({"z":{}})", R"({"z":5})", {}, R"({"z":{}})"},
        {R"({"z":2.0})", R"({"z":2})", {}, nullptr},
    };
    for (const auto& c : cases) {
        const KaJsonValue caseBase = c.base ? json(c.base) : base;
        const auto paths = touched(c.touchedPaths);
        // When there is nothing to hold, the function returns false and must leave the output as
        // it was.
        KaJsonValue out("unchanged");
        const bool has = KaRemoteObject::buildUserOverrideValue_(json(c.desired), caseBase, out, &paths, "");
        if (c.out == nullptr) {
            EXPECT_FALSE(has) << c.desired;
            EXPECT_EQ(compact(out), "\"unchanged\"") << c.desired;
        } else {
            EXPECT_TRUE(has) << c.desired;
            EXPECT_EQ(compact(out), compact(json(c.out))) << c.desired;
        }
    }
}

TEST(KaRemoteConfigModel, LeafPathsAndTouchedMeta) {
    KaMap<KaString, bool> paths;
    KaRemoteObject::collectLeafConfigPaths_(json(R"({"a":{"b":[1,2],"c":{}},"d":null,"__kaconfig__":{"x":1}})"), "",
                                            paths);
    // An array is one leaf and so is a null, while an empty object adds no path and the metadata
    // key is skipped.
    EXPECT_EQ(paths, touched({"a/b", "d"}));

    // The list may be bare or sit under "touched", even nested twice. Entries are normalized, so "
    // /e//f " becomes "e/f"; numbers and empty strings are passed over, and a lone string is not
    // taken as a list.
    const struct {
        const char* meta;
        std::initializer_list<const char*> paths;
    } metas[] = {{R"({"touched":["c/d"," /e//f ",3,""],"v":1})", {"c/d", "e/f"}},
                 {R"(["x/y"])", {"x/y"}},
                 {R"({"touched":{"touched":["deep"]}})", {"deep"}},
                 {R"({"touched":"c/d"})", {}},
                 {R"(5)", {}}};
    for (const auto& m : metas) {
        KaMap<KaString, bool> found;
        KaRemoteObject::mergeTouchedPathsFromMeta_(json(m.meta), found);
        EXPECT_EQ(found, touched(m.paths)) << m.meta;
    }
}

// The walks keep their own work lists: 128 levels on a fiber's small stack.
TEST(KaRemoteConfigModel, DeepestValuesOnAFiber) {
    KaCoreApplication& loop = *KaCoreApplication::instance(true);
    // 127 objects plus the leaf make the 128 levels.
    const KaJsonValue deep = nested(KaJsonDocument::maxNestingDepth - 1);
    const KaJsonValue other = nested(KaJsonDocument::maxNestingDepth - 1, KaJsonValue(2));
    std::atomic<int> done{0};
    loop.postEvent([&] {
        EXPECT_TRUE(KaRemoteObject::jsonDeepEqual_(deep, deep));
        EXPECT_FALSE(KaRemoteObject::jsonDeepEqual_(deep, other));
        // Starts with 2 at the bottom, so equality after the merge proves that the walk reached
        // the deepest member.
        KaJsonObject target = other.objectValue();
        KaRemoteObject::mergeObjectDeep_(target, deep.objectValue());
        EXPECT_TRUE(KaRemoteObject::jsonDeepEqual_(KaJsonValue(target), deep));
        KaJsonValue out;
        // A null set of touched paths is allowed; the single difference at the bottom brings the
        // whole chain of objects along.
        EXPECT_TRUE(KaRemoteObject::buildUserOverrideValue_(deep, other, out, nullptr, ""));
        EXPECT_TRUE(KaRemoteObject::jsonDeepEqual_(out, deep));
        KaMap<KaString, bool> paths;
        KaRemoteObject::collectLeafConfigPaths_(deep, "", paths);
        EXPECT_EQ(paths.size(), 1u);
        done = 1;
    });
    // The event uses this function's locals by reference, so it has to run before the return. The
    // bound turns an event that never runs into a failure instead of a hang.
    for (int i = 0; i < 2000 && done == 0; ++i)
        loop.exec(2000);
    EXPECT_EQ(done, 1);
}

} // namespace
