/*
 * Holds the process's window names behind a mutex and fills empty ones on reading, not on setting.
 * current() copies the stored pair under the lock and works out the defaults on the copy, so the
 * stored names stay as given.
 */
#include "gui/platform/KaWindowClass.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

std::mutex& namesMutex() {
    static std::mutex mutex;
    return mutex;
}

KaWindowClass& setNames() {
    static KaWindowClass names;
    return names;
}

// Never returns an empty string; current() relies on that when it changes the first letter.
std::string programInstance() {
    if (const char* resource = std::getenv("RESOURCE_NAME"); resource != nullptr && *resource != '\0')
        return resource;
    const std::string started = program_invocation_short_name != nullptr ? program_invocation_short_name : "";
    return started.empty() ? std::string("kalyx") : started;
}

} // namespace

KaWindowClass KaWindowClass::current() {
    KaWindowClass names;
    {
        std::lock_guard lock(namesMutex());
        names = setNames();
    }
    if (names.instance.empty())
        names.instance = programInstance();
    if (names.className.empty()) {
        names.className = names.instance;
        // An instance "kalyx" gives the class "Kalyx". The inner cast is needed because toupper is
        // undefined for negative values other than EOF.
        names.className[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(names.className[0])));
    }
    return names;
}

void KaWindowClass::set(std::string instance, std::string className) {
    std::lock_guard lock(namesMutex());
    setNames() = {std::move(instance), std::move(className)};
}
