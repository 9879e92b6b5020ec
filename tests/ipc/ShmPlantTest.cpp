// What another account may put under a name of the layer before the process that needs the
// name opens it: a FIFO, a socket, a folder (empty or not), a link to a file of the
// victim's, a device node. No open blocks and only a regular file is taken for an object:
// a root process takes the name over (its object whole at the name, the plant gone), a
// normal account refuses, naming the object, what it is and whose. Every opener is a real
// process run against a deadline, so that a hang fails the test instead of holding it.

#include "ipc/AppsRegistryTable.h"
#include "ipc/LoopPollerDispatchRegistry.h"
#include "ipc/RegistryTable.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/RpcResponseQueues.h"
#include "ipc/ShmAccess.h"
#include "ipc/ShmForeignObject.h"
#include "ipc/ShmMapping.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmRole.h"
#include "ipc/TypeId.h"

#include "support/KaTestAccount.h"
#include "support/ipc_child_process.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace shm_plant_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::detail;
using namespace ka::ipc::test;
using kalyx::test::kOtherAccount;
using kalyx::test::kUserAccount;
using kalyx::test::TestAccount;

// Long enough for a loaded machine's sanitized start; an open that blocks never answers.
constexpr std::chrono::seconds kDeadline{20};

using RequestQueue = ShmQueueMapping<100>;
using ResponseQueue = ShmQueueMapping<100>;

enum class Kind { Signal, RequestQueue, ResponseQueue, CallersResponseQueue, RegistryTable, AppsTable, DispatchTable };
enum class Plant { Fifo, Socket, EmptyFolder, FullFolder, Link, Device };

struct KindCase {
    Kind kind;
    const char* what;
    std::size_t size;
    std::uint32_t magic;
    // Another process's name (ShmRole::Peer), which root never takes over.
    bool peer = false;
};

const KindCase kKinds[] = {
    {Kind::Signal, "signal", 4280, 0x53494731},
    {Kind::RequestQueue, "request queue", 411392, 0x51554531},
    {Kind::ResponseQueue, "response queue", 411392, 0x51554531},
    {Kind::CallersResponseQueue, "a caller's response queue, as its server opens it", 411392, 0x51554531, true},
    {Kind::RegistryTable, "registry table", 163896, 0x52454731},
    {Kind::AppsTable, "applications table", 22072, 0x41505031},
    {Kind::DispatchTable, "dispatch table", 520, 0x44535031},
};

struct PlantCase {
    Plant plant;
    const char* what;
    const char* kindText; // as the refusal names it
};

const PlantCase kPlants[] = {
    {Plant::Fifo, "FIFO", "a FIFO"},
    {Plant::Socket, "socket", "a socket"},
    {Plant::EmptyFolder, "empty folder", "a folder"},
    {Plant::FullFolder, "non-empty folder", "a folder"},
    {Plant::Link, "link to a file of the victim's", "a symbolic link"},
    {Plant::Device, "device node", "a character device"},
};

// The last byte of every layout but the dispatch table's is reserved or unused: the opener
// marks it through its mapping, so the object at the name is shown to be the one it maps.
constexpr unsigned char kMark = 0x5a;

template <typename Mapping>
void markLast(const std::shared_ptr<Mapping>& mapping, std::size_t size) {
    static_cast<unsigned char*>(static_cast<void*>(mapping->layout()))[size - 1] = kMark;
}

std::string openKind(Kind kind, const KaString& name, std::size_t size) {
    std::string failure;
    switch (kind) {
    case Kind::Signal:
        markLast(ShmMapping::openOrCreate(name, type_id<KaString>()), size);
        break;
    case Kind::RequestQueue:
        markLast(RequestQueue::openOrCreate(name, type_id<std::uint64_t, std::uint32_t, KaString>()), size);
        break;
    case Kind::ResponseQueue:
        markLast(ResponseQueue::openOrCreate(name, type_id<std::uint64_t, bool, KaString, bool>()), size);
        break;
    case Kind::CallersResponseQueue:
        markLast(ResponseQueue::openOrCreate(name, type_id<std::uint64_t, bool, KaString, bool>(), ShmRole::Peer),
                 size);
        break;
    case Kind::RegistryTable:
        if (const auto table = RegistryTable::Mapping::open(name, &failure))
            markLast(table, size);
        else
            return failure;
        break;
    case Kind::AppsTable:
        if (const auto table = AppsRegistryTable::Mapping::open(name, &failure))
            markLast(table, size);
        else
            return failure;
        break;
    case Kind::DispatchTable:
        return LoopPollerDispatchRegistry::table() != nullptr ? "<opened>" : "<no table>";
    }
    return "<opened>";
}

// Child: opens the object of the kind ("<kind> <name>"; the dispatch table is its own)
// and says what it found.
KA_IPC_CHILD_ROLE(openPlantedName) {
    std::istringstream words(argument);
    int kind = 0;
    std::size_t size = 0;
    std::string name;
    words >> kind >> size >> name;
    try {
        childSay(openKind(static_cast<Kind>(kind), KaString(name), size));
    } catch (const std::exception& error) {
        childSay(error.what());
    }
    return 0;
}

std::optional<struct stat> entryStatus(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

// Gives a path (not followed when it is a link) to the account.
void giveTo(const std::string& path, const TestAccount& account) {
    if (geteuid() == 0) {
        ASSERT_EQ(lchown(path.c_str(), account.uid, account.gid), 0) << path;
    }
}

// Entries of /dev/shm whose names begin with the text.
std::vector<std::string> shmEntriesStartingWith(const std::string& start) {
    std::vector<std::string> found;
    DIR* folder = opendir("/dev/shm");
    if (folder == nullptr)
        return found;
    while (const dirent* entry = readdir(folder)) {
        if (std::strncmp(entry->d_name, start.c_str(), start.size()) == 0)
            found.emplace_back(entry->d_name);
    }
    closedir(folder);
    return found;
}

const std::string kVictimText = "the victim's own bytes";

class ShmPlantTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& path : plants_) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }

    // Who plants: another account when the test can switch, else the test's own.
    static TestAccount planter() {
        return kalyx::test::canSwitchAccounts() ? kOtherAccount : TestAccount{geteuid(), static_cast<gid_t>(getegid())};
    }

    // A regular file of the victim's in /dev/shm, which a link is planted to.
    std::string victimFile(const TestAccount& victim) {
        const KaString name =
            domain_.track(KaString("/ka_victim_") + domain_.name() + "_" + KaString::number(++counter_));
        const int fd = shmOpen(name, O_RDWR | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, kVictimText.data(), kVictimText.size()), static_cast<ssize_t>(kVictimText.size()));
        close(fd);
        const std::string path(shmPath(name));
        giveTo(path, victim);
        return path;
    }

    // Puts the plant under the path as the planter's; false when this run cannot make it.
    bool plant(const std::string& path, Plant kind, const std::string& victim) {
        plants_.push_back(path);
        const TestAccount owner = planter();
        switch (kind) {
        case Plant::Fifo:
            EXPECT_EQ(mkfifo(path.c_str(), 0666), 0);
            break;
        case Plant::Socket: {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
            EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
            close(fd);
            break;
        }
        case Plant::EmptyFolder:
            EXPECT_EQ(mkdir(path.c_str(), 0777), 0);
            break;
        case Plant::FullFolder:
            // Deep enough to need a walk, with a link inside that must not be followed.
            EXPECT_EQ(mkdir(path.c_str(), 0777), 0);
            EXPECT_EQ(mkdir((path + "/inner").c_str(), 0777), 0);
            EXPECT_EQ(mkfifo((path + "/inner/fifo").c_str(), 0666), 0);
            close(open((path + "/inner/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
            EXPECT_EQ(symlink(victim.c_str(), (path + "/inner/link").c_str()), 0);
            for (const char* entry : {"/inner/fifo", "/inner/file", "/inner/link", "/inner"})
                giveTo(path + entry, owner);
            break;
        case Plant::Link:
            EXPECT_EQ(symlink(victim.c_str(), path.c_str()), 0);
            break;
        case Plant::Device:
            // Only root makes a device node; this one is /dev/null's.
            if (geteuid() != 0)
                return false;
            EXPECT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
            break;
        }
        giveTo(path, owner);
        return true;
    }

    // The layer's name for a case of the kind (the dispatch table's comes from its pid).
    KaString nameFor(const KindCase& kind) {
        const std::string tag = "c" + std::to_string(++counter_);
        const KaString domain = domain_.name() + "_" + KaString(tag);
        switch (kind.kind) {
        case Kind::Signal:
            return domain_.track(make_shm_name(domain, "obj", "state"));
        case Kind::RequestQueue:
            return domain_.track(make_shm_name(domain, "hollin/NeritVpnAgent", rpcRequestQueueName("loginUser")));
        case Kind::ResponseQueue:
        case Kind::CallersResponseQueue:
            return domain_.track(make_shm_name(domain, "hollin/NeritVpnAgent", rpcResponseQueueName("loginUser", 7)));
        case Kind::RegistryTable:
            return domain_.track(RegistryTable::tableName(domain));
        case Kind::AppsTable:
            return domain_.track(AppsRegistryTable::tableName() + "_" + KaString(tag) + "_" + domain_.name());
        case Kind::DispatchTable:
            break;
        }
        return {};
    }

    struct Opened {
        std::string said;
        int status = 0;
        KaString name;
    };

    // Plants under the kind's name, then has a process of the opener open it.
    std::optional<Opened> plantAndOpen(const KindCase& kind, const PlantCase& plantCase,
                                       std::optional<TestAccount> opener, const std::string& victim) {
        Opened opened;
        opened.name = nameFor(kind);
        auto child = std::make_unique<ChildProcess>(
            ChildProcess::Options{"openPlantedName",
                                  std::to_string(static_cast<int>(kind.kind)) + " " + std::to_string(kind.size) + " " +
                                      std::string(opened.name.empty() ? KaString("-") : opened.name),
                                  {},
                                  true},
            opener);
        if (!child->started())
            return std::nullopt;
        if (kind.kind == Kind::DispatchTable) {
            opened.name = LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(child->pid()));
            domain_.track(opened.name);
        }
        if (!plant(std::string(shmPath(opened.name)), plantCase.plant, victim))
            return std::nullopt;
        child->release();
        opened.said = child->nextLine(kDeadline);
        opened.status = child->wait(kDeadline);
        return opened;
    }

    // Nothing of a take-over is left under a private name beside the name.
    static void expectNoLeftovers(const KaString& name) {
        EXPECT_EQ(shmEntriesStartingWith(std::string(shmSystemName(name)).substr(1) + "~"), std::vector<std::string>{});
    }

    static void expectVictimIntact(const std::string& victim) {
        std::ifstream file(victim, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, kVictimText) << "the link to " << victim << " was followed";
    }

    IpcTestDomain domain_;
    std::vector<std::string> plants_;
    int counter_ = 0;
};

TEST_F(ShmPlantTest, NormalAccountRefusesEveryPlantNamingTheObjectWhatItIsAndWhose) {
    const bool switching = kalyx::test::canSwitchAccounts();
    const std::optional<TestAccount> opener =
        switching ? std::optional<TestAccount>(kUserAccount) : std::optional<TestAccount>();
    const TestAccount victimAccount = switching ? kUserAccount : planter();
    for (const KindCase& kind : kKinds) {
        for (const PlantCase& plantCase : kPlants) {
            SCOPED_TRACE(std::string(plantCase.what) + " under a " + kind.what);
            const std::string victim = victimFile(victimAccount);
            const auto opened = plantAndOpen(kind, plantCase, opener, victim);
            if (!opened)
                continue;
            const std::string path(shmPath(opened->name));
            EXPECT_EQ(opened->status, 0) << "the open did not return in time";
            if (kind.kind == Kind::DispatchTable && !switching) {
                // Its own account's entry: a process replaces what stands under its own
                // table's name, as it replaces a table an earlier process left.
                EXPECT_EQ(opened->said, "<opened>");
                ASSERT_TRUE(entryStatus(path));
                EXPECT_TRUE(S_ISREG(entryStatus(path)->st_mode));
                expectNoLeftovers(opened->name);
            } else if (kind.kind == Kind::DispatchTable) {
                // Another account's: the process goes on without a table (its tasks run).
                EXPECT_EQ(opened->said, "<no table>");
            } else {
                EXPECT_EQ(opened->said, "SHM object " + path + " is " + plantCase.kindText + " of " +
                                            std::string(ShmForeignObject::accountText(planter().uid)) +
                                            ", not a shared-memory object");
            }
            if (kind.kind != Kind::DispatchTable || switching) {
                const auto after = entryStatus(path);
                ASSERT_TRUE(after) << "the plant is another account's: it stays";
                EXPECT_FALSE(S_ISREG(after->st_mode));
                EXPECT_EQ(after->st_uid, planter().uid);
            }
            expectVictimIntact(victim);
        }
    }
}

TEST_F(ShmPlantTest, RootTakesEveryPlantOverAndItsWholeObjectHoldsTheName) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: planting as another account and opening as root";
    for (const KindCase& kind : kKinds) {
        for (const PlantCase& plantCase : kPlants) {
            SCOPED_TRACE(std::string(plantCase.what) + " under a " + kind.what);
            const std::string victim = victimFile(TestAccount{0, 0});
            const auto opened = plantAndOpen(kind, plantCase, std::nullopt, victim);
            ASSERT_TRUE(opened);
            const std::string path(shmPath(opened->name));
            EXPECT_EQ(opened->status, 0) << "the open did not return in time";
            expectVictimIntact(victim);
            if (kind.peer) {
                // A caller's name is the caller's to make: root says whose the plant is.
                EXPECT_EQ(opened->said, "SHM object " + path + " is " + plantCase.kindText + " of " +
                                            std::string(ShmForeignObject::accountText(kOtherAccount.uid)) +
                                            ", not a shared-memory object");
                continue;
            }
            EXPECT_EQ(opened->said, "<opened>");
            const auto after = entryStatus(path);
            ASSERT_TRUE(after);
            EXPECT_TRUE(S_ISREG(after->st_mode));
            EXPECT_EQ(after->st_uid, 0u);
            EXPECT_EQ(static_cast<std::size_t>(after->st_size), kind.size);
            const auto bytes = shmBytes(opened->name);
            ASSERT_EQ(bytes.size(), kind.size);
            EXPECT_EQ(readAt<std::uint32_t>(bytes, 0), kind.magic);
            if (kind.kind != Kind::DispatchTable) {
                EXPECT_EQ(bytes.back(), kMark) << "the object at the name is not the one the opener maps";
            }
            expectNoLeftovers(opened->name);
        }
    }
}

// Child: asks every lookup that opens a name read-only about names that hold FIFOs, and
// says when all of them have returned ("<signal name> <queue name> <dead pid>").
KA_IPC_CHILD_ROLE(lookUpFifos) {
    std::istringstream words(argument);
    std::string signal, queue;
    std::uint32_t deadPid = 0;
    words >> signal >> queue >> deadPid;
    const bool exists = ShmAccess::existsAccepted(signal.c_str());
    const bool trusted =
        ShmAccess::mappedOwnerTrusted(signal.c_str(), ShmObjectFile{1, 1}) == ShmAccess::MappedAccess::Trusted;
    const bool refused = ShmAccess::refusal(KaString(signal), ShmRole::Own).has_value();
    const bool dead = RpcResponseQueues::isDeadResponseQueue(KaString(queue), deadPid);
    const std::size_t purged = LoopPollerDispatchRegistry::purgeDeadTables(std::chrono::seconds(5));
    childSay(std::string("returned") + (exists || trusted || refused || dead || purged != 0 ? " (found)" : ""));
    return 0;
}

TEST_F(ShmPlantTest, LookupsReturnAtOnceFromAFifo) {
    // A pid that named a process a moment ago and names none now.
    std::uint32_t deadPid = 0;
    {
        ChildProcess gone({"openPlantedName", "0 0 -", {}, true});
        ASSERT_TRUE(gone.started());
        deadPid = static_cast<std::uint32_t>(gone.pid());
        gone.kill(SIGKILL);
        gone.wait();
    }
    const KaString signal = domain_.track(make_shm_name(domain_.name(), "obj", "state"));
    const KaString queue =
        domain_.track(make_shm_name(domain_.name(), "hollin/gui", rpcResponseQueueName("loginUser", deadPid)));
    const KaString table = domain_.track(LoopPollerDispatchRegistry::tableName(deadPid));
    for (const KaString& name : {signal, queue, table})
        ASSERT_TRUE(plant(std::string(shmPath(name)), Plant::Fifo, ""));

    ChildProcess child(
        {"lookUpFifos", std::string(signal) + " " + std::string(queue) + " " + std::to_string(deadPid), {}, false},
        kalyx::test::canSwitchAccounts() ? std::optional<TestAccount>(kUserAccount) : std::nullopt);
    EXPECT_EQ(child.nextLine(kDeadline), "returned");
    EXPECT_EQ(child.wait(kDeadline), 0);
}

// Child: another account's loop that makes the name and removes it again, as a file or
// as a folder with a file in it ("<path> file|folder"), until it is killed.
KA_IPC_CHILD_ROLE(remakeNameForEver) {
    const auto blank = argument.find(' ');
    const std::string path = argument.substr(0, blank);
    const bool folder = argument.substr(blank + 1) == "folder";
    const std::string inner = path + "/held";
    childSay("looping");
    for (;;) {
        if (folder) {
            if (mkdir(path.c_str(), 0777) == 0) {
                close(open(inner.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
                unlink(inner.c_str());
                rmdir(path.c_str());
            }
        } else {
            const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                close(fd);
                unlink(path.c_str());
            }
        }
    }
}

// Child (root): opens the signal under the name, checks that the name holds the very
// object it maps, then gives the name up again, as often as asked ("<name> <rounds>");
// says how many rounds held and the first failure.
KA_IPC_CHILD_ROLE(takeOverRepeatedly) {
    const auto blank = argument.find(' ');
    const KaString name(argument.substr(0, blank));
    const int rounds = std::stoi(argument.substr(blank + 1));
    int held = 0;
    std::string failure;
    for (int round = 0; round < rounds; ++round) {
        try {
            const auto mapping = ShmMapping::openOrCreate(name, type_id<KaString>());
            if (ShmAccess::mappedOwnerTrusted(name.c_str(), mapping->file()) == ShmAccess::MappedAccess::Trusted)
                ++held;
            else if (failure.empty())
                failure = "the name does not hold the mapped object";
        } catch (const std::exception& error) {
            if (failure.empty())
                failure = error.what();
        }
        shmUnlink(name);
    }
    childSay(std::to_string(held) + " of " + std::to_string(rounds) + (failure.empty() ? "" : ": " + failure));
    return 0;
}

TEST_F(ShmPlantTest, RootTakeOverWinsAgainstLoopsThatKeepReMakingTheName) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: loops of another account against a root process";
    const KaString name = domain_.track(make_shm_name(domain_.name(), "obj", "raced"));
    const std::string path(shmPath(name));
    plants_.push_back(path);
    std::vector<std::unique_ptr<ChildProcess>> loops;
    for (const char* as : {"folder", "file"}) {
        loops.push_back(std::make_unique<ChildProcess>(
            ChildProcess::Options{"remakeNameForEver", path + " " + as, {}, false}, kOtherAccount));
        ASSERT_EQ(loops.back()->nextLine(kDeadline), "looping");
    }
    constexpr int kRounds = 200;
    ChildProcess root({"takeOverRepeatedly", std::string(name) + " " + std::to_string(kRounds), {}, false});
    EXPECT_EQ(root.nextLine(std::chrono::seconds(120)), std::to_string(kRounds) + " of " + std::to_string(kRounds));
    EXPECT_EQ(root.wait(kDeadline), 0);
    for (auto& loop : loops)
        loop->kill(SIGKILL);
    loops.clear();
    expectNoLeftovers(name);
}

} // namespace

} // namespace shm_plant_test
