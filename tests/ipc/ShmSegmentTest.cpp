#include "ipc/ShmSegment.h"
#include "ipc/AppsRegistryTable.h"
#include "ipc/RegistryTable.h"
#include "ipc/RobustMutex.h"
#include "ipc/ShmAccess.h"
#include "ipc/ShmMapping.h"
#include "ipc/ShmNaming.h"
#include "ipc/SubscribersRegistryTable.h"
#include "ipc/TypeId.h"

#include "support/KaTestAccount.h"
#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace ka::ipc;
using namespace ka::ipc::detail;
using namespace ka::ipc::test;

using StringSignal = ShmMapping;
constexpr std::uint32_t kSignalMagic = 0x53494731;
constexpr std::uint32_t kQueueMagic = 0x51554531;
constexpr std::size_t kHeaderSize = sizeof(ShmObjectHeader);

std::string openError(const std::function<void()>& open) {
    try {
        open();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "<opened>";
}

// The entries of /dev/shm under a private name of the object's name.
std::vector<std::string> privateEntriesOf(const KaString& name) {
    const std::string start = std::string(shmSystemName(name)).substr(1) + "~";
    std::vector<std::string> found;
    DIR* folder = opendir("/dev/shm");
    while (const dirent* entry = folder != nullptr ? readdir(folder) : nullptr) {
        if (std::strncmp(entry->d_name, start.c_str(), start.size()) == 0)
            found.emplace_back(entry->d_name);
    }
    if (folder != nullptr)
        closedir(folder);
    return found;
}

class ShmSegmentTest : public ::testing::Test {
protected:
    KaString segment(const std::string& signal) {
        return domain_.track(make_shm_name(domain_.name(), "obj", KaString(signal)));
    }
    IpcTestDomain domain_;
};

TEST_F(ShmSegmentTest, SignalObjectIsLaidOutByteForByte) {
    const KaString name = segment("state");
    const auto mapping = StringSignal::openOrCreate(name, type_id<KaString>());
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->name(), name);

    const auto bytes = shmBytes(name);
    ASSERT_EQ(bytes.size(), 4280u);
    EXPECT_EQ((std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4)),
              (std::vector<unsigned char>{0x31, 0x47, 0x49, 0x53}));
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 4), 2u);
    EXPECT_EQ(readAt<std::uint64_t>(bytes, 8), type_id<KaString>());
    EXPECT_EQ(readAt<std::uint64_t>(bytes, 104), 1u);
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 112), 0u);
    for (std::size_t i = 116; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], 0) << "offset " << i;
    EXPECT_EQ(shmStat(name)->st_mode & 0777, ShmAccess::creationMode());
}

template <std::size_t N>
void expectQueueObject(IpcTestDomain& domain, std::size_t expectedSize) {
    const KaString name = domain.track(make_shm_name(domain.name(), "obj", "queue" + std::to_string(N)));
    const auto mapping = ShmQueueMapping<N>::openOrCreate(name, type_id<std::uint64_t, bool, KaString, bool>());
    const auto bytes = shmBytes(name);
    ASSERT_EQ(bytes.size(), expectedSize) << N;
    EXPECT_EQ((std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4)),
              (std::vector<unsigned char>{0x31, 0x45, 0x55, 0x51}));
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 4), 1u);
    EXPECT_EQ(readAt<std::uint64_t>(bytes, 8), (type_id<std::uint64_t, bool, KaString, bool>()));
    for (std::size_t i = 104; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], 0) << "offset " << i;
    EXPECT_EQ(mapping->layout()->header.magic, kQueueMagic);
}

TEST_F(ShmSegmentTest, QueueObjectsOfEveryCapacity) {
    expectQueueObject<10>(domain_, 41312);
    expectQueueObject<25>(domain_, 102992);
    expectQueueObject<50>(domain_, 205792);
    expectQueueObject<100>(domain_, 411392);
    expectQueueObject<200>(domain_, 822592);
    expectQueueObject<500>(domain_, 2056192);
}

TEST_F(ShmSegmentTest, TwoOpensInOneProcessShareTheObject) {
    const KaString name = segment("shared");
    const auto first = StringSignal::openOrCreate(name, type_id<KaString>());
    const auto second = StringSignal::openOrCreate(name, type_id<KaString>());
    ASSERT_NE(first->layout(), second->layout());
    first->layout()->sequence = 42;
    first->layout()->payload[0] = 'x';
    EXPECT_EQ(second->layout()->sequence, 42u);
    EXPECT_EQ(second->layout()->payload[0], 'x');
}

// Child: attaches, reports sequence and size, then publishes one more value by hand.
KA_IPC_CHILD_ROLE(attachAndBump) {
    try {
        const auto mapping = ShmMapping::openOrCreate(KaString(argument), type_id<KaString>());
        ShmSignalLayout* layout = mapping->layout();
        RobustMutex::Guard guard(&layout->header.mutex);
        if (!guard.locked())
            return 3;
        childSay(std::to_string(layout->sequence) + " " + std::to_string(layout->size));
        layout->size = 3;
        std::memcpy(layout->payload, "abc", 3);
        ++layout->sequence;
        return 0;
    } catch (const std::exception& error) {
        childSay(error.what());
        return 2;
    }
}

TEST_F(ShmSegmentTest, AnotherProcessAttachesWithoutResettingState) {
    const KaString name = segment("persist");
    const auto mapping = StringSignal::openOrCreate(name, type_id<KaString>());
    mapping->layout()->sequence = 7;
    mapping->layout()->size = 5;

    ChildProcess child({"attachAndBump", name, {}, false});
    EXPECT_EQ(child.nextLine(), "7 5");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(mapping->layout()->sequence, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping->layout()->payload), 3), "abc");
}

TEST_F(ShmSegmentTest, RefusedAttachesLeaveTheObjectUnchanged) {
    const KaString signalName = segment("sig");
    const KaString queueName = segment("queue");
    const auto signal = StringSignal::openOrCreate(signalName, type_id<KaString>());
    const auto queue = ShmQueueMapping<10>::openOrCreate(queueName, type_id<std::uint64_t>());
    const auto signalBytes = shmBytes(signalName);
    const auto queueBytes = shmBytes(queueName);

    EXPECT_EQ(openError([&] { ShmQueueMapping<10>::openOrCreate(signalName, type_id<KaString>()); }),
              shmMismatch(signalName, "SHM layout mismatch (magic/version)"));
    EXPECT_EQ(openError([&] { StringSignal::openOrCreate(queueName, type_id<std::uint64_t>()); }),
              shmMismatch(queueName, "SHM layout mismatch (magic/version)"));
    EXPECT_EQ(openError([&] { StringSignal::openOrCreate(signalName, type_id<int, int, int>()); }),
              shmMismatch(signalName, "SHM type mismatch (subscriber/publisher types differ)"));
    EXPECT_EQ(shmBytes(signalName), signalBytes);
    EXPECT_EQ(shmBytes(queueName), queueBytes);
}

// What no program of the layer leaves at a name (an object is whole from the moment it has
// its name) is damage: its owner makes it anew, in one step, and uses the whole object,
// keeping what the damaged one held past its header. One whose magic and version are both
// zero was never made whole (a peer sizes its object before it writes them) and is made
// as new: a signal's sequence is 1, so that its first value gets 2.
TEST_F(ShmSegmentTest, DamagedObjectsAreMadeAnewByTheirOwner) {
    struct Damage {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    std::vector<unsigned char> zeroVersionTwo(4280, 0);
    zeroVersionTwo[4] = 2;
    std::vector<unsigned char> foreignMagic(4280, 0);
    std::memcpy(foreignMagic.data(), "JUNKJUNK", 8);
    std::vector<unsigned char> blankHeader(4280, 0x5a);
    std::memset(blankHeader.data(), 0, 8);
    std::vector<unsigned char> cutShort(2000, 0);
    const std::uint32_t signalHeader[2] = {kSignalMagic, 2};
    std::memcpy(cutShort.data(), signalHeader, sizeof(signalHeader));
    const Damage damages[] = {
        {"magic zero, version set", zeroVersionTwo},
        {"magic of no layout", foreignMagic},
        {"blank header over old bytes", blankHeader},
        {"short, its header whole", cutShort},
        {"a few zeros", std::vector<unsigned char>(100, 0)},
        {"empty", {}},
        {"all zeros, as a peer sizes it", std::vector<unsigned char>(4280, 0)},
    };
    int index = 0;
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        const KaString name = segment("damaged" + std::to_string(index++));
        ASSERT_TRUE(writeShm(name, damage.bytes));
        const ino_t before = shmStat(name)->st_ino;
        const auto mapping = StringSignal::openOrCreate(name, type_id<KaString>());
        EXPECT_EQ(mapping->layout()->header.magic, kSignalMagic);
        EXPECT_EQ(mapping->layout()->header.typeId, type_id<KaString>());
        // The body past the header is what the damaged object held where it still held
        // anything (outside input, read as such), and a fresh object's past that.
        std::vector<unsigned char> body(4280 - kHeaderSize, 0);
        body[0] = 1; // a fresh signal's sequence
        const bool neverMadeWhole =
            damage.bytes.size() < 8 ||
            std::all_of(damage.bytes.begin(), damage.bytes.begin() + 8, [](unsigned char byte) { return byte == 0; });
        if (!neverMadeWhole && damage.bytes.size() > kHeaderSize)
            std::copy(damage.bytes.begin() + kHeaderSize, damage.bytes.end(), body.begin());
        const auto bytes = shmBytes(name);
        ASSERT_EQ(bytes.size(), 4280u);
        EXPECT_TRUE(std::equal(body.begin(), body.end(), bytes.begin() + kHeaderSize)) << "body not as it was";
        const std::uint64_t sequence = mapping->layout()->sequence;
        if (neverMadeWhole) {
            EXPECT_EQ(sequence, 1u);
            EXPECT_EQ(mapping->layout()->size, 0u);
        }
        const auto after = shmStat(name);
        ASSERT_TRUE(after);
        EXPECT_NE(after->st_ino, before) << "made anew, not written over where others may map it";
        EXPECT_EQ(ShmObjectFile({after->st_dev, after->st_ino}), mapping->file()) << "the name holds the object mapped";
        EXPECT_EQ(after->st_size, 4280);
        EXPECT_EQ(after->st_mode & 0777, ShmAccess::creationMode());
        // The object made is an ordinary one: a second open attaches to it unchanged.
        ++mapping->layout()->sequence;
        EXPECT_EQ(StringSignal::openOrCreate(name, type_id<KaString>())->layout()->sequence, sequence + 1);
    }
}

// Child: another account's rewrite of an object it may write ("<path> type|queue"): its
// type id, or the header and size of a queue.
KA_IPC_CHILD_ROLE(rewriteLayout) {
    const auto words = splitWords(argument);
    const int fd = open(words[0].c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 2;
    bool done = false;
    if (words[1] == "type") {
        const std::uint64_t typeId = 0x0123456789abcdefULL;
        done = pwrite(fd, &typeId, sizeof(typeId), 8) == static_cast<ssize_t>(sizeof(typeId));
    } else {
        const std::uint32_t header[2] = {kQueueMagic, 1};
        done = ftruncate(fd, sizeof(ShmQueueLayout<kShmPayloadCapacity, 10>)) == 0 &&
               pwrite(fd, header, sizeof(header), 0) == static_cast<ssize_t>(sizeof(header));
    }
    close(fd);
    return done ? 0 : 3;
}

// Another layout or type is believed only when no other account could have written it or
// a process of its owner uses the object so: another account's rewrite of a root object
// nobody maps would otherwise refuse every open of it for good.
TEST_F(ShmSegmentTest, AnotherLayoutOrTypeAnotherAccountWroteIsDamage) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: another account writing a root object";
    for (const char* rewrite : {"type", "queue"}) {
        SCOPED_TRACE(rewrite);
        const KaString name = segment(std::string("rewritten-") + rewrite);
        ino_t made = 0;
        {
            const auto mapping = StringSignal::openOrCreate(name, type_id<KaString>());
            made = shmStat(name)->st_ino;
        }
        ChildProcess writer({"rewriteLayout", std::string(shmPath(name)) + " " + rewrite, {}, false},
                            kalyx::test::kOtherAccount);
        ASSERT_EQ(writer.wait(), 0);
        const auto mapping = StringSignal::openOrCreate(name, type_id<KaString>());
        EXPECT_EQ(mapping->layout()->header.typeId, type_id<KaString>());
        EXPECT_NE(shmStat(name)->st_ino, made);
        EXPECT_EQ(shmStat(name)->st_size, 4280);
        // While this process uses it so, another type is believed.
        EXPECT_EQ(openError([&] { StringSignal::openOrCreate(name, type_id<int, int, int>()); }),
                  shmMismatch(name, "SHM type mismatch (subscriber/publisher types differ)"));
    }
}

TEST_F(ShmSegmentTest, AnotherCapacityIsRefusedUnchanged) {
    // A queue made for 25 slots, and used so, is too small for 50 under the same name.
    const KaString queue = segment("queue25");
    const auto used = ShmQueueMapping<25>::openOrCreate(queue, type_id<std::uint64_t>());
    const auto bytes = shmBytes(queue);
    EXPECT_EQ(openError([&] { ShmQueueMapping<50>::openOrCreate(queue, type_id<std::uint64_t>()); }),
              shmRefusal(queue, "smaller than its layout"));
    EXPECT_EQ(shmBytes(queue), bytes);

    EXPECT_EQ(openError([&] { StringSignal::openOrCreate("/ka_sig_with/slash", type_id<KaString>()); }),
              "SHM object " + std::string(shmPath("/ka_sig_with/slash")) + " cannot be made: Invalid argument");
}

TEST_F(ShmSegmentTest, CreationModeIgnoresTheUmask) {
    const KaString name = segment("umask");
    const mode_t previous = umask(0);
    StringSignal::openOrCreate(name, type_id<KaString>());
    umask(previous);
    EXPECT_EQ(shmStat(name)->st_mode & 0777, ShmAccess::creationMode());
}

TEST(ShmAccessMode, ParsesOctalModesAndKeepsTheOwnerBits) {
    struct Case {
        const char* text;
        mode_t mode;
    };
    const Case cases[] = {{nullptr, 0600}, {"", 0600},     {"0660", 0660}, {"660", 0660},  {"0644", 0644},
                          {"0060", 0660},  {"0888", 0600}, {"rw", 0600},   {"07777", 0600}};
    for (const auto& c : cases)
        EXPECT_EQ(ShmAccess::parseMode(c.text), c.mode) << (c.text ? c.text : "null");
}

// Child: creates the object under a file-size limit below its size.
KA_IPC_CHILD_ROLE(createUnderSizeLimit) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
        ShmMapping::openOrCreate(KaString(argument), type_id<KaString>());
        childSay("<opened>");
    } catch (const std::exception& error) {
        childSay(error.what());
    }
    return 0;
}

TEST_F(ShmSegmentTest, FailedSizingUnlinksTheNewObject) {
    const KaString name = segment("unsizable");
    ChildProcess child({"createUnderSizeLimit", name, {}, false});
    EXPECT_EQ(child.nextLine(),
              "SHM object " + std::string(shmPath(name)) + " cannot be made: " + std::strerror(EFBIG));
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(shmExists(name));
}

// Read into a stack buffer: a heap buffer freed after the reading could shrink the heap
// and leave more room than measured.
std::size_t virtualMemoryBytes() {
    char text[8192];
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t size = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (size <= 0)
        return 0;
    text[size] = '\0';
    const char* line = std::strstr(text, "VmSize:");
    return line != nullptr ? std::strtoull(line + 7, nullptr, 10) * 1024 : 0;
}

// Child: creates the object with almost no address space left to map it.
KA_IPC_CHILD_ROLE(createUnderAddressLimit) {
    const KaString name(argument);
    std::string result = "<opened>";
    rlimit previous{};
    getrlimit(RLIMIT_AS, &previous);
    const std::size_t used = virtualMemoryBytes();
    rlimit tight{used + 4096, previous.rlim_max};
    setrlimit(RLIMIT_AS, &tight);
    try {
        ShmMapping::openOrCreate(name, type_id<KaString>());
    } catch (const std::exception& error) {
        result = error.what();
    }
    setrlimit(RLIMIT_AS, &previous);
    childSay(result);
    return 0;
}

TEST_F(ShmSegmentTest, FailedMappingThrows) {
    const KaString name = segment("unmappable");
    ChildProcess child({"createUnderAddressLimit", name, {}, false});
    EXPECT_EQ(child.nextLine(), "mmap failed");
    EXPECT_EQ(child.wait(), 0);
}

// Child: waits for the common start time, opens the object and counts under its lock.
KA_IPC_CHILD_ROLE(openAtAndCount) {
    const auto separator = argument.find(' ');
    const KaString name(argument.substr(0, separator));
    const auto start =
        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(std::stoll(argument.substr(separator + 1))));
    std::this_thread::sleep_until(start);
    try {
        const auto mapping = ShmMapping::openOrCreate(name, type_id<KaString>());
        for (int i = 0; i < 100; ++i) {
            RobustMutex::Guard guard(&mapping->layout()->header.mutex);
            if (!guard.locked())
                return 3;
            ++mapping->layout()->sequence;
        }
        return 0;
    } catch (const std::exception& error) {
        childSay(error.what());
        return 2;
    }
}

// Several processes making one name at once: one object wins the name, whole, and every one
// of them uses it; nothing is left under a private name.
TEST_F(ShmSegmentTest, ConcurrentFirstOpensInitialiseOnce) {
    const KaString name = segment("race");
    const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    const std::string argument =
        std::string(name) + " " + std::to_string(std::chrono::nanoseconds(start.time_since_epoch()).count());
    constexpr int kChildren = 6;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < kChildren; ++i)
        children.push_back(
            std::make_unique<ChildProcess>(ChildProcess::Options{"openAtAndCount", argument, {}, false}));
    for (auto& child : children)
        EXPECT_EQ(child->wait(), 0);
    const auto bytes = shmBytes(name);
    ASSERT_EQ(bytes.size(), 4280u);
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 0), kSignalMagic);
    EXPECT_EQ(readAt<std::uint64_t>(bytes, 104), 1u + kChildren * 100u);
    EXPECT_EQ(privateEntriesOf(name), std::vector<std::string>{});
}

// Child: makes the object and is killed while it prepares it, before it has its name.
KA_IPC_CHILD_ROLE(makeAndHangWhilePreparing) {
    ShmSegment::openOrCreate(
        KaString(argument), sizeof(ShmSignalLayout), {kSignalMagic, 2},
        [](void*, bool created) {
            if (!created)
                return;
            childSay("preparing");
            for (;;)
                pause();
        },
        nullptr);
    return 2;
}

TEST_F(ShmSegmentTest, AMakerKilledBeforeItsObjectHadItsNameLeavesTheNameFree) {
    const KaString name = segment("orphan");
    ChildProcess maker({"makeAndHangWhilePreparing", std::string(name), {}, false});
    ASSERT_EQ(maker.nextLine(), "preparing");
    // While the maker prepares, its object is not at the name: an open makes its own.
    EXPECT_FALSE(shmExists(name));
    const auto start = std::chrono::steady_clock::now();
    const auto mapping = StringSignal::openOrCreate(name, type_id<KaString>());
    // Generous: the open that waited for a creator gave up after 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
        << "nothing waits for the maker";
    EXPECT_EQ(mapping->layout()->header.magic, kSignalMagic);
    maker.kill(SIGKILL);
    ASSERT_EQ(maker.wait(), -SIGKILL);
    EXPECT_EQ(StringSignal::openOrCreate(name, type_id<KaString>())->file(), mapping->file());
}

// Child: takes a file lock of the kind on every path given ("<kind> <path>..."), says
// "held", and keeps them until the parent says anything or goes.
KA_IPC_CHILD_ROLE(holdFileLocks) {
    const auto words = splitWords(argument);
    const std::string& kind = words[0];
    const bool write = kind.find("write") != std::string::npos;
    std::vector<int> held;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const int fd = open(words[i].c_str(), (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            childSay("cannot open " + words[i] + ": " + std::strerror(errno));
            return 2;
        }
        struct flock range {};
        range.l_type = write ? F_WRLCK : F_RDLCK;
        range.l_whence = SEEK_SET;
        int done = -1;
        if (kind == "flock-shared")
            done = flock(fd, LOCK_SH | LOCK_NB);
        else if (kind == "flock-exclusive")
            done = flock(fd, LOCK_EX | LOCK_NB);
        else if (kind.rfind("posix", 0) == 0)
            done = fcntl(fd, F_SETLK, &range);
        else
            done = fcntl(fd, F_OFD_SETLK, &range);
        if (done != 0) {
            childSay("cannot lock " + words[i] + ": " + std::strerror(errno));
            return 2;
        }
        held.push_back(fd);
    }
    childSay("held");
    std::string line;
    childHear(line, std::chrono::seconds(120));
    return 0;
}

// No open, attach or preparation takes a file lock: another process's (of another account
// where it can be) shared or exclusive lock, whole-file or on a range, on an object's name
// or on the domain's tables, delays no make, open or attach.
TEST_F(ShmSegmentTest, FileLocksAnotherProcessHoldsDelayNothing) {
    const std::optional<kalyx::test::TestAccount> holder =
        kalyx::test::canSwitchAccounts() ? std::optional(kalyx::test::kOtherAccount) : std::nullopt;
    // Generous: an attach that waited for a held lock gave up after 2 s.
    constexpr auto kNoWait = std::chrono::milliseconds(1500);
    for (const char* kind : {"flock-shared", "flock-exclusive", "posix-read", "posix-write", "ofd-read", "ofd-write"}) {
        SCOPED_TRACE(kind);
        IpcTestDomain domain;
        const KaString existing = domain.track(make_shm_name(domain.name(), "obj", "existing"));
        const KaString fresh = domain.track(make_shm_name(domain.name(), "obj", "fresh"));
        const KaString queue = domain.track(make_shm_name(domain.name(), "obj", "queue"));
        const KaString apps = domain.track(AppsRegistryTable::tableName() + "_apps_" + domain.name());
        const std::vector<KaString> tables = {RegistryTable::tableName(domain.name()),
                                              SubscribersRegistryTable::tableName(domain.name()), apps};
        // Made by this process, open to the holder as the layer makes them: a table is every
        // account's, and root's objects are too.
        StringSignal::openOrCreate(existing, type_id<KaString>());
        ASSERT_TRUE(RegistryTable::Mapping::open(tables[0]));
        ASSERT_TRUE(SubscribersRegistryTable::Mapping::open(tables[1]));
        ASSERT_TRUE(AppsRegistryTable::Mapping::open(tables[2]));
        std::string paths = kind;
        for (const KaString& name : {existing, tables[0], tables[1], tables[2]})
            paths += " " + std::string(shmPath(name));
        ChildProcess locker({"holdFileLocks", paths, {}, false}, holder);
        ASSERT_EQ(locker.nextLine(), "held");

        const auto timed = [&](const char* what, const std::function<bool()>& open) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(open()) << what;
            EXPECT_LT(std::chrono::steady_clock::now() - start, kNoWait) << what << " waited";
        };
        timed("attach", [&] { return StringSignal::openOrCreate(existing, type_id<KaString>()) != nullptr; });
        timed("make", [&] { return StringSignal::openOrCreate(fresh, type_id<KaString>()) != nullptr; });
        timed("make a queue",
              [&] { return ShmQueueMapping<10>::openOrCreate(queue, type_id<std::uint64_t>()) != nullptr; });
        timed("registry", [&] { return RegistryTable::Mapping::open(tables[0]) != nullptr; });
        timed("subscribers", [&] { return SubscribersRegistryTable::Mapping::open(tables[1]) != nullptr; });
        timed("applications", [&] { return AppsRegistryTable::Mapping::open(tables[2]) != nullptr; });
        locker.writeLine("done");
        EXPECT_EQ(locker.wait(), 0);
    }
}

} // namespace
