/*
 * Answers commands in memory as an instrument on a line would, with the answer's bytes released as
 * simulated time passes. Write picks the faults, has Answer build the reply, queues it in out_ as
 * timed segments and adds an entry to log_. Read and DiscardInput both go through Take, which
 * releases only the bytes that now_ has reached and counts them in the log_ entry that owns them.
 * Answer reads and changes state_, so the order of commands matters: a chunk is given only after a
 * set-up command and then "MES,1". Faults and delays are drawn from one seeded generator, so the
 * same calls with the same seed replay the same run.
 */
#include "fuzz/in_order_instrument.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "device/line.h"

namespace vorel2::fuzz {
namespace {

// Keeps empty fields: "a,,b" gives "a", "" and "b". Text without a comma, even empty text, gives
// one field, so Answer can read f[0] without a check.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) {
      return fields;
    }
    start = comma + 1;
  }
}

// Accepts an optional minus sign and digits only, and leaves `value` untouched on failure. The
// limit of nine characters keeps std::stoi within 32 bits, 999999999 being the largest number that
// passes.
bool Integer(const std::string& text, std::int32_t& value) {
  if (text.empty() || text.size() > 9) {
    return false;
  }
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) {
    return false;
  }
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') {
      return false;
    }
  }
  value = std::stoi(text);
  return true;
}

std::string Digits(std::int64_t marker) { return std::to_string(marker); }

// Time the line takes for `bytes` bytes.
Clock::duration LineTime(std::size_t bytes) {
  // Multiplies before dividing so that short runs keep their precision; the result is rounded down
  // to a whole nanosecond.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 1'000'000'000 / kLineBytesPerSecond);
}

// What an answer looks like, for choosing an extra line that a host can tell
// from it by its shape.
enum class Shape { Ack, Number, Text, Measure, Chunk, Capture, Resolution };

// Special cases come before the general test of the first three letters: "CMR,11" is Text although
// other "CMR" commands are Number. "MES,1" depends on the state, because with a capture armed it
// is merely acknowledged.
Shape ShapeOf(const std::string& command, const InstrumentState& state) {
  const std::string head = command.substr(0, 3);
  if (command == "RPR" || command == "CMR,11" || command == "STR,17" || command == "STR,28") {
    return Shape::Text;
  }
  if (head == "STR" || head == "CMR" || head == "MVS") {
    return Shape::Number;
  }
  if (command == "MES,1") {
    return state.armed.empty() ? Shape::Measure : Shape::Ack;
  }
  if (command == "JAD") {
    return Shape::Measure;
  }
  if (head == "WDR" && command != "WDR" && command != "WDR,0") {
    return Shape::Chunk;
  }
  if (head == "JAA" || head == "JWA") {
    return Shape::Capture;
  }
  if (head == "ACS") {
    return Shape::Resolution;
  }
  return Shape::Ack;
}

}  // namespace

// Marker 1234 and sample 7 give "1234.007". The sample part wraps at 1000, so sample 1007 of a
// long capture reads the same.
std::string SampleText(std::int64_t marker, std::size_t j) {
  char text[40];
  std::snprintf(text, sizeof text, "%lld.%03zu", static_cast<long long>(marker), j % 1000);
  return text;
}

// Items 0, 4 and 8, the diagonal of a 3 by 3 matrix, get 1 added, so the nine items look like a
// slightly disturbed identity. Marker 1000 gives "1.010000e+00" for item 0 and "1.000000e-02" for
// item 1.
std::string MatrixItemText(std::int64_t marker, std::int32_t item) {
  const double value = (item % 4 == 0 ? 1.0 : 0.0) + static_cast<double>(marker) * 1e-5;
  char text[40];
  std::snprintf(text, sizeof text, "%.6e", value);
  return text;
}

// The wall clock starts a whole number of days after the epoch plus 0 to 999999 microseconds
// scrambled from the seed, so only the fraction of the second differs between seeds.
InOrderInstrument::InOrderInstrument(std::uint64_t seed, Faults faults, InstrumentState state,
                                     std::int64_t firstMarker)
    : random_(seed),
      faults_(faults),
      state_(std::move(state)),
      nextMarker_(firstMarker),
      wallStart_(std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 57) +
                 std::chrono::microseconds((seed * 0x9E3779B97F4A7C15ULL >> 20) % 1000000)) {}

std::string InOrderInstrument::MeasureLine(std::int32_t sensor, std::int64_t m) const {
  return MeasureLineIn(state_.mode, sensor, m, state_.shortTcp);
}

// Builds the line without its final CR. Mode 0, sensor 0 and marker 1234 give
// "OK00,00,I,0.11234,0.21234,1234.5,0.11234,0.41234". Mode 6 has a single value and no sensor
// letter, and modes without a branch of their own share the last field order.
std::string MeasureLineIn(std::int32_t mode, std::int32_t sensor, std::int64_t m, bool shortTcp) {
  const std::string d = Digits(m);
  if (mode == 6) {
    return "OK00,06,-" + d + ".25";
  }
  const std::string x = "0.1" + d, y = "0.2" + d, lv = d + ".5", ud = "0.1" + d, vd = "0.4" + d;
  const std::string X = d + ".1", Y = d + ".2", Z = d + ".3", tcp = d, duv = "0.0" + d;
  std::vector<std::string> values;
  if (mode == 0) {
    values = {x, y, lv, ud, vd};
  } else if (mode == 1 && !shortTcp) {
    values = {X, Y, Z, tcp, duv, ud, vd, lv, x, y};
  } else if (mode == 1) {
    values = {tcp, duv, lv, ud, vd};
  } else if (mode == 7) {
    values = {X, Y, Z, x, y};
  } else {
    values = {ud, vd, lv, x, y};
  }
  char head[16];
  std::snprintf(head, sizeof head, "OK00,%02d,%c", static_cast<int>(mode), sensor == 1 ? 'O' : 'I');
  std::string line = head;
  for (const std::string& v : values) {
    line += "," + v;
  }
  return line;
}

// Returns the reply without its final CR and applies the command to state_. `refused` goes both
// ways: set on entry it forces a refusal, and `refuse` sets it when the command itself is not
// acceptable, so that Write can log either case.
std::string InOrderInstrument::Answer(const std::string& command, std::int64_t m, bool& refused) {
  const std::vector<std::string> f = Fields(command);
  const std::string& head = f[0];
  std::int32_t a = 0;
  const bool hasA = f.size() >= 2 && Integer(f[1], a);
  const std::string d = Digits(m);
  const auto refuse = [&refused](const char* status = "ER10") {
    refused = true;
    return std::string(status);
  };
  // Returning before any branch below leaves state_ as it was: a refused "MDS" keeps the old mode,
  // and a refused set-up arms nothing.
  if (refused) {  // refused whatever the command
    return command.substr(0, 3) == "MES" || command == "JAD" ? "ER97" : "ER10";
  }
  if (command == "TYP" || command == "INI" || command == "ZRC" || command == "FCS,2,0" ||
      command == "MMS,2" || command == "WDR,0") {
    return "OK00";
  }
  if (command == "RPR") {
    return std::string("OK00,") + (state_.markedIdentifier ? "FZ" + d : kFixedIdentifier);
  }
  if (head == "MDS" && hasA && f.size() == 2) {
    if (a < 0 || a > 11) {
      return refuse();
    }
    state_.mode = a;
    // An accepted mode command, even to the same mode, drops a capture in progress; "WDR" with a
    // number is then refused until a new set-up and "MES,1".
    state_.armed.clear();
    return "OK00";
  }
  if (head == "SCS" && hasA) {
    // Values 4 and 5 need a third field and the others must not have one: "SCS,4" and "SCS,0,1"
    // are both refused. The third field itself is neither checked nor stored.
    if (a < 0 || a > 5 || (f.size() == 3) != (a == 4 || a == 5)) {
      return refuse();
    }
    state_.syncMode = a;
    return "OK00";
  }
  if (head == "MVS" && f.size() == 2) {
    // A frequency in range that carries the marker: 10.00 to 99.99 Hz.
    return "OK00," + d.substr(0, 2) + "." + d.substr(2, 2);
  }
  if ((head == "FSC" || head == "MSC" || head == "FOA") && hasA) {
    if (head == "FOA") {
      state_.auxEnabled = a;
    }
    return "OK00";
  }
  if (head == "MAB" && hasA) {
    if (a < 0 || a > 2) {
      return refuse();
    }
    state_.sensor = a;
    return "OK00";
  }
  if (head == "MCH" && hasA) {
    if (a < 0 || a > 99) {
      return refuse();
    }
    state_.channel = a;
    return "OK00";
  }
  if (head == "NCH" && hasA) {
    // The list is replaced, not extended, and fields that are not integers are skipped. After
    // "NCH,2,1,3", "STR,43" answers "OK00,2,1,3", where the first 2 is the size of the stored
    // list.
    state_.aux.clear();
    for (std::size_t i = 2; i < f.size(); ++i) {
      std::int32_t c = 0;
      if (Integer(f[i], c)) {
        state_.aux.push_back(c);
      }
    }
    return "OK00";
  }
  if (head == "STR" && hasA) {
    switch (a) {
      case 0:
        return "OK00," + std::to_string(state_.mode);
      case 1:
        return "OK00," + std::to_string(state_.syncMode);
      case 3:
        return "OK00," + std::to_string(state_.channel);
      case 7:
        return "OK00," + d;  // the speed mode: only reported, so it carries the marker
      case 17:
      case 28:
        // Each of these two items exists in one sync mode only: 17 in mode 5, 28 in mode 4.
        if (state_.syncMode != (a == 17 ? 5 : 4)) {
          return refuse();
        }
        return "OK00," + d.substr(0, 2) + "." + d.substr(2, 2) + "Hz";
      case 41:
        return "OK00," + std::to_string(state_.sensor);
      case 43: {
        std::string list = "OK00," + std::to_string(state_.aux.size());
        for (const std::int32_t c : state_.aux) {
          list += "," + std::to_string(c);
        }
        return list;
      }
      case 45:
        return "OK00," + std::to_string(state_.auxEnabled);
      default:
        return refuse();
    }
  }
  if (head == "CMR" && hasA) {
    if (a >= 0 && a <= 8) {
      return "OK00," + MatrixItemText(m, a);
    }
    if (a == 11) {
      return "OK00,CH" + d + " ";
    }
    // Items 0 to 8 and 11 have returned by now, so this answers 9, 10 and 12 to 16.
    if (a >= 0 && a <= 16) {
      return "OK00," + d;
    }
    return refuse();
  }
  if (head == "CMW" && hasA) {
    return a >= 0 && a <= 16 ? "OK00" : refuse();
  }
  if (command == "MES,1") {
    // With a capture armed, "MES,1" starts it instead of measuring: "chunked" becomes
    // "taken-chunked", the value "WDR" looks for. A second "MES,1" adds another "taken-", which no
    // longer matches, so the chunks are refused until a new set-up.
    if (!state_.armed.empty()) {
      state_.armed = "taken-" + state_.armed;
      return "OK00";
    }
    // Two sensors make one answer of two lines: the CR between them is put in here, the last one
    // by Write.
    if (state_.sensor == 2) {
      // The outer sensor's line, then the inner one's, each with a marker of
      // its own: the second is the first plus one.
      const std::int64_t second = nextMarker_++;
      return MeasureLine(1, m) + "\r" + MeasureLine(0, second);
    }
    return MeasureLine(state_.sensor, m);
  }
  if (command == "JAD") {
    if (state_.mode != 8) {
      return refuse("ER97");
    }
    std::string line = "OK00,08";
    // The first sample follows a comma and the other 59 follow semicolons.
    for (std::size_t i = 0; i < 60; ++i) {
      line += (i == 0 ? "," : ";") + SampleText(m, i);
    }
    return line;
  }
  if (command == "WDR") {
    return state_.chunkedProbe ? "ER76" : "OK00";
  }
  if (head == "WCS" && f.size() == 6 && hasA) {
    std::int32_t exponent = 0;
    if (!Integer(f[3], exponent) || exponent < 0 || exponent > 16) {
      return refuse();
    }
    state_.armed = "chunked";
    state_.chunkExponent = exponent;
    return "OK00";
  }
  if (head == "WDR" && hasA) {
    const bool jeita = f.size() == 3;
    // A third field selects the "jeita" capture. Code 8 means 256 samples, so chunks 1 to 4 exist;
    // exponent 8 means 512 samples and chunks 1 to 8. Exponents below 5 are raised to 64 samples,
    // one full chunk.
    const std::int32_t samples =
        jeita ? (1 << state_.jeitaCode) : std::max(64, 1 << (state_.chunkExponent + 1));
    if (state_.armed != (jeita ? "taken-jeita" : "taken-chunked") || a < 1 || a * 64 > samples) {
      return refuse();
    }
    std::string line = "OK00,Lv";
    for (std::size_t j = 0; j < 64; ++j) {
      line += "," + SampleText(m, j);
    }
    return line;
  }
  if ((head == "JAA" || head == "JWA") && hasA && f.size() == 3) {
    if (state_.mode != 8 || a < 1 || a > 4096) {
      return refuse();
    }
    std::string line = head == "JAA" ? "OK00,JAA:Lv," : "OK00,JW,";
    for (std::size_t j = 0; j < static_cast<std::size_t>(a); ++j) {
      const std::string s = SampleText(m, j);
      // "JAA" separates single samples by commas; "JWA" writes each sample three times and ends
      // the group with a semicolon, as in "1000.000,1000.000,1000.000;".
      line += head == "JAA" ? (j == 0 ? "" : ",") + s : s + "," + s + "," + s + ";";
    }
    return line;
  }
  if (head == "ACS" && f.size() == 3) {
    std::int32_t code = 0;
    if (!Integer(f[2], code) || code < 8 || code > 15) {
      return refuse();
    }
    state_.armed = "jeita";
    state_.jeitaCode = code;
    // Start, stop and interval of the spectrum: the start six intervals up.
    char text[64];
    // The interval is echoed as the host wrote it: "0.5" gives "OK00,3.00,70.00,0.5".
    std::snprintf(text, sizeof text, "OK00,%.2f,70.00,%s", 6.0 * std::atof(f[1].c_str()), f[1].c_str());
    return text;
  }
  // Reached by unknown commands and also by known ones whose field count or number did not fit
  // their branch, such as "MDS,x"; values out of range get "ER10" instead.
  return refuse("ER02");
}

// Collects the candidate lines that fit and picks one at random. Without `anyShape`, those
// resembling the expected answer are left out: a command expecting text can get only "ER10" or
// "OK00", one expecting an acknowledgement gets no bare "OK00".
std::string InOrderInstrument::ExtraLine(const std::string& command, bool anyShape) {
  const Shape shape = ShapeOf(command, state_);
  // The extra line takes a marker of its own, so a result made from it matches no command in the
  // log.
  const std::int64_t m = nextMarker_++;
  std::vector<std::string> lines;
  lines.push_back("ER10");
  if (anyShape || shape != Shape::Ack) {
    lines.push_back("OK00");
  }
  if (anyShape || (shape != Shape::Number && shape != Shape::Text)) {
    lines.push_back("OK00," + Digits(m));
  }
  if (anyShape || shape != Shape::Text) {
    lines.push_back("OK00,FZ" + Digits(m));
    // A measurement line whose mode field differs from the instrument's.
    const std::int32_t modes[] = {0, 1, 6, 7};
    std::int32_t mode = modes[random_() % 4];
    // A line in the current mode would pass for the real measurement, so another mode is
    // substituted: 7 for 0, and 0 for the rest.
    if (!anyShape && mode == state_.mode) {
      mode = mode == 0 ? 7 : 0;
    }
    lines.push_back(MeasureLineIn(mode, static_cast<std::int32_t>(random_() % 2), m, state_.shortTcp));
  }
  // A capture's reply may carry a chunk's label (a reply without "JAA:" is
  // read from its ninth character): a chunk before it cannot be told apart.
  if (anyShape || (shape != Shape::Chunk && shape != Shape::Capture && shape != Shape::Text)) {
    std::string chunk = "OK00,Lv";
    for (std::size_t j = 0; j < 64; ++j) {
      chunk += "," + SampleText(m, j);
    }
    lines.push_back(chunk);
  }
  return lines[random_() % lines.size()] + "\r";
}

// The instant at which byte `i`, counted from 0, has arrived completely, hence the one added.
Clock::time_point InOrderInstrument::Arrival(const Segment& s, std::size_t i) const {
  return s.start + LineTime(i + 1);
}

// Looks without consuming anything or moving the clock. Only the first segment with unread bytes
// matters, since later ones start after it has ended.
Link::Look InOrderInstrument::LookAtLine() const {
  if (!open_) {
    return Look::Unknown;
  }
  if (HungUp()) {
    return Look::HungUp;
  }
  // The bytes of the front segments that have arrived by now, counted as Take counts them.
  for (const Segment& s : out_) {
    if (s.consumed < s.bytes.size()) {
      if (now_ < s.start) {
        return Look::Quiet;
      }
      const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now_ - s.start).count();
      const auto arrived = std::min(s.bytes.size(),
                                    static_cast<std::size_t>(elapsed * kLineBytesPerSecond / 1'000'000'000));
      return arrived > s.consumed ? Look::Input : Look::Quiet;
    }
  }
  return Look::Quiet;
}

// Decides at once everything that will happen to the answer; Read merely plays it back. True means
// that the command was taken, not that an answer will come. Each accepted command adds exactly one
// log entry.
bool InOrderInstrument::Write(std::string_view bytes) {
  Tick();
  if (!open_ || gone_) {
    return false;
  }
  std::string command(bytes);
  while (!command.empty() && command.back() == '\r') {
    command.pop_back();
  }
  Taken taken;
  taken.command = command;
  taken.marker = nextMarker_++;
  taken.written = now_;
  taken.operation = operation_;
  // A chance of zero draws nothing from random_, so switching a fault on or off shifts the later
  // draws of the same seed.
  const auto chance = [this](double p) {
    return p > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(random_) < p;
  };
  Next fault;
  // A fault set by ForNext replaces all the chances for this command and is used once. If it names
  // another command it stays set, and the chances apply meanwhile.
  if (nextSet_ && (nextFor_.empty() || nextFor_ == command)) {
    fault = next_;
    nextSet_ = false;
  } else {
    if (chance(faults_.late)) {
      const auto span = (faults_.lateMax - faults_.lateMin).count();
      // The upper end is excluded: with the defaults the delay is 500 to 7999 ms. Equal limits
      // give exactly lateMin.
      fault.lateness = faults_.lateMin + std::chrono::milliseconds(span > 0 ? random_() % span : 0);
    }
    fault.duplicate = chance(faults_.duplicate);
    if (fault.duplicate && faults_.duplicateGapMax.count() > 0 && random_() % 2 == 0) {
      fault.duplicateGap = std::chrono::milliseconds(random_() % (faults_.duplicateGapMax.count() + 1));
    }
    fault.drop = chance(faults_.drop);
    fault.refuse = chance(faults_.refuse);
    fault.hangUp = chance(faults_.hangUp);
    if (chance(faults_.extraBefore)) {
      fault.extraBefore = ExtraLine(command, false);
    }
    if (chance(faults_.extraAfter)) {
      fault.extraAfter = ExtraLine(command, true);
    }
  }
  if (hangUpScheduled_) {
    taken.dropped = true;  // the instrument is going: nothing more is answered
    log_.push_back(std::move(taken));
    return true;
  }
  taken.refused = fault.refuse;
  // Runs even if the answer is then dropped or cut off, so the command still takes effect on
  // state_ and only its reply is lost.
  const std::string answer = Answer(command, taken.marker, taken.refused) + "\r";
  taken.late = fault.lateness.count() > 0;
  // The instrument works a few milliseconds on each command (a measurement
  // longer), then sends the answer once everything before it went out.
  const bool measuring = command == "MES,1" || command == "JAD" || command.substr(0, 3) == "JAA" ||
                         command.substr(0, 3) == "JWA";
  // Gives 2 to 31 ms, or 2 to 301 ms for a measurement; a late answer uses its lateness instead.
  auto work = std::chrono::milliseconds(2 + random_() % (measuring ? 300 : 30));
  if (taken.late) {
    work = fault.lateness;
  }
  // Keeps the answers in order: if earlier output ends at 800 ms, an answer ready at 120 ms still
  // waits until 800.
  taken.due = std::max(now_ + work, lastEnd_);
  // The index this command's entry will get, as log_ grows only at the end of Write. An index
  // stays valid when the vector reallocates; a pointer would not.
  const int owner = static_cast<int>(log_.size());
  if (fault.drop) {
    taken.dropped = true;
    taken.extras = "dropped ";
    log_.push_back(std::move(taken));
    return true;
  }
  Clock::time_point start = taken.due;
  // Moves `start` on by the time each piece takes, so pieces queued in turn follow each other
  // without overlap. An owner of -1 keeps a piece out of the log's byte counts.
  const auto queue = [&](std::string bytesOut, int who, bool hangUp) {
    Segment s{start, std::move(bytesOut), 0, who, hangUp};
    start += LineTime(s.bytes.size());
    out_.push_back(std::move(s));
  };
  if (!fault.extraBefore.empty()) {
    taken.extras += "extra before '" + EscapeBytes(fault.extraBefore, 40) + "' ";
    queue(fault.extraBefore, -1, false);
  }
  taken.answer = answer;
  if (fault.hangUp) {
    // Less than the whole answer, so at least its CR is missing. A cut of 0 queues an empty
    // segment that carries only the hang-up.
    const std::size_t cut = random_() % answer.size();
    taken.extras += "hang-up after " + std::to_string(cut) + " bytes ";
    taken.dropped = true;
    taken.answer = answer.substr(0, cut);
    queue(answer.substr(0, cut), -1, true);
    hangUpScheduled_ = true;
    lastEnd_ = start;
    log_.push_back(std::move(taken));
    return true;
  }
  queue(answer, owner, false);
  // A bare status sent twice cannot be told, by any host, from the next
  // command's acknowledgement: only answers with a content are repeated.
  // (Nor an identifier that every "RPR" gets alike.)
  if (fault.duplicate && answer.size() > 5 && !(command == "RPR" && !state_.markedIdentifier)) {
    taken.extras += "duplicated ";
    if (fault.duplicateGap.count() > 0) {
      taken.extras += std::to_string(fault.duplicateGap.count()) + " ms after it ";
    }
    start += fault.duplicateGap;
    queue(answer, -1, false);
  }
  if (!fault.extraAfter.empty()) {
    taken.extras += "extra after '" + EscapeBytes(fault.extraAfter, 40) + "' ";
    queue(fault.extraAfter, -1, false);
  }
  // Includes extra lines, duplicates and the gap before a duplicate, so the next answer starts
  // behind them all.
  lastEnd_ = start;
  log_.push_back(std::move(taken));
  return true;
}

// Raises the cancel once, then disarms it. Advance does not call this, so a cancel that falls due
// there is raised by the next Write or Read.
void InOrderInstrument::Tick() {
  if (control_ != nullptr && now_ >= cancelAt_) {
    control_->cancelRequested = true;
    cancelAt_ = Clock::time_point::max();
  }
}

// With `keep` the bytes are copied and `got` grows; without it they are thrown away and `got`
// stays as it was, so `room` never ends the loop. Either way the owner's log entry is credited.
void InOrderInstrument::Take(char* buffer, std::size_t room, std::size_t& got, bool keep) {
  while (!out_.empty() && got < room) {
    Segment& s = out_.front();
    std::size_t arrived = 0;
    if (now_ >= s.start) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now_ - s.start).count();
      arrived = std::min(s.bytes.size(),
                         static_cast<std::size_t>(elapsed * kLineBytesPerSecond / 1'000'000'000));
    }
    // Does not go below zero: the clock only moves forward, so `arrived` is never less than what
    // was consumed before.
    const std::size_t n = std::min(arrived - s.consumed, room - got);
    if (n > 0) {
      if (keep) {
        std::memcpy(buffer + got, s.bytes.data() + s.consumed, n);
        got += n;
      }
      if (s.owner >= 0) {
        (keep ? log_[static_cast<std::size_t>(s.owner)].seenBytes
              : log_[static_cast<std::size_t>(s.owner)].discardedBytes) += n;
      }
      s.consumed += n;
    }
    // The test of the start time matters for an empty segment, whose hang-up would otherwise take
    // effect before its time.
    if (s.consumed < s.bytes.size() || now_ < s.start) {
      return;
    }
    // The line goes only after the bytes before the hang-up were taken, so the host can still read
    // a partial answer.
    gone_ = gone_ || s.hangUpAfter;
    out_.pop_front();
  }
}

// Throws away only what has arrived by now; the rest of a reply still on its way is left for the
// next read.
void InOrderInstrument::DiscardInput() {
  std::size_t got = 0;
  Take(nullptr, static_cast<std::size_t>(-1), got, false);
}

// Bytes already there are returned without time passing, and they come before Gone, so the last
// bytes ahead of a hang-up are not lost. Otherwise the clock jumps to the next arrival or, if that
// lies beyond `wait`, to the end of the wait.
LinkRead InOrderInstrument::Read(char* buffer, std::size_t room, std::chrono::milliseconds wait,
                                 std::size_t& got) {
  got = 0;
  if (!open_) {
    return LinkRead::Gone;
  }
  Tick();
  Take(buffer, room, got, true);
  if (got > 0) {
    return LinkRead::Bytes;
  }
  if (gone_) {
    return LinkRead::Gone;
  }
  const auto until = now_ + wait;
  if (!out_.empty()) {
    const Segment& s = out_.front();
    const auto next = Arrival(s, s.consumed);
    if (next <= until) {
      // Wakes at the first byte and takes what came within a couple of
      // milliseconds more, as a read of a serial line does.
      now_ = std::min(until, next + std::chrono::milliseconds(2));
      Tick();
      Take(buffer, room, got, true);
      // Nothing may have come even now: an empty hang-up segment yields Gone, and a wait ending
      // just at the arrival can fall short by rounding and yield Idle.
      return got > 0 ? LinkRead::Bytes : (gone_ ? LinkRead::Gone : LinkRead::Idle);
    }
  }
  now_ = until;
  Tick();
  return gone_ ? LinkRead::Gone : LinkRead::Idle;
}

}  // namespace vorel2::fuzz
