/*
 * Native code behind script colour transforms, transforms and the geometry methods of movie clips.
 * Each entry point picks its operation by index; for the two classes, index 0 constructs,
 * attaching an allocated block, a class kind and a destructor to the script object, and later
 * calls check that kind before they cast the block back. Results go the other way: display values
 * become plain numbers and are handed to the script class found under flash.geom, so a failed
 * lookup leaves the call's result unset. Matrix factors and colour records are 16.16 fixed point,
 * positions are twentieths of a pixel, and display colour multipliers are in 1/256 steps.
 */
#include "plyx/classes/natives/geomnatives.h"

#include <cmath>
#include <new>

#include "plyx/classes/shapes/hittest.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/security.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/conversions.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/core/script/scriptvalue.h"
#include "plyx/host/runtime/memcontext.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

void GeomFreeRecord(ScriptObject* object, uintptr_t data) {
  (void)object;
  // The record is plain integers, so releasing the block is enough; zero data means nothing was
  // attached.
  if (data) PlyxMem::FreeEntry(reinterpret_cast<void*>(data));
}

ColorTransformRecord* GeomRecord(ScriptObject* object) {
  // The kind check must come before the cast, because other classes keep different data in the
  // same userData word. Null tells callers that the object is no colour transform.
  if (!object || object->ClassKind() != kClassColorTransform || !object->Native()) return nullptr;
  return reinterpret_cast<ColorTransformRecord*>(object->Native()->userData);
}

// Accessor indexes 101.. in pairs: alpha, red, green, blue multipliers,
// then their offsets; the record's slot of each.
constexpr int kAccessorSlot[8] = {6, 0, 2, 4, 7, 1, 3, 5};

}  // namespace

// Slots alternate multiplier and offset, in the order red, green, blue, alpha, so a channel's
// offset is always its multiplier's slot plus one.
ColorTransformRecord ColorTransformRecord::Identity() {
  return ColorTransformRecord{{kFixedOne, 0, kFixedOne, 0, kFixedOne, 0, kFixedOne, 0}};
}

const ColorTransformRecord* ColorTransformOf(const ScriptObject* object) {
  return GeomRecord(const_cast<ScriptObject*>(object));
}

// Narrows 16.16 values to the display's 16-bit channels: a multiplier of 0.5 is 32768 and becomes
// 128, while an offset of 10 is 655360 and becomes 10.
void ToDisplayColorTransform(const ColorTransformRecord& r, ColorTransform* out) {
  // Display channels are alpha, red, green, blue.
  static constexpr int kSlot[4] = {6, 0, 2, 4};
  for (int c = 0; c < 4; ++c) {
    // The shift rounds down, whereas the division for the offset rounds toward zero, so an offset
    // of -1.5 becomes -1.
    const int32_t m = r.values[kSlot[c]] >> 8;
    const int32_t o = r.values[kSlot[c] + 1] / kFixedOne;
    // Clamping keeps the cast from wrapping: a multiplier of 200 gives 51200 here and is held at
    // 32767 instead of turning negative.
    out->channels[c].multiplier = static_cast<int16_t>(m < INT16_MIN ? INT16_MIN : (m > INT16_MAX ? INT16_MAX : m));
    out->channels[c].offset = static_cast<int16_t>(o < INT16_MIN ? INT16_MIN : (o > INT16_MAX ? INT16_MAX : o));
  }
  out->flags = ColorTransform::kMultipliers | ColorTransform::kOffsets;
  ColorTransform::ComputeFlags(out);
}

void ColorTransformNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  if (index == 0) {
    if (!call.construct || !call.self) return;
    ColorTransformRecord r = ColorTransformRecord::Identity();
    // Eight or more arguments set every slot and a single colour transform is copied. Other
    // argument counts, or a single value of another kind, leave the identity.
    if (call.argCount >= 8) {
      // Arguments: red, green, blue, alpha multipliers, then the offsets.
      static constexpr int kArgSlot[8] = {0, 2, 4, 6, 1, 3, 5, 7};
      for (int i = 0; i < 8; ++i) r.values[kArgSlot[i]] = TruncateToInt32(player->ToNumber(call.args[i]) * kFixedOne);
    } else if (call.argCount == 1) {
      if (const ColorTransformRecord* other = GeomRecord(PlayerCore::ObjectOfValue(call.args[0]))) r = *other;
    }
    // The kind is set only once the record exists, so GeomRecord never finds the kind on an object
    // whose allocation failed here. The destructor set below is what returns the block.
    auto* record = static_cast<ColorTransformRecord*>(
        PlyxMem::Alloc(sizeof(ColorTransformRecord), alignof(ColorTransformRecord), player->Context()));
    if (!record) return;  // the object stays plain
    *record = r;
    call.self->SetClassKind(kClassColorTransform);
    call.self->SetNativeData(reinterpret_cast<uintptr_t>(record));
    call.self->SetNativeDestructor(&GeomFreeRecord);
    return;
  }
  ColorTransformRecord* r = GeomRecord(call.self);
  if (!r) return;
  // Concatenation applies the second transform first, then this one. With a multiplier of 0.5 and
  // offset 10 here, and 2 and 20 in the second, the result is multiplier 0.5 * 2 = 1 and offset 10
  // + 0.5 * 20 = 20.
  if (index == 1) {
    if (call.argCount < 1) return;
    const ColorTransformRecord* second = GeomRecord(PlayerCore::ObjectOfValue(call.args[0]));
    if (!second) return;
    const ColorTransformRecord first = *r;
    for (int c = 0; c < 8; c += 2) {
      // 64-bit operands are needed because even 1.0 times 1.0 is 2^32 before the division. Each
      // store below reads from the second record only the slot it overwrites, so an object may be
      // concatenated with itself.
      const int64_t m = first.values[c], o = first.values[c + 1];
      r->values[c + 1] = static_cast<int32_t>(o + m * second->values[c + 1] / kFixedOne);
      r->values[c] = static_cast<int32_t>(m * second->values[c] / kFixedOne);
    }
    return;
  }
  if (index >= 101 && index <= 116) {
    // Two neighbouring indexes share a slot, odd reading and even writing: 109 and 110 both give
    // entry 4, which is slot 7, the alpha offset.
    const int slot = kAccessorSlot[(index - 101) / 2];
    if ((index & 1) != 0) {
      call.result->SetNumber(player->Context(), static_cast<double>(r->values[slot]) / kFixedOne);
    } else if (call.argCount >= 1) {
      r->values[slot] = TruncateToInt32(player->ToNumber(call.args[0]) * kFixedOne);
    }
    return;
  }
  // The packed colour comes from the offsets alone, cut to whole numbers: 255, 128 and 0 give
  // 0xFF8000. Multipliers play no part.
  if (index == 117) {
    const uint32_t red = static_cast<uint32_t>(r->values[1] / kFixedOne);
    const uint32_t green = static_cast<uint32_t>(r->values[3] / kFixedOne);
    const uint32_t blue = static_cast<uint32_t>(r->values[5] / kFixedOne);
    call.result->SetNumber(player->Context(), static_cast<int32_t>((red << 16) | (green << 8) | blue));
    return;
  }
  if (index == 118 && call.argCount >= 1) {
    const int32_t v = TruncateToInt32(player->ToNumber(call.args[0]));
    r->values[1] = ((v >> 16) & 255) * kFixedOne;
    r->values[3] = ((v >> 8) & 255) * kFixedOne;
    r->values[5] = (v & 255) * kFixedOne;
    // With the colour multipliers at zero, the offsets alone decide the colour. The alpha slots 6
    // and 7 keep their values, so setting a colour does not change opacity.
    r->values[0] = r->values[2] = r->values[4] = 0;
  }
}

// --- geometry objects for natives ----------------------------------------------------

namespace {

// A script value that clears itself when its scope ends, so the early returns below need no
// cleanup of their own.
struct GeomValue : ScriptValue {
  ~GeomValue() { Clear(); }
};

// The clip a call runs for: its this-object's clip, else level 0.
SpriteInstance* GeomCallingClip(const NativeCall& call) {
  auto* clip = call.self ? static_cast<SpriteInstance*>(call.self->GetDisplayObject()) : nullptr;
  return clip ? clip : call.player->FindLevelRoot(0);
}

bool GeomClass(NativeCall& call, const char* name, ScriptValue* out) { return FlashClass(call, "geom", name, out); }

}  // namespace

// Looks up "flash" from the calling clip first and falls back to the current domain's global
// object, then steps through the package to the class. It succeeds only if each step yields an
// object; on failure, out must not be used as a class.
bool FlashClass(NativeCall& call, const char* package, const char* name, ScriptValue* out) {
  PlayerCore* player = call.player;
  GeomValue flash, geom;
  SpriteInstance* clip = GeomCallingClip(call);
  bool found = clip && player->GetMemberByName(clip->Object(), "flash", &flash) && flash.GetObject();
  if (!found) {
    MovieContext* context = player->CurrentContext();
    ScriptObject* global = context && context->domain ? context->domain->global.GetObject() : nullptr;
    found = global && player->GetMemberByName(global, "flash", &flash) && flash.GetObject();
  }
  if (!found || !player->GetMemberByName(flash.GetObject(), package, &geom) || !geom.GetObject()) return false;
  return player->GetMemberByName(geom.GetObject(), name, out) && out->GetObject();
}

namespace {

// Runs the script-side constructor with numeric arguments. Count must not exceed the eight slots
// of args; a missing class or failed construction leaves the call's result as it was.
void GeomConstruct(NativeCall& call, const char* name, const double* values, int32_t count) {
  GeomValue cls;
  if (!GeomClass(call, name, &cls)) return;
  GeomValue args[8];
  for (int32_t i = 0; i < count; ++i) args[i].SetNumber(call.player->Context(), values[i]);
  GeomValue made;
  if (call.player->Construct(cls, args, count, &made)) call.result->Assign(call.player->Context(), made);
}

}  // namespace

namespace GeomObjects {

void NewTransform(NativeCall& call, ScriptObject* clip) {
  GeomValue cls;
  if (!clip || !GeomClass(call, "Transform", &cls)) return;
  GeomValue arg, made;
  // The clip is the sole argument because the Transform constructor in TransformNatives accepts
  // exactly one, which must be a display object.
  arg.SetObject(clip);
  if (call.player->Construct(cls, &arg, 1, &made)) call.result->Assign(call.player->Context(), made);
}

void NewPoint(NativeCall& call, double x, double y) {
  const double v[2] = {x, y};
  GeomConstruct(call, "Point", v, 2);
}

void NewRectangle(NativeCall& call, double x, double y, double width, double height) {
  // Rounds to whole pixels with halves going up, so 2.5 becomes 3 and -2.5 becomes -2. Position
  // and size are rounded separately: x 0.4 with width 0.4 gives 0 and 0, although the right edge
  // at 0.8 would round to 1.
  const double v[4] = {std::floor(x + 0.5), std::floor(y + 0.5), std::floor(width + 0.5), std::floor(height + 0.5)};
  GeomConstruct(call, "Rectangle", v, 4);
}

void NewMatrix(NativeCall& call, const FixedMatrix& m) {
  // The translation has its own scale: a tx of 30 is 1.5 pixels, while the four factors are
  // divided by 65536.
  const double v[6] = {m.a / 65536.0, m.b / 65536.0, m.c / 65536.0, m.d / 65536.0, m.tx / 20.0, m.ty / 20.0};
  GeomConstruct(call, "Matrix", v, 6);
}

void NewColorTransform(NativeCall& call, const ColorTransform& ct) {
  // Display channels are alpha, red, green, blue.
  const ColorChannel* c = ct.channels;
  // Moves alpha from first to last, the argument order the ColorTransform constructor reads, and
  // turns 1/256 steps into fractions, so 128 becomes 0.5.
  const double v[8] = {c[1].multiplier / 256.0, c[2].multiplier / 256.0, c[3].multiplier / 256.0,
                       c[0].multiplier / 256.0, static_cast<double>(c[1].offset), static_cast<double>(c[2].offset),
                       static_cast<double>(c[3].offset), static_cast<double>(c[0].offset)};
  GeomConstruct(call, "ColorTransform", v, 8);
}

}  // namespace GeomObjects

// Accepts any object that has the six members, whatever its class. A scale of 1.5 is stored as
// 98304 and a tx of 10.5 as 210. The output is written only after all six are read, so a failure
// leaves it untouched.
bool ToMatrix(PlayerCore* player, const ScriptValue& value, FixedMatrix* out) {
  ScriptObject* object = PlayerCore::ObjectOfValue(value);
  if (!object) return false;
  static const char* const kNames[6] = {"a", "b", "c", "d", "tx", "ty"};
  int32_t words[6];
  for (int i = 0; i < 6; ++i) {
    GeomValue v;
    if (!player->GetMemberByName(object, kNames[i], &v)) return false;
    words[i] = TruncateToInt32(player->ToNumber(v) * (i < 4 ? 65536.0 : 20.0));
  }
  *out = FixedMatrix{words[0], words[1], words[2], words[3], words[4], words[5]};
  return true;
}

// --- Transform -------------------------------------------------------------------------

namespace {

// The reference a Transform keeps: a held clip value.
void GeomFreeReference(ScriptObject* object, uintptr_t data) {
  (void)object;
  auto* held = reinterpret_cast<ScriptValue*>(data);
  if (!held) return;
  // Clearing has to precede the free, since the value lives inside the block being released.
  held->Clear();
  PlyxMem::FreeEntry(held);
}

DisplayNode* GeomTransformNode(const NativeCall& call) { return TransformNodeOf(call.self); }

}  // namespace

// The Transform holds the clip, not its node, and asks for the node on each call. A clip that has
// since lost its node therefore yields null, and TransformNatives then does nothing.
DisplayNode* TransformNodeOf(const ScriptObject* transform) {
  if (!transform || transform->ClassKind() != kClassTransform || !transform->Native()) return nullptr;
  auto* held = reinterpret_cast<const ScriptValue*>(transform->Native()->userData);
  DisplayObject* display = held ? held->GetDisplayObject() : nullptr;
  auto* clip = static_cast<SpriteInstance*>(display);
  return clip ? clip->Node() : nullptr;
}

void TransformNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  if (index == 0) {
    DisplayObject* display = call.argCount == 1 ? call.args[0].GetDisplayObject() : nullptr;
    if (!call.construct || !call.self || !display) {
      // Wrong arguments drop the object from the call altogether, unlike the clip without a node
      // below, which leaves a plain object that later calls ignore.
      call.self = nullptr;
      return;
    }
    if (!static_cast<SpriteInstance*>(display)->Node()) return;  // a clip no longer shown stays plain
    auto* held = static_cast<ScriptValue*>(PlyxMem::Alloc(sizeof(ScriptValue), alignof(ScriptValue), player->Context()));
    if (!held) return;
    // The allocated memory is raw, so a value must be constructed in it before Assign may treat it
    // as one.
    new (held) ScriptValue();
    held->Assign(player->Context(), call.args[0]);
    call.self->SetClassKind(kClassTransform);
    call.self->SetNativeData(reinterpret_cast<uintptr_t>(held));
    call.self->SetNativeDestructor(&GeomFreeReference);
    return;
  }
  DisplayNode* node = GeomTransformNode(call);
  if (!node) return;
  switch (index) {
    case 101:
      GeomObjects::NewMatrix(call, node->transform.matrix);
      break;
    case 102: {
      FixedMatrix m;
      // A value that ToMatrix rejects leaves the node's matrix unchanged.
      if (call.argCount >= 1 && ToMatrix(player, call.args[0], &m)) node->SetMatrix(m);
      break;
    }
    case 103:
      GeomObjects::NewMatrix(call, player->ChainMatrix(node, false));
      break;
    case 105:
      GeomObjects::NewColorTransform(call, node->transform.color);
      break;
    case 106: {
      const ColorTransformRecord* r = call.argCount >= 1 ? GeomRecord(PlayerCore::ObjectOfValue(call.args[0])) : nullptr;
      if (!r) break;
      ColorTransform ct;
      // Going through display precision loses detail: a multiplier of 0.3 is 19660, becomes 76,
      // and reads back as 0.296875.
      ToDisplayColorTransform(*r, &ct);
      node->SetColorTransform(ct);
      break;
    }
    case 107: {
      ColorTransform ct = node->transform.color;
      // Folds in the ancestors' colours from the inside out. The loop stops at the node without a
      // parent, so that topmost node's own colour is not included.
      for (const DisplayNode* n = node->parent; n && n->parent; n = n->parent) {
        ColorTransform outer;
        ColorTransform::Concat(&outer, n->transform.color, ct);
        ct = outer;
      }
      GeomObjects::NewColorTransform(call, ct);
      break;
    }
    case 109: {
      FixedRect b;
      node->GetBounds(&b);
      if (FixedRect::IsEmpty(&b)) {
        GeomObjects::NewRectangle(call, 0, 0, 0, 0);
      } else {
        // Widening to double before subtracting keeps a very wide rectangle from overflowing 32
        // bits. NewRectangle then rounds to whole pixels.
        GeomObjects::NewRectangle(call, b.xmin / 20.0, b.ymin / 20.0, (static_cast<double>(b.xmax) - b.xmin) / 20.0,
                                  (static_cast<double>(b.ymax) - b.ymin) / 20.0);
      }
      break;
    }
    default:
      break;  // the read-only members' setters
  }
}

// --- movie clip geometry ----------------------------------------------------------------

namespace {

// The node must also point back at the clip; a node that carries another sprite counts as none. A
// null clip is accepted.
DisplayNode* GeomClipNode(SpriteInstance* clip) {
  DisplayNode* node = clip ? clip->Node() : nullptr;
  return node && node->sprite == clip ? node : nullptr;
}

// A clip named by a value: a clip reference, or a target path from start.
SpriteInstance* GeomTarget(PlayerCore* player, SpriteInstance* start, const ScriptValue& value) {
  if (DisplayObject* display = value.GetDisplayObject()) return static_cast<SpriteInstance*>(display);
  // The path string is owned here and must be freed after the lookup, whether or not a clip was
  // found.
  char* path = player->ValueToString(value);
  SpriteInstance* found = path ? FindChildByPath(player, start, path) : nullptr;
  if (path) PlyxMem::FreeEntry(path);
  return found;
}

// Whether any drawing of the node's subtree lies under the stage point.
bool GeomHitTree(PlayerCore* player, DisplayNode* node, const FixedMatrix& parent, const FixedPoint& p) {
  // An invisible node rules out its whole subtree, since the children are never visited.
  if (!(node->flags & DisplayNode::kVisible)) return false;
  FixedMatrix m;
  // The point stays in stage space while matrices accumulate downward, each node's own matrix
  // placed inside its parent's.
  FixedMatrix::Concat(node->transform.matrix, parent, &m);
  if (HitTest::Shape(player, node, m, p, false)) return true;
  for (DisplayNode* c = node->firstChild; c; c = c->next)
    if (GeomHitTree(player, c, m, p)) return true;
  return false;
}

}  // namespace

void MovieClipGeometryNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  auto* clip = call.self ? static_cast<SpriteInstance*>(call.self->GetDisplayObject()) : nullptr;
  DisplayNode* node = GeomClipNode(clip);
  if (!node) return;
  MemContext* context = player->Context();
  switch (index) {
    case 2:
    case 3: {  // localToGlobal, globalToLocal
      ScriptObject* point = call.argCount == 1 ? PlayerCore::ObjectOfValue(call.args[0]) : nullptr;
      if (!point) return;
      GeomValue x, y;
      // Both members must already be numbers; a numeric string leaves the point unchanged.
      if (!player->GetMemberByName(point, "x", &x) || !player->GetMemberByName(point, "y", &y) || !x.IsNumber() ||
          !y.IsNumber())
        return;
      // The point is rewritten in place at a precision of a twentieth of a pixel: an x of 10.37
      // becomes 207, which is 10.35, before any conversion.
      FixedPoint p{TruncateToInt32(player->ToNumber(x) * 20.0), TruncateToInt32(player->ToNumber(y) * 20.0)};
      if (index == 2) player->LocalToGlobal(node, &p, false);
      else player->GlobalToLocal(node, &p, false);
      point->SetMemberNumber("x", p.x / 20.0, true, 0);
      point->SetMemberNumber("y", p.y / 20.0, true, 0);
      return;
    }
    case 5: {  // getBounds
      const FixedMatrix own = node->transform.matrix;
      // An identity matrix makes GetBounds answer in the clip's own coordinates. The real matrix
      // has to be back before the corner mapping below, which depends on it.
      node->transform.matrix = FixedMatrix{kFixedOne, 0, 0, kFixedOne, 0, 0};
      FixedRect b;
      node->GetBounds(&b);
      node->transform.matrix = own;
      if (call.argCount >= 1) {
        SpriteInstance* target = GeomTarget(player, clip, call.args[0]);
        DisplayNode* targetNode = GeomClipNode(target);
        // A target that cannot be resolved leaves the result unset rather than falling back to the
        // clip's own space.
        if (!targetNode) return;
        if (targetNode != node) {
          FixedRect mapped;
          FixedRect::SetEmpty(&mapped);
          // All four corners are mapped, because under rotation any of them may become the
          // extreme. The outcome bounds the turned box, not the drawing: a 100 by 100 box at 45
          // degrees measures about 141 each way.
          const FixedPoint corners[4] = {{b.xmin, b.ymin}, {b.xmax, b.ymin}, {b.xmin, b.ymax}, {b.xmax, b.ymax}};
          for (FixedPoint c : corners) {
            player->LocalToGlobal(node, &c, false);
            player->GlobalToLocal(targetNode, &c, false);
            FixedRect::IncludePoint(c, &mapped);
          }
          b = mapped;
        }
      }
      GeomValue out;
      if (!player->SetNewObject(&out, false)) return;
      out.GetObject()->SetMemberNumber("xMin", b.xmin / 20.0, false, 0);
      out.GetObject()->SetMemberNumber("xMax", b.xmax / 20.0, false, 0);
      out.GetObject()->SetMemberNumber("yMin", b.ymin / 20.0, false, 0);
      out.GetObject()->SetMemberNumber("yMax", b.ymax / 20.0, false, 0);
      call.result->Assign(context, out);
      return;
    }
    case 11: {  // setMask
      DisplayNode* mask = nullptr;
      // A missing, undefined or null argument passes a null mask on to the node. A value that
      // names no clip returns false before the node is touched.
      if (call.argCount >= 1 && !call.args[0].IsUndefined() && call.args[0].Inner().word != ScriptValue::kNull) {
        mask = GeomClipNode(GeomTarget(player, clip, call.args[0]));
        if (!mask) {
          call.result->SetBoolean(false);
          return;
        }
      }
      call.result->SetBoolean(node->SetScriptMask(mask));
      return;
    }
    case 4: {  // hitTest
      if (call.argCount >= 2) {
        // False is set first so that every early exit of the test has an answer.
        call.result->SetBoolean(false);
        FixedPoint p{TruncateToInt32(player->ToNumber(call.args[0]) * 20.0),
                     TruncateToInt32(player->ToNumber(call.args[1]) * 20.0)};
        SpriteInstance* level0 = player->FindLevelRoot(0);
        // The given point is read in level 0's coordinates and moved to global ones, to match the
        // matrices and bounds it is compared with.
        if (level0 && level0->Node()) player->LocalToGlobal(level0->Node(), &p, false);
        if (call.argCount >= 3 && call.args[2].IsTrue()) {
          // The drawing itself: the clip's subtree under its chain.
          FixedMatrix parent{kFixedOne, 0, 0, kFixedOne, 0, 0};
          // The chain starts at the parent because GeomHitTree applies the node's own matrix
          // itself; starting at the node would apply it twice.
          if (node->parent) parent = player->ChainMatrix(node->parent, false);
          call.result->SetBoolean(GeomHitTree(player, node, parent, p));
        } else {
          FixedRect b;
          player->GlobalBounds(node, &b, false);
          call.result->SetBoolean(!FixedRect::IsEmpty(&b) && FixedRect::Contains(b, p));
        }
        return;
      }
      if (call.argCount == 1) {
        call.result->SetBoolean(false);
        DisplayNode* other = GeomClipNode(GeomTarget(player, clip, call.args[0]));
        if (!other) return;
        FixedRect a, b;
        player->GlobalBounds(node, &a, false);
        player->GlobalBounds(other, &b, false);
        // Two clips are compared by their global boxes, so round drawings can report a hit where
        // only the empty corners overlap. An empty box never hits.
        call.result->SetBoolean(!FixedRect::IsEmpty(&a) && !FixedRect::IsEmpty(&b) && FixedRect::Overlaps(&a, b));
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace plyx
