#pragma once

// The X keysyms of the keys tests press, by name, for key events made without a server.

namespace kalyx::test::keys {

inline constexpr int Space = 0x20;
inline constexpr int BackSpace = 0xFF08;
inline constexpr int Tab = 0xFF09;
inline constexpr int Return = 0xFF0D;
inline constexpr int Escape = 0xFF1B;
inline constexpr int Home = 0xFF50;
inline constexpr int Left = 0xFF51;
inline constexpr int Up = 0xFF52;
inline constexpr int Right = 0xFF53;
inline constexpr int Down = 0xFF54;
inline constexpr int PageUp = 0xFF55;
inline constexpr int PageDown = 0xFF56;
inline constexpr int End = 0xFF57;
inline constexpr int KeypadEnter = 0xFF8D;
inline constexpr int F3 = 0xFFC0;
inline constexpr int F10 = 0xFFC7;
inline constexpr int ShiftL = 0xFFE1;
inline constexpr int Delete = 0xFFFF;

} // namespace kalyx::test::keys
