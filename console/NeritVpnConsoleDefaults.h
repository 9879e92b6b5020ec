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

// The sign-in window's line, under the form, while the agent's sign-in channel (its
// "loginUser" request queue) is open to every account of the machine: any of them can read
// a sign-in, password and all, while the request waits there. Its tool tip says more.
inline constexpr const char* kNeritVpnSignInChannelOpenText = "Other accounts on this machine can read sign-ins.";
inline constexpr const char* kNeritVpnSignInChannelOpenDetail =
    "The VPN agent's sign-in channel is open to every account of this machine: any of them can read a "
    "sign-in, password and all, while the agent takes it. An agent limited to a group keeps it to the "
    "group's members.";

// The console's name and version, as its About box presents it (before the framework), and
// the names its windows carry for the desktop (X11's WM_CLASS: instance, class).
inline constexpr const char* kNeritVpnConsoleProductName = "NERIT VPN Console";
inline constexpr const char* kNeritVpnConsoleVersion = "0.1.0";
inline constexpr const char* kNeritVpnConsoleSummary =
    "The desktop console of the local NERIT VPN agent: sign-in, the VPNs and their devices, the traffic "
    "filter and the agent's log.";
inline constexpr const char* kNeritVpnConsoleInstanceName = "neritvpn-console";
inline constexpr const char* kNeritVpnConsoleClassName = "NeritVpnConsole";
