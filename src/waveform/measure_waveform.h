#pragma once
// Waveform captures: luminance waveforms ("WCS"/"MES,1"/"WDR,k" in chunks, or
// one "JAA" reply) and colour waveforms ("JWA"), with their statistics, flicker
// spectrum and, for luminance, the weighted waveform.

#include <cstdint>
#include <string>
#include <vector>

#include "device/instrument.h"
#include "protocol/reply_limits.h"
#include "waveform/samples.h"

namespace vorel2 {

// Base sampling rates of the two luminance capture protocols, in Hz.
inline constexpr int kChunkedBaseRate = 3000;
inline constexpr int kSingleReplyBaseRate = 3072;

// The most samples a capture may ask for (the chunked capture reads them 64
// at a time).
inline constexpr std::int32_t kMaxCaptureSamples = 131072;

// Samples per "WDR,k" chunk of the chunked capture.
inline constexpr std::int32_t kSamplesPerChunk = 64;

// The measurement mode in which the instrument always uses the chunked capture.
inline constexpr std::int32_t kChunkedCaptureMode = 11;

// The display mode the single-reply captures run in.
inline constexpr std::int32_t kWaveformDisplayMode = 8;

// What a single-reply capture's reply holds, as the instrument writes it: a
// head ("OK00,JAA:Lv," or "OK00,JW,"), then each value with four decimals,
// which below 10000 takes at most nine characters and its separator
// ("9999.9999,"; a colour sample "X,Y,Z;" three of them), then the CR.
inline constexpr std::size_t kLuminanceReplyHead = 12;
inline constexpr std::size_t kColourReplyHead = 8;
inline constexpr std::size_t kReplyValueWidth = 10;
// The most samples each single-reply capture asks for: what the reply's room
// (its capacity less the NUL) holds in that format. More would overflow it.
inline constexpr std::int32_t kMaxLuminanceReplySamples = static_cast<std::int32_t>(
    (static_cast<std::size_t>(kSingleCaptureReply.capacity) - 2 - kLuminanceReplyHead) /
    kReplyValueWidth);
inline constexpr std::int32_t kMaxColourSamples = static_cast<std::int32_t>(
    (static_cast<std::size_t>(kSingleCaptureReply.capacity) - 2 - kColourReplyHead) /
    (3 * kReplyValueWidth));

// Selects `savedMode` again ("MDS") once, explicitly with Restore or on
// destruction (a failure or an exception on its way): after a display mode
// or a capture set-up. Acknowledged, the host believes that mode; otherwise
// it forgets its mode (-1) and `note` says why.
class ModeSetBack {
 public:
  ModeSetBack(Instrument& device, std::int32_t savedMode, std::string& note)
      : device_(device), savedMode_(savedMode), note_(note) {}
  ModeSetBack(const ModeSetBack&) = delete;
  ModeSetBack& operator=(const ModeSetBack&) = delete;
  ~ModeSetBack();
  void Restore();

 private:
  Instrument& device_;
  std::int32_t savedMode_;
  std::string& note_;
  bool done_ = false;
};

// The step at which a capture (or a JEITA measurement) stopped, for each
// face to name in its own words; `error` holds the core's (CaptureStepText).
enum class CaptureStep : std::uint8_t {
  None,            // it did not stop at a step of its own (see `error`)
  SetUp,           // the chunked capture's set-up ("WCS") was not acknowledged
  Source,          // its source ("FCS,2,0") was not acknowledged
  Memory,          // its memory ("MMS,2") was not acknowledged
  Sampling,        // "MES,1", or the single reply ("JAA"), not answered whole with "OK"
  Read,            // a block of samples ("WDR") not answered whole with "OK"
  DisplayMode,     // the display mode ("MDS,8") not acknowledged
  ColourSampling,  // the colour capture ("JWA") not answered whole with "OK"
  ColourReply,     // the colour capture's reply too short for any data
  ColourSample,    // a colour sample with fewer than three values
  NoSamples,       // a reply without samples
  Unsupported,     // the JEITA resolution ("ACS") not taken
};

// The core's words for a step at which a capture stopped.
const char* CaptureStepText(CaptureStep step);

// What the caller can take: the most samples and spectrum points.
struct CaptureRoom {
  std::size_t samples = 0;
  std::size_t spectrum = 0;
  // What the messages call the two (the caller's arrays).
  const char* samplesName = "samples";
  const char* spectrumName = "spectrum";
};

// What a capture produced: on success the samples, the statistics and the
// spectrum with its peak; `error` says why when not empty (on failure, and on
// a success too short for a spectrum).
template <typename Sample>
struct Capture {
  bool ok = false;
  std::string error;
  CaptureStep failedStep = CaptureStep::None;  // where it stopped, when at a step of its own
  // `error` already says that the line went: it tells of a reply that the
  // hang-up cut off (and is not replaced by the line's own words).
  bool saysLineGone = false;
  std::vector<Sample> samples;
  std::vector<SpectrumPoint> spectrum;
  float lvMax = 0.0F;   // the largest, smallest and mean luminance
  float lvMin = 0.0F;
  float lvMean = 0.0F;
  float peakLevel = 0.0F;  // the flicker spectrum's peak: its level (dB) and frequency (Hz)
  float peakFreq = 0.0F;
  // Why the instrument could not be set back afterwards (its measurement mode,
  // which the host then forgets); empty when it was. Also at the end of
  // `error`.
  std::string setBack;
  // A more precise reason of a failure than `error` (which keeps the texts the
  // records have always had), such as a reply too long for its room; empty
  // when `error` says it all.
  std::string why;
};
using LvCapture = Capture<LvSample>;
using XyLvCapture = Capture<ColourSample>;

// A luminance capture: sampleCount samples, sampleStep base periods apart,
// with their times and weighted luminance, the largest, smallest and mean
// luminance, and the flicker spectrum up to 200 Hz with its peak; more than
// `room` takes fails it before any analysis. The instrument in mode 11, or one
// that answers the "WDR" probe with "ER76", is read in chunks of 64 samples at
// 3000 Hz (a chunk of any other count fails the capture, naming it), and
// afterwards the mode read before is selected again ("MDS", which ends the
// capture set-up, so that "MES,1" measures again); any other with one "JAA"
// reply at 3072 Hz in display mode 8 (at most kMaxLuminanceReplySamples),
// which is set back to the mode read before on every path once mode 8 was
// acknowledged. A set-back that fails is told in setBack and after the error
// text, and the host forgets its mode.
//
// A successful capture of fewer than 4 samples keeps them with an empty
// spectrum and says why in `error`. A reply that cannot be read fails the
// same way, nothing of it kept: a mode reply that is no integer, a capture
// reply too short for its data, a sample that is not wholly a number fitting
// a float ("sample 17 is not a number: 'x'"), or a mean luminance that comes
// out as no finite number. Talks to the instrument and analyses; touches
// nothing of the caller's, so that it can run while other threads read.
LvCapture CaptureLvWaveform(Instrument& device, std::int32_t sampleCount, std::int32_t sampleStep,
                            const CaptureRoom& room);

// A colour capture with "JWA" in display mode 8 (set back to the mode read
// before on every path once mode 8 was acknowledged; at most
// kMaxColourSamples): X, Y, Z per sample at 3072 Hz / sampleStep with x, y
// and Lv, the luminance statistics and the flicker spectrum of Y. Failures as
// for CaptureLvWaveform; X, Y and Z of every sample must be numbers that fit
// a float.
XyLvCapture CaptureXyLvWaveform(Instrument& device, std::int32_t sampleCount,
                                std::int32_t sampleStep, const CaptureRoom& room);

}  // namespace vorel2
