#pragma once

// X11 keysyms of the keys the controls handle by name, in one place so that files
// built together do not each define their own.
namespace KaKeyCode {
inline constexpr int BackSpace = 0xFF08;
inline constexpr int Return = 0xFF0D;
inline constexpr int Escape = 0xFF1B;
inline constexpr int Home = 0xFF50;
inline constexpr int Left = 0xFF51;
inline constexpr int Up = 0xFF52;
inline constexpr int Right = 0xFF53;
inline constexpr int Down = 0xFF54;
inline constexpr int End = 0xFF57;
inline constexpr int PadEnter = 0xFF8D;
inline constexpr int F10 = 0xFFC7;
inline constexpr int CapsLock = 0xFFE5;
inline constexpr int Delete = 0xFFFF;
} // namespace KaKeyCode
