/*
 * Implements how a type-erased value is stored, copied, read and released, steered by the type
 * name kept beside a small buffer. A non-empty name means that the buffer holds a live value, so
 * construction, copying and the failure paths keep the two in step. kindOf_ turns the name into a
 * storage form: scalars and two containers sit in the buffer, while other types are reached
 * through a pointer kept there. For those, copying and release look for a shared counted block
 * first and turn to the registry second. Building from a raw pointer splits the same way.
 */
#include "core/types/KaAny.h"

#include "core/types/KaDebugMessage.h"

#include <string_view>

namespace {

using ByteVector = std::vector<unsigned char>;

template <typename T>
T* storedObject(unsigned char* storage) {
    // The object was made by placement new inside a byte array, so the cast pointer must be
    // laundered before it may be used to reach it.
    return std::launder(reinterpret_cast<T*>(storage));
}

template <typename T>
const T* storedObject(const unsigned char* storage) {
    return std::launder(reinterpret_cast<const T*>(storage));
}

template <typename T>
KaAny scalarAt(const void* pointer) {
    T value;
    // Copying bytes puts no alignment demand on the caller's pointer.
    std::memcpy(&value, pointer, sizeof value);
    return KaAny(value);
}

} // namespace

KaAny::KaAny() {
    resetStorage_();
    ensureRegistryInitialized();
}

KaAny::KaAny(bool flag) : KaAny() {
    typeName_ = typeNameOf<bool>();
    std::memcpy(storage_, &flag, sizeof flag);
}

KaAny::KaAny(const KaString& text) : KaAny() {
    typeName_ = typeNameOf<KaString>();
    try {
        constructValue_<KaString>(text);
    } catch (...) {
        // The delegated constructor has already finished, so the destructor still runs after this
        // throw; the empty name keeps it from destroying a text that was never built.
        typeName_.clear();
        throw;
    }
}

KaAny::KaAny(const KaAny& other) : KaAny() {
    copyFrom(other);
}

KaAny& KaAny::operator=(const KaAny& other) {
    if (this != &other)
        copyFrom(other);
    return *this;
}

KaAny::~KaAny() {
    if (!typeName_.empty())
        releaseValue_();
}

// The eight inline names are the platform's encoded names of those types;
// the two containers are compared in full.
KaAny::Kind_ KaAny::kindOf_(const std::string& typeName) noexcept {
    // One-letter names outside the cases, such as the one for char, fall to the heap form.
    if (typeName.size() == 1) {
        switch (typeName[0]) {
        case 'b':
            return Kind_::Bool;
        case 'i':
            return Kind_::Int;
        case 'x':
            return Kind_::LongLong;
        case 'j':
            return Kind_::UInt;
        case 'f':
            return Kind_::Float;
        case 'd':
            return Kind_::Double;
        default:
            return Kind_::Heap;
        }
    }
    // Views of the run-time names: nothing to destroy at exit, so values in
    // statics can still be released after other statics are gone.
    static const std::string_view stdStringName = typeid(std::string).name();
    static const std::string_view byteVectorName = typeid(ByteVector).name();
    if (typeName == stdStringName)
        return Kind_::StdString;
    if (typeName == byteVectorName)
        return Kind_::Bytes;
    return Kind_::Heap;
}

void KaAny::clear() {
    if (!typeName_.empty())
        releaseValue_();
    // data() on an empty value returns the stored pointer, so leftover bytes of the old value must
    // not remain there.
    resetStorage_();
    typeName_.clear();
}

void KaAny::releaseValue_() {
    switch (kindOf_(typeName_)) {
    case Kind_::StdString:
        std::destroy_at(storedObject<std::string>(storage_));
        return;
    case Kind_::Bytes:
        std::destroy_at(storedObject<ByteVector>(storage_));
        return;
    case Kind_::Heap:
        break;
    default:
        return;
    }
    // The block is tested before the registry because a type may be registered after this value
    // was built. Its object then lives inside the holder and must not be deleted on its own.
    if (ka::detail::KaAnySharedBlock* block = sharedBlock_()) {
        setSharedBlock_(nullptr);
        setHeapPointer_(nullptr);
        releaseShared_(block);
        return;
    }
    auto& clearMap = getDynamicClearMap();
    auto found = clearMap.find(typeName_);
    if (found != clearMap.end())
        found->second(*this);
}

void KaAny::releaseShared_(ka::detail::KaAnySharedBlock* block) {
    // fetch_sub returns the count before the decrement: with two copies the first release sees 2
    // and leaves the block, the second sees 1 and destroys it.
    if (block->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        block->destroy(block);
}

void KaAny::copyFrom(const KaAny& other) {
    if (&other == this)
        return;
    // The old value goes first, so a string or byte vector copy that throws leaves the target
    // empty, not with its former content.
    clear();
    if (other.typeName_.empty())
        return;
    switch (kindOf_(other.typeName_)) {
    case Kind_::Bool:
    case Kind_::Int:
    case Kind_::LongLong:
    case Kind_::UInt:
    case Kind_::Float:
    case Kind_::Double:
        typeName_ = other.typeName_;
        // Eight bytes cover the widest scalar; for an int the last four carry no meaning.
        std::memcpy(storage_, other.storage_, sizeof(long long));
        return;
    case Kind_::StdString:
        ::new (static_cast<void*>(storage_)) std::string(*storedObject<std::string>(other.storage_));
        break;
    case Kind_::Bytes:
        ::new (static_cast<void*>(storage_)) ByteVector(*storedObject<ByteVector>(other.storage_));
        break;
    case Kind_::Heap:
        copyHeapFrom_(other);
        return;
    }
    try {
        typeName_ = other.typeName_;
    } catch (...) {
        // The container was built but the value never became holding: undo it.
        if (kindOf_(other.typeName_) == Kind_::StdString)
            std::destroy_at(storedObject<std::string>(storage_));
        else
            std::destroy_at(storedObject<ByteVector>(storage_));
        resetStorage_();
        throw;
    }
}

void KaAny::copyHeapFrom_(const KaAny& other) {
    if (ka::detail::KaAnySharedBlock* block = other.sharedBlock_()) {
        // The name is copied before the count is raised: if that allocation throws, no reference
        // has been taken that nobody would give back.
        typeName_ = other.typeName_;
        block->references.fetch_add(1, std::memory_order_relaxed);
        setHeapPointer_(other.heapPointer_());
        setSharedBlock_(block);
        return;
    }
    auto& copyMap = getDynamicCopyFromMap();
    auto found = copyMap.find(other.typeName_);
    if (found != copyMap.end()) {
        // The operation fills in the target itself; copyHeap_ sets the name and a pointer to its
        // own new object.
        found->second(*this, other);
        return;
    }
    // A heap value that no block and no registry entry owns: share the pointer as it is.
    if (other.heapPointer_() != nullptr) {
        typeName_ = other.typeName_;
        setHeapPointer_(other.heapPointer_());
    }
}

const void* KaAny::data() const {
    if (typeName_.empty())
        return heapPointer_();
    if (kindOf_(typeName_) != Kind_::Heap)
        return storage_;
    auto& dataMap = getDynamicDataMap();
    auto found = dataMap.find(typeName_);
    if (found != dataMap.end())
        return found->second(*this);
    return heapPointer_();
}

void* KaAny::data() {
    // as_const selects the const overload; without it this method would call itself forever.
    return const_cast<void*>(std::as_const(*this).data());
}

const void* KaAny::checkedData_(const std::string& expectedTypeName) const {
    // The match is exact and nothing is converted: asking an int value for long long compares "i"
    // with "x" and throws.
    if (typeName_ != expectedTypeName)
        throw std::runtime_error("Type mismatch in KaAny::get");
    const void* pointer = data();
    if (pointer == nullptr)
        throw std::runtime_error("Null storage in KaAny::get");
    return pointer;
}

bool KaAny::hasRegisteredClear_(const std::string& typeName) {
    // The clear map can answer for the whole registry entry because registerMetaType fills it
    // together with the other operation maps.
    return getDynamicClearMap().contains(typeName);
}

KaAny KaAny::fromVoidPtr(const void* pointer, const std::string& typeName) {
    // A static call may come before any KaAny has been constructed, so the registry cannot be
    // assumed ready.
    ensureRegistryInitialized();
    if (pointer == nullptr || typeName.empty()) {
        KA_LOG_ERROR("ka.core.types.kaany") << "Error: Null pointer or empty type name provided to fromVoidPtr.";
        return KaAny();
    }
    // The name alone decides how the bytes are read, so the pointer must refer to an object of
    // exactly that type.
    switch (kindOf_(typeName)) {
    case Kind_::Bool:
        return scalarAt<bool>(pointer);
    case Kind_::Int:
        return scalarAt<int>(pointer);
    case Kind_::LongLong:
        return scalarAt<long long>(pointer);
    case Kind_::UInt:
        return scalarAt<unsigned int>(pointer);
    case Kind_::Float:
        return scalarAt<float>(pointer);
    case Kind_::Double:
        return scalarAt<double>(pointer);
    case Kind_::StdString:
        return KaAny(*static_cast<const std::string*>(pointer));
    case Kind_::Bytes:
        return KaAny(*static_cast<const ByteVector*>(pointer));
    case Kind_::Heap:
        break;
    }
    auto& fromPointerMap = getDynamicFromVoidPtrMap();
    auto found = fromPointerMap.find(typeName);
    // An entry made by registerMetaType copies the object, so the caller keeps ownership of the
    // one behind the pointer.
    if (found != fromPointerMap.end())
        return found->second(pointer);

    KA_LOG_ERROR("ka.core.types.kaany") << "Error: Type '" << typeName << "' not found in dynamic type map.";
    KA_LOG_ERROR("ka.core.types.kaany") << "Available types in the map:";
    for (const auto& entry : fromPointerMap)
        KA_LOG_ERROR("ka.core.types.kaany") << "  - " << entry.first;
    return KaAny();
}
