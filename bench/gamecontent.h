#pragma once
// Bytes with the statistics of a game's files, for the archive benches:
// text as levels, scripts and string tables hold it (words of natural
// frequencies, markup, numbers; LZO1X-1 keeps about a third of it), and
// mixed resources made of table records, meshes (float vertices and 16-bit
// indices), animation tracks and strings (LZO1X-1 keeps about two thirds).
// Neither is random bytes, which LZO stores as literals and expands as a
// copy, far faster than real data. Every run writes the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gamecontent {

// A small deterministic generator (xorshift32), so that every run writes
// the same files.
class Random {
 public:
  explicit Random(uint32_t seed) : m_State(seed * 2654435761u + 0x9E3779B9u) {
    if (m_State == 0) m_State = 1;
  }
  uint32_t Next() {
    m_State ^= m_State << 13;
    m_State ^= m_State >> 17;
    m_State ^= m_State << 5;
    return m_State;
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((uint64_t{Next()} * n) >> 32); }
  float Unit() { return static_cast<float>(Next() >> 8) * (1.0f / 16777216.0f); }
  // Skewed towards 0, as word and type frequencies are: about 1/(i+1).
  uint32_t Skewed(uint32_t n) {
    const float u = Unit();
    const uint32_t i = static_cast<uint32_t>(std::pow(static_cast<float>(n) + 1.0f, u)) - 1;
    return i < n ? i : n - 1;
  }

 private:
  uint32_t m_State;
};

// The words of the game's texts: identifiers, asset paths, dialogue.
class Vocabulary {
 public:
  Vocabulary() {
    static const char* const kSyllables[] = {"ka", "ro", "mi", "tan", "el", "dor", "va", "shi", "un", "gre",
                                             "lo", "fen", "ar", "is", "bo", "nu", "quel", "ta", "ri", "os",
                                             "an", "the", "ing", "er", "en", "ou", "st", "ch", "pre", "com"};
    Random r(99);
    for (uint32_t i = 0; i < 800; ++i) {
      std::string w;
      const uint32_t n = 1 + r.Below(3) + (r.Below(4) == 0 ? 1 : 0);
      for (uint32_t s = 0; s < n; ++s) w += kSyllables[r.Below(sizeof kSyllables / sizeof *kSyllables)];
      m_Words.push_back(w);
    }
  }
  // Prose draws on every word; names and paths on the few a level uses.
  const std::string& Word(Random& r) const { return m_Words[r.Skewed(static_cast<uint32_t>(m_Words.size()))]; }
  const std::string& Name(Random& r) const { return m_Words[r.Skewed(kNames)]; }
  static constexpr uint32_t kNames = 60;

 private:
  std::vector<std::string> m_Words;
};

inline const Vocabulary& Words() {
  static const Vocabulary v;
  return v;
}

inline void Put(std::vector<uint8_t>& out, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + n);
}
inline void PutText(std::vector<uint8_t>& out, const std::string& s) { Put(out, s.data(), s.size()); }
template <class T>
void PutValue(std::vector<uint8_t>& out, T v) {
  Put(out, &v, sizeof v);
}

// Text as the game keeps it: object lists in markup, script source and
// string tables, words drawn with natural frequencies.
inline void AppendText(std::vector<uint8_t>& out, size_t size, Random& r) {
  const Vocabulary& v = Words();
  static const char* const kClasses[] = {"Prop", "Npc", "Light", "Trigger", "Door", "Pickup", "Sound", "Spawn"};
  static const char* const kKeywords[] = {"if", "local", "return", "end", "then", "else", "function", "while"};
  char number[64];
  const size_t end = out.size() + size;
  uint32_t id = r.Below(5000);
  // Most text files are object lists; the rest script and string tables.
  const uint32_t style = r.Below(4);
  while (out.size() < end) {
    std::string line;
    const uint32_t kind = r.Below(4) == 0 ? r.Below(3) : style < 2 ? 0 : style - 1;
    if (kind == 0) {
      std::snprintf(number, sizeof number, "%.2f\" y=\"%.2f\" z=\"%.1f", static_cast<float>(r.Below(400)) - 200.0f,
                    static_cast<float>(r.Below(400)) - 200.0f, static_cast<float>(r.Below(4)) * 2.0f);
      const std::string name = v.Name(r);
      line = "  <object class=\"" + std::string(kClasses[r.Skewed(8)]) + "_" + name + "\" name=\"" + name + "_" +
             std::to_string(id++) + "\" x=\"" + number + "\" model=\"data/" + v.Name(r) + "/" + name + ".msh\" visible=\"1\" shadows=\"" +
             std::to_string(r.Below(4) == 0) + "\" layer=\"" + std::to_string(r.Skewed(4)) + "\"/>\n";
    } else if (kind == 1) {
      line = std::string(2 * (1 + r.Below(3)), ' ');
      if (r.Below(3) == 0)
        line += r.Below(2) ? "end\n" : "return true\nend\n";
      else
        line += std::string(kKeywords[r.Skewed(8)]) + " self." + v.Name(r) + ":" + v.Name(r) + "(" + v.Name(r) +
                ", " + std::to_string(r.Skewed(100)) + ")\n";
    } else {
      line = "STR_" + v.Name(r) + "_" + std::to_string(id++) + " = \"";
      const uint32_t words = 4 + r.Below(10);
      for (uint32_t w = 0; w < words; ++w) line += (w ? " " : "") + v.Word(r);
      line += ".\"\n";
    }
    PutText(out, line);
  }
  out.resize(end);
}

// Fixed-size records of a game table: ids counting up, types and flags of
// few values, positions on a grid, a hash, small counts, padding.
inline void AppendRecords(std::vector<uint8_t>& out, size_t size, Random& r) {
  const size_t end = out.size() + size;
  uint32_t id = r.Below(100000);
  while (out.size() < end) {
    PutValue<uint32_t>(out, id++);
    PutValue<uint16_t>(out, static_cast<uint16_t>(r.Skewed(12)));
    PutValue<uint16_t>(out, static_cast<uint16_t>(r.Below(3) == 0 ? 0x8001 : 0x0001));
    PutValue<float>(out, static_cast<float>(r.Below(256)) * 0.5f);
    PutValue<float>(out, static_cast<float>(r.Below(256)) * 0.5f);
    PutValue<float>(out, r.Below(4) == 0 ? r.Unit() * 10.0f : 0.0f);
    PutValue<uint32_t>(out, r.Next());  // a name hash
    PutValue<uint32_t>(out, r.Below(2) ? 0xFFFFFFFFu : id - 1 - r.Below(16));
    PutValue<uint16_t>(out, static_cast<uint16_t>(r.Skewed(64)));
    PutValue<uint16_t>(out, 0);
  }
  out.resize(end);
}

// A mesh: vertices (position, normal, texture coordinates) of a smooth
// surface laid out as a grid, then its 16-bit triangle indices.
inline void AppendMesh(std::vector<uint8_t>& out, size_t size, Random& r) {
  const size_t end = out.size() + size;
  const uint32_t width = 8 + r.Below(24);
  const float scale = 0.25f + r.Unit();
  const size_t vertexBytes = size * 2 / 3;
  const size_t vertexEnd = out.size() + vertexBytes;
  uint32_t n = 0;
  while (out.size() < vertexEnd) {
    const float x = static_cast<float>(n % width) * scale, y = static_cast<float>(n / width) * scale;
    const float z = std::sin(x * 0.7f) * std::cos(y * 0.3f) + r.Unit() * 0.01f;
    const float nx = -0.7f * std::cos(x * 0.7f) * std::cos(y * 0.3f), ny = 0.3f * std::sin(x * 0.7f) * std::sin(y * 0.3f);
    const float length = std::sqrt(nx * nx + ny * ny + 1.0f);
    const float v[8] = {x, y, z, nx / length, ny / length, 1.0f / length, x / (scale * width), y / (scale * width)};
    Put(out, v, sizeof v);
    ++n;
  }
  for (uint32_t i = 0; out.size() < end; ++i) {
    const uint32_t row = i / (width - 1), column = i % (width - 1);
    const uint16_t a = static_cast<uint16_t>(row * width + column);
    const uint16_t tri[6] = {a, static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + width),
                             static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + width + 1),
                             static_cast<uint16_t>(a + width)};
    Put(out, tri, sizeof tri);
  }
  out.resize(end);
}

// Animation tracks: key times at 30 Hz and smooth values, then the same
// tracks quantised to 16 bits.
inline void AppendCurves(std::vector<uint8_t>& out, size_t size, Random& r) {
  const size_t end = out.size() + size;
  const float speed = 0.05f + r.Unit() * 0.2f, phase = r.Unit() * 6.0f;
  uint32_t track = 0;
  for (uint32_t k = 0; out.size() < end; ++k) {
    if (k % 64 == 0) track = r.Below(10);
    const float t = static_cast<float>(k) / 30.0f;
    const float value = std::sin(t * speed * 30.0f + phase);
    if (track < 3) {  // constant: a scale or a rest pose
      PutValue<float>(out, t);
      PutValue<float>(out, track < 1 ? 1.0f : 0.0f);
    } else if (track < 7) {
      PutValue<uint16_t>(out, static_cast<uint16_t>((value + 1.0f) * 32767.0f));
    } else {
      PutValue<float>(out, t);
      PutValue<float>(out, value);
    }
  }
  out.resize(end);
}

// A file of sections of several kinds, as a resource with its header
// records, meshes, tracks and strings.
inline void AppendMixed(std::vector<uint8_t>& out, size_t size, Random& r) {
  const size_t end = out.size() + size;
  while (out.size() < end) {
    const size_t section = std::min<size_t>(end - out.size(), 512 + r.Below(7 * 1024));
    switch (r.Below(4)) {
      case 0: AppendRecords(out, section, r); break;
      case 1: AppendMesh(out, section, r); break;
      case 2: AppendCurves(out, section, r); break;
      default: AppendText(out, section, r); break;
    }
  }
}

}  // namespace gamecontent
