#pragma once
// What scripts draw on a clip: an append-only list of drawing commands in
// twips with the drawing's bounds kept up to date as commands arrive. The
// list is replayed under the clip's matrix whenever the clip is drawn,
// into fill edges and stroke runs, as a shape's records would be.
#include <cstdint>

#include "plyx/core/render/edges.h"
#include "plyx/core/render/fixedmath.h"

namespace plyx {

struct MemContext;
class SpriteInstance;
class Stroker;

// Colours 0xRRGGBB, alphas 0..100, coordinates in twips. The two pointer
// slots carry a fill's copied matrix and its gradient record or bitmap.
struct DrawCommand {
  enum Kind : int32_t {
    kSolidFill = 0,
    kGradientFill = 1,
    kMoveTo = 2,
    kLineTo = 3,
    kCurveTo = 4,
    kLineStyle = 5,
    kEndFill = 6,
    kCloseSlot = 7,
    kBitmapFill = 8,
  };
  int32_t kind;
  int32_t a, b, c, d;
  void* matrix;   // gradient and bitmap fills: a copied FixedMatrix
  void* payload;  // gradient fills: a DrawGradient; bitmap fills: the source
};

// The gradient of a gradient fill: colours red, green, blue, alpha (alpha
// 0..255), ratios and the stop count.
struct DrawGradient {
  static constexpr int kMaxStops = 8;
  uint8_t colors[16][4];
  uint8_t ratios[16];
  uint8_t count;
};

// What a replay hands on: the fill and line styles it activates and the
// edges of their areas and outlines.
class DrawingSink {
 public:
  virtual ~DrawingSink() = default;
  // A new fill or line style; answers the fill index its edges carry (0:
  // the style is not drawn).
  virtual uint16_t SolidStyle(uint32_t rgba) = 0;
  virtual uint16_t GradientStyle(const DrawGradient& gradient, const FixedMatrix& matrix, bool linear) = 0;
  virtual uint16_t BitmapStyle(void* source, const FixedMatrix& matrix, bool clipped, bool smoothed) = 0;
};

class DrawingList {
 public:
  static constexpr uint32_t kGrowBy = 50;

  static DrawingList* Create(MemContext* context, SpriteInstance* owner);
  void Destroy();

  // Appends one command; false when the list could not grow (it is then
  // emptied).
  bool Append(int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d, void* matrix = nullptr,
              void* payload = nullptr);
  void MoveTo(int32_t x, int32_t y);
  void LineTo(int32_t x, int32_t y) { Append(DrawCommand::kLineTo, x, y, 1, 0); }
  void CurveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay) { Append(DrawCommand::kCurveTo, cx, cy, ax, ay); }
  void BeginSolidFill(int32_t color, int32_t alpha, bool noFill);
  // Stops with a ratio outside 0..255 append nothing; answers whether the
  // fill was appended.
  bool BeginGradientFill(bool linear, int32_t count, const int32_t* colors, const int32_t* alphas,
                         const int32_t* ratios, const FixedMatrix& matrix, bool noFill);
  bool BeginBitmapFill(void* source, const FixedMatrix& matrix, bool clip, bool smoothing);
  void SetLineStyle(int32_t width, int32_t color, int32_t alpha, bool noLine);
  void EndFill();
  void Clear();

  // Replays the list under matrix (twips to device units): fill areas go
  // to fills, line runs to the stroker (null: no strokes), each with the
  // index its sink style answered. An open fill at the end is closed by a
  // line appended to the list.
  bool Replay(const FixedMatrix& matrix, DrawingSink* sink, EdgeBuilder* fills, Stroker* stroker);

  const FixedRect& Bounds() const { return bounds_; }
  uint32_t Count() const { return count_; }
  uint32_t Capacity() const { return capacity_; }
  const DrawCommand& At(uint32_t i) const { return commands_[i]; }
  int32_t LineWidth() const { return lineWidth_; }

 private:
  DrawingList() = default;
  void FreePayloads();
  void MarkDirty();

  MemContext* context_ = nullptr;
  SpriteInstance* owner_ = nullptr;
  FixedRect bounds_;
  FixedPoint current_;
  int32_t lineWidth_ = 0;
  DrawCommand* commands_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  bool markDirty_ = true;
};

}  // namespace plyx
