#pragma once
// The instrument's line: 115200 baud, 8 data bits, no parity, one stop bit,
// so ten bits on the wire for every byte.

namespace vorel2 {

inline constexpr int kLineBaud = 115200;
inline constexpr int kLineBytesPerSecond = kLineBaud / 10;

}  // namespace vorel2
