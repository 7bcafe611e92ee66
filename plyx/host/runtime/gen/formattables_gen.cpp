// Writes the formatter's power tables: 10^0 to 10^64 and the rounding
// offsets 10^-1 to 10^-64 followed by 0, each the double nearest to the
// long double value.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output>\n", argv[0]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) return 1;
  std::fprintf(out, "// Generated at build time; do not edit.\n");
  std::fprintf(out, "inline constexpr double kPowersOfTen[65] = {\n");
  long double p = 1.0L;
  for (int i = 0; i <= 64; ++i) {
    std::fprintf(out, "    %a,\n", static_cast<double>(p));
    p *= 10.0L;
  }
  std::fprintf(out, "};\n");
  std::fprintf(out, "inline constexpr double kRoundingOffsets[65] = {\n");
  long double q = 1.0L;
  for (int i = 1; i <= 64; ++i) {
    q /= 10.0L;
    std::fprintf(out, "    %a,\n", static_cast<double>(q));
  }
  std::fprintf(out, "    0.0,\n};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
