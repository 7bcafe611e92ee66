#pragma once
// The text-format record: the native data of TextFormat script objects and
// of the entries of style sheets. Each property has a bit in the set mask;
// only set properties are applied to a field's formats.
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

struct CharFormat;
struct ParaFormat;
class ScriptObject;

inline constexpr uint8_t kClassTextFormat = 18;
inline constexpr uint8_t kClassStyleSheet = 23;

struct TextFormatRecord {
  static constexpr uint32_t kFont = 0x1;
  static constexpr uint32_t kSize = 0x2;
  static constexpr uint32_t kColor = 0x4;
  static constexpr uint32_t kBold = 0x8;
  static constexpr uint32_t kItalic = 0x10;
  static constexpr uint32_t kUnderline = 0x20;
  static constexpr uint32_t kUrl = 0x40;
  static constexpr uint32_t kTarget = 0x80;
  static constexpr uint32_t kAlign = 0x100;
  static constexpr uint32_t kLeftMargin = 0x200;
  static constexpr uint32_t kRightMargin = 0x400;
  static constexpr uint32_t kIndent = 0x800;
  static constexpr uint32_t kLeading = 0x1000;
  static constexpr uint32_t kBlockIndent = 0x2000;
  static constexpr uint32_t kTabStops = 0x4000;
  static constexpr uint32_t kBullet = 0x8000;
  static constexpr uint32_t kLetterSpacing = 0x40000;
  static constexpr int32_t kDisplayBlock = 0;
  static constexpr int32_t kDisplayInline = 1;
  static constexpr int32_t kDisplayNone = 2;

  int32_t* tabStops;  // pixels, owned
  int32_t tabStopCount;
  char* font;  // owned strings, null when not set
  char* url;
  char* target;
  MemContext* context;
  int32_t color;  // 0xRRGGBB
  uint32_t setMask;
  int32_t size;  // points
  int32_t align;
  int32_t leftMargin, rightMargin, indent, blockIndent, leading, letterSpacing;  // pixels
  int32_t display;
  uint8_t bold, italic, underline, bullet;

  // Every field 0, nothing set; null when out of memory.
  static TextFormatRecord* Create(MemContext* context);
  static void Destroy(TextFormatRecord* record);
  // Replace a string or the tab stops with copies (null: cleared); false
  // when out of memory (the old value stays).
  bool SetString(char** field, const char* text);
  bool SetTabStops(const int32_t* stops, int32_t count);

  // The set properties applied to a field's formats.
  void ApplyTo(CharFormat* format) const;
  void ApplyTo(ParaFormat* format) const;
};

// The record of a text-format object (class kind 18), else null.
TextFormatRecord* TextFormatOf(const ScriptObject* object);
// Makes the object a text-format object owning the record (freed with the
// object); false when the object cannot take it.
bool BindTextFormat(ScriptObject* object, TextFormatRecord* record);

}  // namespace plyx
