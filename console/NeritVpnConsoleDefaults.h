#pragma once

// Fixed values the console's windows, controller and remembered identity share.

// The workspace service the agent signs in to unless the user picks another one.
inline constexpr const char* kNeritVpnDefaultBaseUrl = "https://workspace.nerit.example";
// The placeholder of the sign-in form's e-mail field.
inline constexpr const char* kNeritVpnEmailPlaceholder = "name@example.com";
