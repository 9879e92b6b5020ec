#pragma once

#include "core/types/KaDebug.h"
#include "core/types/KaDebugContext.h"

#include <sstream>

// Collects one log message and hands it to the logger when it goes out of scope.
class KaDebugMessage {
public:
    explicit KaDebugMessage(const KaDebugContext& context) : context_(context) {}
    ~KaDebugMessage();

    KaDebugMessage(const KaDebugMessage&) = delete;
    KaDebugMessage& operator=(const KaDebugMessage&) = delete;

    template <typename T>
    KaDebugMessage& operator<<(const T& value) {
        stream_ << value;
        return *this;
    }

private:
    KaDebugContext context_;
    std::ostringstream stream_;
};

// Logging site: the message is only formatted when its category and level are enabled.
//   KA_LOG_ERROR("ka.core.types.kastring") << "Invalid int conversion in KaString: " << text;
#define KA_LOG(level, category)                                                                                        \
    if (!KaDebug::isCategoryEnabled((category), (level))) {                                                            \
    } else                                                                                                             \
        KaDebugMessage(KaDebugContext{__FILE__, __LINE__, __func__, (level), (category)})

#define KA_LOG_DEBUG(category) KA_LOG(KaDebugLevel::Debug, category)
#define KA_LOG_WARNING(category) KA_LOG(KaDebugLevel::Warning, category)
#define KA_LOG_ERROR(category) KA_LOG(KaDebugLevel::Error, category)
