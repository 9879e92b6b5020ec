#pragma once

// Throwaway accounts for tests of what one account's processes may do to another's: uids
// and gids that no account of a machine uses, switched to in a forked child before it
// execs. Only a test run as root can switch; tests skip where it cannot.

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace kalyx::test {

struct TestAccount {
    uid_t uid;
    gid_t gid;
};

// The user whose console a test drives, another user of the machine, and a third.
inline constexpr TestAccount kUserAccount{61001, 61001};
inline constexpr TestAccount kOtherAccount{61002, 61002};
inline constexpr TestAccount kThirdAccount{61003, 61003};
// A group of the machine's VPN users, for an agent limited to its members.
inline constexpr gid_t kVpnUsersGroup = 61100;

inline bool canSwitchAccounts() {
    return geteuid() == 0;
}

// In a forked child: becomes the account, with the supplementary groups given and no
// others. Async-signal-safe; false when a step fails (the child should then _exit).
inline bool becomeAccount(const TestAccount& account, const std::vector<gid_t>& groups = {}) {
    return setgroups(groups.size(), groups.empty() ? nullptr : groups.data()) == 0 &&
           setresgid(account.gid, account.gid, account.gid) == 0 &&
           setresuid(account.uid, account.uid, account.uid) == 0;
}

} // namespace kalyx::test
