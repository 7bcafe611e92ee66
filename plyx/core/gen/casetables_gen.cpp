// Writes the simple case tables from the Unicode character database:
// mappings whose two characters are both in the Basic Multilingual Plane and
// were assigned by Unicode 3.1. The upper-case table also keeps U+03F2 ->
// U+03A3, its mapping in that version (its later target is newer). Fails
// unless the tables have 697 and 707 pairs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t kLowerPairs = 697;
constexpr size_t kUpperPairs = 707;

std::vector<unsigned char> g_old(0x10000, 0);  // assigned by 3.1

bool AgeAtMost31(const std::string& age) {
  return age == "1.1" || age == "2.0" || age == "2.1" || age == "3.0" || age == "3.1";
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

bool ReadAges(const char* path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    const size_t semi = line.find(';');
    if (semi == std::string::npos) continue;
    const std::string range = Trim(line.substr(0, semi));
    const std::string age = Trim(line.substr(semi + 1));
    if (!AgeAtMost31(age)) continue;
    unsigned long first = 0, last = 0;
    const size_t dots = range.find("..");
    first = std::strtoul(range.c_str(), nullptr, 16);
    last = dots == std::string::npos ? first : std::strtoul(range.c_str() + dots + 2, nullptr, 16);
    for (unsigned long c = first; c <= last && c < 0x10000; ++c) g_old[c] = 1;
  }
  return true;
}

bool Eligible(unsigned long from, unsigned long to) { return from < 0x10000 && to < 0x10000 && g_old[from] && g_old[to]; }

void Write(std::FILE* out, const char* name, const std::vector<std::pair<unsigned, unsigned>>& pairs) {
  std::fprintf(out, "inline constexpr CasePair %s[%zu] = {\n", name, pairs.size());
  for (const auto& p : pairs) std::fprintf(out, "    {0x%04X, 0x%04X},\n", p.first, p.second);
  std::fprintf(out, "};\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <UnicodeData.txt> <DerivedAge.txt> <output>\n", argv[0]);
    return 1;
  }
  if (!ReadAges(argv[2])) {
    std::fprintf(stderr, "casetables_gen: cannot read %s\n", argv[2]);
    return 1;
  }
  std::ifstream data(argv[1]);
  if (!data) {
    std::fprintf(stderr, "casetables_gen: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<std::pair<unsigned, unsigned>> lower, upper;
  std::string line;
  while (std::getline(data, line)) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, ';')) fields.push_back(f);
    while (fields.size() < 15) fields.emplace_back();
    const unsigned long code = std::strtoul(fields[0].c_str(), nullptr, 16);
    if (!fields[12].empty()) {
      const unsigned long to = std::strtoul(fields[12].c_str(), nullptr, 16);
      if (Eligible(code, to)) upper.emplace_back(code, to);
    }
    if (!fields[13].empty()) {
      const unsigned long to = std::strtoul(fields[13].c_str(), nullptr, 16);
      if (Eligible(code, to)) lower.emplace_back(code, to);
    }
  }
  upper.emplace_back(0x03F2, 0x03A3);
  std::sort(lower.begin(), lower.end());
  std::sort(upper.begin(), upper.end());
  if (lower.size() != kLowerPairs || upper.size() != kUpperPairs) {
    std::fprintf(stderr, "casetables_gen: %zu lower and %zu upper pairs, expected %zu and %zu\n", lower.size(),
                 upper.size(), kLowerPairs, kUpperPairs);
    return 1;
  }
  std::FILE* out = std::fopen(argv[3], "w");
  if (!out) return 1;
  std::fprintf(out, "// Generated at build time from the Unicode character database; do not edit.\n");
  Write(out, "kLowerCasePairs", lower);
  Write(out, "kUpperCasePairs", upper);
  return std::fclose(out) == 0 ? 0 : 1;
}
