// A hostile instrument: every operation runs against replies taken from the
// simulated instrument (tests/fuzz/corpus.txt, made by tools/fuzz_corpus.py)
// and mutated — cut short, fields added or dropped, numbers made huge, not a
// number or infinite, control bytes, multi-byte and broken UTF-8, long lines,
// CRs missing or doubled, junk before the reply, the line hung up half way.
// Every case is checked: no exception, no success with a value that is not a
// finite number or a count beyond its array, text that reads as UTF-8
// whenever the replies did, and a return within the operation's time-outs.
// Built with the sanitizers, any report of theirs ends the run.
//
//   vorel2_fuzz CORPUS [--seconds S | --cases N] [--seed N] [--verbose]

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compat/ktvorel2.h"
#include "calibration/exchange.h"
#include "compat/settings.h"
#include "config/channels.h"
#include "config/configuration.h"
#include "config/queries.h"
#include "device/instrument.h"
#include "device/text_buffer.h"
#include "compat/spot_measure.h"
#include "measure/measure.h"
#include "waveform/jeita_measure.h"
#include "compat/jeita_capture.h"
#include "compat/waveform_capture.h"
#include "waveform/measure_waveform.h"

namespace vorel2 {
namespace {

using Clock = std::chrono::steady_clock;

// --- the corpus -------------------------------------------------------------

std::string Unescape(const std::string& text) {
  // Turns the escaped text of a corpus field back into raw bytes. A backslash with r becomes a CR,
  // one with x and two hex digits becomes that byte (\x41 gives A), and before any other character
  // the backslash just drops away, so a doubled one gives a single backslash. A lone backslash at
  // the very end is kept as it stands.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'r') {
      out += '\r';
    } else if (c == 'x' && i + 2 < text.size() + 1) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// One recorded step of an operation, both sides already unescaped, so reply holds the bytes as the
// link will deliver them, CR included.
struct Exchange {
  std::string command;
  std::string reply;
};

// Groups the exchanges by operation name, the text before the first tab, and keeps file order
// within each name; HostileLink relies on that order when the same command comes up twice. A file
// that can't be opened yields an empty map, which Main turns into exit code 2.
std::map<std::string, std::vector<Exchange>> LoadCorpus(const std::string& path) {
  std::map<std::string, std::vector<Exchange>> corpus;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    const std::size_t a = line.find('\t');
    const std::size_t b = line.find('\t', a + 1);
    // A line with fewer than two tabs is skipped, so blank lines and remarks do no harm. Further
    // tabs stay part of the reply.
    if (a == std::string::npos || b == std::string::npos) {
      continue;
    }
    corpus[line.substr(0, a)].push_back(
        {Unescape(line.substr(a + 1, b - a - 1)), Unescape(line.substr(b + 1))});
  }
  return corpus;
}

// --- the instrument ---------------------------------------------------------

struct Answer {
  std::string bytes;
  // Takes effect only once the bytes have been read out, not at the moment of the write.
  bool hangUp = false;  // the line goes after these bytes
};

// Answers each command with the next reply recorded for it (by the whole
// command, else by its mnemonic); silent to anything else. Time passes only
// while a read waits, without sleeping.
class HostileLink : public Link {
 public:
  // The script is never changed after this, which keeps the addresses of its answers stable; used_
  // has them as keys.
  explicit HostileLink(std::vector<std::pair<std::string, Answer>> script)
      : script_(std::move(script)) {}

  // Queues the answer at once, behind anything not yet read, so leftovers of an earlier reply come
  // out first unless DiscardInput ran. A command without an answer still succeeds and still counts
  // in writes_; the caller then finds out through idle reads.
  bool Write(std::string_view bytes) override {
    if (!open_ || gone_) {
      return false;
    }
    ++writes_;
    const Answer* answer = Find(std::string(bytes));
    if (answer != nullptr) {
      input_ += answer->bytes;
      hangUpWhenRead_ = answer->hangUp;
    }
    return true;
  }
  void DiscardInput() override { input_.clear(); }
  LinkRead Read(char* buffer, std::size_t room, std::chrono::milliseconds wait,
                std::size_t& got) override {
    // Set before every return, so Idle and Gone report zero bytes.
    got = 0;
    if (!input_.empty()) {
      // Hands over at most room bytes and keeps the rest for the next call: 10 queued bytes with
      // room for 4 come out as 4, 4 and 2.
      got = std::min(room, input_.size());
      std::memcpy(buffer, input_.data(), got);
      input_.erase(0, got);
      return LinkRead::Bytes;
    }
    // Reached only with the queue empty, so a reply cut by a hang-up is delivered in full up to
    // the cut before the line is reported gone. From then on gone_ stays set and writes fail too.
    if (hangUpWhenRead_) {
      gone_ = true;
    }
    if (gone_ || !open_) {
      return LinkRead::Gone;
    }
    // The simulated clock jumps by the whole wait, so a time-out of many seconds costs almost no
    // real time. Now must be the clock that deadlines are measured on for this to end a waiting
    // loop.
    now_ += wait;
    return LinkRead::Idle;
  }
  // Stays true after a hang-up: only Close clears it, and the loss of the line shows in Read and
  // Write alone.
  bool IsOpen() const override { return open_; }
  void Close() override { open_ = false; }
  std::string Name() const override { return "hostile"; }
  Clock::time_point Now() const override { return now_; }

  int Writes() const { return writes_; }
  // The simulated clock starts at its epoch, so the time since the epoch is the sum of all idle
  // waits.
  Clock::duration Elapsed() const { return now_.time_since_epoch(); }

 private:
  // Two passes, so that an exact match further down the script wins over a mere mnemonic match
  // higher up. Each answer is given once: a command sent twice gets its first and then its second
  // recorded reply, and nothing after that.
  const Answer* Find(const std::string& command) {
    for (auto& [recorded, answer] : script_) {
      if (recorded == command && !used_[&answer]) {
        used_[&answer] = true;
        return &answer;
      }
    }
    for (auto& [recorded, answer] : script_) {
      // Compares the first three characters only, so a command with other parameters than the
      // recorded one still gets a reply, for example STR,0 where STR,1 was recorded.
      if (recorded.substr(0, 3) == command.substr(0, 3) && !used_[&answer]) {
        used_[&answer] = true;
        return &answer;
      }
    }
    return nullptr;
  }

  std::vector<std::pair<std::string, Answer>> script_;
  // Keyed by address, since two entries may hold equal commands and replies and still have to be
  // used up one by one.
  std::map<const Answer*, bool> used_;
  std::string input_;
  bool hangUpWhenRead_ = false;
  bool gone_ = false;
  bool open_ = true;
  int writes_ = 0;
  Clock::time_point now_{};
};

// --- mutations --------------------------------------------------------------

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : random_(seed) {}

  // Draws evenly from 0 to n - 1. Zero is handled apart because n - 1 would wrap round to the
  // largest value.
  std::size_t Below(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  bool OneIn(std::size_t n) { return Below(n) == 0; }

  // Applies one to three mutations in a row to the same answer, so they compound: a reply may gain
  // a field and then be cut inside it. No mutation clears hangUp, so once set it lasts.
  Answer Mutate(const std::string& reply) {
    Answer answer{reply, false};
    const std::size_t rounds = 1 + Below(3);
    for (std::size_t r = 0; r < rounds; ++r) {
      MutateOnce(answer);
    }
    return answer;
  }

 private:
  // Literals are split after a hex escape where the next character is itself a hex digit; written
  // as one, "\x7f0.5" would take the 0 into the escape.
  static constexpr const char* kNumbers[] = {
      "1e400", "-1e400", "1e39", "nan", "NaN", "inf", "-inf", "0", "-0", "1e-320", "x",
      "12\x7f" "0.5", "121x5", "5.000000\x1a" "e-01", " ", "", "1.5.5", "0x1p3", "+", "99999999999",
      "-2147483649", "3.4e38"};
  // These are std::string and not char pointers so that the single NUL byte can be an entry; as a
  // C string it would read as empty. Whole characters stand beside truncated ones, so text can
  // turn up either valid or broken.
  inline static const std::string kText[] = {
      "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff", "\xc3", "\xe2\x82", "\x80",
      std::string(1, '\0'), "\x1b[1m", "\r", "\r\r", ",", ";", ",,", "OK00,", "ER10", "ER97", "JAA:", "WD,",
      "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
      "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"};

  void MutateOnce(Answer& a) {
    std::string& s = a.bytes;
    // Draws 0 to 13; 13 has no case of its own and lands in default. Several cases can leave the
    // reply unchanged, for instance when there is no comma to drop or no CR at the end.
    switch (Below(14)) {
      case 0:  // cut short
        // The + 1 lets the new length be anything from nothing to the full reply.
        s.resize(Below(s.size() + 1));
        break;
      case 1:  // a number replaced
        ReplaceField(s, kNumbers[Below(std::size(kNumbers))]);
        break;
      case 2:  // a field added
        Insert(s, std::string(",") + kNumbers[Below(std::size(kNumbers))]);
        break;
      case 3: {  // a field dropped
        // Searches from a random place, then removes the comma and its field but leaves the next
        // comma or the CR: OK00,1,2 with the comma at 4 becomes OK00,2. A start beyond the last
        // comma finds nothing.
        const std::size_t comma = s.find(',', Below(s.size() + 1));
        if (comma != std::string::npos) {
          const std::size_t next = s.find_first_of(",\r", comma + 1);
          s.erase(comma, (next == std::string::npos ? s.size() : next) - comma);
        }
        break;
      }
      case 4:  // text bytes anywhere
        Insert(s, kText[Below(std::size(kText))]);
        break;
      case 5:  // the CR dropped
        if (!s.empty() && s.back() == '\r') {
          s.pop_back();
        }
        break;
      case 6:  // the CR doubled
        s += '\r';
        break;
      case 7:  // junk before the reply
        s.insert(0, std::string(1 + Below(20), static_cast<char>(Below(256))));
        break;
      case 8:  // a long line
        // One time in 20 the run is two million characters, otherwise 1 to 70,000. Digits make one
        // enormous number, letters one enormous word.
        Insert(s, std::string(OneIn(20) ? 2'000'000 : 1 + Below(70'000), OneIn(2) ? '7' : 'a'));
        break;
      case 9:  // many samples
        // Up to 170,000 extra fields of four bytes each, 680,000 bytes in all, far more values
        // than the arrays the waveform operations below create.
        Insert(s, Repeat(",1.5", OneIn(10) ? 170'000 : 1 + Below(5000)));
        break;
      case 10:  // hang-up half way
        s.resize(Below(s.size() + 1));
        a.hangUp = true;
        break;
      case 11:  // a byte flipped
        if (!s.empty()) {
          s[Below(s.size())] = static_cast<char>(Below(256));
        }
        break;
      case 12:  // silence
        s.clear();
        break;
      default:  // a status changed
        // Overwrites the first four bytes whatever they hold; shorter replies are left alone.
        if (s.size() >= 4) {
          s.replace(0, 4, OneIn(2) ? "ER10" : "OK04");
        }
        break;
    }
  }

  // Only what follows a comma or semicolon counts as a field, so the leading status is never
  // chosen. The field ends before the next separator or CR, and the replacement may be empty:
  // OK00,1.5,2 can become OK00,,2.
  void ReplaceField(std::string& s, const std::string& value) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == ',' || s[i] == ';') {
        starts.push_back(i + 1);
      }
    }
    if (starts.empty()) {
      return;
    }
    // May equal the size of s when the reply ends in a separator; the replace then simply appends.
    const std::size_t start = starts[Below(starts.size())];
    const std::size_t end = s.find_first_of(",;\r", start);
    s.replace(start, (end == std::string::npos ? s.size() : end) - start, value);
  }

  void Insert(std::string& s, const std::string& piece) { s.insert(Below(s.size() + 1), piece); }

  static std::string Repeat(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
      out += piece;
    }
    return out;
  }

  std::mt19937_64 random_;
};

// --- checks -----------------------------------------------------------------

// Whether Python's strict decoder takes `text`.
bool ValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    std::uint32_t cp = c;
    if (c < 0x80) {
      // C0 and C1 are left out because they could only start overlong forms, and F5 upwards
      // because it would exceed U+10FFFF. A continuation byte in first place falls through to the
      // refusal as well.
      n = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1FU;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0FU;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07U;
    } else {
      return false;
    }
    // The last continuation byte sits at i + n and must exist before the loop below reads it.
    if (i + n >= text.size() && n > 0) {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if ((byte & 0xC0U) != 0x80U) {
        return false;
      }
      // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and then
      // 0x20AC.
      cp = (cp << 6) | (byte & 0x3FU);
    }
    // The lead byte alone can't rule out overlong three- and four-byte forms, surrogates or values
    // above U+10FFFF, so the finished code point is tested.
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// Collects problems instead of stopping at the first, so a check that fails does not keep the
// later ones from running. Code after a failed Need must therefore still cope with the bad value.
struct Verdict {
  std::vector<std::string> problems;
  void Need(bool condition, const std::string& what) {
    if (!condition) {
      problems.push_back(what);
    }
  }
  void Finite(double value, const char* what) {
    Need(std::isfinite(value), std::string(what) + " is not finite on success");
  }
  // Bad text is held against the operation only if it was fed good text; with a broken reply in
  // the case the check is skipped.
  void Text(std::string_view text, bool repliesValid, const char* what) {
    if (repliesValid) {
      Need(ValidUtf8(text), std::string(what) + " is not valid UTF-8 although every reply was");
    }
  }
};

// The error text is checked on failure too, since it may quote a reply; the numbers count only
// when bRet claims success.
void CheckMeasurement(Verdict& v, const MeasData& m, bool valid) {
  v.Text(GetText(m.ErrorCode), valid, "ErrorCode");
  if (!m.bRet) {
    return;
  }
  for (const float value : {m.X, m.Y, m.Z, m.x, m.y, m.Lv, m.R, m.G, m.B, m.flicker, m.jeita, m.tcp,
                            m.duv, m.ud, m.vd}) {
    v.Finite(value, "a measured value");
  }
}

// Serves both waveform records. The count is passed in because they name it differently, lvLen in
// one and sampleLen in the other. A count equal to the capacity is still allowed.
template <typename Record>
void CheckWaveform(Verdict& v, bool ok, const Record& r, std::size_t capacity, std::int32_t count,
                   bool valid) {
  v.Text(GetText(r.ErrorCode), valid, "ErrorCode");
  if (!ok) {
    return;
  }
  v.Need(count >= 0 && static_cast<std::size_t>(count) <= capacity, "sample count beyond its array");
  v.Need(r.flickerLen >= 0 && static_cast<std::size_t>(r.flickerLen) <= r.FlickerDatas.Capacity(),
         "spectrum count beyond its array");
  for (const float value : {r.Lv_max, r.Lv_min, r.Lv_ave, r.flicker_max, r.freq}) {
    v.Finite(value, "a waveform statistic");
  }
}

// --- operations -------------------------------------------------------------

using Run = std::function<void(ktVorel2&, Verdict&, bool)>;

// The comma initializer fills row by row, and scale touches the third row only: with 1.01 its
// first entry is 21.4726 while the first two rows stay the same.
Eigen::MatrixXd Colours(double scale) {
  Eigen::MatrixXd m(3, 4);
  m << 0.64, 0.30, 0.15, 0.3127, 0.33, 0.60, 0.06, 0.3290, 21.26 * scale, 71.52 * scale,
      7.22 * scale, 100.0 * scale;
  return m;
}

// The keys have to match the operation names in the corpus, because Main runs only names found in
// both. Most entries ignore the return value: a refusal is a fair answer to a damaged reply, and
// it is the checks and the time limits that count.
std::map<std::string, Run> Operations() {
  std::map<std::string, Run> ops;
  ops["GetDeviceID"] = [](ktVorel2& d, Verdict& v, bool valid) {
    // Zeroed first, so that an operation that fails without writing leaves empty text to check and
    // not stray stack bytes. The other text buffers here follow the same rule.
    char id[128] = {};
    d.QueryDeviceId(id, sizeof id);
    v.Text(id, valid, "identifier");
    v.Text(d.Core().identifier, valid, "deviceId");
  };
  ops["Command"] = [](ktVorel2& d, Verdict&, bool) { d.Command("TYP"); };
  ops["SendRecvCommand"] = [](ktVorel2& d, Verdict& v, bool valid) {
    char out[100] = {};
    d.SendRecvCommand("STR,0", out, sizeof out, 1);
    v.Text(out, valid, "response");
  };
  ops["SetChannel"] = [](ktVorel2& d, Verdict&, bool) { SetChannel(d.Core(), 3); };
  ops["SetAuxiliaryChannels"] = [](ktVorel2& d, Verdict&, bool) { SetAuxiliaryChannels(d.Core(), {1, 2}); };
  ops["EnableAuxiliaryChannels"] = [](ktVorel2& d, Verdict&, bool) { EnableAuxiliaryChannels(d.Core(), 1); };
  ops["SetMeasureMode"] = [](ktVorel2& d, Verdict&, bool) { SetMeasureMode(d.Core(), 1); };
  ops["SetSyncSpeedMode"] = [](ktVorel2& d, Verdict&, bool) { SetSyncSpeedMode(d.Core(), 4, "60.00", 1); };
  ops["SetSyncFreq"] = [](ktVorel2& d, Verdict&, bool) { SetSyncFreq(d.Core(), "59.94"); };
  ops["SetAvgTimes"] = [](ktVorel2& d, Verdict&, bool) { SetAvgTimes(d.Core(), 4); };
  ops["ZeroCalibration"] = [](ktVorel2& d, Verdict&, bool) { ZeroCalibration(d.Core()); };
  ops["SwitchInnerOuterSensor"] = [](ktVorel2& d, Verdict&, bool) { SwitchInnerOuterSensor(d.Core(), 1); };
  ops["GetCurrentSensorPosition"] = [](ktVorel2& d, Verdict&, bool) { GetCurrentSensorPosition(d.Core()); };
  ops["GetCurrentChannel"] = [](ktVorel2& d, Verdict& v, bool valid) {
    std::int32_t channel = 0;
    char name[128] = {};
    GetCurrentChannel(d.Core(), channel, name);
    v.Text(name, valid, "channel name");
  };
  ops["GetCurrentAuxiliaryChannels"] = [](ktVorel2& d, Verdict& v, bool valid) {
    AuxiliaryChannels aux;
    const bool ok = GetCurrentAuxiliaryChannels(d.Core(), aux);
    // A negative count reads as no channel at all.
    v.Need(!ok || aux.count <= static_cast<std::int32_t>(kMaxAuxiliaryChannels),
           "auxiliary channel count beyond its list");
    for (const auto& name : aux.names) {
      v.Text(name, valid, "auxiliary channel name");
    }
  };
  ops["GetMeasureMode"] = [](ktVorel2& d, Verdict&, bool) {
    std::int32_t mode = 0;
    GetMeasureMode(d.Core(), mode);
  };
  ops["GetSyncMode"] = [](ktVorel2& d, Verdict& v, bool valid) {
    std::int32_t mode = 0;
    std::string para;
    GetSyncMode(d.Core(), mode, para);
    v.Text(para, valid, "sync parameter");
  };
  ops["GetSpeedMode"] = [](ktVorel2& d, Verdict&, bool) {
    std::int32_t mode = 0;
    GetSpeedMode(d.Core(), mode);
  };
  for (const int mode : {0, 1, 6, 7, 8}) {
    // The mode is captured by value because the lambda outlives the loop. It is set straight on
    // the core, so the script needs no exchange for choosing it.
    ops["Measure" + std::to_string(mode)] = [mode](ktVorel2& d, Verdict& v, bool valid) {
      d.Core().measureMode = mode;
      CheckMeasurement(v, Measure(d.Core()), valid);
    };
  }
  ops["MeasureBoth"] = [](ktVorel2& d, Verdict& v, bool valid) {
    const MeasDataBoth both = MeasureBoth(d.Core());
    CheckMeasurement(v, both.inner, valid);
    CheckMeasurement(v, both.outer, valid);
  };
  const auto lvCapture = [](ktVorel2& d, Verdict& v, bool valid) {
    WaveformData record;
    // The arrays are created here, before the call, and their capacity is what the reported counts
    // are held against; 129 is 256 / 2 + 1, as 65 is for the 128 samples further down.
    record.LvDatas.Create(256);
    record.FlickerDatas.Create(129);
    const bool ok = MeasureWaveForm(d.Core(), 256, 1, &record);
    CheckWaveform(v, ok, record, record.LvDatas.Capacity(), record.lvLen, valid);
    if (ok) {
      for (std::int32_t i = 0; i < record.lvLen; ++i) {
        v.Finite(record.LvDatas.at(static_cast<std::size_t>(i)).Lv, "a sample");
      }
    }
  };
  ops["MeasureWaveForm"] = lvCapture;
  // The same call under a second name: what differs is the recorded conversation it is played
  // against.
  ops["MeasureWaveFormChunked"] = lvCapture;
  ops["MeasureWaveformWithxyLv"] = [](ktVorel2& d, Verdict& v, bool valid) {
    WaveformxyLvData record;
    record.Samples.Create(128);
    record.FlickerDatas.Create(65);
    const bool ok = MeasureWaveformWithxyLv(d.Core(), 128, 1, &record);
    CheckWaveform(v, ok, record, record.Samples.Capacity(), record.sampleLen, valid);
    if (ok) {
      for (std::int32_t i = 0; i < record.sampleLen; ++i) {
        const auto& s = record.Samples.at(static_cast<std::size_t>(i));
        for (const float value : {s.X, s.Y, s.Z, s.x, s.y, s.Lv}) {
          v.Finite(value, "a sample");
        }
      }
    }
  };
  ops["MeasureJEITAByFreqResolution"] = [](ktVorel2& d, Verdict& v, bool valid) {
    JEITAResult result;
    const bool ok = MeasureJEITAByFreqResolution(d.Core(), 10.0, &result);
    v.Text(GetText(result.ErrorCode), valid, "ErrorCode");
    if (ok) {
      // Stricter than for the waveforms: success with an empty spectrum counts as a problem.
      v.Need(result.FreqResultLen > 0 &&
                 static_cast<std::size_t>(result.FreqResultLen) <= kJEITAResultCapacity,
             "JEITA spectrum count out of range on success");
      v.Finite(result.JEITA, "the JEITA value");
      // Bounded by a fixed number as well, because the Need above only notes a count that is too
      // large and does not stop the loop from running on it.
      for (std::int32_t i = 0; i < result.FreqResultLen && i < 4000; ++i) {
        v.Finite(result.FreqResult[static_cast<std::size_t>(i)], "a JEITA level");
      }
    }
  };
  ops["IsJEITAFreqResolutionSupported"] = [](ktVorel2& d, Verdict&, bool) {
    IsJEITAFreqResolutionSupported(d.Core());
  };
  ops["CalibrationDevice"] = [](ktVorel2& d, Verdict& v, bool) {
    // The two colour sets differ by one percent in their third row.
    const CalibrationOutcome outcome = Calibrate(d.Core(), 3, "Panel A", Colours(1.0), Colours(1.01)).Value();
    if (outcome.result == kCalibrationDone) {
      // has_value comes first, so a missing matrix is reported as a problem and never
      // dereferenced.
      v.Need(outcome.newMatrix.has_value() && outcome.newMatrix->allFinite(),
             "a calibration succeeded with a matrix that is not finite");
      v.Need(outcome.oldMatrix.has_value() && outcome.oldMatrix->allFinite(),
             "a calibration succeeded from a matrix read as not finite");
    }
  };
  return ops;
}

// --- the run ----------------------------------------------------------------

struct Options {
  std::string corpus;
  double seconds = 60.0;
  std::uint64_t cases = 0;
  std::uint64_t seed = 1;
  bool verbose = false;
};

std::string Shown(const std::string& bytes) {
  std::string shown = EscapeBytes(bytes, 120);
  return shown;
}

int Main(const Options& options) {
  const auto corpus = LoadCorpus(options.corpus);
  const auto ops = Operations();
  if (corpus.empty()) {
    std::fprintf(stderr, "vorel2_fuzz: no corpus in %s\n", options.corpus.c_str());
    return 2;
  }
  // Built from a sorted map, so the same corpus gives the same order and a seed picks the same
  // operations again.
  std::vector<std::string> names;
  for (const auto& [name, run] : ops) {
    if (corpus.count(name) != 0) {
      names.push_back(name);
    }
  }
  // One generator serves the whole run, so a case depends on all the draws before it; to see it
  // again, run with the same seed and corpus up to that case.
  Mutator mutate(options.seed);
  const auto start = Clock::now();
  std::uint64_t cases = 0;
  std::uint64_t failures = 0;
  double slowest = 0.0;
  std::string slowestCase;
  std::map<std::string, std::uint64_t> perOperation;
  // A case count above zero takes precedence over the time limit.
  while (options.cases > 0 ? cases < options.cases
                           : std::chrono::duration<double>(Clock::now() - start).count() < options.seconds) {
    const std::string& name = names[mutate.Below(names.size())];
    std::vector<std::pair<std::string, Answer>> script;
    bool valid = true;
    for (const Exchange& exchange : corpus.at(name)) {
      // About two replies in three pass unchanged, which lets many cases get beyond the first
      // exchange before they meet a damaged one.
      Answer answer = mutate.OneIn(3) ? mutate.Mutate(exchange.reply) : Answer{exchange.reply, false};
      // One broken reply is enough to switch off the text checks for the whole case.
      valid = valid && ValidUtf8(answer.bytes);
      script.emplace_back(exchange.command, std::move(answer));
    }
    // Copied before the script is moved into the link, so a failing case can be printed with the
    // replies it was given.
    const auto played = script;
    auto owned = std::make_unique<HostileLink>(std::move(script));
    // Ownership passes to the device on the next lines; this pointer remains for reading the write
    // count and the simulated time after the operation.
    HostileLink* link = owned.get();
    // A new device for each case, so nothing learned from one hostile conversation carries over
    // into the next.
    ktVorel2 device;
    device.Core().Attach(std::move(owned));
    Verdict verdict;
    const auto caseStart = Clock::now();
    try {
      ops.at(name)(device, verdict, valid);
    } catch (const std::exception& error) {
      // Recorded as a problem like any other, so the time checks below still run and the next case
      // follows.
      verdict.problems.push_back(std::string("exception: ") + error.what());
    }
    const double real = std::chrono::duration<double>(Clock::now() - caseStart).count();
    // Every exchange waits less than its time-out and a second (20 s at most;
    // the replies here arrive at once, so a reply that keeps coming never
    // stretches it) and a line put back in step waits for owed replies within
    // a bound.
    const auto allowed = std::chrono::seconds(22) * (link->Writes() + 1) + kStaleReplyLimit;
    verdict.Need(link->Elapsed() <= allowed, "waited longer than its time-outs allow");
    // Wall-clock time, unlike the line above, so it catches slow work on huge replies that the
    // simulated clock does not see.
    verdict.Need(real < 10.0, "took " + std::to_string(real) + " s of real time");
    if (real > slowest) {
      slowest = real;
      slowestCase = name;
    }
    ++perOperation[name];
    ++cases;
    if (!verdict.problems.empty()) {
      ++failures;
      // Beyond 20 failures only the count goes on, unless verbose is set. Of each case the first
      // problem is printed, with at most nine exchanges.
      if (failures <= 20 || options.verbose) {
        std::printf("FAIL %s: %s\n", name.c_str(), verdict.problems.front().c_str());
        std::size_t i = 0;
        for (const auto& [command, answer] : played) {
          std::printf("  %s -> %s%s\n", Shown(command).c_str(), Shown(answer.bytes).c_str(),
                      answer.hangUp ? " (hang-up)" : "");
          if (++i > 8) {
            break;
          }
        }
      }
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("vorel2_fuzz: %llu cases of %zu operations in %.1f s (seed %llu), %llu failing; slowest case "
              "%.3f s (%s)\n",
              static_cast<unsigned long long>(cases), names.size(), elapsed,
              static_cast<unsigned long long>(options.seed), static_cast<unsigned long long>(failures),
              slowest, slowestCase.c_str());
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace vorel2

// Options and the corpus path may come in any order; a second plain argument is a usage error.
// Exit codes are 0 when no case failed, 1 when some did, and 2 for bad usage or an empty corpus.
int main(int argc, char** argv) {
  vorel2::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      options.seconds = std::stod(argv[++i]);
    } else if (arg == "--cases" && i + 1 < argc) {
      options.cases = std::stoull(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      options.seed = std::stoull(argv[++i]);
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (options.corpus.empty()) {
      options.corpus = arg;
    } else {
      std::fprintf(stderr, "usage: vorel2_fuzz CORPUS [--seconds S | --cases N] [--seed N] [--verbose]\n");
      return 2;
    }
  }
  if (options.corpus.empty()) {
    std::fprintf(stderr, "usage: vorel2_fuzz CORPUS [--seconds S | --cases N] [--seed N] [--verbose]\n");
    return 2;
  }
  return vorel2::Main(options);
}
