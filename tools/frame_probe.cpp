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
//   frame_probe text <png> <font.pgm> <left> <top> <count>
// reads a line of text drawn in the demo font's 8 x 8 cells (scaled by the
// frame's width over 640, as the text overlay scales them) from the
// position given in fractions of the frame: each cell's texels are read lit
// or dark and matched against the font's letters (the greymap
// make_demo_data wrote: its texture, character c in cell c, 16 to a row).
// Prints the letters read; a cell that matches no letter closely prints
// '?', a dark one ' '.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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

constexpr uint32_t kCell = 8;
constexpr uint32_t kCellsPerRow = 16;

// A binary greymap ("P5", depth 255) of at most 4096 x 4096 whose width
// holds 16 cells and whose height a whole number of them.
bool ReadGreymap(const char* path, std::vector<uint8_t>* pixels, uint32_t* width, uint32_t* height,
                 std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return (*error = "cannot be opened"), false;
  std::string magic;
  long w = 0, h = 0, depth = 0;
  if (!(in >> magic >> w >> h >> depth) || magic != "P5" || depth != 255) return (*error = "not a P5 greymap of depth 255"), false;
  if (w != static_cast<long>(kCell * kCellsPerRow) || h <= 0 || h > 4096 || h % kCell != 0)
    return (*error = "not a font of 16 cells of 8 x 8 to a row"), false;
  in.get();  // the one white-space byte before the pixels
  pixels->assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  if (!in.read(reinterpret_cast<char*>(pixels->data()), static_cast<std::streamsize>(pixels->size())))
    return (*error = "holds fewer pixels than its size names"), false;
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  return true;
}

int ReadText(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: frame_probe text <png> <font.pgm> <left> <top> <count>\n");
    return 1;
  }
  double left = 0.0, top = 0.0;
  if (!ReadFraction(argv[4], &left) || !ReadFraction(argv[5], &top)) {
    std::fprintf(stderr, "frame_probe: the position is not two fractions in [0, 1]\n");
    return 1;
  }
  char* end = nullptr;
  const long count = std::strtol(argv[6], &end, 10);
  if (end == argv[6] || *end != 0 || count < 1 || count > 200) {
    std::fprintf(stderr, "frame_probe: \"%s\" is not a letter count from 1 to 200\n", argv[6]);
    return 1;
  }
  std::vector<uint8_t> frame, font;
  uint32_t width = 0, height = 0, fontWidth = 0, fontHeight = 0;
  std::string error;
  if (!d3d9::ReadPngFile(argv[2], 8192, 8192, &frame, &width, &height, &error)) {
    std::fprintf(stderr, "frame_probe: %s: %s\n", argv[2], error.c_str());
    return 1;
  }
  if (!ReadGreymap(argv[3], &font, &fontWidth, &fontHeight, &error)) {
    std::fprintf(stderr, "frame_probe: %s: %s\n", argv[3], error.c_str());
    return 1;
  }
  const double texel = width / 640.0;
  std::string text;
  for (long i = 0; i < count; ++i) {
    // The cell's texels as the frame shows them: lit where the middle of
    // the texel's square on screen is brighter than half.
    bool lit[kCell * kCell] = {};
    uint32_t litCount = 0;
    for (uint32_t y = 0; y < kCell; ++y)
      for (uint32_t x = 0; x < kCell; ++x) {
        const double fx = left * width + (static_cast<double>(i) * kCell + x + 0.5) * texel;
        const double fy = top * height + (y + 0.5) * texel;
        const auto px = static_cast<uint32_t>(fx), py = static_cast<uint32_t>(fy);
        if (px >= width || py >= height) {
          std::fprintf(stderr, "frame_probe: letter %ld lies outside the frame\n", i);
          return 1;
        }
        const uint8_t* p = &frame[(static_cast<size_t>(py) * width + px) * 4];
        lit[y * kCell + x] = (p[0] + p[1] + p[2]) / 3 > 128;
        litCount += lit[y * kCell + x];
      }
    if (litCount == 0) {
      text += ' ';
      continue;
    }
    // The letter whose cell differs in the fewest texels (lit at half
    // coverage and above).
    uint32_t best = 0, bestOff = kCell * kCell + 1;
    for (uint32_t c = 33; c < 127 && (c / kCellsPerRow + 1) * kCell <= fontHeight; ++c) {
      uint32_t off = 0;
      for (uint32_t y = 0; y < kCell; ++y)
        for (uint32_t x = 0; x < kCell; ++x) {
          const uint8_t v = font[static_cast<size_t>((c / kCellsPerRow) * kCell + y) * fontWidth + (c % kCellsPerRow) * kCell + x];
          off += (v >= 128) != lit[y * kCell + x];
        }
      if (off < bestOff) bestOff = off, best = c;
    }
    // Close: at most a few texels of the 64 differ (filtering and the film
    // noise blur an edge).
    text += bestOff <= 6 ? static_cast<char>(best) : '?';
  }
  std::printf("%s\n", text.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "text") == 0) return ReadText(argc, argv);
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
