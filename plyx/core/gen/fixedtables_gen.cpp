// Writes the fixed-point tables: the quarter-degree sine table (sin x 2^31,
// k = 0..360, then S[361] = S[359]) and the hypot table (sqrt(1 + (i/64)^2)
// x 2^20, i = 0..64, then T[65] = T[64]), each the nearest integer to the
// long double value.
#include <cmath>
#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output>\n", argv[0]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) return 1;
  const long double pi = std::acos(-1.0L);
  uint32_t sine[362];
  for (int k = 0; k <= 360; ++k) {
    const long double v = std::sin(static_cast<long double>(k) * pi / 720.0L) * 2147483648.0L;
    sine[k] = static_cast<uint32_t>(std::llround(v));
  }
  sine[361] = sine[359];
  uint32_t hypot[66];
  for (int i = 0; i <= 64; ++i) {
    const long double r = static_cast<long double>(i) / 64.0L;
    hypot[i] = static_cast<uint32_t>(std::llround(std::sqrt(1.0L + r * r) * 1048576.0L));
  }
  hypot[65] = hypot[64];
  if (sine[360] != 0x80000000u || hypot[0] != 1048576u) {
    std::fprintf(stderr, "fixedtables_gen: unexpected end values\n");
    return 1;
  }
  std::fprintf(out, "// Generated at build time; do not edit.\n");
  std::fprintf(out, "inline constexpr uint32_t kSineTable[362] = {\n");
  for (int k = 0; k < 362; ++k) std::fprintf(out, "    0x%08Xu,\n", sine[k]);
  std::fprintf(out, "};\ninline constexpr uint32_t kHypotTable[66] = {\n");
  for (int i = 0; i < 66; ++i) std::fprintf(out, "    %uu,\n", hypot[i]);
  std::fprintf(out, "};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
