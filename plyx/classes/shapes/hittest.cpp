#include "plyx/classes/shapes/hittest.h"

#include "plyx/classes/text/edittext.h"

#include <cstring>

#include "plyx/classes/shapes/drawinglist.h"
#include "plyx/classes/shapes/shapereader.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/movie/tagreader.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/render/edges.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/core/script/scriptvalue.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace HitTest {
namespace {

struct HitValue : ScriptValue {
  ~HitValue() { Clear(); }
};

bool HitIsClip(const DisplayNode* node) {
  const uint8_t kind = node->Kind();
  return kind == kCharSprite || kind == kCharLoadedClip;
}

// The node's matrix after parent's.
FixedMatrix HitConcat(const DisplayNode* node, const FixedMatrix& parent) {
  FixedMatrix m;
  FixedMatrix::Concat(node->transform.matrix, parent, &m);
  return m;
}

FixedPoint HitLocal(const FixedMatrix& concatenated, const FixedPoint& point) {
  FixedMatrix inverse;
  FixedMatrix::Invert(concatenated, &inverse);
  FixedPoint local;
  FixedMatrix::TransformPoint(inverse, point, &local);
  return local;
}

// The styles of a script drawing replayed for a hit test: each fill gets
// an index of its own, nothing is drawn.
class HitStyles final : public DrawingSink {
 public:
  uint16_t SolidStyle(uint32_t) override { return Next(); }
  uint16_t GradientStyle(const DrawGradient&, const FixedMatrix&, bool) override { return Next(); }
  uint16_t BitmapStyle(void*, const FixedMatrix&, bool, bool) override { return Next(); }

 private:
  uint16_t Next() { return count_ < 0xFFFF ? ++count_ : count_; }
  uint16_t count_ = 0;
};

// A clip's script drawing (drawing API), when it has one.
DrawingList* HitDrawing(const DisplayNode* node) {
  const uint8_t kind = node->Kind();
  if ((kind != kCharSprite && kind != kCharLoadedClip && kind != kCharMovieRoot) || !node->sprite ||
      node->sprite->Node() != node)
    return nullptr;
  DrawingList* drawing = node->sprite->Drawing(false);
  return drawing && drawing->Count() ? drawing : nullptr;
}

// Builds the node's edge list in its character's coordinates; false when
// it has no drawing of its own or the data is damaged. A script drawing
// changes between tests: its edges are built for each.
bool HitEdges(PlayerCore* player, DisplayNode* node) {
  DrawingList* drawing = HitDrawing(node);
  if (!drawing && node->hitBuilt && node->hitRatio == node->ratio) return node->hitEdges != nullptr;
  ReleaseEdges(node);
  node->hitBuilt = true;
  node->hitRatio = node->ratio;
  const CharacterDef* def = node->character;
  EdgeBuilder builder(player->Context());
  bool ok = false;
  if (drawing) {
    HitStyles styles;
    FixedMatrix identity;
    FixedMatrix::SetIdentity(&identity);
    ok = drawing->Replay(identity, &styles, &builder, nullptr) && !builder.Failed();
  } else {
    if (!def || (def->kind != kCharShape && def->kind != kCharMorphShape)) return false;
    ShapeReader reader;
    if (!reader.Begin(player->Context(), *def, nullptr, HitTest::MorphRatio(node))) return false;
    ok = BuildShapeEdges(reader, builder);
  }
  RasterEdge* edges = builder.Take();
  if (!ok) {
    // A damaged shape is hit nowhere.
    EdgeBuilder::FreeList(edges);
    return false;
  }
  uint32_t fills = 0;
  for (const RasterEdge* e = edges; e; e = e->next) {
    if (e->fillLeft > fills) fills = e->fillLeft;
    if (e->fillRight > fills) fills = e->fillRight;
  }
  node->hitEdges = edges;
  node->hitFillCount = static_cast<uint16_t>(fills);
  return edges != nullptr;
}

bool HitOwnDrawing(PlayerCore* player, DisplayNode* node, const FixedMatrix& concatenated, const FixedPoint& point) {
  const FixedPoint local = HitLocal(concatenated, point);
  FixedRect bounds;
  node->ContentBounds(&bounds);
  if (node->Kind() == kCharEditText) {
    // A text field is hit anywhere inside its rectangle, edges included.
    return !FixedRect::IsEmpty(&bounds) && local.x >= bounds.xmin && local.x <= bounds.xmax &&
           local.y >= bounds.ymin && local.y <= bounds.ymax;
  }
  if (FixedRect::IsEmpty(&bounds) || local.x < bounds.xmin || local.x > bounds.xmax || local.y < bounds.ymin ||
      local.y > bounds.ymax)
    return false;
  if (node->Kind() == kCharBitmap) return local.y < bounds.ymax;
  if (!HitEdges(player, node)) return false;
  int32_t inlineState[64] = {};
  int32_t* state = inlineState;
  const int32_t count = node->hitFillCount;
  if (count >= 64) {
    state = static_cast<int32_t*>(PlyxMem::Alloc(sizeof(int32_t) * (count + 1), alignof(int32_t), player->Context()));
    if (!state) return false;
    std::memset(state, 0, sizeof(int32_t) * (count + 1));
  }
  const bool hit = EdgeListHit(node->hitEdges, local.x, local.y, state, count);
  if (state != inlineState) PlyxMem::FreeEntry(state);
  return hit;
}

// The winding of the edges filled on one side only (a mask's fills all
// count as one).
int32_t HitWinding(const RasterEdge* list, const FixedPoint& p) {
  int32_t winding = 0;
  for (const RasterEdge* e = list; e; e = e->next) {
    if (p.y < e->y0 || p.y >= e->y1) continue;
    const bool left = e->fillLeft != 0, right = e->fillRight != 0;
    if (left == right) continue;
    const int32_t n = EdgeCrossings(*e, p.x, p.y);
    winding += (left ? e->direction : -e->direction) * n;
  }
  return winding;
}

int32_t WindingTree(PlayerCore* player, DisplayNode* node, const FixedMatrix& parent, const FixedPoint& point) {
  const FixedMatrix m = HitConcat(node, parent);
  int32_t winding = 0;
  if (HitEdges(player, node)) winding += HitWinding(node->hitEdges, HitLocal(m, point));
  for (DisplayNode* c = node->firstChild; c; c = c->next) winding += WindingTree(player, c, m, point);
  return winding;
}

// The first sibling after a clipping layer that it does not clip.
DisplayNode* HitPastClip(DisplayNode* layer) {
  DisplayNode* n = layer->next;
  while (n && n->depth <= layer->clipDepth) n = n->next;
  return n;
}

void Tree(PlayerCore* player, DisplayNode* node, DisplayNode** result, const FixedMatrix& parent,
          const FixedPoint& point, bool force, bool buttonsOnly);

// Children in depth order, clipping layers deciding over the siblings they
// clip; then the clipping layers themselves as button areas.
template <typename Visit>
void HitChildren(PlayerCore* player, DisplayNode* node, const FixedMatrix& m, const FixedPoint& point, Visit visit) {
  for (DisplayNode* c = node->firstChild; c;) {
    if (c->clipDepth) {
      c = WindingTree(player, c, m, point) != 0 ? c->next : HitPastClip(c);
      continue;
    }
    visit(c, false);
    c = c->next;
  }
  for (DisplayNode* c = node->firstChild; c;) {
    if (!c->clipDepth) {
      c = c->next;
      continue;
    }
    visit(c, true);
    c = HitPastClip(c);
  }
}

FixedMatrix HitAncestors(const DisplayNode* node);

// Script masks: a node that masks another counts only as a button area (as
// a clipping layer does); a masked node, with its subtree, only where its
// mask's drawing lies under the point.
bool HitScriptMask(PlayerCore* player, const DisplayNode* node, const FixedPoint& point, bool* buttonsOnly) {
  if (node->maskOf) {
    *buttonsOnly = true;
    return true;
  }
  if (DisplayNode* mask = node->maskedBy) return WindingTree(player, mask, HitAncestors(mask), point) != 0;
  return true;
}

void Tree(PlayerCore* player, DisplayNode* node, DisplayNode** result, const FixedMatrix& parent,
          const FixedPoint& point, bool force, bool buttonsOnly) {
  if (!(node->flags & DisplayNode::kVisible) && !force) return;
  if (!HitScriptMask(player, node, point, &buttonsOnly)) return;
  const FixedMatrix m = HitConcat(node, parent);
  if (Shape(player, node, m, point, buttonsOnly)) *result = node;
  HitChildren(player, node, m, point, [&](DisplayNode* c, bool layer) {
    Tree(player, c, result, m, point, force, layer ? true : buttonsOnly);
  });
}

// The hit area a sprite names, when it names a display object with a node.
DisplayNode* HitAreaOf(PlayerCore* player, DisplayNode* node) {
  if (!node->sprite) return nullptr;
  HitValue v;
  if (!player->GetMemberByName(node->sprite->Object(), "hitArea", &v)) return nullptr;
  ScriptObject* o = PlayerCore::ObjectOfValue(v);
  if (!o || !o->GetDisplayObject()) return nullptr;
  return static_cast<SpriteInstance*>(o->GetDisplayObject())->Node();
}

FixedMatrix HitAncestors(const DisplayNode* node) {
  FixedMatrix m;
  for (const DisplayNode* p = node->parent; p; p = p->parent) {
    FixedMatrix next;
    FixedMatrix::Concat(m, p->transform.matrix, &next);
    m = next;
  }
  return m;
}

bool HitButton(PlayerCore* player, DisplayNode* node, const FixedMatrix& m, const FixedPoint& point) {
  const CharacterDef* def = node->character;
  if (!def || !def->owner) return false;
  ButtonRecords records(*def);
  ButtonRecord r;
  while (records.Next(&r)) {
    if (!(r.flags & ButtonRecord::kHitTest)) continue;
    CharacterDef* shown = def->owner->FindCharacter(r.character);
    if (!shown) continue;
    // A stand-in node for the record, tested and dropped.
    DisplayNode temp;
    temp.Init();
    temp.character = shown;
    temp.depth = r.depth + node->depth;
    temp.transform.matrix = r.matrix;
    const bool hit = Shape(player, &temp, HitConcat(&temp, m), point, false);
    ReleaseEdges(&temp);
    if (hit) return true;
  }
  return false;
}

// A field's no-select flag: bit 0x10 of the second flags byte of its
// DefineEditText body (which the dictionary keeps from the flags on).
bool HitFieldSelectable(const DisplayNode* node) {
  const CharacterDef* def = node->character;
  return !(def && def->data && def->dataLength >= 2 && (def->data[1] & 0x10));
}

// A link of the field's html text under the point (field space).
bool HitFieldLink(const DisplayNode* node, const FixedPoint& local) {
  const char* target = nullptr;
  return node->editText && node->editText->LinkAt(local.x, local.y, &target) != nullptr;
}

void Interactive(PlayerCore* player, DisplayNode* node, DisplayNode** result, const FixedMatrix& parent,
                 const FixedPoint& point, bool inMaskedLayer) {
  if (!(node->flags & DisplayNode::kVisible)) return;
  if (!HitScriptMask(player, node, point, &inMaskedLayer)) return;
  const FixedMatrix m = HitConcat(node, parent);
  if (node->Kind() == kCharEditText) {
    // A field that cannot be selected takes the mouse only on its links
    // (an image's among them), and that ends the test; one that can,
    // anywhere inside its rectangle, and the clips of its images, tested
    // below as its children, may still take the point from it.
    const bool selectable = HitFieldSelectable(node);
    const bool hit = selectable ? HitOwnDrawing(player, node, m, point) : HitFieldLink(node, HitLocal(m, point));
    if (hit) {
      *result = node;
      if (!selectable || !node->editText || node->editText->ImageCount() == 0) return;
    }
  }
  if (HasButtonEvents(node)) {
    DisplayNode* found = nullptr;
    if (DisplayNode* area = HitAreaOf(player, node)) {
      Tree(player, area, &found, HitAncestors(area), point, true, inMaskedLayer);
    } else {
      Tree(player, node, &found, parent, point, false, inMaskedLayer);
    }
    if (found) *result = node;
    return;  // its children are not mouse targets of their own
  }
  if (node->Kind() == kCharButton && HitButton(player, node, m, point)) *result = node;
  HitChildren(player, node, m, point, [&](DisplayNode* c, bool layer) {
    Interactive(player, c, result, m, point, layer ? true : inMaskedLayer);
  });
}

}  // namespace

void ReleaseEdges(DisplayNode* node) {
  EdgeBuilder::FreeList(node->hitEdges);
  node->hitEdges = nullptr;
  node->hitFillCount = 0;
  node->hitBuilt = false;
}

int32_t MorphRatio(const DisplayNode* node) { return node->ratio >= 0xFFFF ? kFixedOne : node->ratio; }

bool HasButtonEvents(const DisplayNode* node) {
  if (!HitIsClip(node) || !node->sprite) return false;
  SpriteInstance* sprite = node->sprite;
  return sprite->HasClipEvent(kButtonEvents) || (sprite->Object()->EventMask() & kButtonEvents) != 0;
}

bool Shape(PlayerCore* player, DisplayNode* node, const FixedMatrix& concatenated, const FixedPoint& point,
           bool buttonsOnly) {
  if (buttonsOnly) {
    if (!HasButtonEvents(node)) return false;
    int32_t winding = 0;
    if (HitEdges(player, node)) winding += HitWinding(node->hitEdges, HitLocal(concatenated, point));
    for (DisplayNode* c = node->firstChild; c; c = c->next) winding += WindingTree(player, c, concatenated, point);
    return winding != 0;
  }
  return HitOwnDrawing(player, node, concatenated, point);
}

int32_t MaskWinding(PlayerCore* player, DisplayNode* node, const FixedMatrix& parent, const FixedPoint& point) {
  return WindingTree(player, node, parent, point);
}

DisplayNode* Topmost(PlayerCore* player, const FixedPoint& point) {
  DisplayNode* root = player->GetStage().Root();
  if (!root) return nullptr;
  DisplayNode* result = nullptr;
  Tree(player, root, &result, FixedMatrix(), point, false, false);
  return result;
}

DisplayNode* InteractiveAt(PlayerCore* player, const FixedPoint& point, const FixedRect& visibleStage) {
  if (point.x < visibleStage.xmin || point.x > visibleStage.xmax || point.y < visibleStage.ymin ||
      point.y > visibleStage.ymax)
    return nullptr;
  DisplayNode* root = player->GetStage().Root();
  if (!root) return nullptr;
  DisplayNode* result = nullptr;
  Interactive(player, root, &result, FixedMatrix(), point, false);
  return result;
}

// --- button records ----------------------------------------------------------

ButtonRecords::ButtonRecords(const uint8_t* data, int32_t length, int tagCode)
    : data_(data), length_(data && length > 0 ? length : 0), tag_(tagCode) {
  // DefineButton2 bodies begin with the offset of their condition actions.
  if (tag_ == 34 && !Skip(2)) done_ = true;
}

ButtonRecords::ButtonRecords(const CharacterDef& def) : ButtonRecords(def.data, def.dataLength, def.tagCode) {
  if (tag_ == 7 && def.words[2]) {
    colors_ = reinterpret_cast<const uint8_t*>(def.words[2]);
    colorsLength_ = static_cast<int32_t>(def.words[3]);
  }
}

void ButtonRecords::NextSideColor(ColorTransform* out) {
  *out = ColorTransform();
  if (!colors_ || colorsPosition_ >= colorsLength_) return;
  TagReader r;
  r.data = colors_;
  r.upperLimit = colorsLength_;
  r.lowerLimit = 0;
  r.position = colorsPosition_;
  ColorTransform ct;
  r.ReadColorTransform(&ct, false);
  // A body cut short gives the rest of the records no colour of their own.
  if (r.overrun || r.position > colorsLength_) {
    colors_ = nullptr;
    return;
  }
  colorsPosition_ = r.position;
  *out = ct;
}

bool ButtonRecords::Skip(int64_t n) {
  if (n < 0 || position_ + n > length_) {
    malformed_ = true;
    done_ = true;
    return false;
  }
  position_ += static_cast<int32_t>(n);
  return true;
}

bool ButtonRecords::SkipFilters() {
  if (position_ >= length_) return Skip(1);
  const uint8_t count = data_[position_++];
  for (uint32_t i = 0; i < count; ++i) {
    if (position_ >= length_) return Skip(1);
    const uint8_t id = data_[position_++];
    static constexpr int32_t kFixed[] = {23, 9, 15, 27, -1, -1, 80, -1};
    if (id > 7) continue;
    if (kFixed[id] >= 0) {
      if (!Skip(kFixed[id])) return false;
    } else if (id == 5) {
      // Convolution: two size bytes, 8 bytes, size x size floats, a colour
      // and a flags byte.
      if (position_ + 2 > length_) return Skip(2);
      const int64_t x = data_[position_], y = data_[position_ + 1];
      if (!Skip(2 + 8 + x * y * 4 + 4 + 1)) return false;
    } else {
      // Gradient glow and bevel: count colours and count ratios.
      if (position_ >= length_) return Skip(1);
      const int64_t n = data_[position_++];
      if (!Skip(n * 4 + n + 19)) return false;
    }
  }
  return true;
}

bool ButtonRecords::Next(ButtonRecord* out) {
  if (done_) return false;
  if (position_ >= length_) return Skip(1);
  const uint8_t flags = data_[position_];
  if (!flags) {
    done_ = true;
    return false;
  }
  TagReader r;
  r.data = data_;
  r.upperLimit = length_;
  r.lowerLimit = 0;
  r.position = position_ + 1;
  out->flags = flags;
  out->character = r.ReadU16();
  out->depth = r.ReadU16();
  r.ReadMatrix(&out->matrix);
  if (tag_ == 34) r.ReadColorTransform(&out->color, true);
  if (r.overrun || r.position > length_) {
    malformed_ = true;
    done_ = true;
    return false;
  }
  position_ = r.position;
  if (tag_ == 7) NextSideColor(&out->color);
  if (tag_ == 34) {
    if ((flags & 0x10) && !SkipFilters()) return false;
    if ((flags & 0x20) && !Skip(1)) return false;
  }
  return true;
}

}  // namespace HitTest
}  // namespace plyx
