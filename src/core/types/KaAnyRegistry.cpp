#include "core/types/KaAny.h"

// The registry's maps are function-local statics: each exists from its first
// use on and lives until the process ends, whichever static first needs it.

std::map<std::string, KaAny::ClearOperation>& KaAny::getDynamicClearMap() {
    static std::map<std::string, ClearOperation> _dynamicClear;
    return _dynamicClear;
}

std::map<std::string, KaAny::CopyFromOperation>& KaAny::getDynamicCopyFromMap() {
    static std::map<std::string, CopyFromOperation> _dynamicCopyFrom;
    return _dynamicCopyFrom;
}

std::map<std::string, KaAny::MoveFromOperation>& KaAny::getDynamicMoveFromMap() {
    static std::map<std::string, MoveFromOperation> _dynamicMoveFrom;
    return _dynamicMoveFrom;
}

std::map<std::string, KaAny::DataOperation>& KaAny::getDynamicDataMap() {
    static std::map<std::string, DataOperation> _dynamicData;
    return _dynamicData;
}

std::map<std::string, KaAny::FromVoidPtrOperation>& KaAny::getDynamicFromVoidPtrMap() {
    static std::map<std::string, FromVoidPtrOperation> _dynamicFromVoidPtr;
    return _dynamicFromVoidPtr;
}

std::map<std::string, std::vector<std::string>>& KaAny::getConversionRules() {
    static std::map<std::string, std::vector<std::string>> conversionRules;
    return conversionRules;
}

std::map<KaAny::TypePair, KaAny::Converter>& KaAny::getConverters() {
    static std::map<TypePair, Converter> converters;
    return converters;
}

// Guarded statics: concurrent first callers wait for the one running the
// fill, and a fill that throws leaves the guard unset so the next call retries.
void KaAny::ensureRegistryInitialized() {
    static const bool initialized = registerAllTypeOnce();
    (void)initialized;
}

bool KaAny::registerAllTypeOnce() {
    static const bool oneCheck = (registerAllType(), true);
    return oneCheck;
}
