#pragma once

#include "core/object/ConnectionType.h"
#include "core/object/ISlot.h"
#include "core/object/KaCallRecordPool.h"
#include "core/object/KaChildEvent.h"
#include "core/object/KaConnection.h"
#include "core/object/KaEvent.h"
#include "core/object/KaSignalKey.h"
#include "core/object/KaSlotHold.h"
#include "core/object/SlotFunction.h"
#include "core/object/SlotFunctionReceiver.h"
#include "core/runtime/KaReadWriteLock.h"
#include "core/runtime/KaThread.h"
#include "core/types/KaAny.h"
#include "core/types/KaDebugMessage.h"
#include "core/types/KaList.h"
#include "core/types/KaMap.h"
#include "core/types/KaString.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

// Declares a class's readable name and its place in the class hierarchy:
//   class KaTimer : public KaObject { KA_CLASS(KaTimer, KaObject) ... };
// Leaves the access specifier at public.
#define KA_CLASS(Class, Base)                                                                                          \
public:                                                                                                                \
    static KaString staticClassName() {                                                                                \
        static const KaString kClassName = KaDemangleClassName(typeid(Class).name());                                  \
        return kClassName;                                                                                             \
    }                                                                                                                  \
    KaString className() const override {                                                                              \
        return staticClassName();                                                                                      \
    }                                                                                                                  \
    KaList<KaString> classHierarchy() const override {                                                                 \
        KaList<KaString> hierarchy = Base::classHierarchy();                                                           \
        hierarchy.insert(hierarchy.begin(), staticClassName());                                                        \
        return hierarchy;                                                                                              \
    }

// Body of a signal method: emits by the signal's name, then by its key.
//   void valueChanged(int value) { KA_EMIT(MySlider, valueChanged, value); }
#define KA_EMIT(Class, Signal, ...) this->emitSignalPair(#Signal, &Class::Signal __VA_OPT__(, ) __VA_ARGS__)

// A property readable by name: storage with its initial value, the registration made
// while the members are built, the change hook on_<Name>_changed, the change signal
// <Name>Changed and the typed accessors set<Name> / get<Name>:
//   KA_PROPERTY(KaLabel, KaString, Text, "")
// Leaves the access specifier at public.
#define KA_PROPERTY(Class, Type, Name, ...)                                                                            \
public:                                                                                                                \
    virtual void on_##Name##_changed(const Type&) {}                                                                   \
    void Name##Changed(const Type& value) {                                                                            \
        KA_EMIT(Class, Name##Changed, value);                                                                          \
    }                                                                                                                  \
    void set##Name(const Type& value) {                                                                                \
        KaObject::applyPropertyValue_(this, &Class::Name##_, &Class::on_##Name##_changed, &Class::Name##Changed,       \
                                      value);                                                                          \
    }                                                                                                                  \
    const Type& get##Name() const {                                                                                    \
        return Name##_;                                                                                                \
    }                                                                                                                  \
    bool register_##Name##_setter(Class* object) {                                                                     \
        return object->registerProperty_(#Name, object, &Class::Name##_, &Class::on_##Name##_changed,                  \
                                         &Class::Name##Changed);                                                       \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    Type Name##_ = Type(__VA_ARGS__);                                                                                  \
    bool Name##Registered_ = register_##Name##_setter(this);                                                           \
                                                                                                                       \
public:

// Base of every framework object: ownership tree, name and properties, signals and
// slots, liveness and thread affinity.
//
// Connecting (no handle is returned; the sender owns the slot):
//   KaObject::connect(sender, &Sender::signal, receiver, [receiver](Args... a) { ... });  // acts for receiver
//   KaObject::connect(sender, &Sender::signal, [](Args... a) { ... });                    // free slot
// both with an optional ConnectionType (Automatic by default). KaObject::disconnect(sender,
// receiver) removes every connection of the sender made for the receiver (null: free slots).
class KaObject {
public:
    using SignalKey = KaSignalKey;
    using Task = std::function<void()>;

    explicit KaObject(KaObject* parent = nullptr);

    // Change hook of the "ObjectName" property.
    virtual void on_ObjectName_changed(const KaString& name);
    virtual ~KaObject();

    KaObject(const KaObject&) = delete;
    KaObject& operator=(const KaObject&) = delete;

    // Type 2 deletes the object; types 3 and 4 go to childEvent and are accepted.
    virtual bool event(KaEvent* event);
    virtual bool eventFilter(KaObject* watched, KaEvent* event);
    virtual void childEvent(KaChildEvent* event);
    virtual KaString className() const;
    virtual KaList<KaString> classHierarchy() const;
    virtual void addChild(KaObject* child);
    virtual void removeChild(KaObject* child);
    virtual void addChildEvent(KaObject* child);
    virtual void removedChildEvent(KaObject* child);
    virtual void newParentEvent(KaObject* parent);
    virtual void onThreadChanged(ka::atomic::Thread* thread);

    static KaString staticClassName();

    // Tree. setParent refuses the object itself and its descendants (no ownership cycles).
    void setParent(KaObject* parent);
    KaObject* parent() const { return parent_; }
    const KaList<KaObject*>& children() const { return children_; }

    // The "ObjectName" property.
    void setObjectName(const KaString& name);
    KaString getObjectName() const { return ObjectName_; }
    bool register_ObjectName_setter(KaObject* object);

    // Properties by name: registered getters first, then dynamic values.
    KaAny property(const KaString& name) const;
    bool propertyExist(const KaString& name) const;
    // Whether a dynamic value of that name is set (registered properties not counted): with
    // no dynamic values at all this is one test of an empty table.
    bool dynamicPropertyExist(const KaString& name) const;
    // A registered property goes through its setter (converting the value when needed);
    // any other name stores a dynamic value (an empty value removes it).
    bool setProperty(const KaString& name, const KaAny& value);
    KaString propertyValueType(const KaString& name) const;
    // Where a registered property of type T keeps its value, for a reader that keeps the
    // address instead of looking the name up each time (registration is fixed once the
    // object is built); null for a dynamic or unknown name, or another value type.
    template <typename T>
    const T* registeredPropertyStorage(const KaString& name) const {
        return static_cast<const T*>(registeredPropertyStorage_(name, KaAny::typeNameOf<T>()));
    }
    KaString propertyDeclaringClass(const KaString& name) const;

    // Liveness. Each object carries a process-unique serial; deferred work records it so
    // that it never runs against a later object built at the same address.
    static bool isLive(const void* object);
    static bool isLive(const void* object, std::uint64_t serial);
    static std::uint64_t liveSerial(const void* object);
    std::uint64_t serial() const { return serial_; }

    // Thread affinity, fixed at construction.
    ka::atomic::Thread* thread() const { return thread_.load(); }
    // Deletes the object later, on its own thread.
    void deleteLater();

    // Event filters, consulted last installed first by event delivery.
    void installEventFilter(KaObject* filter);
    void removeEventFilter(KaObject* filter);
    const KaList<KaObject*>& eventFilters() const { return eventFilters_; }

    // The sender of the slot call delivered last to this object (null when it was gone).
    KaObject* currentSender() const { return life_->currentSender.load(); }

    // Signals.
    void ObjectNameChanged(const KaString& name);
    void childAdded(KaObject* child);
    void childRemoved(KaObject* child);
    void destroyed();

    // Connecting.
    template <typename MemberPointer>
    static SignalKey createSignalKey(MemberPointer signal) {
        return SignalKey::fromMemberPointer(signal);
    }

    template <typename Sender, typename SignalClass, typename... Params, typename Receiver, typename Callable>
    requires(std::is_class_v<Receiver> && !std::is_convertible_v<Callable, ConnectionType>) static void connect(
        Sender* sender, void (SignalClass::*signal)(Params...), Receiver* receiver, Callable&& callable,
        ConnectionType type = ConnectionType::Automatic) {
        static_assert(std::is_base_of_v<SignalClass, Sender>, "the signal must belong to the sender's class");
        if (!sender)
            return;
        if (!receiver) {
            warnNullReceiver_("connect");
            return;
        }
        using Slot = SlotFunctionReceiver<Receiver, std::decay_t<Params>...>;
        auto* slot = new Slot(receiver, std::function<void(std::decay_t<Params>...)>(std::forward<Callable>(callable)));
        static_cast<KaObject*>(static_cast<SignalClass*>(sender))->addConnection(createSignalKey(signal), slot, type);
    }

    template <typename Sender, typename SignalClass, typename... Params, typename Callable>
    static void connect(Sender* sender, void (SignalClass::*signal)(Params...), Callable&& callable,
                        ConnectionType type = ConnectionType::Automatic) {
        static_assert(std::is_base_of_v<SignalClass, Sender>, "the signal must belong to the sender's class");
        if (!sender)
            return;
        auto* slot = new SlotFunction<std::decay_t<Params>...>(
            std::function<void(std::decay_t<Params>...)>(std::forward<Callable>(callable)));
        static_cast<KaObject*>(static_cast<SignalClass*>(sender))->addConnection(createSignalKey(signal), slot, type);
    }

    // Connections by signal name, reached by the by-name half of every emission.
    template <typename... Args, typename Receiver, typename Callable>
    requires(std::is_class_v<Receiver> && !std::is_convertible_v<Callable, ConnectionType>) static void connectByName(
        KaObject* sender, const KaString& signalName, Receiver* receiver, Callable&& callable,
        ConnectionType type = ConnectionType::Automatic) {
        if (!sender)
            return;
        if (!receiver) {
            warnNullReceiver_("connectByName");
            return;
        }
        auto* slot = new SlotFunctionReceiver<Receiver, Args...>(
            receiver, std::function<void(Args...)>(std::forward<Callable>(callable)));
        sender->addConnectionByName(signalName, slot, type);
    }

    template <typename... Args, typename Callable>
    static void connectByName(KaObject* sender, const KaString& signalName, Callable&& callable,
                              ConnectionType type = ConnectionType::Automatic) {
        if (!sender)
            return;
        auto* slot = new SlotFunction<Args...>(std::function<void(Args...)>(std::forward<Callable>(callable)));
        sender->addConnectionByName(signalName, slot, type);
    }

    // Stores a connection under the key; takes ownership of the slot at once.
    template <typename Receiver, typename... Args>
    void addConnection(const SignalKey& key, ISlot<Receiver, Args...>* slot, ConnectionType type) {
        addConnection_(&key, nullptr, KaSlotHold::own(slot), type);
    }

    template <typename Receiver, typename... Args>
    void addConnectionByName(const KaString& name, ISlot<Receiver, Args...>* slot, ConnectionType type) {
        addConnection_(nullptr, &name, KaSlotHold::own(slot), type);
    }

    // Disconnecting.
    template <typename Sender, typename Receiver>
    static void disconnect(Sender* sender, Receiver* receiver) {
        if (!sender)
            return;
        static_cast<KaObject*>(sender)->disconnectReceiver_(ka::detail::slotReceiverAddress<Receiver>(receiver), false);
    }

    template <typename Sender>
    static void disconnect(Sender* sender, std::nullptr_t) {
        if (!sender)
            return;
        static_cast<KaObject*>(sender)->disconnectReceiver_(nullptr, false);
    }

    template <typename Receiver>
    void disconnectReceiver(Receiver* receiver) {
        disconnectReceiver_(ka::detail::slotReceiverAddress<Receiver>(receiver), false);
    }

    // Removes, keeping the order of the rest, every connection whose slot acts for the receiver.
    static int removeReceiverConnectionsFromList_(KaConnectionList& list, const void* receiver);
    // The slot's receiver when it is a live object, else null.
    static KaObject* receiverObjectForSlot_(const std::shared_ptr<ISlotBase>& slot);

    // Emitting.
    template <typename... Args>
    void emitSignal(const char* name, const Args&... args) {
        emitByName_<Args...>(name, args...);
    }

    template <typename... Args>
    void emitSignal(const KaString& name, const Args&... args) {
        emitByName_<Args...>(name.c_str(), args...);
    }

    template <typename... Args>
    void emitSignal(const SignalKey& key, const Args&... args) {
        if (keyListCount_.load(std::memory_order_relaxed) == 0)
            return;
        const KaSharedConnectionList snapshot = snapshotByKey_(key);
        if (snapshot && !snapshot->empty())
            dispatchSlots<Args...>(*snapshot, args...);
    }

    // Emits by name, then by the key of the signal's member pointer; the argument types
    // are the signal's parameter types. A sender deleted by a slot of the first half is
    // not touched by the second.
    template <typename SignalClass, typename... Params, typename... Values>
    void emitSignalPair(const char* name, void (SignalClass::*signal)(Params...), const Values&... values) {
        const std::uint64_t serial = serial_;
        if (emitByName_<std::decay_t<Params>...>(name, values...) && !isLive(this, serial))
            return;
        emitSignal<std::decay_t<Params>...>(createSignalKey(signal), values...);
    }

    // Delivers one emission to a snapshot, per entry by its connection type.
    template <typename... Args>
    void dispatchSlots(const KaConnectionList& connections, const Args&... args);

    // Cross-thread work. postTaskToThread hands a task to the thread (or the best one left);
    // executeBlockingOnThread runs it there and returns when it has run.
    static void postTaskToThread(ka::atomic::Thread* target, Task task);
    void executeBlockingOnThread(ka::atomic::Thread* target, Task task);

    // Bookkeeping readable for diagnostics.
    int backReferenceCount(const KaObject* sender) const;
    std::size_t connectionCount() const;
    std::size_t connectionListCount() const;

    template <typename C, typename T>
    static void applyPropertyValue_(C* object, T C::*storage, void (C::*hook)(const T&), void (C::*signal)(const T&),
                                    const T& value) {
        if (object->*storage == value)
            return;
        const T copy = value; // the value may alias the storage
        object->*storage = copy;
        (object->*hook)(copy);
        (object->*signal)(copy);
    }

    template <typename C, typename T>
    bool registerProperty_(const char* name, C* object, T C::*storage, void (C::*hook)(const T&),
                           void (C::*signal)(const T&)) {
        const KaString key(name);
        propertySetters_[key] = [object, storage, hook, signal](const void* value) {
            applyPropertyValue_(object, storage, hook, signal, *static_cast<const T*>(value));
        };
        propertyGetters_[key] = [object, storage]() -> const void* { return &(object->*storage); };
        static const KaString kValueType(KaAny::typeNameOf<T>());
        static const KaString kDeclaringClass = KaDemangleClassName(typeid(C).name());
        propertyValueTypes_[key] = kValueType;
        propertyClasses_[key] = kDeclaringClass;
        return true;
    }

protected:
    // Registers a property whose setter by name is the class's own function instead of
    // the plain store-hook-signal sequence (for a property with rules of its own).
    template <typename C, typename T>
    bool registerPropertyWithSetter_(const char* name, C* object, T C::*storage, std::function<void(const T&)> setter) {
        const KaString key(name);
        propertySetters_[key] = [setter = std::move(setter)](const void* value) {
            setter(*static_cast<const T*>(value));
        };
        propertyGetters_[key] = [object, storage]() -> const void* { return &(object->*storage); };
        propertyValueTypes_[key] = KaString(KaAny::typeNameOf<T>());
        propertyClasses_[key] = KaDemangleClassName(typeid(C).name());
        return true;
    }

private:
    friend class KaObjectTestAccess;

    // A receiver tally: per receiver object, the serial it was counted for and the count.
    struct TallyEntry_ {
        std::uint64_t serial = 0;
        int count = 0;
    };
    using ReceiverTally_ = KaMap<KaObject*, TallyEntry_>;

    // What dispatch needs of one entry's receiver, read while it is known to be live.
    struct SlotTarget_ {
        KaObject* receiver = nullptr;
        KaObjectLife* life = nullptr;
        std::uint64_t serial = 0;
        ka::atomic::Thread* thread = nullptr;
        KaPostGate* gate = nullptr; // the thread's post gate, tried before the thread
        std::uint64_t gateGeneration = 0;
    };

    enum class Route_ { Inline, Post, Block };

    // Per-emission state: the reference (emitter) thread and the sender's liveness, each
    // worked out once, on first need.
    class Emission_ {
    public:
        // Reads all it needs of the sender up front: a slot may delete the sender.
        explicit Emission_(KaObject* sender)
            : sender_(sender), senderLife_(sender->life_), senderSerial_(sender->serial_),
              senderThread_(sender->thread_.load()) {}
        // False when the entry's receiver is no longer live (the entry is passed over).
        // The receiver is known through its cell only: it may be destroyed on another
        // thread at any moment, and its cell stays readable when it is.
        bool resolve(const KaConnection& connection, SlotTarget_& target) {
            if (!connection.receiver)
                return true; // a free slot
            KaObjectLife* life = connection.receiverLife;
            KaObject* current = nullptr;
            if (life == nullptr || !life->readWhileLive(connection.receiverSerial, target.thread, current, target.gate,
                                                        target.gateGeneration))
                return false;
            KaObject* sender = liveSender();
            if (current != sender && !storeCurrentSender_(life, connection.receiverSerial, sender))
                return false;
            target.receiver = static_cast<KaObject*>(const_cast<void*>(connection.receiver));
            target.life = life;
            target.serial = connection.receiverSerial;
            return true;
        }
        Route_ route(ConnectionType type, const SlotTarget_& target) {
            switch (type) {
            case ConnectionType::Direct:
                return Route_::Inline;
            case ConnectionType::Queued:
                return Route_::Post;
            case ConnectionType::Blocking:
                return Route_::Block;
            default:
                // A free slot, or a receiver without a thread, runs at once.
                return target.thread ? routeAutomatic_(target) : Route_::Inline;
            }
        }
        KaObject* liveSender() {
            if (!senderResolved_) {
                senderResolved_ = true;
                liveSender_ = senderLife_->serial.load(std::memory_order_acquire) == senderSerial_ ? sender_ : nullptr;
            }
            return liveSender_;
        }
        KaObject* sender() const { return sender_; }
        std::uint64_t senderSerial() const { return senderSerial_; }
        const KaObjectLife* senderLife() const { return senderLife_; }
        ka::atomic::Thread* senderThread() const { return senderThread_; }

    private:
        Route_ routeAutomatic_(const SlotTarget_& target);
        void resolveEmitter_();

        KaObject* sender_;
        const KaObjectLife* senderLife_; // stays readable even when a slot deletes the sender
        std::uint64_t senderSerial_;
        ka::atomic::Thread* senderThread_;
        bool emitterResolved_ = false;
        ka::atomic::Thread* emitter_ = nullptr;
        std::thread::id emitterId_{};
        bool senderResolved_ = false;
        KaObject* liveSender_ = nullptr;
        // The last receiver thread looked up, with what was found.
        ka::atomic::Thread* cachedThread_ = nullptr;
        ka::atomic::Thread::LiveInfo cachedInfo_;
    };

    // True when the name had connections (so slots may have run).
    template <typename... Args>
    bool emitByName_(const char* name, const Args&... args) {
        if (nameListCount_.load(std::memory_order_relaxed) == 0)
            return false;
        const KaSharedConnectionList snapshot = snapshotByName_(KaString(name));
        if (!snapshot || snapshot->empty())
            return false;
        dispatchSlots<Args...>(*snapshot, args...);
        return true;
    }

    // One queued or blocking slot call: what the receiving thread needs to test the
    // receiver and sender again and to call the slot. Its storage comes from the call
    // record pool, which recycles it for the sending thread.
    template <typename... Args>
    struct SlotCall_ : KaPooledCallRecord {
        KaSlotHold slot;
        KaObject* receiver;
        KaObjectLife* receiverLife;
        std::uint64_t receiverSerial;
        KaObject* sender;
        const KaObjectLife* senderLife;
        std::uint64_t senderSerial;
        std::tuple<Args...> values;

        void operator()() const {
            if (receiver && !beginQueuedSlotCall_(receiverLife, receiverSerial, sender, senderLife, senderSerial))
                return;
            auto* typed = static_cast<ITypedSlot<Args...>*>(slot.get()); // checked when the call was built
            std::apply([typed](const Args&... copies) { typed->invokeRaw(copies...); }, values);
        }
    };

    template <typename... Args>
    static Task makeCallTask_(const std::shared_ptr<ISlotBase>& slot, const SlotTarget_& target,
                              const Emission_& emission, const Args&... args) {
        return SlotCall_<Args...>{{},
                                  KaSlotHold(slot),
                                  target.receiver,
                                  target.life,
                                  target.serial,
                                  emission.sender(),
                                  emission.senderLife(),
                                  emission.senderSerial(),
                                  std::tuple<Args...>(args...)};
    }

    static int extractReceiverConnections_(KaConnectionList& list, const void* receiver, KaConnectionList& removed);
    // Whether a queued call may run (its receiver still live) and, if so, makes its
    // sender the receiver's current one (null when the sender is gone).
    static bool beginQueuedSlotCall_(KaObjectLife* receiverLife, std::uint64_t receiverSerial, KaObject* sender,
                                     const KaObjectLife* senderLife, std::uint64_t senderSerial);
    // Sets the current sender through the cell when its owner is still the live `serial`.
    static bool storeCurrentSender_(KaObjectLife* life, std::uint64_t serial, KaObject* sender);
    // The object's liveness cell and serial when it is live, else null (serial 0).
    static KaObjectLife* liveCell_(const void* object, std::uint64_t& serial);
    static void warnNullReceiver_(const char* operation);

    void addConnection_(const SignalKey* key, const KaString* name, std::shared_ptr<ISlotBase> slot,
                        ConnectionType type);
    bool addConnectionWhileLive_(const SignalKey& key, std::shared_ptr<ISlotBase> slot, ConnectionType type);
    KaSharedConnectionList snapshotByName_(const KaString& name) const;
    KaSharedConnectionList snapshotByKey_(const SignalKey& key) const;
    static void appendConnection_(KaSharedConnectionList& list, KaConnection connection);
    // Connections taken out of the tables, kept until no lock is held any more.
    struct ReleasedConnections_ {
        KaConnectionList removed;
        std::vector<KaSharedConnectionList> lists;
    };
    void disconnectReceiver_(const void* receiver, bool receiverIsDying, ReleasedConnections_* releasedOut = nullptr);
    static void sweepList_(KaSharedConnectionList& list, const void* receiver, std::uint64_t serial,
                           ReceiverTally_& tally, ReleasedConnections_& released);
    void waitForPins_();
    void registerReceiverBackrefs_(const ReceiverTally_& tally);
    void unregisterReceiverBackrefs_(const ReceiverTally_& tally);
    void dropAllConnections_();
    void disconnectFromSenders_();
    void destroyChildren_();
    void detachFromParentOnDestruction_();
    void rollBackConstruction_();
    void sendChildEvent_(std::int32_t type, KaObject* child);
    static ka::atomic::Thread* referenceThread_(ka::atomic::Thread* own);
    // A queued call: through the receiver thread's gate while it is open, else as any post.
    static void postCallToTarget_(const SlotTarget_& target, Task task);
    static void executeBlockingFrom_(ka::atomic::Thread* senderThread, ka::atomic::Thread* target, Task task);

    const void* registeredPropertyStorage_(const KaString& name, const std::string& typeName) const;

    // Serial of a live object, 0 otherwise; the caller holds the live-object lock.
    static std::uint64_t liveSerialLocked_(const void* object);

    friend bool kaDispatchEventFilter(KaObject* filter, KaObject* watched, KaEvent* event);
    friend class KaPointerAccess_;
    friend struct KaObjectDeferredDelete_;

    // Property tables.
    KaMap<KaString, std::function<void(const void*)>> propertySetters_;
    KaMap<KaString, std::function<const void*()>> propertyGetters_;
    KaMap<KaString, KaString> propertyValueTypes_;
    KaMap<KaString, KaString> propertyClasses_;
    KaMap<KaString, KaAny> dynamicProperties_;

    KaList<KaObject*> eventFilters_;

    KaString ObjectName_;
    bool ObjectNameRegistered_ = register_ObjectName_setter(this);

    KaObject* parent_ = nullptr;
    KaList<KaObject*> children_;

    // Connections (sender side). A plain reader-writer lock: every emission takes it
    // for reading, and it is never held twice by one thread.
    mutable std::shared_mutex connectionLock_;
    KaMap<KaString, KaSharedConnectionList> connectionsByName_;
    KaMap<SignalKey, KaSharedConnectionList> connectionsByKey_;
    std::atomic<std::size_t> nameListCount_{0};
    std::atomic<std::size_t> keyListCount_{0};

    // Back-references (receiver side): per sender, how many of its connections act for this object.
    mutable std::mutex backRefMutex_;
    KaMap<KaObject*, std::int32_t> backRefs_;

    // Liveness, thread and current sender, readable by emitters without a lock.
    KaObjectLife* life_ = nullptr;
    // Dying receivers sweeping this sender's tables; the destructor waits for them.
    std::atomic<int> pins_{0};
    std::atomic<ka::atomic::Thread*> thread_{nullptr};
    std::uint64_t serial_ = 0;
};

// Lets one filter object see an event meant for another, when both live on the same thread.
bool kaDispatchEventFilter(KaObject* filter, KaObject* watched, KaEvent* event);

template <typename... Args>
void KaObject::dispatchSlots(const KaConnectionList& connections, const Args&... args) {
    Emission_ emission(this);
    for (const KaConnection& connection : connections) {
        auto* typed = ITypedSlot<Args...>::cast(connection.slot.get());
        if (!typed)
            continue; // a slot of another argument list is never called
        SlotTarget_ target;
        if (!emission.resolve(connection, target))
            continue;
        switch (emission.route(connection.type, target)) {
        case Route_::Inline:
            typed->invokeRaw(args...);
            break;
        case Route_::Post:
            postCallToTarget_(target, makeCallTask_<Args...>(connection.slot, target, emission, args...));
            break;
        case Route_::Block:
            executeBlockingFrom_(emission.senderThread(), target.thread,
                                 makeCallTask_<Args...>(connection.slot, target, emission, args...));
            break;
        }
    }
}
