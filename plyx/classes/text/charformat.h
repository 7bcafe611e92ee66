#pragma once
// The character and paragraph formats of a text field. A field keeps each
// distinct format once, in a table; its characters carry table indices.
#include <cstdint>

namespace plyx {

struct CharacterDef;

struct CharFormat {
  static constexpr uint32_t kBold = 0x1;
  static constexpr uint32_t kItalic = 0x2;
  static constexpr uint32_t kUnderline = 0x8;
  static constexpr uint32_t kFontFlag = 0x40;
  static constexpr uint32_t kMetricsValid = 0x4000;
  static constexpr int32_t kFaceSize = 128;
  static constexpr int32_t kTargetSize = 31;
  static constexpr int32_t kUrlSize = 128;

  char face[kFaceSize];
  char target[kTargetSize];
  char url[kUrlSize];
  uint32_t style;
  uint32_t color;  // r, g, b, a from the low byte
  int32_t size;    // twips, negated; -1: no size
  int32_t leading;
  int32_t letterSpacing;
  // Metrics cache, -1 while unknown.
  int32_t ascent;
  int32_t descent;
  int32_t halfHeight;
  const CharacterDef* font;  // the resolved embedded font
  int32_t image;             // the field's image this format's text stands for, 1-based; 0 none

  // Empty strings, no size, opaque black, unknown metrics.
  static CharFormat Make();
  // Equal in everything scripts can see (metrics and the valid bit aside);
  // face and target without case.
  bool SameAs(const CharFormat& other) const;
  // The setters cut an overlong value to the buffer and forget the
  // metrics.
  void SetFace(const char* text);
  void SetTarget(const char* text);
  void SetUrl(const char* text);
  void SetSize(int32_t twips);
  void ForgetMetrics();
  int32_t SizeTwips() const { return size < 0 ? -size : size; }
};

struct ParaFormat {
  static constexpr int32_t kMaxTabs = 64;
  int32_t tabs[kMaxTabs];  // stops in pixels
  int32_t tabCount;
  int32_t leftMargin, rightMargin, indent, leading, blockIndent;  // twips
  uint8_t align;                                                  // 0 left, 1 right, 2 center
  uint8_t bullet;

  static ParaFormat Make();
  bool SameAs(const ParaFormat& other) const;
};

// Copies text into a buffer of `size` bytes, cut at the last whole UTF-8
// character that fits with the terminator.
void CopyBounded(char* buffer, int32_t size, const char* text);

}  // namespace plyx
