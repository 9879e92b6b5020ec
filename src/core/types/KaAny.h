#pragma once

#include "core/types/KaString.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace ka::detail {

// Owner of a heap value whose type has no registered operations. Every copy of
// such a value points at the same block; the last one to let go destroys it.
struct KaAnySharedBlock {
    std::atomic<long> references{1};
    void (*destroy)(KaAnySharedBlock* block) = nullptr;
};

template <typename T>
struct KaAnySharedHolder final : KaAnySharedBlock {
    template <typename U>
    explicit KaAnySharedHolder(U&& initial) : value(std::forward<U>(initial)) {
        destroy = &destroyHolder;
    }

    static void destroyHolder(KaAnySharedBlock* block) { delete static_cast<KaAnySharedHolder*>(block); }

    T value;
};

// The eight types held inside the value itself; everything else lives on the heap.
template <typename T>
inline constexpr bool kaAnyIsInline =
    std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, long long> ||
    std::is_same_v<T, unsigned int> || std::is_same_v<T, float> || std::is_same_v<T, double> ||
    std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<unsigned char>>;

} // namespace ka::detail

// The variant value of the framework: one value of any type together with the
// name of its type. Scalars, standard strings and byte vectors live inline;
// every other type lives on the heap. Operations that the value cannot perform
// on its own for a heap type (copy, destroy, build from a raw pointer, convert)
// come from a process-wide registry keyed by type name.
//
// Heap values of registered types are owned one per value (copies are deep).
// Heap values of unregistered types are shared by all copies and released by
// the last of them.
class KaAny {
public:
    using ClearOperation = std::function<void(KaAny& target)>;
    using CopyFromOperation = std::function<void(KaAny& target, const KaAny& source)>;
    using MoveFromOperation = std::function<void(KaAny& target, KaAny& source)>;
    using DataOperation = std::function<void*(const KaAny& value)>;
    using FromVoidPtrOperation = std::function<KaAny(const void* pointer)>;
    using Converter = std::function<KaAny(const KaAny& value)>;
    using TypePair = std::pair<std::string, std::string>;

    KaAny();
    KaAny(bool flag);
    KaAny(const KaString& text);

    // A string literal is held as KaString, the text type of the framework.
    template <std::size_t N>
    KaAny(const char (&text)[N]) : KaAny(KaString(text)) {}

    template <typename T, typename D = std::remove_cvref_t<T>>
    requires(!std::is_same_v<D, KaAny> && !std::is_array_v<std::remove_reference_t<T>>) KaAny(T&& value) : KaAny() {
        typeName_ = typeNameOf<D>();
        try {
            constructValue_<D>(std::forward<T>(value));
        } catch (...) {
            typeName_.clear();
            throw;
        }
    }

    KaAny(const KaAny& other);
    KaAny& operator=(const KaAny& other);
    ~KaAny();

    void clear();
    void copyFrom(const KaAny& other);

    const void* data() const;
    void* data();
    const std::string& typeName() const { return typeName_; }
    bool isEmpty() const { return typeName_.empty(); }

    static KaAny fromVoidPtr(const void* pointer, const std::string& typeName);

    // The run-time type name under which values of T are held and registered.
    template <typename T>
    static const std::string& typeNameOf() {
        static const std::string name = stripTypeName_(typeid(T).name());
        return name;
    }

    template <typename T>
    const T& get() const {
        return *std::launder(static_cast<const T*>(checkedData_(typeNameOf<T>())));
    }

    template <typename T>
    T& get() {
        return *std::launder(static_cast<T*>(const_cast<void*>(checkedData_(typeNameOf<T>()))));
    }

    bool canConvert(const std::string& targetTypeName) const;
    template <typename T>
    bool canConvert() const {
        return canConvert(typeNameOf<T>());
    }
    KaAny convert(const std::string& targetTypeName) const;

    KaString toString() const;
    bool toBool() const;
    int toInt(bool* ok = nullptr) const;
    double toDouble() const;

    // Registry.
    static void ensureRegistryInitialized();
    static bool registerAllTypeOnce();
    static void registerAllType();

    template <typename T>
    static void registerMetaType();

    template <typename From, typename To>
    static void registerConversion(std::function<To(const From&)> function);

    template <typename T>
    static void registerStringSerialization(std::function<KaString(const T&)> toText,
                                            std::function<T(const KaString&)> fromText);

    static std::map<std::string, ClearOperation>& getDynamicClearMap();
    static std::map<std::string, CopyFromOperation>& getDynamicCopyFromMap();
    static std::map<std::string, MoveFromOperation>& getDynamicMoveFromMap();
    static std::map<std::string, DataOperation>& getDynamicDataMap();
    static std::map<std::string, FromVoidPtrOperation>& getDynamicFromVoidPtrMap();
    static std::map<std::string, std::vector<std::string>>& getConversionRules();
    static std::map<TypePair, Converter>& getConverters();

private:
    static constexpr std::size_t kStorageSize = 32;
    static_assert(sizeof(std::string) <= kStorageSize && alignof(std::string) <= alignof(void*));
    static_assert(sizeof(std::vector<unsigned char>) <= kStorageSize);

    // How a type name is held: inline kinds by their storage form, everything else on the heap.
    enum class Kind_ : unsigned char { Heap, Bool, Int, LongLong, UInt, Float, Double, StdString, Bytes };
    static Kind_ kindOf_(const std::string& typeName) noexcept;

    static std::string stripTypeName_(const char* name) { return std::string(name[0] == '*' ? name + 1 : name); }

    void* heapPointer_() const {
        void* pointer;
        std::memcpy(&pointer, storage_, sizeof pointer);
        return pointer;
    }
    void setHeapPointer_(void* pointer) { std::memcpy(storage_, &pointer, sizeof pointer); }
    ka::detail::KaAnySharedBlock* sharedBlock_() const {
        ka::detail::KaAnySharedBlock* block;
        std::memcpy(&block, storage_ + sizeof(void*), sizeof block);
        return block;
    }
    void setSharedBlock_(ka::detail::KaAnySharedBlock* block) {
        std::memcpy(storage_ + sizeof(void*), &block, sizeof block);
    }
    void resetStorage_() {
        setHeapPointer_(nullptr);
        setSharedBlock_(nullptr);
    }

    template <typename D, typename T>
    void constructValue_(T&& value) {
        if constexpr (ka::detail::kaAnyIsInline<D>) {
            ::new (static_cast<void*>(storage_)) D(std::forward<T>(value));
        } else if (isRegisteredHeapType_<D>()) {
            setHeapPointer_(new D(std::forward<T>(value)));
        } else {
            auto* holder = new ka::detail::KaAnySharedHolder<D>(std::forward<T>(value));
            setHeapPointer_(&holder->value);
            setSharedBlock_(holder);
        }
    }

    // Whether T had registered operations when its first value was built. A
    // type registered later keeps the shared ownership for its values, which
    // stays sound: the shared block always takes precedence over the registry.
    template <typename D>
    static bool isRegisteredHeapType_() {
        static const bool registered = hasRegisteredClear_(typeNameOf<D>());
        return registered;
    }
    static bool hasRegisteredClear_(const std::string& typeName);

    const void* checkedData_(const std::string& expectedTypeName) const;
    void releaseValue_();
    void copyHeapFrom_(const KaAny& other);
    static void releaseShared_(ka::detail::KaAnySharedBlock* block);

    template <typename T>
    static void clearHeap_(KaAny& target) {
        delete static_cast<T*>(target.heapPointer_());
        target.setHeapPointer_(nullptr);
    }

    template <typename T>
    static void copyHeap_(KaAny& target, const KaAny& source) {
        std::unique_ptr<T> copy(new T(*static_cast<const T*>(source.heapPointer_())));
        target.typeName_ = source.typeName_;
        target.setHeapPointer_(copy.release());
        target.setSharedBlock_(nullptr);
    }

    template <typename T>
    static void moveHeap_(KaAny& target, KaAny& source) {
        if (&target == &source)
            return;
        target.clear();
        target.setHeapPointer_(source.heapPointer_());
        target.setSharedBlock_(source.sharedBlock_());
        target.typeName_ = std::move(source.typeName_);
        source.resetStorage_();
        source.typeName_.clear();
    }

    template <typename T>
    static void* dataHeap_(const KaAny& value) {
        return value.heapPointer_();
    }

    template <typename T>
    static KaAny fromPointer_(const std::string& typeName, const void* pointer) {
        KaAny result;
        result.typeName_ = typeName;
        // With the name set and the pointer null, a throwing copy leaves a value that releases nothing.
        result.setHeapPointer_(new T(*static_cast<const T*>(pointer)));
        return result;
    }

    alignas(void*) unsigned char storage_[kStorageSize];
    std::string typeName_;
};

template <typename T>
void KaAny::registerMetaType() {
    const std::string& name = typeNameOf<T>();
    getDynamicMoveFromMap().insert_or_assign(name, MoveFromOperation(&KaAny::moveHeap_<T>));
    getDynamicClearMap().insert_or_assign(name, ClearOperation(&KaAny::clearHeap_<T>));
    getDynamicCopyFromMap().insert_or_assign(name, CopyFromOperation(&KaAny::copyHeap_<T>));
    getDynamicDataMap().insert_or_assign(name, DataOperation(&KaAny::dataHeap_<T>));
    getDynamicFromVoidPtrMap().insert_or_assign(
        name, FromVoidPtrOperation([name](const void* pointer) { return fromPointer_<T>(name, pointer); }));
}

template <typename From, typename To>
void KaAny::registerConversion(std::function<To(const From&)> function) {
    const std::string& from = typeNameOf<From>();
    const std::string& to = typeNameOf<To>();
    getConversionRules()[from].push_back(to);
    Converter converter = [function = std::move(function)](const KaAny& value) -> KaAny {
        From argument = value.get<From>();
        return KaAny(function(argument));
    };
    getConverters().insert_or_assign(TypePair(from, to), std::move(converter));
}

template <typename T>
void KaAny::registerStringSerialization(std::function<KaString(const T&)> toText,
                                        std::function<T(const KaString&)> fromText) {
    registerConversion<T, KaString>(toText);
    registerConversion<KaString, T>(fromText);
    registerConversion<T, std::string>([toText](const T& value) -> std::string { return toText(value); });
    registerConversion<std::string, T>([fromText](const std::string& text) { return fromText(KaString(text)); });
}
