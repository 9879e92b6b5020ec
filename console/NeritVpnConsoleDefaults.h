#pragma once

// Fixed values the console's windows, controller and remembered identity share.

// The workspace service the agent signs in to unless the user picks another one.
inline constexpr const char* kNeritVpnDefaultBaseUrl = "https://workspace.nerit.example";
// The placeholder of the sign-in form's e-mail field.
inline constexpr const char* kNeritVpnEmailPlaceholder = "name@example.com";

// The smallest sizes of the sign-in window (opened at 440 x 530) and of the loading window
// (340 x 300), given to the window manager as their minimum: each still holds a status line
// of about 200 characters whole (the sign-in window four lines, the loading window six).
inline constexpr int kNeritVpnSignInMinimumWidth = 400;
inline constexpr int kNeritVpnSignInMinimumHeight = 500;
inline constexpr int kNeritVpnLoadingMinimumWidth = 300;
inline constexpr int kNeritVpnLoadingMinimumHeight = 300;
