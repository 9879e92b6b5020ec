/*
 * Gives objects identity, a parent and child tree, events, named properties and signal connections
 * that work across threads. Construction takes a fresh serial and enters the address in the
 * live-object table; destruction leaves that table first, so other threads can test a pointer and
 * its serial before they touch the object. Connections sit in the sender as shared lists that are
 * replaced, not edited, while each receiver counts its senders in backRefs_, so either side can
 * undo the link when it dies. Locks nest in one order: connectionLock_, then the live-object lock,
 * then backRefMutex_. Slot calls run inline or are posted to the receiver's thread, with fallbacks
 * when that thread is gone.
 */
#include "core/object/KaObject.h"

#include "core/object/KaDeferredDeleteEvent.h"
#include "core/object/KaLiveObjectTable.h"
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaThread.h"
#include "core/types/KaDebug.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

constexpr const char* kCategory = "ka.core.object.kaobject";

KaLiveObjectTable& liveTable() {
    return KaLiveObjectTable::instance();
}

std::atomic<std::uint64_t>& nextSerial() {
    // Counting starts at 1 because 0 is the table's answer for an address with no live object.
    static std::atomic<std::uint64_t> counter{1};
    return counter;
}

// Shared by a waiting emitter and the task that carries its call to another thread.
struct BlockingContext {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    // Stays null when the task ended normally or did not run at all.
    std::exception_ptr error;

    // The first call decides the outcome. The wrapper task calls this with its result, and the
    // later call from BlockingRelease finds done set and leaves the stored error alone.
    void finish(std::exception_ptr failure = nullptr) {
        {
            // done changes under the mutex, so an emitter that has just tested it and is about to
            // sleep cannot miss the notification.
            std::lock_guard<std::mutex> lock(mutex);
            if (done)
                return;
            if (failure)
                error = failure;
            done = true;
        }
        condition.notify_one();
    }
};

// Releases the emitter when the last copy of the wrapper task goes, so a task that is
// refused, dropped or never run cannot leave it waiting.
struct BlockingRelease {
    explicit BlockingRelease(std::shared_ptr<BlockingContext> context) : context(std::move(context)) {}
    ~BlockingRelease() { context->finish(); }
    // A copy would call finish() from its own destructor and wake the emitter before the task has
    // run; sharing goes through a shared_ptr instead.
    BlockingRelease(const BlockingRelease&) = delete;
    BlockingRelease& operator=(const BlockingRelease&) = delete;

    std::shared_ptr<BlockingContext> context;
};

void logDestructionFailure(const char* what) {
    KA_LOG_WARNING(kCategory) << "Exception in a slot during object destruction: " << what;
}

} // namespace

// ---- Construction and destruction ------------------------------------------------------

KaObject::KaObject(KaObject* parent) {
    // Relaxed order is enough: the serial has to be unique, and it is published by the stores
    // under the table lock below.
    serial_ = nextSerial().fetch_add(1, std::memory_order_relaxed);
    life_ = KaObjectLife::acquire();
    {
        // The table entry and the serial in the life cell change together under the exclusive
        // lock. A holder of the shared side therefore finds both in agreement, which
        // storeCurrentSender_ relies on when it tests the cell alone.
        std::unique_lock<std::shared_mutex> lock(liveTable().lock());
        liveTable().insertLocked(this, serial_);
        life_->serial.store(serial_, std::memory_order_release);
    }
    // When a constructor throws, the destructor of the same object does not run, so whatever was
    // done up to the throw has to be undone here.
    try {
        if (parent) {
            parent_ = parent;
            parent->addChild(this);
        }
        ka::atomic::Thread* thread = ka::atomic::Thread::currentThread();
        if (!thread)
            thread = ka::atomic::Thread::sharedFallbackThread();
        if (thread && ka::atomic::Thread::attachObjectIfLive(thread, this)) {
            // The thread is recorded only after it has accepted the object. In the life cell it is
            // stored last, with release order, so a reader that acquires the thread also sees the
            // gate and generation that belong to it.
            thread_.store(thread);
            life_->gate.store(thread->postGate(), std::memory_order_relaxed);
            life_->gateGeneration.store(thread->postGateGeneration(), std::memory_order_relaxed);
            life_->thread.store(thread, std::memory_order_release);
        }
    } catch (...) {
        rollBackConstruction_();
        throw;
    }
}

// Undoes the constructor from whatever point it reached: each step tests whether its counterpart
// happened, so a throw before the thread was attached simply skips the detaching.
void KaObject::rollBackConstruction_() {
    life_->thread.store(nullptr, std::memory_order_release);
    if (ka::atomic::Thread* thread = thread_.exchange(nullptr))
        ka::atomic::Thread::detachObjectIfLive(thread, this);
    if (parent_ && isLive(parent_)) {
        // The child list is edited directly because removeChild would raise childRemoved for an
        // object that was not completed. addChild appends before it signals, so the entry can be
        // present even when addChild was what threw.
        KaList<KaObject*>& siblings = parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    parent_ = nullptr;
    {
        std::unique_lock<std::shared_mutex> lock(liveTable().lock());
        liveTable().eraseLocked(this);
        life_->serial.store(0, std::memory_order_release);
    }
    // The wait follows the removal from the live table, after which no new pin can be taken. The
    // life cell is given back last, since the steps above still write to it.
    waitForPins_();
    KaObjectLife::release(life_);
}

KaObject::~KaObject() {
    {
        // Leaving the live table comes before all other steps. From here on isLive is false, no
        // pin or back reference can be added by another thread, and addChild or removeChild on
        // this object change the list without raising signals.
        std::unique_lock<std::shared_mutex> lock(liveTable().lock());
        liveTable().eraseLocked(this);
        life_->serial.store(0, std::memory_order_release);
    }
    disconnectFromSenders_();
    destroyChildren_();
    detachFromParentOnDestruction_();
    life_->thread.store(nullptr, std::memory_order_release);
    if (ka::atomic::Thread* thread = thread_.exchange(nullptr))
        ka::atomic::Thread::detachObjectIfLive(thread, this);
    try {
        // Emitted while the connections are still in place, as dropAllConnections_ would leave
        // nobody to tell. The derived parts of the object are already destroyed, so a slot may use
        // the pointer as an identity but not as the derived type. No exception may leave a
        // destructor, hence the two handlers.
        destroyed();
    } catch (const std::exception& error) {
        logDestructionFailure(error.what());
    } catch (...) {
        logDestructionFailure("unknown exception");
    }
    dropAllConnections_();
    // Another thread may still be inside disconnectReceiver_ on this object, holding a pin; the
    // memory must stay until it has finished.
    waitForPins_();
    KaObjectLife::release(life_); // nothing of this object reads it any more
}

void KaObject::disconnectFromSenders_() {
    // The senders are copied out so that backRefMutex_ is free before the live-object lock and the
    // senders' connection locks are taken. Other paths take backRefMutex_ while holding the
    // live-object lock, and the reverse order could deadlock.
    std::vector<KaObject*> senders;
    {
        std::lock_guard<std::mutex> lock(backRefMutex_);
        senders.reserve(backRefs_.size());
        for (const auto& entry : backRefs_)
            senders.push_back(entry.first);
        backRefs_.clear();
    }
    for (KaObject* sender : senders) {
        if (!sender)
            continue;
        // A pin keeps the sender's memory from being released until its sweep is done;
        // pins are only taken while the sender is live, under the live-object lock.
        {
            std::shared_lock<std::shared_mutex> lock(liveTable().lock());
            if (liveSerialLocked_(sender) == 0)
                continue;
            sender->pins_.fetch_add(1, std::memory_order_acq_rel);
        }
        // Receives the removed slots and lives to the end of this iteration. If they were
        // destroyed during the sweep and one of them destroyed the sender, its waitForPins_ would
        // spin forever on the pin this same thread holds.
        ReleasedConnections_ released;
        // The dying flag switches counting off: this object has cleared backRefs_ itself, so the
        // sender has nothing to take back.
        sender->disconnectReceiver_(this, true, &released);
        sender->pins_.fetch_sub(1, std::memory_order_acq_rel);
        // The removed slots go after the pin: a callable may own the sender.
    }
}

// The object must have left the live table before this is called, because only then can the count
// do nothing but fall. The acquire load pairs with the decrement in disconnectFromSenders_, so the
// sweep's writes are complete when zero is seen.
void KaObject::waitForPins_() {
    while (pins_.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

void KaObject::destroyChildren_() {
    KaList<KaObject*> children;
    // The list is moved out first, so a destructor or slot that changes children_ during the loop
    // does not disturb the iteration. A sibling deleted by an earlier child calls removeChild on
    // the now empty list and is then skipped by the liveness test.
    children.swap(children_);
    std::unordered_set<KaObject*> seen;
    for (KaObject* child : children) {
        // A child listed twice is deleted once, and one already gone is left alone.
        if (!child || !seen.insert(child).second || !isLive(child))
            continue;
        // With the link cleared, the child's destructor does not call back into this object. The
        // test is needed because addChild alone does not set parent_, so a listed child may name a
        // different parent, from which it must still detach.
        if (child->parent_ == this)
            child->parent_ = nullptr;
        delete child;
    }
}

void KaObject::detachFromParentOnDestruction_() {
    if (!parent_)
        return;
    KaObject* former = parent_;
    // Cleared before the call, so a childRemoved slot that looks at this object finds no parent.
    // Slots run inside removeChild and may throw, which must not escape the destructor.
    parent_ = nullptr;
    try {
        former->removeChild(this);
    } catch (const std::exception& error) {
        logDestructionFailure(error.what());
    } catch (...) {
        logDestructionFailure("unknown exception");
    }
}

void KaObject::dropAllConnections_() {
    // Collects one count per living receiver, so each receiver's back references are updated in
    // one step: three connections to the same receiver become a single subtraction of 3.
    ReceiverTally_ tally;
    // Slots are released after the lock: a callable may own objects whose destruction
    // comes back to this sender.
    KaMap<KaString, KaSharedConnectionList> byName;
    KaMap<SignalKey, KaSharedConnectionList> byKey;
    {
        std::unique_lock<std::shared_mutex> lock(connectionLock_);
        if (!connectionsByName_.empty() || !connectionsByKey_.empty()) {
            std::shared_lock<std::shared_mutex> liveLock(liveTable().lock());
            auto countTable = [&tally](const auto& table) {
                for (const auto& list : table) {
                    if (!list.second)
                        continue;
                    for (const KaConnection& connection : *list.second) {
                        const void* receiver = connection.slot ? connection.slot->receiverRaw() : nullptr;
                        // The serial comparison leaves out connections made for an earlier object
                        // at the same address; the present object there did not count them.
                        if (!receiver || connection.receiverSerial == 0 ||
                            liveSerialLocked_(receiver) != connection.receiverSerial)
                            continue;
                        TallyEntry_& entry = tally[static_cast<KaObject*>(const_cast<void*>(receiver))];
                        entry.serial = connection.receiverSerial;
                        ++entry.count;
                    }
                }
            };
            countTable(connectionsByName_);
            countTable(connectionsByKey_);
        }
        byName.swap(connectionsByName_);
        byKey.swap(connectionsByKey_);
        nameListCount_.store(0);
        keyListCount_.store(0);
    }
    // Runs without connectionLock_. A receiver may die in between, so the serial is tested again
    // there.
    unregisterReceiverBackrefs_(tally);
}

// ---- Liveness ---------------------------------------------------------------------------

std::uint64_t KaObject::liveSerialLocked_(const void* object) {
    return liveTable().findLocked(object);
}

bool KaObject::isLive(const void* object) {
    return liveSerial(object) != 0;
}

// Tells an object from a later one at the same address. Serial 0 is refused outright: the look-up
// answers 0 for a dead address, and 0 == 0 would pass as live.
bool KaObject::isLive(const void* object, std::uint64_t serial) {
    return serial != 0 && liveSerial(object) == serial;
}

// Takes no lock, so the answer can be out of date by the time it is used if another thread may
// destroy the object. Code that must rely on it holds the live-object lock and calls
// liveSerialLocked_.
std::uint64_t KaObject::liveSerial(const void* object) {
    return liveTable().find(object);
}

// ---- Tree -------------------------------------------------------------------------------

void KaObject::setParent(KaObject* parent) {
    // Walks from the new parent to the root. If A owns B and B owns C, A.setParent(C) visits C, B
    // and A, finds itself and returns with nothing changed and no signal raised.
    for (KaObject* ancestor = parent; ancestor; ancestor = ancestor->parent_) {
        if (ancestor == this)
            return; // would make the object own itself
    }
    // There is no shortcut for an unchanged parent: the object is taken out and appended again, so
    // it moves to the end of the list and both signals are raised.
    if (parent_)
        parent_->removeChild(this);
    parent_ = parent;
    if (parent)
        parent->addChild(this);
    newParentEvent(parent);
}

// Only lists the child and announces it; parent_ is set by the callers, setParent and the
// constructor. Duplicates are not filtered, which is why destroyChildren_ checks for them.
void KaObject::addChild(KaObject* child) {
    children_.push_back(child);
    // A parent in destruction still keeps its list correct but announces nothing.
    if (!isLive(this))
        return;
    // When the call comes from the KaObject constructor, the derived part of the child does not
    // exist yet, so listeners can use it only as a KaObject.
    childAdded(child);
    sendChildEvent_(KaEvent::ChildAdded, child);
}

void KaObject::removeChild(KaObject* child) {
    // Removes all entries for the child, so one listed twice disappears in a single call.
    children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
    if (!isLive(this))
        return;
    childRemoved(child);
    sendChildEvent_(KaEvent::ChildRemoved, child);
}

void KaObject::sendChildEvent_(std::int32_t type, KaObject* child) {
    // The event lives on this stack frame, so a handler must not keep its address.
    KaChildEvent event(type, child);
    KaCoreApplication::sendEvent(this, &event);
}

// Empty defaults: childEvent calls the first two, and setParent calls newParentEvent with null
// when the object becomes a root.
void KaObject::addChildEvent(KaObject*) {}
void KaObject::removedChildEvent(KaObject*) {}
void KaObject::newParentEvent(KaObject*) {}
void KaObject::onThreadChanged(ka::atomic::Thread*) {}

// ---- Events -----------------------------------------------------------------------------

bool KaObject::event(KaEvent* event) {
    if (!event)
        return false;
    switch (event->type()) {
    case KaEvent::DeferredDelete:
        // The object must have been created with new. Nothing may touch a member after this line,
        // and a caller that gets true for this event type must not use the object again.
        delete this;
        return true;
    case KaEvent::ChildAdded:
    case KaEvent::ChildRemoved: {
        // The type number does not prove the class, so an event that carries the number without
        // being a KaChildEvent is reported as not handled.
        auto* childEvent = dynamic_cast<KaChildEvent*>(event);
        if (!childEvent)
            return false;
        this->childEvent(childEvent);
        event->setAccepted(true);
        return true;
    }
    default:
        return false;
    }
}

bool KaObject::eventFilter(KaObject*, KaEvent*) {
    return false;
}

void KaObject::childEvent(KaChildEvent* event) {
    if (!event)
        return;
    if (event->type() == KaEvent::ChildAdded)
        addChildEvent(event->child());
    else if (event->type() == KaEvent::ChildRemoved)
        removedChildEvent(event->child());
}

void KaObject::installEventFilter(KaObject* filter) {
    // Filters are held as plain pointers and kaDispatchEventFilter tests them for liveness before
    // use. A filter installed twice is listed twice, and removeEventFilter takes out both entries.
    if (filter)
        eventFilters_.push_back(filter);
}

void KaObject::removeEventFilter(KaObject* filter) {
    eventFilters_.erase(std::remove(eventFilters_.begin(), eventFilters_.end(), filter), eventFilters_.end());
}

// Returns the filter's verdict, or false, which lets the event through, when the filter may not
// run. Null or dead objects are ruled out before their thread_ is read.
bool kaDispatchEventFilter(KaObject* filter, KaObject* watched, KaEvent* event) {
    if (!filter || !watched || !event || !KaObject::isLive(filter) || !KaObject::isLive(watched))
        return false;
    ka::atomic::Thread* filterThread = filter->thread_.load();
    ka::atomic::Thread* watchedThread = watched->thread_.load();
    // Different thread handles can stand for the same native thread, so the native ids decide. Two
    // live handles with equal, known ids still run the filter; an unknown id on either side counts
    // as a different thread. If one handle is no longer live, the filter runs.
    if (filterThread && watchedThread && filterThread != watchedThread) {
        const ka::atomic::Thread::LiveInfo filterInfo = ka::atomic::Thread::liveInfo(filterThread);
        const ka::atomic::Thread::LiveInfo watchedInfo = ka::atomic::Thread::liveInfo(watchedThread);
        const std::thread::id none;
        if (filterInfo.live && watchedInfo.live &&
            (filterInfo.nativeId == none || watchedInfo.nativeId == none ||
             filterInfo.nativeId != watchedInfo.nativeId))
            return false;
    }
    return filter->eventFilter(watched, event);
}

// ---- Class identity ---------------------------------------------------------------------

KaString KaObject::staticClassName() {
    static const KaString kClassName = KaDemangleClassName(typeid(KaObject).name());
    return kClassName;
}

KaString KaObject::className() const {
    return staticClassName();
}

KaList<KaString> KaObject::classHierarchy() const {
    return KaList<KaString>{staticClassName()};
}

// ---- Name and properties ------------------------------------------------------------------

void KaObject::on_ObjectName_changed(const KaString&) {}

bool KaObject::register_ObjectName_setter(KaObject* object) {
    return registerProperty_("ObjectName", object, &KaObject::ObjectName_, &KaObject::on_ObjectName_changed,
                             &KaObject::ObjectNameChanged);
}

void KaObject::setObjectName(const KaString& name) {
    applyPropertyValue_(this, &KaObject::ObjectName_, &KaObject::on_ObjectName_changed, &KaObject::ObjectNameChanged,
                        name);
}

KaAny KaObject::property(const KaString& name) const {
    // A registered property hides a dynamic one of the same name. Its getter yields an untyped
    // address, and the recorded type name tells KaAny how to read it.
    const auto getter = propertyGetters_.find(name);
    if (getter != propertyGetters_.end())
        return KaAny::fromVoidPtr(getter->second(), propertyValueTypes_.value(name));
    const auto dynamic = dynamicProperties_.find(name);
    if (dynamic != dynamicProperties_.end())
        return dynamic->second;
    // The category is tested first, so no message is built when warnings are switched off.
    if (KaDebug::isCategoryEnabled(kCategory, KaDebugLevel::Warning))
        KaDebugMessage(
            KaDebugContext{"src/core/object/KaObject", __LINE__, "property", KaDebugLevel::Warning, kCategory})
            << "Property not found: " << name;
    return KaAny();
}

// The caller reads the returned address as typeName, so the type must match exactly and no
// conversion is tried. Null covers both an unknown name and a different type.
const void* KaObject::registeredPropertyStorage_(const KaString& name, const std::string& typeName) const {
    const auto getter = propertyGetters_.find(name);
    if (getter == propertyGetters_.end() || propertyValueTypes_.value(name) != typeName)
        return nullptr;
    return getter->second();
}

bool KaObject::propertyExist(const KaString& name) const {
    return propertyGetters_.count(name) != 0 || dynamicProperties_.count(name) != 0;
}

bool KaObject::dynamicPropertyExist(const KaString& name) const {
    return !dynamicProperties_.empty() && dynamicProperties_.count(name) != 0;
}

// Names without a setter become dynamic properties, where an empty value erases the entry; that
// counts as success even if there was none. Registered names take the exact type or a value that
// converts to it, and false means the property was left unchanged.
bool KaObject::setProperty(const KaString& name, const KaAny& value) {
    const auto setter = propertySetters_.find(name);
    if (setter == propertySetters_.end()) {
        if (value.isEmpty())
            dynamicProperties_.erase(name);
        else
            dynamicProperties_[name] = value;
        return true;
    }
    const KaString type = propertyValueTypes_.value(name);
    // The setter receives an untyped pointer, so it may be called only with data of exactly the
    // registered type.
    if (value.typeName() == type) {
        setter->second(value.data());
        return true;
    }
    if (!value.isEmpty() && value.canConvert(type)) {
        // The converted value is held in a local so that the data pointer stays valid during the
        // setter call.
        const KaAny converted = value.convert(type);
        if (!converted.isEmpty()) {
            setter->second(converted.data());
            return true;
        }
    }
    KA_LOG_WARNING(kCategory) << "Property type mismatch: " << name;
    return false;
}

KaString KaObject::propertyValueType(const KaString& name) const {
    return propertyValueTypes_.value(name);
}

KaString KaObject::propertyDeclaringClass(const KaString& name) const {
    return propertyClasses_.value(name);
}

// ---- Signals ----------------------------------------------------------------------------

void KaObject::ObjectNameChanged(const KaString& name) {
    KA_EMIT(KaObject, ObjectNameChanged, name);
}

void KaObject::childAdded(KaObject* child) {
    KA_EMIT(KaObject, childAdded, child);
}

void KaObject::childRemoved(KaObject* child) {
    KA_EMIT(KaObject, childRemoved, child);
}

void KaObject::destroyed() {
    KA_EMIT(KaObject, destroyed);
}

// ---- Connection table -------------------------------------------------------------------

void KaObject::warnNullReceiver_(const char* operation) {
    KA_LOG_WARNING(kCategory) << operation << ": null receiver, nothing connected";
}

// The connection is filed under key if there is one, otherwise under name, so one of the two must
// be non-null. The receiver's serial is stored with it, which later tells this receiver from
// another object at the same address.
void KaObject::addConnection_(const SignalKey* key, const KaString* name, std::shared_ptr<ISlotBase> slot,
                              ConnectionType type) {
    ReceiverTally_ tally;
    {
        std::unique_lock<std::shared_mutex> lock(connectionLock_);
        // Read before the slot is moved into the connection on the next line, after which slot is
        // empty.
        const void* receiver = slot ? slot->receiverRaw() : nullptr;
        KaConnection connection{std::move(slot), type, 0, nullptr, receiver};
        if (receiver) {
            connection.receiverLife = liveCell_(receiver, connection.receiverSerial);
            if (connection.receiverSerial != 0) {
                TallyEntry_& entry = tally[static_cast<KaObject*>(const_cast<void*>(receiver))];
                entry.serial = connection.receiverSerial;
                ++entry.count;
            }
        }
        if (key) {
            // The counter follows the number of lists, not of connections: a second connection to
            // the same signal finds the list in place and leaves the counter alone.
            auto [it, inserted] = connectionsByKey_.try_emplace(*key);
            appendConnection_(it->second, std::move(connection));
            if (inserted)
                keyListCount_.fetch_add(1);
        } else {
            auto [it, inserted] = connectionsByName_.try_emplace(*name);
            appendConnection_(it->second, std::move(connection));
            if (inserted)
                nameListCount_.fetch_add(1);
        }
    }
    // Called after connectionLock_ is released. The receiver may have died meanwhile, so its
    // serial is checked again before the back reference is written.
    registerReceiverBackrefs_(tally);
}

bool KaObject::addConnectionWhileLive_(const SignalKey& key, std::shared_ptr<ISlotBase> slot, ConnectionType type) {
    // Checked under the connection lock: once the object is seen live here, its
    // destructor's emission of destroyed copies the list only after this append.
    std::unique_lock<std::shared_mutex> lock(connectionLock_);
    if (!isLive(this, serial_))
        return false;
    auto [it, inserted] = connectionsByKey_.try_emplace(key);
    const void* receiver = slot ? slot->receiverRaw() : nullptr;
    // The entry carries serial 0 and no life cell, so the tallies pass over it and its receiver
    // gets no back reference to this sender.
    appendConnection_(it->second, KaConnection{std::move(slot), type, 0, nullptr, receiver});
    if (inserted)
        keyListCount_.fetch_add(1);
    return true;
}

// The caller holds connectionLock_ exclusively. With three entries in the list, an emission that
// took it still walks three while the table now holds a copy with four. A null list, as
// try_emplace leaves it, starts empty.
void KaObject::appendConnection_(KaSharedConnectionList& list, KaConnection connection) {
    // Emissions in progress keep the list they took; the table gets a longer copy.
    auto longer = list ? std::make_shared<KaConnectionList>(*list) : std::make_shared<KaConnectionList>();
    longer->push_back(std::move(connection));
    list = std::move(longer);
}

// The lock covers only the copy of the shared pointer, so the caller walks the list without it and
// slots are free to connect or disconnect. An entry removed afterwards is still in the snapshot.
// Null means there is no list.
KaSharedConnectionList KaObject::snapshotByName_(const KaString& name) const {
    std::shared_lock<std::shared_mutex> lock(connectionLock_);
    const auto it = connectionsByName_.find(name);
    return it == connectionsByName_.end() ? nullptr : it->second;
}

KaSharedConnectionList KaObject::snapshotByKey_(const SignalKey& key) const {
    std::shared_lock<std::shared_mutex> lock(connectionLock_);
    const auto it = connectionsByKey_.find(key);
    return it == connectionsByKey_.end() ? nullptr : it->second;
}

int KaObject::removeReceiverConnectionsFromList_(KaConnectionList& list, const void* receiver) {
    // The removed entries are destroyed on return, and their callables perhaps with them. Code
    // that holds connectionLock_ uses extractReceiverConnections_ instead and drops them later.
    KaConnectionList removed;
    return extractReceiverConnections_(list, receiver, removed);
}

// For the receivers A, B, A, C and a call for A, the list becomes B, C, both A entries move to
// removed and the result is 2. Entries without a slot do not match and stay.
int KaObject::extractReceiverConnections_(KaConnectionList& list, const void* receiver, KaConnectionList& removed) {
    const auto matches = [receiver](const KaConnection& connection) {
        return connection.slot && connection.slot->receiverRaw() == receiver;
    };
    // Stable partition keeps the order of the rest; the removed entries move to the caller.
    const auto firstRemoved = std::stable_partition(
        list.begin(), list.end(), [&](const KaConnection& connection) { return !matches(connection); });
    const int count = static_cast<int>(list.end() - firstRemoved);
    for (auto it = firstRemoved; it != list.end(); ++it)
        removed.push_back(std::move(*it));
    list.erase(firstRemoved, list.end());
    return count;
}

KaObject* KaObject::receiverObjectForSlot_(const std::shared_ptr<ISlotBase>& slot) {
    if (!slot)
        return nullptr;
    const void* receiver = slot->receiverRaw();
    // The live table is keyed by the address of the KaObject itself, so a pointer found there can
    // be cast back to KaObject.
    return receiver && isLive(receiver) ? static_cast<KaObject*>(const_cast<void*>(receiver)) : nullptr;
}

// Removes the receiver's entries from all lists of this sender. Only a living receiver is counted
// for the back references; a dying one has cleared its own. The removed slots go to releasedOut if
// given, so the caller chooses when they are destroyed, otherwise they die on return.
void KaObject::disconnectReceiver_(const void* receiver, bool receiverIsDying, ReleasedConnections_* releasedOut) {
    ReceiverTally_ tally;
    ReleasedConnections_ released; // dropped after the lock, see dropAllConnections_
    {
        std::unique_lock<std::shared_mutex> lock(connectionLock_);
        // Connections made for an earlier object at the receiver's address are removed too
        // (the pointer is compared), but only those of the living receiver are counted.
        const std::uint64_t serial = (receiver && !receiverIsDying) ? liveSerial(receiver) : 0;
        auto sweep = [&](auto& table, std::atomic<std::size_t>& listCount) {
            for (auto it = table.begin(); it != table.end();) {
                if (it->second)
                    sweepList_(it->second, receiver, serial, tally, released);
                if (!it->second || it->second->empty()) {
                    // An emptied list is moved out, not just erased, because dropping its last
                    // reference here could destroy callables under the lock.
                    released.lists.push_back(std::move(it->second));
                    it = table.erase(it);
                    listCount.fetch_sub(1);
                } else {
                    ++it;
                }
            }
        };
        sweep(connectionsByName_, nameListCount_);
        sweep(connectionsByKey_, keyListCount_);
    }
    unregisterReceiverBackrefs_(tally);
    if (releasedOut)
        std::swap(*releasedOut, released);
}

// Two counts are kept. If the living receiver has serial 9 and the entries for its address carry
// 4, 9 and 9, all three are removed but only two are taken off its back references.
void KaObject::sweepList_(KaSharedConnectionList& list, const void* receiver, std::uint64_t serial,
                          ReceiverTally_& tally, ReleasedConnections_& released) {
    int matched = 0;
    int counted = 0;
    for (const KaConnection& connection : *list) {
        if (!connection.slot || connection.slot->receiverRaw() != receiver)
            continue;
        ++matched;
        if (serial != 0 && connection.receiverSerial == serial)
            ++counted;
    }
    if (counted > 0) {
        TallyEntry_& entry = tally[static_cast<KaObject*>(const_cast<void*>(receiver))];
        entry.serial = serial;
        entry.count += counted;
    }
    // Lists without a match are left as they are and not copied.
    if (matched == 0)
        return;
    // Emissions in progress keep the old list; the table gets a shorter copy.
    auto shorter = std::make_shared<KaConnectionList>(*list);
    // The entries come out of the copy, while the old list still refers to the same slots. Both go
    // into released, so neither drops the last reference to a slot under the lock.
    extractReceiverConnections_(*shorter, receiver, released.removed);
    released.lists.push_back(std::move(list));
    list = std::move(shorter);
}

void KaObject::registerReceiverBackrefs_(const ReceiverTally_& tally) {
    if (tally.empty())
        return;
    // Held from the liveness test to the end of the update, so no receiver dies in between.
    std::shared_lock<std::shared_mutex> lock(liveTable().lock());
    for (const auto& [receiver, entry] : tally) {
        if (!receiver || entry.count < 1 || liveSerialLocked_(receiver) != entry.serial)
            continue;
        std::lock_guard<std::mutex> backRefLock(receiver->backRefMutex_);
        // A sender not yet known starts from 0, so the first registration simply stores the count.
        receiver->backRefs_[this] += entry.count;
    }
}

void KaObject::unregisterReceiverBackrefs_(const ReceiverTally_& tally) {
    if (tally.empty())
        return;
    std::shared_lock<std::shared_mutex> lock(liveTable().lock());
    for (const auto& [receiver, entry] : tally) {
        if (!receiver || entry.count < 1 || liveSerialLocked_(receiver) != entry.serial)
            continue;
        std::lock_guard<std::mutex> backRefLock(receiver->backRefMutex_);
        // The entry may be gone already, because a receiver being destroyed clears its map before
        // it visits its senders.
        const auto it = receiver->backRefs_.find(this);
        if (it == receiver->backRefs_.end())
            continue;
        // With 3 on record, taking away 1 leaves 2, and taking away 3 erases the entry. The
        // comparison also keeps the stored count from reaching zero or going negative.
        if (entry.count < it->second)
            it->second -= entry.count;
        else
            receiver->backRefs_.erase(it);
    }
}

int KaObject::backReferenceCount(const KaObject* sender) const {
    std::lock_guard<std::mutex> lock(backRefMutex_);
    return backRefs_.value(const_cast<KaObject*>(sender), 0);
}

// Counts stored entries, including those whose receiver has died since.
std::size_t KaObject::connectionCount() const {
    std::shared_lock<std::shared_mutex> lock(connectionLock_);
    std::size_t count = 0;
    for (const auto& list : connectionsByName_)
        count += list.second ? list.second->size() : 0;
    for (const auto& list : connectionsByKey_)
        count += list.second ? list.second->size() : 0;
    return count;
}

std::size_t KaObject::connectionListCount() const {
    std::shared_lock<std::shared_mutex> lock(connectionLock_);
    return connectionsByName_.size() + connectionsByKey_.size();
}

// ---- Dispatch ---------------------------------------------------------------------------

bool KaObject::storeCurrentSender_(KaObjectLife* life, std::uint64_t serial, KaObject* sender) {
    // Under the live-object lock the owner cannot leave the live set, so the store
    // never lands in a cell that has moved on to another object.
    std::shared_lock<std::shared_mutex> lock(liveTable().lock());
    // Relaxed order suffices because the cell's serial is changed under the exclusive side of the
    // lock held here.
    if (life->serial.load(std::memory_order_relaxed) != serial)
        return false;
    life->currentSender.store(sender);
    return true;
}

KaObjectLife* KaObject::liveCell_(const void* object, std::uint64_t& serial) {
    serial = 0;
    if (!object)
        return nullptr;
    // The destructor needs the exclusive side of this lock before it does anything else, so life_
    // can be read while the shared side is held and the object is found live. For a null or dead
    // object serial comes back as 0.
    std::shared_lock<std::shared_mutex> lock(liveTable().lock());
    serial = liveSerialLocked_(object);
    return serial == 0 ? nullptr : static_cast<const KaObject*>(object)->life_;
}

// Settles once per emission which thread counts as the emitter: the sender's own if it is live,
// else the calling thread. All receivers are then judged against the same answer.
void KaObject::Emission_::resolveEmitter_() {
    emitterResolved_ = true;
    const ka::atomic::Thread::LiveInfo own = ka::atomic::Thread::liveInfo(senderThread_);
    if (own.live) {
        emitter_ = senderThread_;
        emitterId_ = own.nativeId;
        return;
    }
    emitter_ = ka::atomic::Thread::currentThread();
    emitterId_ = ka::atomic::Thread::liveNativeId(emitter_);
}

// Picks between a direct call and a posted one for automatic connections. The last target thread
// and its state are remembered, so a row of receivers on one thread costs a single look-up.
KaObject::Route_ KaObject::Emission_::routeAutomatic_(const SlotTarget_& target) {
    if (!emitterResolved_)
        resolveEmitter_();
    if (emitter_ && target.thread == emitter_ && emitterId_ != std::thread::id())
        return Route_::Inline; // the common case: one thread, found live a moment ago
    if (target.thread != cachedThread_) {
        cachedThread_ = target.thread;
        cachedInfo_ = ka::atomic::Thread::liveInfo(target.thread);
    }
    if (!cachedInfo_.live)
        return Route_::Inline; // its thread is gone: as a receiver without a thread
    if (!emitter_)
        return Route_::Post;
    if (target.thread == emitter_)
        return Route_::Inline;
    const std::thread::id none;
    // Two handles may stand for one native thread, for example both with the same known id;
    // posting would then only delay the call. An unknown id proves nothing, so it leads to Post.
    if (cachedInfo_.nativeId != none && emitterId_ != none && cachedInfo_.nativeId == emitterId_)
        return Route_::Inline;
    return Route_::Post;
}

bool KaObject::beginQueuedSlotCall_(KaObjectLife* receiverLife, std::uint64_t receiverSerial, KaObject* sender,
                                    const KaObjectLife* senderLife, std::uint64_t senderSerial) {
    // Cells outlive their objects, so both tests read them without a lock; the receiver
    // may still be destroyed on another thread right after, as it could after any test.
    // Only a change of the current sender is stored, under the live-object lock.
    ka::atomic::Thread* thread = nullptr;
    KaObject* current = nullptr;
    // False means the receiver is gone and the queued call is to be dropped.
    if (receiverLife == nullptr || !receiverLife->readWhileLive(receiverSerial, thread, current))
        return false;
    const bool senderLive = senderSerial != 0 && senderLife != nullptr &&
                            senderLife->serial.load(std::memory_order_acquire) == senderSerial;
    // A sender that died while the call was queued becomes null instead of a dangling pointer; the
    // slot still runs.
    KaObject* wanted = senderLive ? sender : nullptr;
    return current == wanted || storeCurrentSender_(receiverLife, receiverSerial, wanted);
}

// ---- Cross-thread work ------------------------------------------------------------------

void KaObject::postCallToTarget_(const SlotTarget_& target, Task task) {
    ka::atomic::Thread* thread = target.thread;
    if (target.gate != nullptr) {
        // The task is passed without being moved, because after Gone and Closed the same task is
        // posted below.
        switch (target.gate->post(target.gateGeneration, task)) {
        case KaPostGate::Outcome::Posted:
        case KaPostGate::Outcome::Refused:
            return; // a refused call is destroyed here, as one refused by the thread
        case KaPostGate::Outcome::Gone:
            // The receiver's thread has ended: its handle may since have been freed and
            // made again at the same address for another thread, so it is not used.
            thread = nullptr;
            break;
        case KaPostGate::Outcome::Closed:
            break;
        }
    }
    postTaskToThread(thread, std::move(task));
}

// Tries the target, then the calling thread or the shared fallback, then the application's queue.
// A task can thus run on a different thread than the one asked for, and work that depends on its
// thread must check for itself. An empty task is ignored.
void KaObject::postTaskToThread(ka::atomic::Thread* target, Task task) {
    if (!task)
        return;
    if (target && ka::atomic::Thread::postTaskIfLive(target, task))
        return;
    ka::atomic::Thread* fallback = ka::atomic::Thread::currentThread();
    if (!fallback)
        fallback = ka::atomic::Thread::sharedFallbackThread();
    if (fallback && ka::atomic::Thread::postTaskIfLive(fallback, task))
        return;
    KaCoreApplication::instance(true)->postEvent(std::move(task));
}

ka::atomic::Thread* KaObject::referenceThread_(ka::atomic::Thread* own) {
    if (own && ka::atomic::Thread::isLive(own))
        return own;
    return ka::atomic::Thread::currentThread();
}

void KaObject::executeBlockingOnThread(ka::atomic::Thread* target, Task task) {
    executeBlockingFrom_(thread_.load(), target, std::move(task));
}

void KaObject::executeBlockingFrom_(ka::atomic::Thread* senderThread, ka::atomic::Thread* target, Task task) {
    // The sender's own thread is the reference while it lives, otherwise the calling thread.
    ka::atomic::Thread* caller = referenceThread_(senderThread);
    // These are the cases in which waiting cannot work: a thread blocked here would never reach a
    // task in its own queue, and a stopped target would not run it at all.
    bool runInline = !target || target == caller || !ka::atomic::Thread::isLiveAndRunning(target) ||
                     target == ka::atomic::Thread::currentThread();
    if (!runInline && caller) {
        const std::thread::id callerId = ka::atomic::Thread::liveNativeId(caller);
        // Catches two handles with the same native thread behind them, which would deadlock just
        // like equal handles.
        runInline = callerId != std::thread::id() && callerId == ka::atomic::Thread::liveNativeId(target);
    }
    if (runInline) {
        task(); // an empty task raises std::bad_function_call here
        return;
    }

    // Held in shared ownership because the emitter may stop waiting while the task is still
    // queued; a context on this stack would be gone when the task finally ran.
    auto context = std::make_shared<BlockingContext>();
    auto release = std::make_shared<BlockingRelease>(context);
    postTaskToThread(target, [release, task = std::move(task)]() {
        std::exception_ptr failure;
        try {
            task();
        } catch (...) {
            // An exception must not unwind into the target's loop; it is carried back and raised
            // again in the emitter.
            failure = std::current_exception();
        }
        release->context->finish(failure);
    });
    // Drops the emitter's own reference, so that only the posted wrapper keeps it. Otherwise a
    // discarded wrapper would not trigger finish() and the wait would last until the target
    // stopped.
    release.reset();

    std::unique_lock<std::mutex> lock(context->mutex);
    while (!context->done) {
        // A task left pending on a thread whose loop has ended would never run: stop
        // waiting once the target no longer runs.
        if (context->condition.wait_for(lock, std::chrono::milliseconds(50), [&] { return context->done; }))
            break;
        if (!ka::atomic::Thread::isLiveAndRunning(target))
            break;
    }
    // Without a stored error the function returns normally, also when the task was dropped or the
    // wait was given up, so a return does not prove that the task ran.
    if (context->error)
        std::rethrow_exception(context->error);
}

// ---- Deferred deletion ------------------------------------------------------------------

// Runs on the object's thread: deletes the object there if it is still the same live object.
struct KaObjectDeferredDelete_ {
    static void run(KaObject* object, std::uint64_t serial) {
        // The object may have been destroyed since deleteLater was called, and its address taken
        // by another; the serial keeps that one from being deleted.
        if (!KaObject::isLive(object, serial))
            return;
        // The deletion waits for a loop turn of this thread, as a posted object event.
        if (KaCoreApplication* application = KaCoreApplication::instance(false)) {
            application->postEvent(object, new KaDeferredDeleteEvent(), 0);
            return;
        }
        // Without an application there is no queue to post to, so the event is sent directly from
        // this stack frame.
        KaDeferredDeleteEvent event;
        KaCoreApplication::sendEvent(object, &event);
    }
};

void KaObject::deleteLater() {
    // Address and serial are captured by value, since the task must be able to run after the
    // object is gone without reading it.
    const std::uint64_t serial = serial_;
    Task task = [object = this, serial]() { KaObjectDeferredDelete_::run(object, serial); };
    // Unbounded: a loop saturated with posted work still takes the deletion, which
    // would otherwise be destroyed unrun and leave the object (and its connections) behind.
    constexpr bool kBounded = false;
    ka::atomic::Thread* own = thread_.load();
    // The task is not moved, so it is still whole for the next choice when this thread does not
    // take it.
    if (own && ka::atomic::Thread::postTaskIfLive(own, task, kBounded))
        return;
    ka::atomic::Thread* target = ka::atomic::Thread::currentThread();
    if (!target)
        target = ka::atomic::Thread::sharedFallbackThread();
    if (target && ka::atomic::Thread::postTaskIfLive(target, task, kBounded))
        return;
    if (KaCoreApplication* application = KaCoreApplication::instance(false)) {
        application->postEvent(std::move(task));
        return;
    }
    // Last resort with no thread and no application: the task runs at once, so the object may
    // already be gone when deleteLater returns.
    task();
}
