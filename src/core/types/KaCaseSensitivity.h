/*
 * Unscoped switch for letter case; as a bool, CaseSensitive is true.
 */
#pragma once

namespace Ka {

enum CaseSensitivity { CaseInsensitive = 0, CaseSensitive = 1 };

} // namespace Ka
