// A /dev/shm with no space left, as any account can leave the machine's (it has no limit
// per account): for each kind of object the layer makes or writes, in a child whose
// /dev/shm is a small tmpfs of its own that the test fills, the process lives, the
// making or the write fails with a text that names the object and says ENOSPC, and once
// the fill is gone the object is made, every page of it had.

#include "ipc/ShmNoSpace.h"
#include "ipc/LoopPollerDispatchRegistry.h"
#include "ipc/ProcessStartTime.h"
#include "ipc/Registry.h"
#include "ipc/RingQueue.h"
#include "ipc/RpcAnswerTakeBack.h"
#include "ipc/RpcResponseQueues.h"
#include "ipc/ShmDamageCheck.h"
#include "ipc/ShmMapping.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmRole.h"

#include "support/KaAnyLogCapture.h"
#include "support/KaMountNamespace.h"
#include "support/KaSmallShm.h"
#include "support/KaTestAccount.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace shm_no_space_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::detail;
using namespace ka::ipc::test;
using namespace std::chrono_literals;
using AnswerQueue = ShmQueueMapping<100>;
using TextQueue = RingQueue<10, KaString>;

constexpr std::size_t kShmBytes = 4 << 20;

// Every page of the object is had: a tmpfs counts the blocks it gave.
bool reservedWhole(const KaString& name, std::size_t size) {
    const auto info = shmStat(name);
    return info && static_cast<std::size_t>(info->st_size) >= size &&
           static_cast<std::size_t>(info->st_blocks) * 512 >= size;
}

// No part-made object of the name was left under a private name ("<name>~<16 hex>").
bool noPrivateLeftover(const KaString& name) {
    const std::string base = std::string(shmSystemName(name).c_str() + 1) + "~";
    DIR* folder = ::opendir("/dev/shm");
    bool none = true;
    while (const dirent* entry = folder != nullptr ? ::readdir(folder) : nullptr)
        none = none && std::string(entry->d_name).rfind(base, 0) != 0;
    if (folder != nullptr)
        ::closedir(folder);
    return none;
}

// A file of the account's at the name, empty, as another account plants one.
bool plantAs(const KaString& name, const kalyx::test::TestAccount& account) {
    const int fd = shmOpen(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    const bool planted = fd >= 0 && ::fchown(fd, account.uid, account.gid) == 0;
    if (fd >= 0)
        ::close(fd);
    return planted;
}

// Punches the object's pages past its first one out of it: an object made so, or after
// its making, has no pages there until they are written.
bool hollowOut(const KaString& name) {
    const int fd = shmOpen(name, O_RDWR);
    struct stat info {};
    const bool done = fd >= 0 && ::fstat(fd, &info) == 0 &&
                      ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 4096, info.st_size - 4096) == 0;
    if (fd >= 0)
        ::close(fd);
    return done;
}

bool saysNoSpaceOf(const std::string& text, const KaString& name) {
    return text.find(std::string(shmPath(name))) != std::string::npos && text.find("ENOSPC") != std::string::npos;
}

// The lines of the layer's shm log that name the object and say ENOSPC.
int noSpaceLines(const KaAnyLogCapture& log, const KaString& name) {
    int lines = 0;
    for (const std::string& line : log.messages("ka.ipc.shm"))
        lines += saysNoSpaceOf(line, name) ? 1 : 0;
    return lines;
}

// A process of the user's, alive for the case: a caller whose answer names are held.
class UserProcess {
public:
    UserProcess() {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!kalyx::test::becomeAccount(kalyx::test::kUserAccount))
                ::_exit(126);
            const timespec rest{600, 0};
            ::nanosleep(&rest, nullptr);
            ::_exit(0);
        }
    }
    ~UserProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    UserProcess(const UserProcess&) = delete;
    UserProcess& operator=(const UserProcess&) = delete;
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

private:
    pid_t pid_ = -1;
};

// One kind of object: what is there before /dev/shm is full (arrange), what is tried
// while it is (tryWhileFull: the text it failed with, or "<done>" when it did not fail),
// and what is tried once there is space again (tryOnceSpace: true when it was made).
struct Kind {
    const char* word;
    KaString name;
    std::size_t size;
    std::function<bool()> arrange;
    std::function<std::string(const KaAnyLogCapture&)> tryWhileFull;
    std::function<bool()> tryOnceSpace;
};

std::string openQueue(const KaString& name) {
    try {
        AnswerQueue::openOrCreate(name, RpcResponseQueues::responseTypeId(), ShmRole::Own);
        return "<done>";
    } catch (const ShmNoSpace& full) {
        return full.what();
    } catch (const std::exception& other) {
        return std::string("not ShmNoSpace: ") + other.what();
    }
}

Kind freshObject() {
    const KaString name = "/ka_sig_nospace_fresh";
    return {"fresh",
            name,
            sizeof(ShmQueueLayout<kShmPayloadCapacity, 100>),
            [] { return true; },
            [name](const KaAnyLogCapture&) {
                const std::string text = openQueue(name);
                // Nothing part-made stays at the name or under a private one.
                return !shmExists(name) && noPrivateLeftover(name) ? text : "left something: " + text;
            },
            [name] { return openQueue(name) == "<done>"; }};
}

Kind takeOver() {
    const KaString name = "/ka_sig_nospace_takeover";
    auto planted = std::make_shared<ino_t>(0);
    return {"takeover",
            name,
            sizeof(ShmQueueLayout<kShmPayloadCapacity, 100>),
            [name, planted] {
                const bool done = plantAs(name, kalyx::test::kOtherAccount);
                *planted = done ? shmStat(name)->st_ino : 0;
                return done;
            },
            [name, planted](const KaAnyLogCapture&) {
                const std::string text = openQueue(name);
                // What the name held is left as it was: the name is never without it.
                const auto held = shmStat(name);
                return held && held->st_ino == *planted ? text : "the plant went: " + text;
            },
            [name] { return openQueue(name) == "<done>" && shmStat(name)->st_uid == 0; }};
}

RpcAnswerTakeBack::Layout answerLayout(std::uint32_t pid) {
    const ShmSegment::Prepare prepare = AnswerQueue::preparer_(RpcResponseQueues::responseTypeId());
    return {sizeof(ShmQueueLayout<kShmPayloadCapacity, 100>), AnswerQueue::identity_(),
            [prepare, pid](void* mapped, bool created) {
                prepare(mapped, created);
                static_cast<ShmQueueLayout<kShmPayloadCapacity, 100>*>(mapped)->reserved = pid;
            }};
}

Kind answerTakeBack() {
    const KaString name = "/ka_sig_nospace_answer";
    auto caller = std::make_shared<std::optional<UserProcess>>();
    const auto remake = [name, caller] {
        const auto live = RpcAnswerTakeBack::liveCaller((*caller)->pid(), ProcessStartTime::of((*caller)->pid()));
        return live && RpcAnswerTakeBack::remake(name, answerLayout((*caller)->pid()), *live, "test/object");
    };
    return {"answer-takeback",
            name,
            sizeof(ShmQueueLayout<kShmPayloadCapacity, 100>),
            [name, caller] {
                caller->emplace();
                return plantAs(name, kalyx::test::kOtherAccount);
            },
            [name, remake](const KaAnyLogCapture& log) {
                // Each heartbeat tries again: said once all the same.
                const bool refused = !remake() && !remake() && !remake();
                const int lines = noSpaceLines(log, name);
                if (!refused || lines != 1)
                    return "refused: " + std::to_string(refused) + ", lines: " + std::to_string(lines);
                for (const std::string& line : log.messages("ka.ipc.shm"))
                    if (saysNoSpaceOf(line, name))
                        return line;
                return std::string();
            },
            [name, remake] {
                return remake() && shmStat(name) && shmStat(name)->st_uid == kalyx::test::kUserAccount.uid &&
                       (shmStat(name)->st_mode & 0777) == 0600;
            }};
}

// What an object of root's holds and how many names it has, as "<links> <bytes>".
std::string linksAndBytes(const KaString& name) {
    const int fd = shmOpen(name, O_RDONLY);
    struct stat info {};
    char bytes[16] = {};
    const bool read = fd >= 0 && ::fstat(fd, &info) == 0 && ::pread(fd, bytes, sizeof(bytes) - 1, 0) >= 0;
    if (fd >= 0)
        ::close(fd);
    return read ? std::to_string(info.st_nlink) + " " + bytes : "<none>";
}

// The caller's name holds a link to an object of root's (a table, a request queue), as
// any account that may write that object can put there: while the queue cannot be made
// the line says the name holds a link, and once it is made the object keeps only its own
// name and what it held.
Kind answerTakeBackOfLink() {
    const KaString name = "/ka_sig_nospace_answer_link";
    const KaString linked = "/ka_sig_nospace_linked_table";
    auto caller = std::make_shared<std::optional<UserProcess>>();
    const auto remake = [name, caller] {
        const auto live = RpcAnswerTakeBack::liveCaller((*caller)->pid(), ProcessStartTime::of((*caller)->pid()));
        return live && RpcAnswerTakeBack::remake(name, answerLayout((*caller)->pid()), *live, "test/object");
    };
    return {"answer-takeback-of-link",
            name,
            sizeof(ShmQueueLayout<kShmPayloadCapacity, 100>),
            [name, linked, caller] {
                caller->emplace();
                const int fd = shmOpen(linked, O_RDWR | O_CREAT | O_EXCL, 0666);
                const bool written = fd >= 0 && ::write(fd, "table", 5) == 5;
                if (fd >= 0)
                    ::close(fd);
                return written && ::link(shmPath(linked).c_str(), shmPath(name).c_str()) == 0;
            },
            [name, linked, remake](const KaAnyLogCapture& log) {
                const bool refused = !remake() && !remake() && !remake();
                const int lines = noSpaceLines(log, name);
                if (!refused || lines != 1 || linksAndBytes(linked) != "2 table")
                    return "refused: " + std::to_string(refused) + ", lines: " + std::to_string(lines) +
                           ", linked: " + linksAndBytes(linked);
                for (const std::string& line : log.messages("ka.ipc.shm"))
                    if (saysNoSpaceOf(line, name))
                        return line.find("its name held by a link to another object, of root (uid 0)") !=
                                       std::string::npos
                                   ? line
                                   : "the holder not said as a link: " + line.substr(0, line.find(": SHM object"));
                return std::string();
            },
            [name, linked, remake] {
                return remake() && shmStat(name)->st_uid == kalyx::test::kUserAccount.uid &&
                       linksAndBytes(linked) == "1 table";
            }};
}

Kind dispatchTable() {
    const KaString name = LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(::getpid()));
    constexpr std::uint64_t kClaim = 0x4b41;
    return {"dispatch-table",
            name,
            sizeof(DispatchTableLayout),
            [name] { return !shmExists(name); },
            [name](const KaAnyLogCapture& log) {
                const bool refused =
                    !LoopPollerDispatchRegistry::claimSlot(kClaim) && !LoopPollerDispatchRegistry::claimSlot(kClaim);
                const int lines = noSpaceLines(log, name);
                if (!refused || lines != 1 || shmExists(name))
                    return "refused: " + std::to_string(refused) + ", lines: " + std::to_string(lines);
                for (const std::string& line : log.messages("ka.ipc.shm"))
                    if (saysNoSpaceOf(line, name))
                        return line;
                return std::string();
            },
            [] {
                return LoopPollerDispatchRegistry::claimSlot(kClaim) &&
                       LoopPollerDispatchRegistry::anySlotSet() == std::optional<bool>(true);
            }};
}

// An object of the layer's whose pages another process took out of it (or never wrote):
// opening it has them first, or fails.
Kind hollowObject() {
    const KaString name = "/ka_sig_nospace_hollow";
    return {"hollow-object",
            name,
            sizeof(ShmQueueLayout<kShmPayloadCapacity, 100>),
            [name] { return openQueue(name) == "<done>" && hollowOut(name); },
            [name](const KaAnyLogCapture&) { return openQueue(name); },
            [name] { return openQueue(name) == "<done>"; }};
}

// A queue this process maps whose slots' pages another process takes out of it, then
// fills /dev/shm: the push that meets them fails as damaged, not pushed into pages that
// were never the object's, and the queue takes elements again once there is space.
Kind hollowedWhileMapped() {
    const KaString domain = "nospace";
    const KaString name = make_shm_name(domain, "obj", "queue");
    auto registry = std::make_shared<Registry>(domain, "obj");
    auto queue = std::make_shared<std::unique_ptr<TextQueue>>();
    return {"hollowed-while-mapped",
            name,
            sizeof(ShmQueueLayout<kShmPayloadCapacity, 10>),
            [name, registry, queue] {
                *queue = std::make_unique<TextQueue>(*registry, "queue");
                return hollowOut(name);
            },
            [name, queue](const KaAnyLogCapture& log) {
                const RingQueuePush first = (*queue)->pushTelling(nullptr, 0, KaString("lost?"));
                // The object is opened again at most once a second, and refused while full.
                std::this_thread::sleep_for(1100ms);
                const RingQueuePush second = (*queue)->pushTelling(nullptr, 0, KaString("lost?"));
                if (first != RingQueuePush::Damaged || second == RingQueuePush::Pushed)
                    return std::string("a push went through with no pages");
                // The page lost is said as one /dev/shm had no space for: the object kept its size.
                int damageLines = 0;
                for (const std::string& line : log.messages("ka.ipc.shm")) {
                    if (line.rfind("Damaged shared object", 0) != 0)
                        continue;
                    ++damageLines;
                    if (line.find(ShmDamageCheck::kPageWithoutSpace) == std::string::npos)
                        return "not said as no space: " + line.substr(0, line.find(" ("));
                }
                if (damageLines == 0)
                    return std::string("the page lost was not said");
                for (const std::string& line : log.messages("ka.ipc.shm"))
                    if (saysNoSpaceOf(line, name))
                        return line;
                return std::string("nothing said");
            },
            [queue] {
                // Only this element went in: the ones refused left nothing in the object.
                for (int attempt = 0; attempt < 30; ++attempt) {
                    if ((*queue)->pushTelling(nullptr, 0, KaString("kept")) == RingQueuePush::Pushed)
                        return (*queue)->sequences().written == 1;
                    std::this_thread::sleep_for(100ms);
                }
                return false;
            }};
}

std::vector<Kind> everyKind() {
    return {freshObject(),   takeOver(),     answerTakeBack(),     answerTakeBackOfLink(),
            dispatchTable(), hollowObject(), hollowedWhileMapped()};
}

std::string kindWord(const ::testing::TestParamInfo<int>& info) {
    std::string word = everyKind()[static_cast<std::size_t>(info.param)].word;
    for (char& c : word)
        c = c == '-' ? '_' : c;
    return word;
}

class FullShm : public ::testing::TestWithParam<int> {};
class FullShmChild : public ::testing::TestWithParam<int> {};

// In the child, on its small /dev/shm.
TEST_P(FullShmChild, FailsNamingTheObjectAndMakesItOnceThereIsSpace) {
    if (!kalyx::test::inSmallShm())
        GTEST_SKIP() << "runs only as FullShm's child, on a /dev/shm of its own";
    const Kind kind = everyKind()[static_cast<std::size_t>(GetParam())];
    ASSERT_TRUE(kind.arrange()) << kind.word;
    ASSERT_TRUE(kalyx::test::fillShm()) << "/dev/shm could not be filled";
    KaAnyLogCapture log;
    const std::string failure = kind.tryWhileFull(log);
    kalyx::test::unfillShm();
    EXPECT_TRUE(saysNoSpaceOf(failure, kind.name)) << kind.word << ": " << failure;
    EXPECT_TRUE(kind.tryOnceSpace()) << kind.word << ": not made once there was space";
    EXPECT_TRUE(reservedWhole(kind.name, kind.size)) << kind.word << ": made, but not every page of it had";
    std::printf("%s: %s\n", kind.word, failure.c_str());
}

INSTANTIATE_TEST_SUITE_P(EveryKind, FullShmChild, ::testing::Range(0, 7), kindWord);

TEST_P(FullShm, TheProcessLivesTheTextNamesTheObjectAndItIsMadeOnceThereIsSpace) {
    if (!kalyx::test::canSwitchAccounts() || !kalyx::test::canMakeMountNamespace())
        GTEST_SKIP() << "needs root: a /dev/shm of its own and objects of other accounts";
    const std::string child =
        "EveryKind/FullShmChild.FailsNamingTheObjectAndMakesItOnceThereIsSpace/" + kindWord({GetParam(), 0});
    const kalyx::test::ChildProcessResult result = kalyx::test::runTestWithSmallShm(child, kShmBytes, 60s);
    if (result.exited && result.exitCode == 77)
        GTEST_SKIP() << "no /dev/shm of its own could be made\n" << result.describe();
    EXPECT_TRUE(result.succeeded()) << result.describe();
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.describe();
}

INSTANTIATE_TEST_SUITE_P(EveryKind, FullShm, ::testing::Range(0, 7), kindWord);

} // namespace

} // namespace shm_no_space_test
