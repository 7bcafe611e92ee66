#pragma once
// Writes movie bytes for the player's tests: the file header with any
// signature, version and declared length (patched to the real length at
// Finish unless forced), the frame rectangle with minimal bits, the 8.8
// frame rate and the frame count, then tags with short or long headers.
// Corruption knobs write what a damaged file would hold.
#include <cstdint>
#include <string>
#include <vector>

namespace plyx::testsupport {

// A rectangle in twips.
struct SwfRect {
  int32_t xmin = 0, xmax = 11000, ymin = 0, ymax = 8000;
};

class SwfWriter {
 public:
  using Rect = SwfRect;

  explicit SwfWriter(const char* signature = "UEF", uint8_t version = 8, Rect frame = Rect{},
                     uint16_t rate = 30 << 8, uint16_t frameCount = 1);

  // Tag with a short header when the body is under 63 bytes, unless long
  // is asked for.
  SwfWriter& Tag(uint16_t code, const std::vector<uint8_t>& body, bool forceLong = false);
  // A header that declares a length of its own (negative, oversized), with
  // the given body bytes after it.
  SwfWriter& TagWithLength(uint16_t code, int32_t declared, const std::vector<uint8_t>& body);
  SwfWriter& SetBackgroundColor(uint8_t r, uint8_t g, uint8_t b);
  SwfWriter& ShowFrame();
  SwfWriter& End();
  SwfWriter& FrameLabel(const std::string& label);
  SwfWriter& DoAction(const std::vector<uint8_t>& actions);
  SwfWriter& DoInitAction(uint16_t spriteId, const std::vector<uint8_t>& actions);
  SwfWriter& ScriptLimits(uint16_t depth, uint16_t seconds);
  SwfWriter& DefineSound(uint16_t id);
  SwfWriter& StartSound(uint16_t id, uint8_t infoFlags = 0);
  SwfWriter& DefineShape(uint16_t id, Rect bounds);
  SwfWriter& DefineSprite(uint16_t id, uint16_t frames, const std::vector<uint8_t>& tags);
  SwfWriter& DefineFont2(uint16_t id, uint8_t flags, const std::string& name, uint16_t glyphs = 0);
  SwfWriter& Raw(const std::vector<uint8_t>& bytes);

  // Declared length written at Finish instead of the real one.
  SwfWriter& ForceDeclaredLength(uint32_t length);
  // The movie bytes, optionally cut to their first `keep` bytes.
  std::vector<uint8_t> Finish(size_t keep = SIZE_MAX) const;

  static std::vector<uint8_t> RectBytes(Rect r);

 private:
  std::vector<uint8_t> bytes_;
  bool forced_ = false;
  uint32_t forcedLength_ = 0;
};

}  // namespace plyx::testsupport
