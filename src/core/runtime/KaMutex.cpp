#include "core/runtime/KaMutex.h"

#include <system_error>

void KaMutex::lock() {
    const int result = pthread_mutex_lock(&selected_());
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "KaMutex::lock");
}

void KaMutex::unlock() {
    pthread_mutex_unlock(&selected_());
}
