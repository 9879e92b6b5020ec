#pragma once

// Level of one log message; a value beyond Error is treated like Error by the rules.
enum class KaDebugLevel : int { Debug = 0, Warning = 1, Error = 2 };
