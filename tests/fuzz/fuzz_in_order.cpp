// Every success is the answer to its own command: operations run in random
// order against an instrument that answers every command once and in order,
// marking each answer (tests/fuzz/in_order_instrument.h), while it is late
// (possibly beyond the host's time-out), sends an answer twice, adds a
// reply-like line before or behind one, drops one, refuses or hangs up, and
// while the program cancels or interrupts (Ctrl-C) operations.
//
// On every case: an operation that succeeds returns the values its own
// commands' answers carry, and it read each of those answers, which the
// instrument did not refuse; one that fails does so cleanly: no exception,
// no crash (the sanitizers watch), within its time-outs on the instrument's
// clock and within seconds of real time. A bare "OK00" carries no marker: a
// success built on another command's "OK00" shows as the answer it then
// leaves behind for a later command.
//
//   vorel2_fuzz_in_order [--seconds S | --cases N] [--seed N] [--verbose]
//                        [--late-apart-from-extras]
//   vorel2_fuzz_in_order --case SEED     one failing case again, with the traffic
//
// --late-apart-from-extras draws late answers and extra reply-like lines in
// separate cases, never together: their combination (an answer after the
// host's time-out with such a line among the owed answers) can still mislead
// the resynchronisation, and is left out where only what holds is checked.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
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
#include "fuzz/in_order_instrument.h"
#include "compat/spot_measure.h"
#include "measure/measure.h"
#include "waveform/jeita_measure.h"
#include "compat/jeita_capture.h"
#include "compat/waveform_capture.h"
#include "waveform/measure_waveform.h"

namespace vorel2::fuzz {
namespace {

// Plays random cases against a simulated instrument and checks each successful call with the
// instrument's own log. Main draws a seed for a case, attaches a new instrument with random faults
// and state to a new device, and runs operations picked from the table that Operations builds.
// Each operation calls the host interface and, on success, asks Check for the log entry of every
// command it should rest on, then compares the returned values with that entry's answer. Log
// entries are tied to an operation by the number set with BeginOperation, so that call must come
// before the operation runs. The first problem ends the case, prints a trace and makes the exit
// status 1.
std::string FirstLine(const std::string& answer) { return answer.substr(0, answer.find('\r')); }

// The result has at least one piece: an empty text gives one empty string, and separators side by
// side or at the end give empty pieces. "a,,b" gives "a", "", "b", and "a\r" gives "a", "".
// Callers that read the first piece or count the pieces rely on this.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) {
      return pieces;
    }
    start = at + 1;
  }
}

// The text after "OK00," of an answer's first line.
std::string Value(const Taken& taken) {
  // Five characters are cut off whatever they are; the status itself is not looked at here.
  // "OK00,12" gives "12", while "OK00" and "OK00," both give an empty text.
  const std::string line = FirstLine(taken.answer);
  return line.size() > 5 ? line.substr(5) : std::string();
}

std::string Describe(const Taken& t) {
  std::string text = "'" + t.command + "' #" + std::to_string(t.marker);
  if (t.dropped) {
    text += " (never answered)";
  } else {
    text += " -> '" + EscapeBytes(FirstLine(t.answer), 50) + "'";
  }
  return text;
}

// The tolerance is relative above a magnitude of 1 and absolute below it: 1e-4 for 100, 1e-6 for
// 0.3. That leaves room for the rounding of a value kept as float, about 6e-8 of its size. A NaN
// compares false and so never counts as near.
bool Near(double got, double want) {
  return std::fabs(got - want) <= 1e-6 * std::max(1.0, std::fabs(want));
}

// What an operation met, and the checks of its result.
class Check {
 public:
  // The instrument is held by reference and its log is read when a check runs, so a Check made
  // before the operation still sees the commands the operation writes afterwards.
  Check(const InOrderInstrument& instrument, int operation) : instrument_(instrument), operation_(operation) {}

  // A single entry ends the case in Main, which prints the first one and files the case under that
  // entry's first word.
  std::vector<std::string> problems;
  // The same, for an answer that carries no marker (a bare status, the
  // fixed identifier): no host can tell it from the next command's alike
  // answer, so these are counted and shown, not failed.
  std::vector<std::string> unmarked;
  // Set by Own, which an operation reaches only after the host reported success. It stays false
  // for a call that returned early, and Main counts successes by it.
  bool succeeded = false;

  void Need(bool condition, const std::string& what) {
    if (!condition) {
      problems.push_back(what);
    }
  }

  // The commands this operation wrote, oldest first.
  std::vector<const Taken*> Written() const {
    // The pointers lead to the log entries themselves, not to copies. They are meant for the
    // checks right after an operation, before the next one writes more commands.
    std::vector<const Taken*> written;
    for (const Taken& t : instrument_.Log()) {
      if (t.operation == operation_) {
        written.push_back(&t);
      }
    }
    return written;
  }

  // The operation succeeded: its own (last) `command` must have been
  // answered, read whole, and not refused (`acknowledged`). Null, with the
  // problem noted, when not.
  const Taken* Own(const std::string& command, bool acknowledged = true, int nth = -1) {
    // Set before the answer is judged: the flag says what the host claimed, and a claim found
    // wrong still counts as a success in the tally.
    succeeded = true;
    const Taken* own = nullptr;
    int seen = 0;
    for (const Taken* t : Written()) {
      // With nth below 0 each match replaces the one before, so the last one wins. Otherwise only
      // entries with the same command text are counted, from 0. For MAB,2 then MES,1 then MAB,2,
      // nth = 0 gives the first MAB,2 and the default gives the second.
      if (t->command == command && (nth < 0 || seen++ == nth)) {
        own = t;
      }
    }
    if (own == nullptr) {
      problems.push_back("succeeded without sending '" + command + "'");
      return nullptr;
    }
    // An answer that no host can tell from another command's.
    const std::string line = own->answer.substr(0, own->answer.find('\r'));
    // Three answers count as markless: a first line of just four characters beginning with OK or
    // ER, a dropped answer with no bytes at all, and the fixed identifier. "OK00,7" is six
    // characters long and carries a value, so a fault with it goes to problems.
    const bool markless = (line.size() == 4 && (line.rfind("OK", 0) == 0 || line.rfind("ER", 0) == 0)) ||
                          (own->dropped && own->answer.empty()) ||
                          (command == "RPR" && line.find("VOREL2-FUZZ") != std::string::npos);
    std::vector<std::string>& found = markless ? unmarked : problems;
    // The checks go from no answer, to an unread answer, to a refusal, and stop at the first that
    // applies, so one command gives one message. The null result also keeps the caller from
    // comparing values with an answer that the host cannot have used.
    if (own->dropped) {
      found.push_back("succeeded although " + Describe(*own) + " " + own->extras);
      return nullptr;
    }
    if (!own->Seen()) {
      found.push_back("succeeded without reading the answer to " + Describe(*own) +
                         (own->discardedBytes > 0   ? " (it was thrown away)"
                          : own->seenBytes > 0 ? " (only its start)"
                                               : " (it had not arrived)"));
      return nullptr;
    }
    if (acknowledged && own->refused) {
      found.push_back("succeeded although the instrument refused " + Describe(*own));
      return nullptr;
    }
    return own;
  }

  // Text is compared exactly. Numbers that operations pass through std::to_string are held to the
  // answer's spelling as well: a channel 3 matches "3" but not "03".
  void Equal(const std::string& got, const std::string& want, const std::string& what, const Taken& own) {
    Need(got == want, what + " '" + EscapeBytes(got, 60) + "' is not from its own answer " + Describe(own));
  }
  void Equal(double got, double want, const std::string& what, const Taken& own) {
    Need(Near(got, want), what + " " + std::to_string(got) + " is not " + std::to_string(want) +
                              " of its own answer " + Describe(own));
  }

 private:
  const InOrderInstrument& instrument_;
  int operation_;
};

// --- a measurement line read the way its own mode gives it ----------------

struct LineValues {
  // Stays -1 when a line has fewer than three fields. CheckMeasured is called with modes from 0
  // up, so such a line is reported there as a mode mismatch instead of being compared.
  int mode = -1;
  char sensor = '?';
  std::map<std::string, double> values;
};

// Field 1 is the mode and decides what the rest means. In mode 6 the level sits in field 2; in the
// other modes field 2 is the sensor and the values begin at field 3, so "OK00,0,A,0.31,0.33,100"
// gives x 0.31, y 0.33 and Lv 100.
LineValues ReadLine(const std::string& line) {
  LineValues read;
  const std::vector<std::string> f = Split(line, ',');
  if (f.size() < 3) {
    return read;
  }
  read.mode = std::atoi(f[1].c_str());
  if (read.mode == 6) {
    read.values["flicker"] = std::strtod(f[2].c_str(), nullptr);
    return read;
  }
  read.sensor = f[2].empty() ? '?' : f[2][0];
  std::vector<const char*> names;
  // The subtraction cannot wrap, because lines with fewer than three fields have already returned.
  // The count tells the two layouts of mode 1 apart: 13 fields leave 10 values, which is the long
  // layout, and any other count is read as the short one.
  const std::size_t n = f.size() - 3;
  if (read.mode == 0) {
    names = {"x", "y", "Lv", "ud", "vd"};
  } else if (read.mode == 1 && n == 10) {
    names = {"X", "Y", "Z", "tcp", "duv", "ud", "vd", "Lv", "x", "y"};
  } else if (read.mode == 1) {
    names = {"tcp", "duv", "Lv", "ud", "vd"};
  } else if (read.mode == 7) {
    names = {"X", "Y", "Z", "x", "y"};
  }
  // Stops at the shorter of the two lists, so a name without a field gets no entry in the map. A
  // mode not listed above has no names and yields no values.
  for (std::size_t i = 0; i < names.size() && i + 3 < f.size(); ++i) {
    read.values[names[i]] = std::strtod(f[i + 3].c_str(), nullptr);
  }
  return read;
}

// The modes are compared before any value because the same field means different things in each:
// field 3 is x in mode 0 and X in mode 7. Reading on after a mismatch would only add misleading
// messages about the values.
void CheckMeasured(Check& c, const MeasData& m, std::int32_t hostMode, const std::string& line,
                   const Taken& own, const char* which) {
  const LineValues want = ReadLine(line);
  if (want.mode != hostMode) {
    c.problems.push_back(std::string(which) + " read in mode " + std::to_string(hostMode) +
                         " from an answer in mode " + std::to_string(want.mode) + ": " + Describe(own));
    return;
  }
  const std::map<std::string, float> got = {
      {"X", m.X},     {"Y", m.Y},     {"Z", m.Z},   {"x", m.x},   {"y", m.y},  {"Lv", m.Lv},
      {"tcp", m.tcp}, {"duv", m.duv}, {"ud", m.ud}, {"vd", m.vd}, {"flicker", m.flicker}};
  // The quantities the host keeps in each mode.
  std::vector<std::string> kept;
  if (hostMode == 0) {
    kept = {"x", "y", "Lv"};
  } else if (hostMode == 7) {
    kept = {"X", "Y", "Z"};
  } else if (hostMode == 1) {
    kept = {"tcp", "duv", "Lv"};
  } else if (hostMode == 6) {
    kept = {"flicker"};
  }
  for (const std::string& name : kept) {
    // A quantity that the line does not carry is passed over without a problem. The lookup in got
    // below cannot throw, since every name put into kept is also a key of got.
    const auto w = want.values.find(name);
    if (w != want.values.end()) {
      // The flicker level is sent negated; the host may report either sign.
      const bool flicker = name == "flicker";
      c.Equal(flicker ? std::fabs(got.at(name)) : got.at(name), flicker ? std::fabs(w->second) : w->second,
              std::string(which) + " " + name, own);
    }
  }
}

// --- operations -------------------------------------------------------------

struct Op {
  // Serves both as the label in messages and as the key of the tallies in Main, so two operations
  // with the same name would be counted as one.
  const char* name;
  // Takes its random choices from the generator of the case, so that the case seed alone repeats
  // them. It returns without touching the Check when the host reports failure, because a failure
  // is an allowed outcome.
  std::function<void(ktVorel2&, Check&, std::mt19937_64&)> run;
  int weight = 1;  // how often it is chosen, relative to the others
};

// Eigen fills the matrix row by row, so each column is one colour and only the third row follows
// the scale. There the first three values add up to the fourth: 21.26 + 71.52 + 7.22 = 100 at
// scale 1, and 101 at scale 1.01.
Eigen::MatrixXd Colours(double scale) {
  Eigen::MatrixXd m(3, 4);
  m << 0.64, 0.30, 0.15, 0.3127, 0.33, 0.60, 0.06, 0.3290, 21.26 * scale, 71.52 * scale,
      7.22 * scale, 100.0 * scale;
  return m;
}

void CheckSamples(Check& c, const std::vector<float>& got, const std::vector<const Taken*>& answers,
                  std::size_t perAnswer, std::size_t skip) {
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Sample i belongs to answer i / perAnswer at place i % perAnswer: with 64 to an answer,
    // sample 130 is place 2 of the third. Samples beyond the last answer are held against that
    // last one, so answers must not be empty when there are samples. The expected text is made
    // again from the answer's marker.
    const Taken* own = answers[std::min(i / perAnswer, answers.size() - 1)];
    const std::string want = SampleText(own->marker, i % perAnswer);
    if (!Near(got[i], std::strtod(want.c_str(), nullptr))) {
      c.problems.push_back("sample " + std::to_string(i + skip) + " " + std::to_string(got[i]) +
                           " is not " + want + " of its own answer " + Describe(*own));
      // One wrong answer usually spoils many samples, so only the first mismatch is reported.
      return;
    }
  }
}

// The commands named in the checks must match what the host writes character for character, as Own
// compares whole texts. If the host's format of a command changes, the operation here shows up as
// having succeeded without sending it.
std::vector<Op> Operations() {
  std::vector<Op> ops;
  ops.push_back({"GetDeviceID", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   char id[128] = {};
                   if (!d.QueryDeviceId(id, sizeof id)) {
                     return;
                   }
                   if (const Taken* own = c.Own("RPR")) {
                     c.Equal(id, Value(*own), "identifier", *own);
                   }
                 }});
  ops.push_back({"Command(TYP)", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   if (d.Command("TYP")) {
                     c.Own("TYP");
                   }
                 }});
  ops.push_back({"SendRecvCommand(STR,7)", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   char out[100] = {};
                   if (!d.SendRecvCommand("STR,7", out, sizeof out, 1)) {
                     return;
                   }
                   if (const Taken* own = c.Own("STR,7")) {
                     // This call hands out the raw response, so the whole first line with its
                     // status is expected, not just the value behind it.
                     c.Equal(out, FirstLine(own->answer), "response", *own);
                   }
                 }});
  ops.push_back({"SetChannel", [](ktVorel2& d, Check& c, std::mt19937_64& r) {
                   const std::int32_t channels[] = {3, 42, 150};
                   const std::int32_t channel = channels[r() % 3];
                   if (SetChannel(d.Core(), channel)) {
                     c.Own("MCH," + std::to_string(channel));
                   }
                 }});
  ops.push_back({"SetMeasureMode", [](ktVorel2& d, Check& c, std::mt19937_64& r) {
                   const std::int32_t modes[] = {0, 1, 6, 7, 8, 0, 1, 7, 12};
                   // An entry listed twice is drawn twice as often: 0, 1 and 7 each come up in two
                   // of nine draws, 6, 8 and 12 in one.
                   const std::int32_t mode = modes[r() % 9];
                   if (SetMeasureMode(d.Core(), mode)) {
                     c.Own("MDS," + std::to_string(mode));
                   }
                 }});
  ops.push_back({"SetAvgTimes", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   if (SetAvgTimes(d.Core(), 4)) {
                     // Own looks at one command at a time, so a success that rests on two needs
                     // both calls. With the first alone, an INI that was refused or never answered
                     // would go unnoticed.
                     c.Own("MSC,4");
                     c.Own("INI");
                   }
                 }});
  ops.push_back({"SetSyncFreq", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   if (!SetSyncFreq(d.Core(), "59.94")) {
                     return;
                   }
                   // The second command to look for is built from the first one's answer. A host
                   // that took the frequency from some other answer would have sent a different
                   // SCS text, and Own would report the expected one as missing.
                   if (const Taken* own = c.Own("MVS,59.94")) {
                     // The frequency the instrument reported goes into the setting.
                     c.Own("SCS,4," + Value(*own));
                   }
                 }});
  ops.push_back({"SetAuxiliaryChannels", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   if (SetAuxiliaryChannels(d.Core(), {1, 2})) {
                     c.Own("NCH,2,1,2");
                   }
                 }});
  ops.push_back({"EnableAuxiliaryChannels", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   if (EnableAuxiliaryChannels(d.Core(), 1)) {
                     c.Own("FOA,1");
                     c.Own("INI");
                   }
                 }});
  ops.push_back({"SwitchInnerOuterSensor", [](ktVorel2& d, Check& c, std::mt19937_64& r) {
                   const std::int32_t selectors[] = {0, 0, 1, 2, 5};
                   const std::int32_t selector = selectors[r() % 5];
                   if (SwitchInnerOuterSensor(d.Core(), selector)) {
                     c.Own("MAB," + std::to_string(selector));
                   }
                 }});
  ops.push_back({"GetCurrentSensorPosition", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   const std::int32_t sensor = GetCurrentSensorPosition(d.Core());
                   // Failure comes back as a negative selection here, not as false.
                   if (sensor < 0) {
                     return;
                   }
                   if (const Taken* own = c.Own("STR,41")) {
                     c.Equal(std::to_string(sensor), Value(*own), "sensor selection", *own);
                   }
                 }});
  ops.push_back({"GetCurrentChannel", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   std::int32_t channel = -1;
                   char name[128] = {};
                   if (!GetCurrentChannel(d.Core(), channel, name)) {
                     return;
                   }
                   if (const Taken* own = c.Own("STR,3")) {
                     c.Equal(std::to_string(channel), Value(*own), "channel", *own);
                   }
                   if (const Taken* own = c.Own("CMR,11")) {
                     c.Equal(name, TrimSpaces(Value(*own)), "channel name", *own);
                   }
                 }});
  ops.push_back({"GetCurrentAuxiliaryChannels", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   AuxiliaryChannels aux;
                   if (!GetCurrentAuxiliaryChannels(d.Core(), aux)) {
                     return;
                   }
                   if (const Taken* own = c.Own("STR,43")) {
                     // Split gives at least one piece even for an empty value, so the first
                     // element can be read without a check.
                     const std::vector<std::string> listed = Split(Value(*own), ',');
                     c.Equal(std::to_string(aux.count), listed[0], "auxiliary channel count", *own);
                   }
                   if (const Taken* own = c.Own("STR,45")) {
                     c.Equal(std::to_string(aux.enabled[0]), Value(*own), "auxiliary flag", *own);
                   }
                   // These reads all have the same command text, so only the index tells them
                   // apart. Taking the last match, as Own does by default, would hold every name
                   // against the last channel's answer.
                   for (std::int32_t i = 0; i < aux.count; ++i) {
                     // One name read per listed channel, in order.
                     if (const Taken* own = c.Own("CMR,11", true, i)) {
                       c.Equal(aux.names[static_cast<std::size_t>(i)], TrimSpaces(Value(*own)),
                               "auxiliary channel name", *own);
                     }
                   }
                 }});
  ops.push_back({"GetMeasureMode", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   std::int32_t mode = -1;
                   if (!GetMeasureMode(d.Core(), mode)) {
                     return;
                   }
                   if (const Taken* own = c.Own("STR,0")) {
                     c.Equal(std::to_string(mode), Value(*own), "measurement mode", *own);
                   }
                 }});
  ops.push_back({"GetSyncMode", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   std::int32_t mode = -1;
                   std::string para;
                   if (!GetSyncMode(d.Core(), mode, para)) {
                     return;
                   }
                   if (const Taken* own = c.Own("STR,1")) {
                     c.Equal(std::to_string(mode), Value(*own), "sync mode", *own);
                   }
                   if (mode == 4 || mode == 5) {
                     if (const Taken* own = c.Own(mode == 4 ? "STR,28" : "STR,17")) {
                       // The last two characters of the reported value are not part of the
                       // parameter the host returns: "59.9400" would be expected as "59.94". Only
                       // modes 4 and 5 have a parameter, each asked for with its own command.
                       const std::string v = Value(*own);
                       c.Equal(para, v.substr(0, v.size() - 2), "sync parameter", *own);
                     }
                   }
                 }});
  ops.push_back({"GetSpeedMode", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   std::int32_t mode = -1;
                   if (!GetSpeedMode(d.Core(), mode)) {
                     return;
                   }
                   if (const Taken* own = c.Own("STR,7")) {
                     c.Equal(std::to_string(mode), Value(*own), "speed mode", *own);
                   }
                 }});
  const auto measure = [](ktVorel2& d, Check& c, std::mt19937_64&) {
    // Read before the call, since the answer has to fit the mode the host held when it started
    // measuring. A negative value is taken as mode 0 below.
    const std::int32_t before = d.Core().measureMode;
    const MeasData m = Measure(d.Core());
    if (!m.bRet) {
      return;
    }
    const std::int32_t mode = before < 0 ? 0 : before;
    if (mode == 8) {
      if (const Taken* own = c.Own("JAD")) {
        // The list follows three leading characters of the value and is separated by semicolons. A
        // value shorter than three characters makes substr throw, which Main records as a problem
        // of this call.
        const std::vector<std::string> values = Split(Value(*own).substr(3), ';');
        for (std::size_t i = 0; i < values.size() && i < 60; ++i) {
          c.Equal(std::fabs(m.jadValues[i]), std::strtod(values[i].c_str(), nullptr),
                  "JEITA value " + std::to_string(i + 1), *own);
        }
      }
      return;
    }
    if (const Taken* own = c.Own("MES,1")) {
      CheckMeasured(c, m, mode, FirstLine(own->answer), *own, "measurement");
    }
  };
  ops.push_back({"Measure", measure, 3});  // measured more often than anything else
  ops.push_back({"MeasureBoth", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   const std::int32_t mode = d.Core().measureMode;
                   const MeasDataBoth both = MeasureBoth(d.Core());
                   if (!both.inner.bRet || !both.outer.bRet) {
                     return;
                   }
                   c.Own("MAB,2", true, 0);  // the selection, not a set-back to "both"
                   if (const Taken* own = c.Own("MES,1")) {
                     // Two lines that each end in a carriage return split into three pieces, the
                     // last one empty, while a single such line gives two. Fewer than three
                     // therefore means that one sensor's line is missing. The outer sensor comes
                     // first, the inner second.
                     const std::vector<std::string> lines = Split(own->answer, '\r');
                     if (lines.size() < 3) {
                       c.problems.push_back("both sensors reported from a one-line answer " + Describe(*own));
                       return;
                     }
                     CheckMeasured(c, both.outer, mode < 0 ? 0 : mode, lines[0], *own, "outer sensor");
                     CheckMeasured(c, both.inner, mode < 0 ? 0 : mode, lines[1], *own, "inner sensor");
                   }
                 }});
  ops.push_back({"MeasureWaveForm", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   WaveformData record;
                   // The buffers are made before the call because the host fills the record it is
                   // given. For 256 samples the flicker data gets 256 / 2 + 1 = 129 places; the
                   // capture of 128 samples below gets 65 in the same way.
                   record.LvDatas.Create(256);
                   record.FlickerDatas.Create(129);
                   if (!MeasureWaveForm(d.Core(), 256, 1, &record)) {
                     return;
                   }
                   std::vector<float> samples;
                   for (std::int32_t i = 0; i < record.lvLen; ++i) {
                     samples.push_back(record.LvDatas.at(static_cast<std::size_t>(i)).Lv);
                   }
                   c.Need(record.lvLen == 256, "a capture of 256 samples returned " +
                                                   std::to_string(record.lvLen));
                   // The host can capture with one JAA command or with a measurement followed by
                   // WDR reads. The log shows which way it took, and only the commands of that way
                   // are then required.
                   bool single = false;
                   for (const Taken* t : c.Written()) {
                     single = single || t->command == "JAA,256,1";
                   }
                   if (single) {
                     c.Own("MDS,8", true, 0);  // the display mode, not a set-back to it
                     if (const Taken* own = c.Own("JAA,256,1")) {
                       CheckSamples(c, samples, {own}, 256, 0);
                     }
                     return;
                   }
                   c.Own("MES,1");
                   std::vector<const Taken*> chunks;
                   for (int k = 1; k <= 4; ++k) {
                     const Taken* own = c.Own("WDR," + std::to_string(k));
                     // CheckSamples finds an answer by its position in the list, so a missing
                     // chunk would shift all later ones against the wrong samples. Own has already
                     // noted the reason. The four chunks of 64 make up the 256 samples.
                     if (own == nullptr) {
                       return;
                     }
                     chunks.push_back(own);
                   }
                   CheckSamples(c, samples, chunks, 64, 0);
                 }});
  ops.push_back({"MeasureWaveformWithxyLv", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   WaveformxyLvData record;
                   record.Samples.Create(128);
                   record.FlickerDatas.Create(65);
                   if (!MeasureWaveformWithxyLv(d.Core(), 128, 1, &record)) {
                     return;
                   }
                   c.Own("MDS,8", true, 0);  // the display mode, not a set-back to it
                   if (const Taken* own = c.Own("JWA,128,1")) {
                     std::vector<float> samples;
                     for (std::int32_t i = 0; i < record.sampleLen; ++i) {
                       // X alone is compared: it is the member held against the sample text made
                       // from the answer's marker.
                       samples.push_back(record.Samples.at(static_cast<std::size_t>(i)).X);
                     }
                     c.Need(record.sampleLen == 128, "a capture of 128 samples returned " +
                                                         std::to_string(record.sampleLen));
                     CheckSamples(c, samples, {own}, 128, 0);
                   }
                 }});
  ops.push_back({"MeasureJEITAByFreqResolution", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   JEITAResult result;
                   if (!MeasureJEITAByFreqResolution(d.Core(), 10.0, &result)) {
                     return;
                   }
                   // The computed result is not compared with anything. What is checked is that
                   // the setting, the measurement and all four blocks were answered, read and
                   // accepted.
                   c.Own("ACS,10.00,8");
                   c.Own("MES,1");
                   for (int b = 1; b <= 4; ++b) {
                     c.Own("WDR," + std::to_string(b) + ",0");
                   }
                 }});
  ops.push_back({"IsJEITAFreqResolutionSupported", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   // A false result is left alone, because it does not tell an unsupported
                   // resolution from a failed exchange. Only a claim of support needs an answer
                   // behind it.
                   if (IsJEITAFreqResolutionSupported(d.Core())) {
                     c.Own("ACS,0.07,15");
                   }
                 }});
  ops.push_back({"CalibrationDevice", [](ktVorel2& d, Check& c, std::mt19937_64&) {
                   const CalibrationOutcome outcome =
                       Calibrate(d.Core(), 3, "Panel A", Colours(1.0), Colours(1.01)).Value();
                   if (outcome.result != kCalibrationDone) {
                     return;
                   }
                   c.Own("MCH,3");
                   c.Own("MDS,0");
                   for (std::int32_t item = 0; item <= 8; ++item) {
                     const Taken* own = c.Own("CMR," + std::to_string(item));
                     // The nine items fill the 3 by 3 matrix row by row: item 5 is row 1, column
                     // 2, counted from 0. Without an old matrix in the outcome the reads must
                     // still be answered, but no values are compared.
                     if (own != nullptr && outcome.oldMatrix) {
                       c.Equal((*outcome.oldMatrix)(item / 3, item % 3),
                               std::strtod(Value(*own).c_str(), nullptr),
                               "matrix item " + std::to_string(item) + " read", *own);
                     }
                   }
                   for (const Taken* t : c.Written()) {
                     // The written values are not known here, so the commands are taken from the
                     // log itself and each is passed back to Own. The item number follows the four
                     // characters "CMW,".
                     if (t->command.substr(0, 4) == "CMW,") {
                       // The reference values (items 14 to 16) may be refused.
                       const std::int32_t item = std::atoi(t->command.c_str() + 4);
                       c.Own(t->command, item < 14 || item > 16);
                     }
                   }
                 }});
  return ops;
}

// --- the run ----------------------------------------------------------------

struct Options {
  double seconds = 60.0;
  // Zero means that the time limit decides; any other count takes precedence over the seconds.
  std::uint64_t cases = 0;
  std::uint64_t seed = 1;
  bool verbose = false;
  // Zero stands for no single case, and seeds are then drawn as usual.
  std::uint64_t only = 0;  // the seed of the one case to run, with the traffic shown
  // Late answers and extra reply-like lines never in one case (each case draws
  // one of the two): the resynchronisation can still be misled when an answer
  // comes after the host's time-out with such a line among the owed answers.
  bool lateApartFromExtras = false;
};

// The instrument's interrupts, and the traffic shown when wanted.
class TracingHooks : public InterruptAtHooks {
 public:
  TracingHooks(const InOrderInstrument& instrument, bool show) : InterruptAtHooks(instrument), instrument_(instrument), show_(show) {}
  bool TrafficWanted() const override { return show_; }
  void Traffic(const TrafficEvent& event) override {
    // Counted from the zero point of the clock type, as in PrintTrace, so that the times of the
    // live traffic and of the trace can be laid side by side.
    const double at = std::chrono::duration<double>(instrument_.Now() - Clock::time_point{}).count();
    std::printf("    %8.3f s  %s %s (%s)\n", at, event.direction == TrafficEvent::Direction::Sent ? ">>" : "<<",
                EscapeBytes(event.bytes, 70).c_str(), EndingName(event.ending));
  }

 private:
  const InOrderInstrument& instrument_;
  bool show_;
};

// The draws are made in a fixed order from the generator of the case. Adding, removing or moving
// one changes everything drawn after it, so seeds noted earlier would then lead to other cases.
Faults RandomFaults(std::mt19937_64& r, bool lateApartFromExtras) {
  const auto u = [&r](double top) { return std::uniform_real_distribution<double>(0.0, top)(r); };
  Faults f;
  // Two cases in three get the full fault rates, the rest a fifth of them, so that longer runs of
  // undisturbed operations occur too. The bound for late answers, for example, is 0.25 in the
  // first kind and 0.05 in the second.
  const bool stormy = r() % 3 != 0;
  const double scale = stormy ? 1.0 : 0.2;
  f.late = u(0.25) * scale;
  f.duplicate = u(0.08) * scale;
  f.duplicateGapMax = std::chrono::milliseconds(r() % 2 == 0 ? 0 : 50);
  f.extraBefore = u(0.05) * scale;
  f.extraAfter = u(0.08) * scale;
  f.drop = u(0.04) * scale;
  f.refuse = u(0.08) * scale;
  f.hangUp = u(0.006) * scale;
  // Late answers mostly a little beyond the short time-outs, some far beyond.
  f.lateMin = std::chrono::milliseconds(100);
  f.lateMax = std::chrono::milliseconds(r() % 4 == 0 ? 25000 : 6000);
  // This takes one more draw from the generator, which shifts the instrument state and the
  // operations that follow. A case found with this option must therefore be repeated with it.
  if (lateApartFromExtras) {
    if (r() % 2 == 0) {
      f.late = 0.0;
    } else {
      f.extraBefore = 0.0;
      f.extraAfter = 0.0;
    }
  }
  return f;
}

// Repeated entries and remainders set the odds: mode 0 comes up in two of six draws, sync mode 4
// in one of three. The two auxiliary channels are drawn independently and may be the same.
InstrumentState RandomState(std::mt19937_64& r) {
  InstrumentState s;
  const std::int32_t modes[] = {0, 0, 1, 7, 6, 8};
  s.mode = modes[r() % 6];
  s.channel = static_cast<std::int32_t>(r() % 100);
  s.aux = {static_cast<std::int32_t>(r() % 100), static_cast<std::int32_t>(r() % 100)};
  s.shortTcp = r() % 2 == 0;
  s.chunkedProbe = r() % 2 == 0;
  s.markedIdentifier = r() % 2 == 0;
  s.syncMode = r() % 3 == 0 ? 4 : 0;
  return s;
}

void PrintTrace(const InOrderInstrument& instrument, const std::vector<std::string>& opNames,
                std::size_t lastOp) {
  const auto origin = Clock::time_point{};
  std::size_t shown = 0;
  const auto& log = instrument.Log();
  // At most the last 40 entries are shown; with a shorter log the start is 0, which also keeps the
  // unsigned subtraction from wrapping.
  const std::size_t from = log.size() > 40 ? log.size() - 40 : 0;
  for (std::size_t i = from; i < log.size(); ++i) {
    const Taken& t = log[i];
    if (t.operation > static_cast<int>(lastOp)) {
      break;
    }
    const double at = std::chrono::duration<double>(t.written - origin).count();
    const double due = std::chrono::duration<double>(t.due - origin).count();
    // An entry written outside any operation has the number -1. It gets an empty name here,
    // because the number would not be a valid index into the names.
    std::printf("    %8.3f s  op %d %-28s %-14s #%lld -> %s%s%s due %.3f s %s\n", at, t.operation,
                t.operation >= 0 ? opNames[static_cast<std::size_t>(t.operation)].c_str() : "",
                t.command.c_str(), static_cast<long long>(t.marker),
                t.dropped ? "(none)" : EscapeBytes(FirstLine(t.answer), 40).c_str(),
                t.refused ? " refused" : "", t.late ? " late" : "", due,
                (t.extras + (t.Seen() ? "read" : t.discardedBytes > 0 ? "thrown away" : "unread")).c_str());
    ++shown;
  }
}

int Main(const Options& options) {
  const std::vector<Op> ops = Operations();
  // The 23 operations fill 25 slots, since Measure has weight 3, so a plain uniform draw picks it
  // in 3 of 25 calls. The pointers refer to ops, which must not change from here on.
  std::vector<const Op*> draw;  // each operation as often as its weight
  for (const Op& op : ops) {
    for (int w = 0; w < op.weight; ++w) {
      draw.push_back(&op);
    }
  }
  // Supplies nothing but case seeds. All choices within a case come from a second generator
  // started with that seed, which is why a printed seed repeats its case without the ones before
  // it.
  std::mt19937_64 random(options.seed);
  const auto start = Clock::now();
  std::uint64_t cases = 0;
  std::uint64_t calls = 0;
  std::uint64_t failing = 0;
  std::uint64_t violations = 0;
  std::uint64_t unmarked = 0;
  std::uint64_t aborted = 0;
  double slowest = 0.0;
  std::string slowestCall;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> perOp;  // successes, calls
  std::map<std::string, std::uint64_t> kinds;
  // The limits are looked at only between cases, so a case that has begun is finished even when
  // the time is up.
  while (options.cases > 0 ? cases < options.cases
                           : std::chrono::duration<double>(Clock::now() - start).count() < options.seconds) {
    const std::uint64_t caseSeed = options.only != 0 ? options.only : random();
    std::mt19937_64 r(caseSeed);
    const Faults faults = RandomFaults(r, options.lateApartFromExtras);
    auto owned = std::make_unique<InOrderInstrument>(r(), faults, RandomState(r),
                                                     1000 + static_cast<std::int64_t>(r() % 2000));
    // Ownership moves to the device core with Attach, so this plain pointer is kept for steering
    // the instrument and reading its log. It is used only while the device of this case exists.
    InOrderInstrument* instrument = owned.get();
    ktVorel2 device;
    Instrument& core = device.Core();
    core.Attach(std::move(owned));
    instrument->Control(&core.control);
    TracingHooks hooks(*instrument, options.only != 0);
    // Gives 3 to 27 operations.
    const std::size_t count = 3 + r() % 25;
    std::vector<std::string> names;
    bool caseFailed = false;
    for (std::size_t i = 0; i < count && !caseFailed; ++i) {
      const Op& op = *draw[r() % draw.size()];
      names.push_back(op.name);
      // Now and then the program cancels the operation or is interrupted.
      instrument->ClearAborts();
      // Of 100 rolls, 0 to 5 cancel, 6 to 11 interrupt and the other 88 do neither. The moment
      // lies up to 3999 ms ahead on the instrument's clock, so it may fall after the operation has
      // ended; it is cleared before the next one. It is drawn in every round, which keeps the
      // number of draws the same whatever the roll.
      const auto roll = r() % 100;
      const auto when = instrument->Now() + std::chrono::milliseconds(r() % 4000);
      if (roll < 6) {
        instrument->CancelAt(when);
      } else if (roll < 12) {
        instrument->InterruptAt(when);
      }
      // From here on, commands are logged under this number, the same one the Check looks for. It
      // also has to match the index in names, which PrintTrace uses for its labels.
      instrument->BeginOperation(static_cast<int>(i));
      Check check(*instrument, static_cast<int>(i));
      const auto simulatedStart = instrument->Now();
      const auto realStart = Clock::now();
      try {
        // Lives only inside the try block, so it is gone, whether the call returned or threw,
        // before the log number is set back and the results are judged.
        Operation operation(core, &hooks);
        op.run(device, check, r);
      } catch (const OperationInterrupted&) {
        // a clean failure
      } catch (const std::exception& error) {
        check.problems.push_back(std::string("exception: ") + error.what());
      }
      instrument->BeginOperation(-1);
      const double real = std::chrono::duration<double>(Clock::now() - realStart).count();
      const auto waited = instrument->Now() - simulatedStart;
      const int writes = static_cast<int>(check.Written().size());
      // The allowance grows with the commands written: 25 s for each and for one more, plus 130 s.
      // Three commands give 25 * 4 + 130 = 230 s. This is simulated time; the real time is limited
      // separately to 10 s, which catches a loop that never moves the instrument's clock.
      const auto allowed = std::chrono::seconds(25) * (writes + 1) + std::chrono::seconds(130);
      check.Need(waited <= allowed, "took " + std::to_string(std::chrono::duration<double>(waited).count()) +
                                        " s on the instrument's clock for " + std::to_string(writes) +
                                        " commands");
      check.Need(real < 10.0, "took " + std::to_string(real) + " s of real time");
      if (real > slowest) {
        slowest = real;
        slowestCall = op.name;
      }
      aborted += core.control.cancelled || core.control.interrupted ? 1 : 0;
      ++calls;
      auto& tally = perOp[op.name];
      tally.second += 1;
      tally.first += check.succeeded ? 1 : 0;
      // Counted only for a call without real problems, so no call appears under both headings.
      if (check.problems.empty() && !check.unmarked.empty()) {
        ++unmarked;
        if (options.verbose) {
          std::printf("UNMARKED case %llu (seed %llu), call %zu %s: %s\n", static_cast<unsigned long long>(cases),
                      static_cast<unsigned long long>(caseSeed), i, op.name, check.unmarked.front().c_str());
        }
      }
      if (!check.problems.empty()) {
        ++violations;
        caseFailed = true;
        const std::string& first = check.problems.front();
        // The first word groups the failures: a message beginning "took 250.1 s" is filed under
        // "took".
        kinds[first.substr(0, first.find(' '))] += 1;
        // The count of failing cases goes up only after a case ends, and a case stops at its first
        // bad call. This prints one report for each of the first ten failing cases, and for all of
        // them in verbose mode.
        if (failing < 10 || options.verbose) {
          std::printf("FAIL case %llu (seed %llu), call %zu %s: %s\n", static_cast<unsigned long long>(cases),
                      static_cast<unsigned long long>(caseSeed), i, op.name, first.c_str());
          PrintTrace(*instrument, names, i);
        }
      }
      // The program does something else for a while.
      if (r() % 3 != 0) {
        // Moves the instrument's clock on by up to 2999 ms between calls, in two rounds of three.
        // Answers still on their way can thus fall due before the next command is written, not
        // only during it.
        instrument->Advance(std::chrono::milliseconds(r() % 3000));
      }
    }
    failing += caseFailed ? 1 : 0;
    ++cases;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::uint64_t successes = 0;
  for (const auto& [name, tally] : perOp) {
    successes += tally.first;
  }
  std::printf("vorel2_fuzz_in_order: %llu cases, %llu calls (%llu succeeded, %llu cancelled or interrupted) "
              "in %.1f s (seed %llu); %llu cases with a call whose success was not its own answer or "
              "that failed uncleanly; slowest call %.3f s (%s)\n",
              static_cast<unsigned long long>(cases), static_cast<unsigned long long>(calls),
              static_cast<unsigned long long>(successes), static_cast<unsigned long long>(aborted), elapsed,
              static_cast<unsigned long long>(options.seed), static_cast<unsigned long long>(failing),
              slowest, slowestCall.c_str());
  std::printf("  %llu successes rest on an answer without a marker (a bare status, the fixed identifier) "
              "that was not the command's own: no host can tell those apart\n",
              static_cast<unsigned long long>(unmarked));
  if (options.verbose || failing > 0) {
    for (const auto& [name, tally] : perOp) {
      std::printf("  %-32s %8llu calls %8llu succeeded\n", name.c_str(),
                  static_cast<unsigned long long>(tally.second), static_cast<unsigned long long>(tally.first));
    }
    for (const auto& [kind, n] : kinds) {
      std::printf("  first problem '%s ...': %llu cases\n", kind.c_str(), static_cast<unsigned long long>(n));
    }
  }
  // Successes that rest on an unmarked answer are reported above but do not make the run fail.
  return failing == 0 ? 0 : 1;
}

}  // namespace
}  // namespace vorel2::fuzz

int main(int argc, char** argv) {
  vorel2::fuzz::Options options;
  const char* usage =
      "usage: vorel2_fuzz_in_order [--seconds S | --cases N] [--seed N] [--verbose] [--case SEED]\n"
      "                            [--late-apart-from-extras]\n";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last matches none of the branches and ends in the
    // usage text with status 2, the same as an unknown one.
    if (arg == "--seconds" && i + 1 < argc) {
      options.seconds = std::stod(argv[++i]);
    } else if (arg == "--cases" && i + 1 < argc) {
      options.cases = std::stoull(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      options.seed = std::stoull(argv[++i]);
    } else if (arg == "--case" && i + 1 < argc) {
      options.only = std::stoull(argv[++i]);
      // Without a count the loop would go by time and repeat this one seed until the seconds ran
      // out.
      options.cases = 1;
      options.verbose = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--late-apart-from-extras") {
      options.lateApartFromExtras = true;
    } else {
      std::fprintf(stderr, "%s", usage);
      return 2;
    }
  }
  return vorel2::fuzz::Main(options);
}
