// Movie clips' own natives (group 900).
#include "plyx/classes/natives/clipnatives.h"

#include <cstring>

#include "plyx/classes/natives/bitmapdatanatives.h"
#include "plyx/classes/natives/geomnatives.h"
#include "plyx/classes/natives/pixelsurface.h"
#include "plyx/classes/shapes/drawinglist.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/conversions.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

// Stored depths from here up belong to the player (reserved for its own
// placements); scripts cannot reach them.
constexpr int32_t kReservedDepth = 0x7EFFFFFE;
// The last stored depth a script removal may take (created at run time).
constexpr int32_t kLastRemovableDepth = 0x103FFF;

// A script depth as a stored depth, kept in 32 bits.
int64_t StoredDepth(PlayerCore* player, const ScriptValue& value) {
  // The sum is formed in 64 bits, since a script depth near the 32-bit limit would overflow once
  // the base is added. Callers must check the range before narrowing the result to int32_t.
  return static_cast<int64_t>(player->ToInt32(value)) + kScriptDepthBase;
}

// A display object is used directly; anything else is turned into text and looked up as a path
// relative to start. The result may be null, so callers have to test it.
SpriteInstance* ClipOf(const ScriptValue& value, PlayerCore* player, SpriteInstance* start) {
  if (DisplayObject* display = value.GetDisplayObject()) return static_cast<SpriteInstance*>(display);
  OwnedText path(player->ValueToString(value));
  return path.text ? FindChildByPath(player, start, path.text) : nullptr;
}

// The depth changes only while the node is out of its parent's list, so InsertChild sees the new
// value and the list never holds a node whose depth changed in place.
void Reinsert(Stage& stage, DisplayNode* node, int32_t depth) {
  stage.UnlinkChild(node);
  node->depth = depth;
  stage.InsertChild(node->parent, node);
  node->flags |= DisplayNode::kScriptControlled;
  node->MarkDirty();
  node->DropCachedPaths();
}

// Moves a clip to a depth given as a number or as another clip. When the depth is taken, the
// occupant receives the clip's old depth, so both stay under the same parent with distinct depths.
void SwapDepths(NativeCall& call, SpriteInstance* clip, DisplayNode* node) {
  PlayerCore* player = call.player;
  if (call.argCount < 1 || !node->parent) return;
  int64_t target;
  if (call.args[0].IsNumber()) {
    target = StoredDepth(player, call.args[0]);
  } else {
    SpriteInstance* other = ClipOf(call.args[0], player, clip);
    DisplayNode* otherNode = other ? other->Node() : nullptr;
    // Depths only compare within one parent, so a clip from elsewhere in the tree is refused.
    if (!otherNode || otherNode->parent != node->parent) return;
    target = otherNode->depth;
  }
  // Unsigned, so that negative depths are refused as well.
  if (static_cast<uint32_t>(node->depth) > 0x7EFFFFFDu || target < 0 || target > 0x7EFFFFFD) return;
  const int32_t depth = static_cast<int32_t>(target);
  if (depth == node->depth) return;
  Stage& stage = player->GetStage();
  if (DisplayNode* occupant = stage.FindChild(node->parent, depth)) {
    // Reinsert overwrites node->depth, so the old value is saved first for the occupant. The
    // occupant is also unlinked before the node arrives, which keeps two children from sharing a
    // depth in the list.
    const int32_t own = node->depth;
    stage.UnlinkChild(occupant);
    Reinsert(stage, node, depth);
    occupant->depth = own;
    stage.InsertChild(node->parent, occupant);
    occupant->flags |= DisplayNode::kScriptControlled;
    occupant->MarkDirty();
    occupant->DropCachedPaths();
  } else {
    Reinsert(stage, node, depth);
  }
}

// Accepts a frame number or a text. A frame of -1 means nothing usable was found, and the clip is
// then left as it was.
void GotoFrame(NativeCall& call, SpriteInstance* clip, bool play) {
  PlayerCore* player = call.player;
  if (call.argCount < 1) return;
  SpriteInstance* target = clip;
  int32_t frame = -1;
  if (call.args[0].IsNumber()) {
    const double n = player->ToNumber(call.args[0]);
    // Script frames count from 1 and stored frames from 0, so 3.7 becomes frame 2. The upper bound
    // keeps the cast within int32_t, and NaN fails both comparisons.
    if (n >= 1 && n < 1e9) frame = static_cast<int32_t>(n) - 1;
  } else {
    OwnedText text(player->ValueToString(call.args[0]));
    // The text may name a frame of another clip, so the clip to move is whatever
    // ResolveFrameTarget returns, not necessarily the caller's.
    target = text.text ? ResolveFrameTarget(player, clip, text.text, &frame) : nullptr;
  }
  if (!target || frame < 0) return;
  target->GotoAndStop(frame);
  // Play has to follow GotoAndStop, which would otherwise stop the clip again.
  if (play) target->Play(false);
}

// Bytes of a clip: a root's declared length and what arrived of it, a
// timeline clip's sprite body.
int32_t ClipBytes(SpriteInstance* clip, bool total) {
  // The total flag matters for a root only; a timeline clip reports the same number for both
  // queries, or 0 without a character.
  if (clip->IsRoot()) return total ? clip->DeclaredLength() : clip->LengthPresent();
  const DisplayNode* node = clip->Node();
  return node && node->character ? node->character->dataLength : 0;
}

// "never" 0, "always" 1, anything else (and "auto") 2.
uint8_t PixelSnappingOf(PlayerCore* player, const NativeCall& call) {
  if (call.argCount < 3) return 2;
  OwnedText word(player->ValueToString(call.args[2]));
  if (!word.text) return 2;
  if (PlyxStr::Equals(word.text, "never")) return 0;
  if (PlyxStr::Equals(word.text, "always")) return 1;
  return 2;
}

// attachBitmap(bitmap, depth, pixelSnapping, smoothing): a node at the
// script depth that shows the bitmap at its size, replacing what was there.
void AttachBitmap(NativeCall& call, SpriteInstance* clip) {
  PlayerCore* player = call.player;
  if (call.argCount < 2) return;
  BitmapDataObject* data = BitmapDataOf(call.args[0].GetObject());
  const int64_t depth = StoredDepth(player, call.args[1]);
  // The depth is still 64 bits wide here, so this test is what makes the later cast to int32_t
  // valid. It runs before anything is allocated and can therefore return without cleaning up.
  if (!data || !data->IsValid() || depth < 0 || depth >= kReservedDepth) return;
  const uint8_t snapping = PixelSnappingOf(player, call);
  const bool smoothing = call.argCount >= 4 && player->ToBoolean(call.args[3]);
  const int32_t width = data->surface->width;
  const int32_t height = data->surface->height;
  // The character goes with its last node.
  auto* def = static_cast<CharacterDef*>(MemContext::Alloc(player->Context(), sizeof(CharacterDef)));
  if (!def) return;
  // Zeroing gives a defined value to each field not assigned below, including useCount, which the
  // failure path reads to decide who frees the definition.
  std::memset(static_cast<void*>(def), 0, sizeof(CharacterDef));
  def->id = 0xFFFF;
  def->kind = kCharAttachedBitmap;
  def->tagCode = 0xFF;
  def->copy = 1;
  def->owner = clip->Root();
  // The order is left, right, top, bottom in twips, 20 to a pixel: a 100 by 50 bitmap gives 0,
  // 2000, 0, 1000.
  def->bounds = FixedRect{0, width * 20, 0, height * 20};
  // The drawing fills the rectangle through a view of the bitmap, pixels
  // to twips.
  DrawingList* drawing = DrawingList::Create(player->Context(), nullptr);
  BitmapView* view = drawing ? BitmapView::Create(data, nullptr) : nullptr;
  // The scale is 20 in 16.16 fixed point, so bitmap pixel 3 lands at twip 60.
  const FixedMatrix toTwips{20 << 16, 0, 0, 20 << 16, 0, 0};
  // Until the fill has been accepted the view still belongs to this function, so a failure here
  // releases the view, the drawing and the definition separately.
  if (!view || !drawing->BeginBitmapFill(view, toTwips, true, smoothing)) {
    if (view) BitmapView::Destroy(view);
    if (drawing) drawing->Destroy();
    PlyxMem::FreeEntry(def);
    return;
  }
  drawing->MoveTo(0, 0);
  drawing->LineTo(width * 20, 0);
  drawing->LineTo(width * 20, height * 20);
  drawing->LineTo(0, height * 20);
  drawing->LineTo(0, 0);
  drawing->EndFill();
  PlaceRecord record;
  record.flags = PlaceRecord::kHasCharacter;
  record.depth = static_cast<int32_t>(depth);
  record.character = def;
  record.scriptControlled = true;
  DisplayNode* made = clip->PlaceReplacing(record);
  // Placement can fail or return a node showing another character. The drawing is not attached yet
  // and is destroyed here, but the definition is freed only if no node counts a use of it.
  if (!made || made->character != def) {
    drawing->Destroy();
    if (def->useCount <= 0) PlyxMem::FreeEntry(def);
    return;
  }
  // From here the node holds the drawing, so this function must no longer destroy it.
  made->bitmapDrawing = drawing;
  made->pixelSnapping = snapping;
  made->bitmapSmoothing = smoothing ? 1 : 0;
  made->MarkDirty();
}

}  // namespace

void MovieClipNatives(NativeCall& call, uint32_t index) {
  switch (index) {
    // These indices are forwarded before the checks on the clip below, so the geometry handler
    // receives the call without them.
    case 2:
    case 3:
    case 4:
    case 5:
    case 11: MovieClipGeometryNatives(call, index); return;
    default: break;
  }
  PlayerCore* player = call.player;
  auto* clip = call.self ? static_cast<SpriteInstance*>(call.self->GetDisplayObject()) : nullptr;
  DisplayNode* node = clip ? clip->Node() : nullptr;
  // The node must point back to this very clip; a script object whose node now carries another
  // sprite gets no effect and no result.
  if (!node || node->sprite != clip) return;
  MemContext* context = player->Context();
  switch (index) {
    case 0: {  // attachMovie(idName, newName, depth, initObject)
      if (call.argCount < 3) return;
      OwnedText symbol(player->ValueToString(call.args[0]));
      CharacterDef* def =
          symbol.text ? FollowImportLinks(SpriteInstance::FindExportFrom(clip, symbol.text)) : nullptr;
      const int64_t depth = StoredDepth(player, call.args[2]);
      // Refuses an unknown symbol, negative stored depths and the player's reserved range while
      // the depth is still 64 bits wide.
      if (!def || depth < 0 || depth >= kReservedDepth) return;
      OwnedText name(player->ValueToString(call.args[1]));
      if (!name.text) return;
      PlaceRecord record;
      record.flags = PlaceRecord::kHasCharacter | PlaceRecord::kHasName | PlaceRecord::kHasRatio;
      record.depth = static_cast<int32_t>(depth);
      record.character = def;
      record.name = name.text;
      record.ratio = 0xFFFF;
      record.scriptControlled = true;
      if (node->clipDepth) {
        record.flags |= PlaceRecord::kHasClipDepth;
        record.clipDepth = node->clipDepth;
      }
      record.initObject = call.argCount >= 4 ? PlayerCore::ObjectOfValue(call.args[3]) : nullptr;
      DisplayNode* made = clip->PlaceReplacing(record);
      // Only a node with its own live sprite has an object to return, so placing a symbol that is
      // not a clip leaves the result unset.
      if (made && made->sprite && made->sprite->Node() == made) call.result->SetObject(made->sprite->Object());
      return;
    }
    case 1: SwapDepths(call, clip, node); return;
    case 6:
    case 7: call.result->SetInteger(context, ClipBytes(clip, index == 6)); return;
    case 10: call.result->SetInteger(context, Stage::ScriptDepthOf(node)); return;
    case 12: clip->Play(false); return;
    case 13: clip->Stop(); return;
    case 14:
    case 15: {
      // Stepping back from frame 0 gives -1 and is ignored; going past the last frame is left to
      // GotoAndStop.
      const int32_t frame = clip->CurrentFrame() + (index == 14 ? 1 : -1);
      if (frame >= 0) clip->GotoAndStop(frame);
      return;
    }
    case 16:
    case 17: GotoFrame(call, clip, index == 16); return;
    case 18: {  // duplicateMovieClip(newName, depth, initObject)
      // The copy is made by the parent's sprite as a sibling of this clip, so a clip without a
      // parent cannot be duplicated.
      if (call.argCount < 2 || !node->parent || !node->parent->sprite) return;
      const int64_t depth = StoredDepth(player, call.args[1]);
      if (depth < 0 || depth >= kReservedDepth) return;
      OwnedText name(player->ValueToString(call.args[0]));
      if (!name.text) return;
      ScriptObject* init = call.argCount >= 3 ? PlayerCore::ObjectOfValue(call.args[2]) : nullptr;
      DisplayNode* made = node->parent->sprite->DuplicateClip(clip, name.text, static_cast<int32_t>(depth), init);
      if (made && made->sprite && made->sprite->Node() == made) call.result->SetObject(made->sprite->Object());
      return;
    }
    case 19:  // removeMovieClip: only clips created at run time
      // The upper limit is lower than the one for attaching, so a clip attached above 0x103FFF
      // stays in place.
      if (node->depth >= kScriptDepthBase && node->depth <= kLastRemovableDepth) player->GetStage().RemoveNode(node);
      return;
    case 20: {  // startDrag(lockCenter, left, top, right, bottom)
      const bool lock = call.argCount >= 1 && player->ToBoolean(call.args[0]);
      // The drag area applies only if the third argument is given and defined; edges left out
      // count as 0. The script order left, top, right, bottom is rearranged to left, right, top,
      // bottom.
      if (call.argCount >= 3 && !call.args[2].IsUndefined()) {
        auto edge = [&](int32_t i) { return i < call.argCount ? PixelsToTwips(player->ToInt32(call.args[i])) : 0; };
        const FixedRect area{edge(1), edge(3), edge(2), edge(4)};
        player->StartDrag(clip, lock, &area);
      } else {
        player->StartDrag(clip, lock, nullptr);
      }
      return;
    }
    case 21: player->StopDrag(); return;
    case 22: {  // getNextHighestDepth
      // Starting from -1 makes the answer 0 for a clip without children, and children below the
      // script base never raise it. Children at script depths 0 and 5 give 6: gaps are not reused.
      int32_t highest = -1;
      for (const DisplayNode* c = node->firstChild; c; c = c->next)
        if (c->depth < kReservedDepth && c->depth - kScriptDepthBase > highest) highest = c->depth - kScriptDepthBase;
      call.result->SetInteger(context, highest + 1);
      return;
    }
    case 23: {  // getInstanceAtDepth
      if (call.argCount < 1) return;
      const int64_t depth = StoredDepth(player, call.args[0]);
      // Unlike attaching, a lookup accepts negative stored depths; the lower bound only keeps the
      // cast within int32_t.
      if (depth >= kReservedDepth || depth < INT32_MIN) return;
      DisplayNode* child = player->GetStage().FindChild(node, static_cast<int32_t>(depth));
      if (child && child->sprite && child->sprite->Node() == child) call.result->SetObject(child->sprite->Object());
      return;
    }
    case 24: call.result->SetInteger(context, clip->Root() && clip->Root()->HeaderParsed() ? 8 : -1); return;
    case 25: AttachBitmap(call, clip); return;
    case 200:  // tabIndex
      // A stored -1 means no tab index and reads as undefined.
      if (clip->Node() && clip->Node()->tabIndex != -1) call.result->SetInteger(context, clip->Node()->tabIndex);
      return;
    case 201: {
      if (!clip->Node() || call.argCount < 1) return;
      const uintptr_t w = call.args[0].Inner().word;
      // Null and undefined both remove the tab index, without going through a number conversion.
      clip->Node()->tabIndex =
          w == ScriptValue::kUndefined || w == ScriptValue::kNull ? -1 : player->ToInt32(call.args[0]);
      return;
    }
    case 400:  // transform
      GeomObjects::NewTransform(call, clip->Object());
      return;
    case 401: {
      DisplayNode* node = clip->Node();
      // The source is the node behind the given transform object. Without one nothing changes;
      // otherwise matrix and colour are both replaced.
      const DisplayNode* from = call.argCount >= 1 ? TransformNodeOf(PlayerCore::ObjectOfValue(call.args[0])) : nullptr;
      if (!node || !from) return;
      node->SetMatrix(from->transform.matrix);
      node->SetColorTransform(from->transform.color);
      node->flags |= DisplayNode::kScriptControlled;
      node->MarkDirty();
      return;
    }
    default: return;  // 8, 9 and the rest do nothing
  }
}

}  // namespace plyx
