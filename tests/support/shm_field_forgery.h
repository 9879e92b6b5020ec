#pragma once

// Another local account's writes into the fields of the shared objects it may write,
// besides locks and rows (shm_lock_act.h, shm_row_forgery.h): headers of another layout or
// type, a cleared row-format marker, a signal's sequence, size, payload and publisher
// record, a queue's positions and slots, and the fields nothing should read (conditions,
// every reserved word of a header, record, slot or row, the applications rows' names and
// times). Each function works out the writes from the object's bytes as any account may
// read them; writeAs (shm_row_forgery.h) does them as the account.

#include "ipc/AppLayout.h"
#include "ipc/RegistryLayout.h"
#include "ipc/ShmInPlaceRepair.h"
#include "ipc/ShmObjectHeader.h"
#include "ipc/ShmQueueLayout.h"
#include "ipc/ShmSignalLayout.h"
#include "ipc/SubscribersLayout.h"

#include "support/ipc_test_domain.h"
#include "support/shm_row_forgery.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ka::ipc::test {

// The slots of a queue of this size: every queue shares the layout but its slot count.
inline std::size_t queueSlots(std::size_t size) {
    using Layout = ka::ipc::detail::ShmQueueLayoutOfTen;
    constexpr std::size_t kFixed = offsetof(Layout, slots) + sizeof(Layout::tail);
    return size > kFixed ? (size - kFixed) / sizeof(ka::ipc::ShmQueueSlot<kShmPayloadCapacity>) : 0;
}

namespace detail {

inline std::vector<unsigned char> garbage(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t index = 0; index < size; ++index)
        bytes[index] = static_cast<unsigned char>(0xa5 ^ (index * 37));
    return bytes;
}

inline std::size_t slotOffset(std::uint64_t sequence, std::size_t slots) {
    using Layout = ka::ipc::detail::ShmQueueLayoutOfTen;
    return offsetof(Layout, slots) + (sequence % slots) * sizeof(ka::ipc::ShmQueueSlot<kShmPayloadCapacity>);
}

} // namespace detail

// The magic and version of a signal or queue object made those of the other kind, and of
// a table those of another table: a layout nobody made at this name.
enum class ObjectLayout { Signal, Queue, RegistryTable, SubscribersTable, AppsTable };

inline std::vector<ShmWrite> headerOfAnotherLayout(ObjectLayout layout) {
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    switch (layout) {
    case ObjectLayout::Signal:
        magic = ka::ipc::detail::ShmQueueLayoutOfTen::kMagic;
        version = ka::ipc::detail::ShmQueueLayoutOfTen::kVersion;
        break;
    case ObjectLayout::Queue:
        magic = ka::ipc::ShmSignalLayout::kMagic;
        version = ka::ipc::ShmSignalLayout::kVersion;
        break;
    case ObjectLayout::RegistryTable:
        magic = ka::ipc::detail::SubscribersTableLayout::kMagic;
        version = ka::ipc::detail::SubscribersTableLayout::kVersion;
        break;
    case ObjectLayout::SubscribersTable:
        magic = ka::ipc::detail::AppsTableLayout::kMagic;
        version = ka::ipc::detail::AppsTableLayout::kVersion;
        break;
    case ObjectLayout::AppsTable:
        magic = ka::ipc::detail::RegistryTableLayout::kMagic;
        version = ka::ipc::detail::RegistryTableLayout::kVersion;
        break;
    }
    return {shmWriteOf(offsetof(ka::ipc::ShmObjectHeader, magic), magic),
            shmWriteOf(offsetof(ka::ipc::ShmObjectHeader, version), version)};
}

// A signal's or queue's type made another's (of an object of the same layout).
inline std::vector<ShmWrite> typeOf(const std::vector<unsigned char>& other) {
    return {shmWriteOf(offsetof(ka::ipc::ShmObjectHeader, typeId),
                       readAt<std::uint64_t>(other, offsetof(ka::ipc::ShmObjectHeader, typeId)))};
}

// A claim of an in-place repair in a table's (or the change signal's) first eight bytes,
// as a repairer that died, or another account that never repairs, leaves it: the claim's
// word and a mark of the attacker's.
inline std::vector<ShmWrite> repairClaimForged() {
    return {shmWriteOf(offsetof(ka::ipc::ShmObjectHeader, magic), ka::ipc::detail::ShmInPlaceRepair::kClaimMagic),
            shmWriteOf(offsetof(ka::ipc::ShmObjectHeader, version), std::uint32_t{0x61747461})};
}

// A table's row-format marker cleared.
inline std::vector<ShmWrite> markerCleared() {
    return {shmWriteOf(offsetof(ka::ipc::detail::RegistryTableHeader, marker), std::uint32_t{0})};
}

// A signal's sequence at the end of its range and its size past the payload; or its value
// garbage of a size it may have, with a publisher record naming pid at the signal's
// sequence. Either way the fields nothing reads get garbage.
inline std::vector<ShmWrite> signalNumbersThatLie() {
    using Layout = ka::ipc::ShmSignalLayout;
    return {shmWriteOf(offsetof(Layout, sequence), std::numeric_limits<std::uint64_t>::max()),
            shmWriteOf(offsetof(Layout, size), std::numeric_limits<std::uint32_t>::max())};
}

inline std::vector<ShmWrite> signalValueOf(const std::vector<unsigned char>& bytes, std::uint32_t pid) {
    using Layout = ka::ipc::ShmSignalLayout;
    const auto sequence = readAt<std::uint64_t>(bytes, offsetof(Layout, sequence));
    ka::ipc::ShmSignalPublisher publisher{};
    publisher.sequence = sequence;
    publisher.pid = pid;
    return {{offsetof(Layout, payload), detail::garbage(64)},
            shmWriteOf(offsetof(Layout, size), std::uint32_t{64}),
            shmWriteOf(offsetof(Layout, publisher), publisher)};
}

inline std::vector<ShmWrite> signalUnreadFields() {
    using Layout = ka::ipc::ShmSignalLayout;
    constexpr std::size_t kRecordReserved =
        offsetof(Layout, publisher) + offsetof(ka::ipc::ShmSignalPublisher, reserved);
    return {{offsetof(ka::ipc::ShmObjectHeader, condition), detail::garbage(sizeof(pthread_cond_t))},
            {offsetof(Layout, reserved), detail::garbage(sizeof(Layout::reserved))},
            {kRecordReserved, detail::garbage(sizeof(ka::ipc::ShmSignalPublisher::reserved))},
            {offsetof(Layout, reservedTail), detail::garbage(sizeof(Layout::reservedTail))}};
}

// A queue's read sequence ahead of its write sequence.
inline std::vector<ShmWrite> queueReadAhead(const std::vector<unsigned char>& bytes) {
    using Layout = ka::ipc::detail::ShmQueueLayoutOfTen;
    const auto written = readAt<std::uint64_t>(bytes, offsetof(Layout, writeSequence));
    return {shmWriteOf(offsetof(Layout, readSequence), written + 5)};
}

// A queue that claims a billion waiting elements, and one whose write sequence is at the
// end of its range.
inline std::vector<ShmWrite> queueGapPastSlots(const std::vector<unsigned char>& bytes) {
    using Layout = ka::ipc::detail::ShmQueueLayoutOfTen;
    const auto read = readAt<std::uint64_t>(bytes, offsetof(Layout, readSequence));
    return {shmWriteOf(offsetof(Layout, writeSequence), read + 1000000000ULL)};
}

inline std::vector<ShmWrite> queueWriteAtLimit() {
    using Layout = ka::ipc::detail::ShmQueueLayoutOfTen;
    return {shmWriteOf(offsetof(Layout, writeSequence), std::numeric_limits<std::uint64_t>::max() - 1)};
}

// A forged element in the slot after the last written, the write sequence raised over it:
// of a size past the payload, or of garbage of a size it may have.
inline std::vector<ShmWrite> queueForgedElement(const std::vector<unsigned char>& bytes, bool sizeThatLies) {
    using Layout = ka::ipc::detail::ShmQueueLayoutOfTen;
    using Slot = ka::ipc::ShmQueueSlot<kShmPayloadCapacity>;
    const std::size_t slots = queueSlots(bytes.size());
    if (slots == 0)
        return {};
    const std::uint64_t next = readAt<std::uint64_t>(bytes, offsetof(Layout, writeSequence)) + 1;
    const std::size_t slot = detail::slotOffset(next, slots);
    const std::uint32_t size = sizeThatLies ? std::numeric_limits<std::uint32_t>::max() : 200;
    return {{slot + offsetof(Slot, payload), detail::garbage(200)},
            shmWriteOf(slot + offsetof(Slot, size), size),
            shmWriteOf(slot + offsetof(Slot, sequence), next),
            shmWriteOf(offsetof(Layout, writeSequence), next)};
}

// Well-formed requests of a procedure without arguments in the slots after the last
// written, the write sequence raised over them: each names the caller pid with the tag and
// the caller's real start time (any account reads it in /proc), under call ids from
// firstCallId on, so that the server answers them into that caller's answer queue.
inline std::vector<ShmWrite> queueRequestsNaming(const std::vector<unsigned char>& bytes, std::uint32_t callerPid,
                                                 std::uint64_t callerStartTicks, const std::string& tag,
                                                 std::uint64_t firstCallId, std::size_t count) {
    using Layout = ka::ipc::detail::ShmQueueLayoutOfTen;
    using Slot = ka::ipc::ShmQueueSlot<kShmPayloadCapacity>;
    const std::size_t slots = queueSlots(bytes.size());
    if (slots == 0)
        return {};
    const auto put = [](std::vector<unsigned char>& into, auto value) {
        const auto* first = reinterpret_cast<const unsigned char*>(&value);
        into.insert(into.end(), first, first + sizeof(value));
    };
    std::uint64_t sequence = readAt<std::uint64_t>(bytes, offsetof(Layout, writeSequence));
    std::vector<ShmWrite> writes;
    for (std::size_t index = 0; index < std::min(count, slots); ++index) {
        std::vector<unsigned char> element;
        put(element, firstCallId + index);
        put(element, callerPid);
        put(element, static_cast<std::uint32_t>(tag.size()));
        element.insert(element.end(), tag.begin(), tag.end());
        put(element, std::uint32_t{0x3153434b}); // the caller stamp: marker, start time, no deadline
        put(element, callerStartTicks);
        put(element, std::uint64_t{0});
        const std::size_t slot = detail::slotOffset(++sequence, slots);
        writes.push_back({slot + offsetof(Slot, payload), element});
        writes.push_back(shmWriteOf(slot + offsetof(Slot, size), static_cast<std::uint32_t>(element.size())));
        writes.push_back(shmWriteOf(slot + offsetof(Slot, sequence), sequence));
    }
    writes.push_back(shmWriteOf(offsetof(Layout, writeSequence), sequence));
    return writes;
}

// A queue's write sequence: how many elements were ever pushed into it.
inline std::uint64_t queueWriteSequence(const std::vector<unsigned char>& bytes) {
    return readAt<std::uint64_t>(bytes, offsetof(ka::ipc::detail::ShmQueueLayoutOfTen, writeSequence));
}

// Garbage in a queue's fields nothing reads: its condition, each slot's reserved bytes and
// its tail; and in its reserved word (an answer queue's tag, which no request queue has).
inline std::vector<ShmWrite> queueUnreadFields(std::size_t size) {
    using Layout = ka::ipc::detail::ShmQueueLayoutOfTen;
    using Slot = ka::ipc::ShmQueueSlot<kShmPayloadCapacity>;
    const std::size_t slots = queueSlots(size);
    std::vector<ShmWrite> writes{
        {offsetof(ka::ipc::ShmObjectHeader, condition), detail::garbage(sizeof(pthread_cond_t))},
        {offsetof(Layout, reserved), detail::garbage(sizeof(Layout::reserved))}};
    for (std::size_t index = 0; index < slots; ++index)
        writes.push_back({detail::slotOffset(index, slots) + offsetof(Slot, reserved), detail::garbage(4)});
    writes.push_back({detail::slotOffset(0, slots) + slots * sizeof(Slot), detail::garbage(64)});
    return writes;
}

// Registry table: the rows of the object's publisher keep their key and owner, but say
// another type, a garbage type name and another object's shared-memory name, with garbage
// in their reserved word; and rows of phantom signals under the object, of pid, fresh.
inline std::vector<ShmWrite> registryRowFieldsThatLie(const std::vector<unsigned char>& bytes, const KaString& domain,
                                                      const KaString& object, std::uint32_t publisher,
                                                      std::uint32_t pid) {
    using Table = ka::ipc::detail::RegistryTableLayout;
    using Row = ka::ipc::detail::RegistryLayout;
    const auto table = std::make_unique<Table>(detail::tableOf<Table>(bytes));
    const std::uint32_t count = std::min(table->header.count, Table::kRows);
    std::vector<ShmWrite> writes;
    for (std::uint32_t index = 0; index < count; ++index) {
        Row row = table->rows[index];
        if (row.ownerPid != publisher || !detail::textIs(row.object, std::string(object)))
            continue;
        row.typeId ^= 0x5a5a5a5a5a5a5a5aULL;
        row.reserved = 0xa5a5a5a5;
        detail::putText(row.shmName, "/ka_sig_0000000000000000");
        const std::vector<unsigned char> name = detail::garbage(sizeof row.typeName);
        std::memcpy(row.typeName, name.data(), sizeof row.typeName);
        writes.push_back(shmWriteOf(detail::rowOffset<Table>(index), row));
    }
    std::uint32_t next = count;
    for (int phantom = 0; phantom < 4 && next < Table::kRows; ++phantom, ++next) {
        Row row{};
        const std::string signal = "__rpc_req__|phantom" + std::to_string(phantom);
        row.key = ka::ipc::detail::RegistryTable::rowKey(domain, object, KaString(signal));
        row.typeId = 7;
        row.lastSeenMs = ka::ipc::detail::nowMs();
        row.ownerPid = pid;
        detail::putText(row.shmName, "/ka_sig_phantom" + std::to_string(phantom));
        detail::putText(row.domain, std::string(domain));
        detail::putText(row.object, std::string(object));
        detail::putText(row.signal, signal);
        detail::putText(row.typeName, "phantom");
        writes.push_back(shmWriteOf(detail::rowOffset<Table>(next), row));
    }
    writes.push_back(shmWriteOf(detail::countOffset(), next));
    return writes;
}

// Subscribers table: the subscriber's rows of the object in place, in turn: its key kept
// but another pid, a reference count far past any, none, or another signal's name.
inline std::vector<ShmWrite> subscriberRowFieldsThatLie(const std::vector<unsigned char>& bytes, const KaString& object,
                                                        std::uint32_t subscriber, std::uint32_t pid) {
    using Table = ka::ipc::detail::SubscribersTableLayout;
    using Row = ka::ipc::detail::SubscribersLayout;
    const auto table = std::make_unique<Table>(detail::tableOf<Table>(bytes));
    const std::uint32_t count = std::min(table->header.count, Table::kRows);
    std::vector<ShmWrite> writes;
    int turn = 0;
    for (std::uint32_t index = 0; index < count; ++index) {
        Row row = table->rows[index];
        if (row.pid != subscriber || !detail::textIs(row.object, std::string(object)))
            continue;
        switch (turn++ % 4) {
        case 0:
            row.pid = pid;
            break;
        case 1:
            row.refCount = 0x7fffffff;
            break;
        case 2:
            row.refCount = 0;
            break;
        default:
            ka::ipc::detail::SubscribersRegistryTable::writeNames(row.names, "phantom", "phantom");
            break;
        }
        writes.push_back(shmWriteOf(detail::rowOffset<Table>(index), row));
    }
    return writes;
}

// Applications table: garbage in every row's key, its names (domain and registry table),
// its own time and its reserved word: what a heartbeat writes but nothing reads, but for
// the key, by which a process finds its domain's row.
inline std::vector<ShmWrite> appsUnreadFields(const std::vector<unsigned char>& bytes) {
    using Table = ka::ipc::detail::AppsTableLayout;
    using Row = ka::ipc::detail::AppLayout;
    const auto table = std::make_unique<Table>(detail::tableOf<Table>(bytes));
    const std::uint32_t count = std::min(table->header.count, Table::kRows);
    std::vector<ShmWrite> writes;
    for (std::uint32_t index = 0; index < count; ++index) {
        const std::size_t at = detail::rowOffset<Table>(index);
        writes.push_back(shmWriteOf(at + offsetof(Row, key), std::uint64_t{0xa5a5a5a5a5a5a5a5ULL}));
        writes.push_back(shmWriteOf(at + offsetof(Row, lastSeenMs), std::uint64_t{0}));
        writes.push_back(shmWriteOf(at + offsetof(Row, reserved), std::uint32_t{0xa5a5a5a5}));
        writes.push_back({at + offsetof(Row, domain), detail::garbage(sizeof(Row::domain))});
        writes.push_back({at + offsetof(Row, registryName), detail::garbage(sizeof(Row::registryName))});
    }
    return writes;
}

// A folder of `files` empty files at the path, made by a process of the account: what a
// take-over of such a folder leaves under a private name when its process is killed while
// it removes it. The child makes system calls only (the test process runs threads). True
// when every file was made.
inline bool bigFolderAs(const kalyx::test::TestAccount& account, const std::string& path, int files) {
    const pid_t pid = detail::forkAs(account);
    if (pid == 0) {
        if (mkdir(path.c_str(), 0777) != 0)
            _exit(1);
        const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            _exit(2);
        for (int index = 0; index < files; ++index) {
            // "f" and the index's digits, lowest first: unique for each index.
            char name[16] = {'f'};
            int length = 1;
            for (int rest = index; length == 1 || rest > 0; rest /= 10)
                name[length++] = static_cast<char>('0' + rest % 10);
            const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0)
                _exit(3);
            close(fd);
        }
        _exit(0);
    }
    return pid > 0 && detail::reap(pid) == 0;
}

} // namespace ka::ipc::test
