#include "ipc/RobustMutex.h"
#include "ipc/ShmAccess.h"
#include "ipc/ShmMapping.h"
#include "ipc/ShmNaming.h"
#include "ipc/TypeId.h"

#include "support/ipc_child_process.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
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

std::string openError(const std::function<void()>& open) {
    try {
        open();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "<opened>";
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
              "SHM layout mismatch (magic/version)");
    EXPECT_EQ(openError([&] { StringSignal::openOrCreate(queueName, type_id<std::uint64_t>()); }),
              "SHM layout mismatch (magic/version)");
    EXPECT_EQ(openError([&] { StringSignal::openOrCreate(signalName, type_id<int, int, int>()); }),
              "SHM type mismatch (subscriber/publisher types differ)");
    EXPECT_EQ(shmBytes(signalName), signalBytes);
    EXPECT_EQ(shmBytes(queueName), queueBytes);
}

TEST_F(ShmSegmentTest, ForeignAndDamagedHeaders) {
    std::vector<unsigned char> zeroVersionTwo(4280, 0);
    zeroVersionTwo[4] = 2;
    const KaString badHeader = segment("badHeader");
    ASSERT_TRUE(writeShm(badHeader, zeroVersionTwo));
    EXPECT_EQ(openError([&] { StringSignal::openOrCreate(badHeader, type_id<KaString>()); }),
              "SHM layout mismatch (magic/version)");
    EXPECT_EQ(shmBytes(badHeader), zeroVersionTwo);

    std::vector<unsigned char> foreignMagic(4280, 0);
    std::memcpy(foreignMagic.data(), "JUNKJUNK", 8);
    const KaString foreign = segment("foreign");
    ASSERT_TRUE(writeShm(foreign, foreignMagic));
    EXPECT_EQ(openError([&] { StringSignal::openOrCreate(foreign, type_id<KaString>()); }),
              "SHM layout mismatch (magic/version)");

    // Sized by a creator that never initialised it: the attacher does, once.
    std::vector<unsigned char> blankHeader(4280, 0x5a);
    std::memset(blankHeader.data(), 0, 8);
    const KaString blank = segment("blank");
    ASSERT_TRUE(writeShm(blank, blankHeader));
    const auto mapping = StringSignal::openOrCreate(blank, type_id<KaString>());
    EXPECT_EQ(mapping->layout()->header.magic, kSignalMagic);
    EXPECT_EQ(mapping->layout()->sequence, 1u);
    EXPECT_EQ(mapping->layout()->size, 0u);
    EXPECT_EQ(mapping->layout()->reserved[0], 0);
}

TEST_F(ShmSegmentTest, UndersizedAndUnopenableObjectsAreRefused) {
    const KaString small = segment("small");
    ASSERT_TRUE(writeShm(small, std::vector<unsigned char>(100, 0)));
    EXPECT_EQ(openError([&] { StringSignal::openOrCreate(small, type_id<KaString>()); }),
              "SHM object smaller than its layout");
    EXPECT_EQ(shmStat(small)->st_size, 100);

    // A queue made for 25 slots is too small for 50 under the same name.
    const KaString queue = segment("queue25");
    ShmQueueMapping<25>::openOrCreate(queue, type_id<std::uint64_t>());
    EXPECT_EQ(openError([&] { ShmQueueMapping<50>::openOrCreate(queue, type_id<std::uint64_t>()); }),
              "SHM object smaller than its layout");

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
    EXPECT_EQ(child.nextLine(), "ftruncate(shm) failed");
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
}

} // namespace

// Child: creates the object as a creator does (exclusive create, then its creation lock)
// and is killed before it sizes it.
KA_IPC_CHILD_ROLE(createAndHangBeforeSizing) {
    const int fd = shmOpen(argument, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0)
        return 2;
    childSay("created");
    for (;;)
        pause();
}

TEST_F(ShmSegmentTest, ObjectLeftUnsizedByAKilledCreatorIsMadeByTheNextOpen) {
    for (const bool queue : {false, true}) {
        const KaString name = segment(queue ? "orphanQueue" : "orphanSignal");
        ChildProcess creator({"createAndHangBeforeSizing", std::string(name), {}, false});
        ASSERT_EQ(creator.nextLine(), "created");
        // While the creator lives and holds its lock, an attacher waits and then gives up.
        if (!queue) {
            EXPECT_EQ(openError([&] { StringSignal::openOrCreate(name, type_id<KaString>()); }),
                      "SHM object smaller than its layout");
        }
        creator.kill(SIGKILL);
        ASSERT_EQ(creator.wait(), -SIGKILL);
        ASSERT_EQ(shmStat(name)->st_size, 0);

        if (queue) {
            const auto mapping = ShmQueueMapping<10>::openOrCreate(name, type_id<KaString>());
            EXPECT_EQ(mapping->layout()->header.magic, kQueueMagic);
            EXPECT_EQ(shmStat(name)->st_size, static_cast<off_t>(sizeof(ShmQueueLayout<kShmPayloadCapacity, 10>)));
        } else {
            const auto mapping = StringSignal::openOrCreate(name, type_id<KaString>());
            EXPECT_EQ(mapping->layout()->header.magic, kSignalMagic);
            EXPECT_EQ(mapping->layout()->sequence, 1u);
            EXPECT_EQ(shmStat(name)->st_size, 4280);
            // The made object is an ordinary one: a second open attaches to it unchanged.
            ++mapping->layout()->sequence;
            EXPECT_EQ(StringSignal::openOrCreate(name, type_id<KaString>())->layout()->sequence, 2u);
        }
    }
}
