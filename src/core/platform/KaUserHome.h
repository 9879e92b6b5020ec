#pragma once

#include <string>

// The user's home folder: "HOME" when it is set and not empty, else the home that the
// password database gives the effective user (as under `env -i`, cron or a service
// manager, which leave "HOME" out). Empty when neither names one. Read on every call.
std::string kaUserHome();
