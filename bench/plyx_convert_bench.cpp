// The player's number texts against double-conversion's ToPrecision(15) and
// snprintf("%.15g"), and its text-to-number rule against strtod, on one
// corpus in one process. Each iteration runs every contender over the whole
// corpus; counters are medians of nanoseconds per value and the ratios
// player/peer (targets: at most 2 against double-conversion, at most 1.5
// against strtod). Answers are checked first: the texts after normalising
// the exponent form (digits and decimal exponent), the numbers exactly,
// and any difference stops the run. A value exactly halfway between two
// 15-digit texts may take either (the peers break ties differently); the
// exact decimal expansion decides which values are halfway, and the count
// of them is reported.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <double-conversion/double-conversion.h>

#include "bench/benchquick.h"
#include "bench/benchrun.h"
#include "bench/benchstats.h"
#include "plyx/core/script/conversions.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<double> Corpus() {
  std::mt19937_64 random(20261215);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::vector<double> values;
  for (int i = 0; i < 4000; ++i) {
    double v = mantissa(random) * std::pow(10.0, exponent(random));
    if (i % 3 == 0) v = -v;
    values.push_back(v);
  }
  for (double v : {0.1, 0.2, 0.3, 1.0 / 3.0, 123.456, 1e15, 1e21, 1.5e-7, 0.00001, 2.5e-300, 1.7e308})
    values.push_back(v);
  return values;
}

// Sign, significant digits without leading or trailing zeros, and the
// decimal exponent of the first digit: "-123e4" for -1.23e4 in any form.
std::string Normalise(const std::string& text) {
  std::string digits;
  bool negative = false;
  int pointAt = -1;
  int exponent = 0;
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      pointAt = static_cast<int>(digits.size());
    } else if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c == 'e' || c == 'E') {
      exponent = std::atoi(text.c_str() + i + 1);
      break;
    }
  }
  if (pointAt < 0) pointAt = static_cast<int>(digits.size());
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  const int lead = pointAt - static_cast<int>(first) - 1 + exponent;
  digits = digits.substr(first);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return (negative ? "-" : "") + digits + "e" + std::to_string(lead);
}

const double_conversion::DoubleToStringConverter& Converter() {
  static const double_conversion::DoubleToStringConverter converter(
      double_conversion::DoubleToStringConverter::EMIT_POSITIVE_EXPONENT_SIGN, "Infinity", "NaN", 'e', -6, 21, 6,
      0);
  return converter;
}

std::string PeerText(double v) {
  char buffer[64];
  double_conversion::StringBuilder builder(buffer, sizeof(buffer));
  Converter().ToPrecision(v, 15, &builder);
  return builder.Finalize();
}

// The referee for 15 significant digits. Every double is a finite binary
// fraction, so its full decimal expansion decides: when the digits past the
// fifteenth are exactly "5" and zeros, the value lies halfway between two
// 15-digit texts, both equally near (the peers break such ties differently:
// double-conversion away from zero, snprintf to even), and down and up are
// set to the two, normalised. Otherwise there is one right answer.
bool HalfwayAt15(double v, std::string* down, std::string* up) {
  // Enough digits for the exact expansion of any double.
  char exact[1200];
  std::snprintf(exact, sizeof(exact), "%.1100e", std::fabs(v));
  std::string digits;
  const char* p = exact;
  for (; *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  const int exponent = std::atoi(p + 1);
  if (digits.size() < 16 || digits[15] != '5' || digits.find_first_not_of('0', 16) != std::string::npos)
    return false;
  const std::string sign = v < 0 ? "-" : "";
  std::string low = digits.substr(0, 15), high = low;
  int highExponent = exponent;
  int at = 14;
  for (; at >= 0 && high[static_cast<size_t>(at)] == '9'; --at) high[static_cast<size_t>(at)] = '0';
  if (at < 0) {
    high = "1" + high.substr(1);
    ++highExponent;
  } else {
    ++high[static_cast<size_t>(at)];
  }
  auto text = [&](const std::string& d, int e) { return sign + d.substr(0, 1) + "." + d.substr(1) + "e" + std::to_string(e); };
  *down = Normalise(text(low, exponent));
  *up = Normalise(text(high, highExponent));
  return true;
}

void BM_NumberToText(benchmark::State& state) {
  const std::vector<double> values = Corpus();
  // Off a halfway value all three agree; on one, each gives one of the two
  // nearest texts. Anything else stops the run.
  int64_t halfway = 0;
  for (double v : values) {
    char ours[plyx::kNumberTextMax];
    plyx::NumberToChars(v, ours);
    char printf15[64];
    std::snprintf(printf15, sizeof(printf15), "%.15g", v);
    const std::string n = Normalise(ours), peer = Normalise(PeerText(v)), printfs = Normalise(printf15);
    std::string down, up;
    bool right;
    if (HalfwayAt15(v, &down, &up)) {
      ++halfway;
      auto nearest = [&](const std::string& t) { return t == down || t == up; };
      right = nearest(n) && nearest(peer) && nearest(printfs);
    } else {
      right = n == peer && n == printfs;
    }
    if (!right) {
      char message[256];
      std::snprintf(message, sizeof(message), "%.17g: ours %s, double-conversion %s, snprintf %s", v, ours,
                    PeerText(v).c_str(), printf15);
      state.SkipWithError(message);
      return;
    }
  }
  std::vector<double> ours, dc, printfs;
  size_t sink = 0;
  for (auto _ : state) {
    char text[64];
    auto t0 = Clock::now();
    for (double v : values) sink += plyx::NumberToChars(v, text);
    auto t1 = Clock::now();
    for (double v : values) {
      double_conversion::StringBuilder builder(text, sizeof(text));
      Converter().ToPrecision(v, 15, &builder);
      sink += static_cast<size_t>(builder.position());
      builder.Finalize();
    }
    auto t2 = Clock::now();
    for (double v : values) sink += static_cast<size_t>(std::snprintf(text, sizeof(text), "%.15g", v));
    auto t3 = Clock::now();
    const double n = static_cast<double>(values.size());
    ours.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / n);
    dc.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / n);
    printfs.push_back(std::chrono::duration<double, std::nano>(t3 - t2).count() / n);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["plyx_ns"] = Median(ours);
  state.counters["double_conversion_ns"] = Median(dc);
  state.counters["snprintf_ns"] = Median(printfs);
  state.counters["ratio_dc"] = Median(ours) / Median(dc);
  state.counters["ratio_snprintf"] = Median(ours) / Median(printfs);
  state.counters["halfway_values"] = static_cast<double>(halfway);
}
BENCHMARK(BM_NumberToText)->Iterations(benchquick::Rounds(30));

void BM_TextToNumber(benchmark::State& state) {
  std::vector<std::string> texts;
  for (double v : Corpus()) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.15g", v);
    // Decimal texts only: the script reads a leading "0" followed by
    // octal digits as octal.
    if (text[0] == '0' && text[1] != '.' && text[1] != 0) continue;
    texts.emplace_back(text);
  }
  for (const std::string& t : texts)
    if (plyx::TextToNumber(t.c_str()) != std::strtod(t.c_str(), nullptr)) {
      char message[256];
      std::snprintf(message, sizeof(message), "\"%s\": ours %.17g, strtod %.17g", t.c_str(),
                    plyx::TextToNumber(t.c_str()), std::strtod(t.c_str(), nullptr));
      state.SkipWithError(message);
      return;
    }
  std::vector<double> ours, theirs;
  double sink = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const std::string& t : texts) sink += plyx::TextToNumber(t.c_str());
    auto t1 = Clock::now();
    for (const std::string& t : texts) sink += std::strtod(t.c_str(), nullptr);
    auto t2 = Clock::now();
    const double n = static_cast<double>(texts.size());
    ours.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / n);
    theirs.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / n);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["plyx_ns"] = Median(ours);
  state.counters["strtod_ns"] = Median(theirs);
  state.counters["ratio"] = Median(ours) / Median(theirs);
}
BENCHMARK(BM_TextToNumber)->Iterations(benchquick::Rounds(30));

}  // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv); }
