/*
 * Finds the home folder from the environment, falling back to an account lookup.
 */
#include "core/platform/KaUserHome.h"

#include "core/platform/KaAccountLookup.h"

#include <cstdlib>
#include <unistd.h>

std::string kaUserHome() {
    // The value is copied on return, so later environment changes cannot affect it.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return home;
    const auto account = KaAccountLookup::user(::geteuid());
    return account ? account->home : std::string();
}
