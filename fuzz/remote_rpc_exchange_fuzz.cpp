// A request and an answer taken from outside bytes as a server and a caller take them from
// their queues: the fields decoded as a ring queue delivers an element, what follows them
// its tail. The server reads the caller's stamp after the arguments and the digest it
// answers with (RpcRequestFacts), decides whether anyone still waits for the request
// (RpcCallerStamp::requestAbandoned) and writes its answer's tail (RpcAnswerTail). The
// caller has a call pending on its response route (RpcClientCore, RpcResponseRoute) with
// the digest its client kept (RpcMethodClient::requestDigest), and takes or refuses the
// answer from the bytes, the server's answer, and last its own request's answer.
//
// Checked: the digest covers the arguments as the element holds them and the stamp's
// bytes, nothing more, and equals the pending call's exactly when the call sent those
// arguments and that stamp; a request is dropped when its deadline passed or its pid can
// name no process, and kept when it is this living process's before its deadline; the
// server's answer reads back as written; a call ends with the first answer that has its
// id and no other request's digest, after counting every one with another digest as
// foreign; a call given up hands that same answer to its late-answer handler, and nothing
// else; the route keeps nothing once the answers are in.
//
// Input: a flags byte (Flag), a 16-bit length, the request element (call id, caller pid,
// caller tag, the arguments of one of four argument lists the console's procedures take,
// then the tail) and the answer element (call id, ok, error, value, then the tail). The
// request always names the pending call's id; the flags let the harness write what no
// fuzzer can guess: this process's pid and start time into the request, the pending
// call's id and digest into the answer.

#include "core/types/KaString.h"
#include "ipc/Codec.h"
#include "ipc/Decoder.h"
#include "ipc/Encoder.h"
#include "ipc/PayloadTail.h"
#include "ipc/ProcessStartTime.h"
#include "ipc/RegistryUtil.h"
#include "ipc/RingQueuePush.h"
#include "ipc/ShmObjectHeader.h"
#include "remote/RpcAnswerStamp.h"
#include "remote/RpcAnswerTail.h"
#include "remote/RpcCallState.h"
#include "remote/RpcCallerStamp.h"
#include "remote/RpcClientCore.h"
#include "remote/RpcMethodClient.h"
#include "remote/RpcRequestDigest.h"
#include "remote/RpcRequestFacts.h"
#include "remote/RpcResponseRoute.h"

#include "support/FuzzCheck.h"
#include "support/KaShmTestPrefix.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using namespace ka::ipc;
using detail::PayloadTail;

enum Flag : std::uint8_t {
    kArgumentListMask = 0x03, // which of the four argument lists the procedure takes
    kCallerIsThis = 0x04,     // the request's pid is this process's
    kStampOfThis = 0x08,      // a stamp in the request names this process's start
    kAnswersPending = 0x10,   // the answer's call id is the pending call's
    kPendingDigest = 0x20,    // the digest after the answer's stamp is the pending call's
    kOtherRequest = 0x40,     // the pending call sent another stamp than the request's
    kGivenUp = 0x80,          // the call gave up before the answers came
};

// Long enough for a loaded machine: every call here is answered before it waits at all.
constexpr int kCallLimitMs = 10000;

std::uint32_t selfPid() {
    return static_cast<std::uint32_t>(getpid());
}

template <typename Value>
void writeAt(std::vector<unsigned char>& bytes, std::size_t at, const Value& value) {
    if (bytes.size() >= at + sizeof(value))
        std::memcpy(bytes.data() + at, &value, sizeof(value));
}

// An element's fields, decoded as a ring queue delivers it: in order, the bytes after the
// last one its tail.
template <typename... Fields>
struct Taken {
    std::tuple<Fields...> fields;
    std::size_t fieldsEnd = 0;
    PayloadTail tail;
};

template <typename... Fields>
std::optional<Taken<Fields...>> take(const std::vector<unsigned char>& element) {
    Taken<Fields...> taken;
    detail::Decoder decoder(element.data(), element.size());
    if (!detail::readTuple(decoder, taken.fields))
        return std::nullopt;
    taken.fieldsEnd = decoder.position();
    taken.tail = {element.data() + decoder.position(), element.size() - decoder.position()};
    return taken;
}

// An element as a ring queue's push writes it: the fields, then the tail where it fits.
template <typename... Fields>
std::vector<unsigned char> encodeElement(const unsigned char* tail, std::size_t tailSize, const Fields&... fields) {
    unsigned char buffer[kShmPayloadCapacity];
    detail::Encoder encoder(buffer, sizeof(buffer));
    KALYX_FUZZ_CHECK(detail::encodeArgs(encoder, fields...));
    encoder.writeBytes(tail, tailSize);
    return {buffer, buffer + encoder.used()};
}

struct Answer {
    std::uint64_t callId = 0;
    bool ok = false;
    KaString error;
    bool value = false;
    RpcAnswerTail tail;
};

std::optional<Answer> takeAnswer(const std::vector<unsigned char>& element) {
    const auto taken = take<std::uint64_t, bool, KaString, bool>(element);
    if (!taken)
        return std::nullopt;
    const auto& [callId, ok, error, value] = taken->fields;
    const RpcAnswerTail tail = RpcAnswerTail::decode(taken->tail);
    // A digest is read only after a stamp, and what is read encodes back to the bytes read.
    KALYX_FUZZ_CHECK(tail.stamp.has_value() == RpcAnswerStamp::decode(taken->tail).has_value());
    if (tail.requestDigest) {
        KALYX_FUZZ_CHECK(tail.stamp.has_value());
        const auto encoded = RpcAnswerTail::encode(*tail.stamp, *tail.requestDigest);
        KALYX_FUZZ_CHECK(taken->tail.size >= encoded.size() &&
                         std::memcmp(encoded.data(), taken->tail.data, encoded.size()) == 0);
    }
    return Answer{callId, ok, error, value, tail};
}

// The answer element from the bytes, with the pending call's id and digest written in
// where the flags ask for them.
std::optional<Answer> outsideAnswer(std::vector<unsigned char> element, std::uint8_t flags, std::uint64_t id,
                                    std::uint64_t digest) {
    if (flags & kAnswersPending)
        writeAt(element, 0, id);
    const auto taken = take<std::uint64_t, bool, KaString, bool>(element);
    if (taken && (flags & kPendingDigest) && taken->tail.size >= RpcAnswerTail::kSize)
        writeAt(element, taken->fieldsEnd + RpcAnswerStamp::kSize + sizeof(RpcRequestDigest::kMarker), digest);
    return takeAnswer(element);
}

// The client's side: one caller of one procedure, its route and the late answers it was told.
struct LateAnswer {
    std::uint64_t id = 0;
    bool ok = false;
    KaString error;
    bool value = false;
};

struct Caller {
    Caller() {
        core.joinRoute_("fuzz/call", {});
        core.onLateAnswer([this](std::uint64_t id, bool ok, const KaString& error, bool value) {
            late.push_back({id, ok, error, value});
        });
    }
    RpcClientCore core{"kzrpc", "fuzz/object", "fuzz/call", "fuzz"};
    std::vector<LateAnswer> late;
};

// Never destroyed: the route outlives every input.
Caller& caller() {
    static auto* made = new Caller;
    return *made;
}

void deliver(RpcResponseRoute& route, const Answer& answer) {
    route.deliver(answer.callId, answer.ok, answer.error, answer.value, answer.tail.stamp, answer.tail.requestDigest);
}

// What the answers, delivered in order to the call pending under id with this digest, come
// to: the one it takes (the first with its id and no other request's digest) and how many
// it refused before as another request's.
struct Expected {
    std::optional<std::size_t> taken;
    std::uint64_t foreign = 0;
};

Expected expect(const std::vector<Answer>& answers, std::uint64_t id, std::uint64_t digest) {
    Expected expected;
    for (std::size_t i = 0; i < answers.size() && !expected.taken; ++i) {
        if (answers[i].callId != id)
            continue;
        if (answers[i].tail.requestDigest && *answers[i].tail.requestDigest != digest)
            ++expected.foreign;
        else
            expected.taken = i;
    }
    return expected;
}

// A call of the client, answered while its request is pushed.
void callWaiting(const std::vector<Answer>& answers, std::uint64_t id, std::uint64_t digest) {
    Caller& c = caller();
    RpcResponseRoute& route = *c.core.route();
    const Expected expected = expect(answers, id, digest);
    const std::uint64_t foreignBefore = route.foreignAnswerCount();
    int pushes = 0;
    const bool result = c.core.invoke(
        [&](std::uint64_t callId) {
            ++pushes;
            KALYX_FUZZ_CHECK(callId == id);
            for (const Answer& answer : answers)
                deliver(route, answer);
            return RingQueuePush::Pushed;
        },
        kCallLimitMs, {}, digest);
    KALYX_FUZZ_CHECK(pushes == 1);
    KALYX_FUZZ_CHECK(expected.taken.has_value());
    const Answer& taken = answers[*expected.taken];
    const RpcClientCore::Outcome outcome = c.core.lastOutcome();
    KALYX_FUZZ_CHECK(outcome.answered && !outcome.takenBack);
    KALYX_FUZZ_CHECK(outcome.answerer == taken.tail.stamp);
    KALYX_FUZZ_CHECK(result == (taken.ok && taken.value));
    KALYX_FUZZ_CHECK(c.core.lastError() == (taken.ok ? KaString() : taken.error));
    KALYX_FUZZ_CHECK(route.foreignAnswerCount() - foreignBefore == expected.foreign);
    KALYX_FUZZ_CHECK(c.late.empty());
}

// A call that gave up before its answers came: the one it would have taken goes to its
// late-answer handler, and its own state stays as the limit left it.
void callGivenUp(const std::vector<Answer>& answers, std::uint64_t id, std::uint64_t digest) {
    Caller& c = caller();
    RpcResponseRoute& route = *c.core.route();
    const Expected expected = expect(answers, id, digest);
    const std::uint64_t foreignBefore = route.foreignAnswerCount();
    auto state = std::make_shared<RpcCallState>();
    state->requestDigest = digest;
    KALYX_FUZZ_CHECK(route.open(c.core.routeToken(), state) == id);
    KALYX_FUZZ_CHECK(!route.conclude(id));
    c.late.clear();
    for (const Answer& answer : answers)
        deliver(route, answer);
    KALYX_FUZZ_CHECK(state->waiting.load() && !state->answered);
    KALYX_FUZZ_CHECK(expected.taken.has_value());
    const Answer& taken = answers[*expected.taken];
    KALYX_FUZZ_CHECK(c.late.size() == 1);
    const LateAnswer& told = c.late.front();
    KALYX_FUZZ_CHECK(told.id == id && told.ok == taken.ok && told.error == taken.error && told.value == taken.value);
    KALYX_FUZZ_CHECK(route.foreignAnswerCount() - foreignBefore == expected.foreign);
    c.late.clear();
}

std::uint64_t fnv1a(std::uint64_t state, const unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        state ^= bytes[i];
        state *= 0x100000001b3ULL;
    }
    return state;
}

// The digest as its definition has it: FNV-1a 64 over the arguments' bytes as the element
// holds them, then the stamp's; a bool counts as the 0 or 1 a client writes for it.
std::uint64_t digestByDefinition(const std::vector<unsigned char>& element, std::size_t argumentsBegin,
                                 std::size_t argumentsEnd, bool endsWithBool, bool stamped) {
    std::vector<unsigned char> digested(element.begin() + static_cast<std::ptrdiff_t>(argumentsBegin),
                                        element.begin() + static_cast<std::ptrdiff_t>(argumentsEnd));
    if (endsWithBool && !digested.empty())
        digested.back() = digested.back() != 0 ? 1 : 0;
    if (stamped)
        digested.insert(digested.end(), element.begin() + static_cast<std::ptrdiff_t>(argumentsEnd),
                        element.begin() + static_cast<std::ptrdiff_t>(argumentsEnd + RpcCallerStamp::kSize));
    return fnv1a(0xcbf29ce484222325ULL, digested.data(), digested.size());
}

// The server's decision on a request, checked where the facts settle it: a passed deadline
// or a pid that names no process drops it; this process, at its own start time or none,
// before its deadline keeps it; this pid at another start time is a later process's.
bool checkDropped(std::uint32_t pid, const std::optional<RpcCallerStamp>& stamp) {
    const std::uint64_t before = detail::nowMs();
    const bool dropped = RpcCallerStamp::requestAbandoned(pid, stamp);
    const std::uint64_t after = detail::nowMs();
    const bool deadlinePassed = stamp && stamp->deadlineMs != 0 && stamp->deadlineMs < before;
    const bool deadlineAhead = !stamp || stamp->deadlineMs == 0 || stamp->deadlineMs >= after;
    if (deadlinePassed || pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX))
        KALYX_FUZZ_CHECK(dropped);
    if (pid == selfPid()) {
        const std::uint64_t ownStart = detail::ProcessStartTime::ofThisProcess();
        const bool startsAsThis = !stamp || stamp->startTicks == 0 || stamp->startTicks == ownStart;
        if (startsAsThis && deadlineAhead)
            KALYX_FUZZ_CHECK(!dropped);
        if (!startsAsThis && ownStart != 0)
            KALYX_FUZZ_CHECK(dropped);
    }
    return dropped;
}

template <bool EndsWithBool, typename... Args>
void exchange(std::uint8_t flags, std::vector<unsigned char> request, const std::vector<unsigned char>& answer) {
    using Client = RpcMethodClient<bool, Args...>;
    RpcResponseRoute& route = *caller().core.route();
    const std::uint64_t id = route.nextId();
    writeAt(request, 0, id);
    if (flags & kCallerIsThis)
        writeAt(request, sizeof(std::uint64_t), selfPid());
    const auto taken = take<std::uint64_t, std::uint32_t, KaString, Args...>(request);
    // No queue delivers an element whose fields do not decode.
    if (!taken)
        return;
    if ((flags & kStampOfThis) && RpcCallerStamp::decode(taken->tail))
        writeAt(request, taken->fieldsEnd + sizeof(RpcCallerStamp::kMarker), detail::ProcessStartTime::ofThisProcess());
    const PayloadTail tail = taken->tail;

    std::apply(
        [&](std::uint64_t callId, std::uint32_t pid, const KaString& tag, const Args&... args) {
            KALYX_FUZZ_CHECK(callId == id);
            // The server's side.
            const RpcRequestFacts facts = RpcRequestFacts::read(tail, args...);
            KALYX_FUZZ_CHECK(facts.stamp.has_value() == RpcCallerStamp::decode(tail).has_value());
            const std::size_t argumentsBegin =
                sizeof(std::uint64_t) + sizeof(std::uint32_t) + sizeof(std::uint32_t) + tag.size();
            KALYX_FUZZ_CHECK(facts.digest == digestByDefinition(request, argumentsBegin, taken->fieldsEnd, EndsWithBool,
                                                                facts.stamp.has_value()));
            const bool dropped = checkDropped(pid, facts.stamp);

            // The pending call sent these arguments with the request's stamp (one a bit off
            // for kOtherRequest), or with a stamp of its own where the request has none. Its
            // client stamps where the stamp fits: it sent this very request when the stamps
            // are the same, or when no stamp fits.
            const std::optional<std::size_t> bytes = Client::requestBytes(tag, args...);
            KALYX_FUZZ_CHECK(bytes.has_value());
            const bool fits = *bytes + RpcCallerStamp::kSize <= Client::kRequestCapacity;
            KALYX_FUZZ_CHECK(!facts.stamp || fits);
            RpcCallerStamp sent{detail::ProcessStartTime::ofThisProcess(), 0};
            if (facts.stamp) {
                sent = *facts.stamp;
                if (flags & kOtherRequest)
                    sent.deadlineMs ^= 1;
            }
            const std::uint64_t digest = Client::requestDigest(tag, sent, args...);
            const bool sameRequest = facts.stamp ? !(flags & kOtherRequest) : !fits;
            KALYX_FUZZ_CHECK((digest == facts.digest) == sameRequest);

            std::vector<Answer> answers;
            if (const auto outside = outsideAnswer(answer, flags, id, digest))
                answers.push_back(*outside);
            if (!dropped) {
                // The server answers with a value of its own, its stamp and the digest.
                const bool value = !tag.empty();
                const auto answerTail = RpcAnswerTail::encode(RpcAnswerStamp::ofThisProcess(), facts.digest);
                const auto served =
                    takeAnswer(encodeElement(answerTail.data(), answerTail.size(), callId, true, KaString(), value));
                KALYX_FUZZ_CHECK(served && served->callId == callId && served->ok && served->error.empty() &&
                                 served->value == value);
                KALYX_FUZZ_CHECK(served->tail.stamp == RpcAnswerStamp::ofThisProcess());
                KALYX_FUZZ_CHECK(served->tail.requestDigest == facts.digest);
                answers.push_back(*served);
            }
            // Last the answer to the call's own request, which any call takes if nothing did before.
            answers.push_back(
                {id, false, "answered by its own request", false, {RpcAnswerStamp::ofThisProcess(), digest}});
            if (flags & kGivenUp)
                callGivenUp(answers, id, digest);
            else
                callWaiting(answers, id, digest);
            KALYX_FUZZ_CHECK(route.waitingCount() == 0 && route.unansweredCount() == 0);
        },
        taken->fields);
}

} // namespace

// The first call of the client clears its domain's dead queues: under a prefix of this
// process's own, which is removed at exit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kalyx::test::ShmTestPrefix::claim();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const std::uint8_t flags = data[0];
    std::size_t requestSize = data[1] | static_cast<std::size_t>(data[2]) << 8;
    data += 3;
    size -= 3;
    requestSize = requestSize < size ? requestSize : size;
    // No queue slot holds more than its capacity.
    const auto element = [](const std::uint8_t* from, std::size_t length) {
        return std::vector<unsigned char>(from, from + (length < kShmPayloadCapacity ? length : kShmPayloadCapacity));
    };
    const std::vector<unsigned char> request = element(data, requestSize);
    const std::vector<unsigned char> answer = element(data + requestSize, size - requestSize);
    switch (flags & kArgumentListMask) {
    case 0:
        exchange<false>(flags, request, answer);
        break;
    case 1:
        exchange<false, KaString>(flags, request, answer);
        break;
    case 2:
        exchange<false, KaString, KaString, KaString>(flags, request, answer);
        break;
    default:
        exchange<true, KaString, KaString, bool>(flags, request, answer);
        break;
    }
    return 0;
}
