#pragma once
// What a waveform capture yields: its samples and the points of its flicker
// spectrum, in single precision as the instrument's values come.

namespace vorel2 {

struct LvSample {
  float time = 0.0F;        // seconds from the first sample of the capture
  float Lv = 0.0F;          // luminance as the instrument delivered it
  float weightedLv = 0.0F;  // luminance after the weighting filter; 0 where not applied
};

struct SpectrumPoint {
  float freq = 0.0F;     // Hz
  float flicker = 0.0F;  // dB
};

struct ColourSample {
  float time = 0.0F;  // seconds from the first sample of the capture
  float x = 0.0F;     // X / (X + Y + Z)
  float y = 0.0F;     // Y / (X + Y + Z)
  float Lv = 0.0F;    // luminance, the same value as Y
  float X = 0.0F;
  float Y = 0.0F;
  float Z = 0.0F;
};

// The starting values of a capture's extremes, out of reach of any sample:
// what they stay at when no sample came.
inline constexpr float kStartMax = -1e9F;
inline constexpr float kStartMin = 1e9F;

}  // namespace vorel2
