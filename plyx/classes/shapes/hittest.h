#pragma once
// Hit tests over the display list: the topmost node under a stage point,
// the interactive object under it for mouse dispatch (buttons and sprites
// with button events), a point against one node's drawn shape, and a point
// against a mask. Points are in stage coordinates (twips); each node is
// tested in its own coordinates, through the inverse of its concatenated
// matrix, against an edge list built from its character on the first test
// and kept with the node. Rows are half-open: a point on the top side of a
// filled rectangle is inside, on the bottom side outside.
#include <cstdint>

#include "plyx/core/render/fixedmath.h"

namespace plyx {

class PlayerCore;
struct DisplayNode;
struct CharacterDef;

namespace HitTest {

// The clip-event bits that make a sprite behave as a button: press,
// release, releaseOutside, rollOver, rollOut, dragOver, dragOut, keyPress.
inline constexpr uint32_t kButtonEvents = 0x3FC00;

// The last visible node whose drawing lies under the point, or null.
DisplayNode* Topmost(PlayerCore* player, const FixedPoint& point);
// The interactive object under the point, or null; nothing outside the
// visible stage rectangle (inclusive).
DisplayNode* InteractiveAt(PlayerCore* player, const FixedPoint& point, const FixedRect& visibleStage);

// Whether the point lies inside the node's own drawing under its
// concatenated matrix. With buttonsOnly only a sprite with button events
// whose subtree's drawing lies under the point counts.
bool Shape(PlayerCore* player, DisplayNode* node, const FixedMatrix& concatenated, const FixedPoint& point,
           bool buttonsOnly);
// The non-zero winding of the node's and its descendants' drawing at the
// point (the node's matrix is concatenated to parent).
int32_t MaskWinding(PlayerCore* player, DisplayNode* node, const FixedMatrix& parent, const FixedPoint& point);

bool HasButtonEvents(const DisplayNode* node);
// The morph position of a node as a shape pass takes it (16.16; the last
// ratio is the end shape).
int32_t MorphRatio(const DisplayNode* node);
// Drops a node's kept edge list (its content changed).
void ReleaseEdges(DisplayNode* node);

// A button character's state records, read from its bytes with every
// field bounded by the character's data.
struct ButtonRecord {
  static constexpr uint8_t kUp = 0x01;
  static constexpr uint8_t kOver = 0x02;
  static constexpr uint8_t kDown = 0x04;
  static constexpr uint8_t kHitTest = 0x08;
  uint8_t flags;
  uint16_t character;
  uint16_t depth;
  FixedMatrix matrix;
  // DefineButton2: the record's own; DefineButton: the next one of the
  // button's DefineButtonCxform, identity without one.
  ColorTransform color;
};

class ButtonRecords {
 public:
  // Records of a DefineButton (7) or DefineButton2 (34) body as the
  // dictionary keeps it (for 34, from the action offset on).
  ButtonRecords(const uint8_t* data, int32_t length, int tagCode);
  explicit ButtonRecords(const CharacterDef& def);
  // The next record; false at the end of the list or on damage.
  bool Next(ButtonRecord* out);
  bool Malformed() const { return malformed_; }
  // Where reading stopped (after the end record once the list is read).
  int32_t Position() const { return position_; }

 private:
  bool Skip(int64_t n);
  bool SkipFilters();
  void NextSideColor(ColorTransform* out);
  const uint8_t* data_;
  int32_t length_;
  int32_t position_ = 0;
  int tag_;
  bool malformed_ = false;
  bool done_ = false;
  // A DefineButton's DefineButtonCxform body (after the button id).
  const uint8_t* colors_ = nullptr;
  int32_t colorsLength_ = 0;
  int32_t colorsPosition_ = 0;
};

}  // namespace HitTest
}  // namespace plyx
