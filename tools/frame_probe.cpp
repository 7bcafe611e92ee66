// frame_probe: what a region of a captured frame looks like, for the game's
// end-to-end test (shell scripts cannot read a PNG).
//   frame_probe <picture> <left> <top> <right> <bottom>
// The picture is a PNG (a capture) or an X window dump (a presented window,
// as xwd writes it).
// The region is given in fractions of the frame's width and height. Prints
// one line:
//   mean M min A max B rowstep S
// M, A and B the mean, lowest and highest brightness of its pixels (the mean
// of R, G and B, 0-255); S the largest change of a row's mean brightness
// from the row above it (an even surface changes slowly from row to row,
// stripes jump). A second line gives the mean of each channel:
//   rgb R G B
// (a first-line reader is not disturbed by it). Exit code 1 with a message
// on a bad argument or file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "d3d9/imagefile.h"

namespace {

bool ReadFraction(const char* text, double* out) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != 0 || !(value >= 0.0 && value <= 1.0)) return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: frame_probe <png or xwd> <left> <top> <right> <bottom> (fractions of the frame)\n");
    return 1;
  }
  double box[4] = {};
  for (int i = 0; i < 4; ++i) {
    if (!ReadFraction(argv[2 + i], &box[i])) {
      std::fprintf(stderr, "frame_probe: \"%s\" is not a fraction in [0, 1]\n", argv[2 + i]);
      return 1;
    }
  }
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
  std::string error;
  if (!d3d9::ReadFrameImageFile(argv[1], 8192, 8192, &pixels, &width, &height, &error)) {
    std::fprintf(stderr, "frame_probe: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const auto x0 = static_cast<uint32_t>(box[0] * width), y0 = static_cast<uint32_t>(box[1] * height);
  const uint32_t x1 = std::min(static_cast<uint32_t>(box[2] * width), width);
  const uint32_t y1 = std::min(static_cast<uint32_t>(box[3] * height), height);
  if (x0 >= x1 || y0 >= y1) {
    std::fprintf(stderr, "frame_probe: the region holds no pixel\n");
    return 1;
  }
  double sum = 0.0, low = 255.0, high = 0.0, step = 0.0, previous = -1.0;
  double channels[3] = {};  // as read: blue, green, red
  for (uint32_t y = y0; y < y1; ++y) {
    double row = 0.0;
    for (uint32_t x = x0; x < x1; ++x) {
      const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      const double v = (p[0] + p[1] + p[2]) / 3.0;
      for (int c = 0; c < 3; ++c) channels[c] += p[c];
      row += v;
      low = std::min(low, v);
      high = std::max(high, v);
    }
    sum += row;
    row /= (x1 - x0);
    if (previous >= 0.0) step = std::max(step, std::fabs(row - previous));
    previous = row;
  }
  const double count = static_cast<double>(x1 - x0) * (y1 - y0);
  const double mean = sum / count;
  std::printf("mean %.1f min %.1f max %.1f rowstep %.1f\n", mean, low, high, step);
  std::printf("rgb %.1f %.1f %.1f\n", channels[2] / count, channels[1] / count, channels[0] / count);
  return 0;
}
