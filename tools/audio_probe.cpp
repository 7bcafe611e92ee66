// audio_probe: how loud given tones are in a recording of the game's mix,
// for the game's end-to-end test (SDL's "disk" audio driver writes what the
// game mixed as raw 32-bit floats, channels interleaved).
//   audio_probe <raw file> <channels> <rate> <hertz>...
// Prints one line per tone:
//   <hertz> peak P
// P the largest amplitude of that tone (full scale 1) over the windows of a
// tenth of a second the recording holds, the channels averaged. Exit code 1
// with a message on a bad argument or file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool ReadCount(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || value < low || value > high) return false;
  *out = value;
  return true;
}

// The amplitude of one frequency over a window (Goertzel).
double ToneAmplitude(const std::vector<float>& window, double hertz, double rate) {
  const double w = 2.0 * 3.14159265358979323846 * hertz / rate;
  const double coefficient = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (float x : window) {
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2.0 * std::sqrt(std::fmax(power, 0.0)) / static_cast<double>(window.size());
}

}  // namespace

int main(int argc, char** argv) {
  long channels = 0, rate = 0;
  if (argc < 5 || !ReadCount(argv[2], 1, 8, &channels) || !ReadCount(argv[3], 8000, 192000, &rate)) {
    std::fprintf(stderr, "usage: %s <raw file> <channels 1-8> <rate> <hertz>...\n", argv[0]);
    return 1;
  }
  std::vector<long> tones;
  for (int i = 4; i < argc; ++i) {
    long hertz = 0;
    if (!ReadCount(argv[i], 1, rate / 2 - 1, &hertz)) {
      std::fprintf(stderr, "audio_probe: %s is no frequency below half the rate\n", argv[i]);
      return 1;
    }
    tones.push_back(hertz);
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::fprintf(stderr, "audio_probe: cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<double> peaks(tones.size(), 0.0);
  std::vector<float> frame(static_cast<size_t>(channels));
  std::vector<float> window;
  const size_t windowFrames = static_cast<size_t>(rate / 10);
  window.reserve(windowFrames);
  size_t windows = 0;
  while (std::fread(frame.data(), sizeof(float), frame.size(), f) == frame.size()) {
    double sum = 0.0;
    for (float v : frame) sum += std::isfinite(v) ? v : 0.0f;
    window.push_back(static_cast<float>(sum / static_cast<double>(channels)));
    if (window.size() < windowFrames) continue;
    for (size_t t = 0; t < tones.size(); ++t)
      peaks[t] = std::fmax(peaks[t], ToneAmplitude(window, static_cast<double>(tones[t]), static_cast<double>(rate)));
    window.clear();
    ++windows;
  }
  std::fclose(f);
  if (windows == 0) {
    std::fprintf(stderr, "audio_probe: %s holds less than a tenth of a second\n", argv[1]);
    return 1;
  }
  for (size_t t = 0; t < tones.size(); ++t) std::printf("%ld peak %.4f\n", tones[t], peaks[t]);
  return 0;
}
