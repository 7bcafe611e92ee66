#pragma once
// Writes movie bytes for the player's tests: the file header with any
// signature, version and declared length (patched to the real length at
// Finish unless forced), the frame rectangle with minimal bits, the 8.8
// frame rate and the frame count, then tags with short or long headers.
// Corruption knobs write what a damaged file would hold.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plyx::testsupport {

// A rectangle in twips.
struct SwfRect {
  int32_t xmin = 0, xmax = 11000, ymin = 0, ymax = 8000;
};

// A MATRIX record: scale and rotate parts are written when flagged.
struct SwfMatrix {
  bool hasScale = false;
  int32_t a = 65536, d = 65536;
  bool hasRotate = false;
  int32_t b = 0, c = 0;
  int32_t tx = 0, ty = 0;
};

// A CXFORM record; channels red, green, blue, alpha.
struct SwfCxform {
  bool hasMult = false;
  bool hasAdd = false;
  int16_t mult[4] = {256, 256, 256, 256};
  int16_t add[4] = {0, 0, 0, 0};
};

// The fields of a PlaceObject2 or PlaceObject3 tag; negative numbers and
// empty options are left out.
struct SwfPlace {
  bool move = false;
  uint16_t depth = 1;
  int32_t character = -1;
  bool hasMatrix = false;
  SwfMatrix matrix;
  bool hasCxform = false;
  SwfCxform cxform;
  int32_t ratio = -1;
  bool hasName = false;
  std::string name;
  int32_t clipDepth = -1;
  int32_t blendMode = -1;  // PlaceObject3 only
  bool hasClipActions = false;
  std::vector<uint8_t> clipActions;  // as ClipActions makes them, or damaged
};

class SwfWriter {
 public:
  using Rect = SwfRect;

  // A writer of bare tags (a sprite body): no file header.
  static SwfWriter Tags();
  // The bytes written so far, as they are.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  static std::vector<uint8_t> MatrixBytes(const SwfMatrix& m);
  static std::vector<uint8_t> CxformBytes(const SwfCxform& c, bool withAlpha);
  // A clip-action list: {event flags, action bytes} records and the end.
  static std::vector<uint8_t> ClipActions(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& records);

  SwfWriter& PlaceObject(uint16_t id, uint16_t depth, const SwfMatrix& m, const SwfCxform* cxform = nullptr);
  SwfWriter& PlaceObject2(const SwfPlace& place);
  SwfWriter& PlaceObject3(const SwfPlace& place);
  SwfWriter& RemoveObject(uint16_t id, uint16_t depth);
  SwfWriter& RemoveObject2(uint16_t depth);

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
  std::vector<uint8_t> PlaceBody(const SwfPlace& place, bool third);

  std::vector<uint8_t> bytes_;
  bool forced_ = false;
  uint32_t forcedLength_ = 0;
};

}  // namespace plyx::testsupport
