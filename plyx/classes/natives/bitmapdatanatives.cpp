/*
 * Gives scripts a bitmap they can read, write, blend, hit-test and draw into, and lets display
 * nodes show it. A reference-counted record owns the pixel surface, and views borrow its pixels
 * and hold a reference. Pixels are stored premultiplied in a transparent bitmap and with alpha
 * 0xFF in an opaque one, so code that works on channels converts first and converts back when it
 * stores. Script calls come in through one numbered dispatcher, and an operation that changes
 * pixels ends by telling the viewers which rectangle to redraw. Disposing drops the surface at
 * once, while the record lives until its last reference is released.
 */
#include "plyx/classes/natives/bitmapdatanatives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "plyx/classes/natives/geomnatives.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/core/render/displaydraw.h"
#include "plyx/core/render/softdraw.h"
#include "plyx/core/script/conversions.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

// --- the record ----------------------------------------------------------------------

BitmapDataObject* BitmapDataObject::Create(PlayerCore* player, int32_t width, int32_t height, bool transparent,
                                           uint32_t fillColor) {
  // Returns null when the surface is refused or memory runs out, and frees the surface in the
  // second case. The record sits in a block from the player's heap, so Release has to run the
  // destructor and free the block itself.
  MemContext* context = player->Context();
  PixelSurface* surface = PixelSurface::Create(player, context, width, height);
  if (!surface) return nullptr;
  void* block = PlyxMem::Alloc(sizeof(BitmapDataObject), alignof(BitmapDataObject), context);
  if (!block) {
    PixelSurface::Destroy(surface);
    return nullptr;
  }
  auto* b = new (block) BitmapDataObject();
  b->player = player;
  b->surface = surface;
  // Must be set before the fill, because StoredColor reads it to choose the form of the colour.
  b->transparent = transparent ? 1 : 0;
  surface->Fill(surface->bounds, b->StoredColor(fillColor));
  return b;
}

uint32_t BitmapDataObject::StoredColor(uint32_t argb) const {
  // The colour is made opaque and its alpha is passed apart, so alpha is applied once: 0x80FF0000
  // becomes 0xFFFF0000 scaled by 0x80. In an opaque bitmap the given alpha is ignored, and
  // 0x00FF0000 is stored as 0xFFFF0000.
  return transparent ? Premultiply(argb | 0xFF000000u, argb >> 24) : (argb | 0xFF000000u);
}

bool BitmapDataObject::IsValid() const {
  // False after Dispose, which clears the surface. Pixels may also be held externally, so a null
  // pixel pointer alone does not make a bitmap invalid.
  return surface && surface->width > 0 && surface->height > 0 && (surface->pixels || surface->external);
}

bool BitmapDataObject::HasImage() const { return surface && (surface->pixels || surface->external); }

// Takes a reference even when there is no viewer, so each call must be matched by one Release with
// the same viewer.
void BitmapDataObject::AddViewer(DisplayNode* viewer, BitmapView* view) {
  ++refCount;
  if (!viewer) return;
  // The set is made when the first viewer arrives; a bitmap used only by scripts never needs one.
  if (!viewers) viewers = SlotIndex::Create(player->Context(), 32);
  // Without a set the viewer is simply not told of changes.
  if (viewers) viewers->Insert(viewer, view);
}

// The viewer leaves the set even when other references remain, so a later change does not reach a
// node that may be gone. When the count reaches zero the record is freed, and the caller must not
// touch it again.
void BitmapDataObject::Release(DisplayNode* viewer) {
  if (viewer && viewers) viewers->Remove(viewer);
  if (--refCount > 0) return;
  PixelSurface::Destroy(surface);
  if (viewers) SlotIndex::Destroy(viewers);
  this->~BitmapDataObject();
  PlyxMem::FreeEntry(this);
}

// Collects the change in each view and marks its node dirty. The change count moves even without
// viewers, but not for an empty rectangle, so callers may pass the result of a clip unchecked.
void BitmapDataObject::NotifyViewers(const FixedRect& changed) {
  if (!surface || RectEmpty(changed)) return;
  ++changeCount;
  if (!viewers) return;
  // Widened by one pixel on each side and later cut to the surface: a change of x 5 to 6 marks 4
  // to 7.
  FixedRect grown = changed;
  FixedRect::Inflate(1, &grown);
  // The fields run xmin, xmax, ymin, ymax, so both horizontal values come before the vertical
  // ones.
  const FixedRect limit{0, surface->width, 0, surface->height};
  viewers->ForEach([&](const void* key, void* value) {
    auto* view = static_cast<BitmapView*>(value);
    // A viewer may be entered without a view; its node is still marked dirty.
    if (view) {
      // Merged into what the view already holds, so several changes between two redraws add up
      // instead of replacing each other.
      FixedRect merged;
      FixedRect::Union(&view->changed, grown, &merged);
      FixedRect::Intersect(&merged, &limit, &view->changed);
    }
    static_cast<DisplayNode*>(const_cast<void*>(key))->MarkDirty();
  });
}

void BitmapDataObject::Dispose() {
  if (!surface) return;
  // Has to come before the surface goes: NotifyViewers takes its limits from the surface and does
  // nothing without one.
  NotifyViewers(surface->bounds);
  PixelSurface::Destroy(surface);
  // The record stays for its remaining references; the null surface makes IsValid false and a
  // second Dispose do nothing.
  surface = nullptr;
}

BitmapDataObject* BitmapDataOf(const ScriptObject* object) {
  // The native data is an untyped word, so the class kind is checked before the cast; an object of
  // another class gives null.
  if (!object || object->ClassKind() != kClassBitmapData || !object->Native()) return nullptr;
  return reinterpret_cast<BitmapDataObject*>(object->Native()->userData);
}

// --- views ---------------------------------------------------------------------------

BitmapView* BitmapView::Create(BitmapDataObject* data, DisplayNode* viewer) {
  // Returns null without data or memory. A view holds one reference to its data, which Destroy
  // gives back.
  if (!data) return nullptr;
  void* block = PlyxMem::Alloc(sizeof(BitmapView), alignof(BitmapView), data->player->Context());
  if (!block) return nullptr;
  auto* view = new (block) BitmapView();
  FixedRect::SetEmpty(&view->changed);
  view->data = data;
  view->libraryFlags = data->libraryFlags;
  // With a viewer the reference comes from AddViewer, otherwise it is counted by hand. Destroy
  // passes the stored viewer to Release, so it is set only where it was also entered in the set.
  if (viewer) {
    view->viewer = viewer;
    data->AddViewer(viewer, view);
  } else {
    ++data->refCount;
  }
  // Data that was disposed has no surface; the view is still made, with its bitmap left as
  // constructed.
  if (PixelSurface* s = data->surface) {
    // The view's bitmap reads the surface's pixels in place.
    Bitmap& b = view->bitmap;
    b.host = data->player->GetHostContext();
    b.memory = data->player->Context();
    b.current = reinterpret_cast<uint8_t*>(s->pixels);
    b.width = static_cast<uint16_t>(s->width);
    b.height = static_cast<uint16_t>(s->height);
    b.rowBytes = s->rowBytes;
    b.format = 5;
    b.transparent = data->transparent;
    b.hostFlags = data->libraryFlags;
    b.lockCount = 1;
    b.SetImageMatrix(nullptr);
  }
  // The host image behind a library bitmap: the viewer's movie's atlases
  // (when it has a movie), else the bitmap's own, else the host by name.
  view->atlasWord = data->atlasWord;
  view->imageName = data->imageName;
  if (data->imageName) {
    HostContext* host = data->player->GetHostContext();
    const AtlasEntry* list = data->atlasList;
    SpriteInstance* movie = viewer && viewer->sprite ? viewer->sprite->Root() : nullptr;
    // A movie's own list replaces the bitmap's list, even when the movie has no atlases.
    if (movie) list = movie->Atlases();
    bool found = false;
    // Stops at the first atlas that knows the name. The atlas word is taken over only on a match,
    // so otherwise the view keeps the word of its data.
    for (const AtlasEntry* a = list; a && !found; a = a->next) {
      uint32_t word = 0;
      found = PlyxPort::AtlasFindImage(host, a->handle, data->imageName, &view->image, view->imageMatrix, &word);
      if (found) view->atlasWord = word;
    }
    if (!found) view->image = PlyxPort::HostImageByName(host, data->imageName);
  }
  view->set = 1;
  return view;
}

void BitmapView::Destroy(BitmapView* view) {
  if (!view) return;
  view->bitmap.current = nullptr;  // the surface's pixels are not the bitmap's
  view->bitmap.Release();
  view->value.Clear();
  // Releasing may free the data, so it comes after the view's bitmap, which pointed at the
  // surface's pixels, has been released.
  if (view->data) view->data->Release(view->viewer);
  view->~BitmapView();
  PlyxMem::FreeEntry(view);
}

void BitmapView::SetViewer(DisplayNode* node) {
  viewer = node;
  if (data) data->AddViewer(node, this);
}

// --- natives -------------------------------------------------------------------------

namespace {

// Clears itself when it leaves scope, so the early returns in the natives need no cleanup of their
// own.
struct BitmapValue : ScriptValue {
  ~BitmapValue() { Clear(); }
};

// Returns false when the lookup fails and leaves the output untouched; the callers then treat the
// whole object as not convertible.
bool MemberNumber(PlayerCore* player, ScriptObject* object, const char* name, double* out) {
  BitmapValue v;
  if (!player->GetMemberByName(object, name, &v)) return false;
  *out = player->ToNumber(v);
  return true;
}

// An object with x, y, width and height; the sums are taken before the
// truncation, so no coordinate wraps around.
bool ToRectangle(PlayerCore* player, const ScriptValue& value, FixedRect* out) {
  // With x 0.6 and width 0.6 the edges are 0 and trunc(1.2) = 1, where truncating first would lose
  // the column. The output is written only on success, so a caller's default survives a failure.
  ScriptObject* o = PlayerCore::ObjectOfValue(value);
  double x, y, w, h;
  if (!o || !MemberNumber(player, o, "x", &x) || !MemberNumber(player, o, "y", &y) ||
      !MemberNumber(player, o, "width", &w) || !MemberNumber(player, o, "height", &h))
    return false;
  *out = FixedRect{TruncateToInt32(x), TruncateToInt32(x + w), TruncateToInt32(y), TruncateToInt32(y + h)};
  return true;
}

bool ToPoint(PlayerCore* player, const ScriptValue& value, int32_t* x, int32_t* y) {
  ScriptObject* o = PlayerCore::ObjectOfValue(value);
  double px, py;
  // Both members must convert before either output is written, so a failure never leaves half a
  // point.
  if (!o || !MemberNumber(player, o, "x", &px) || !MemberNumber(player, o, "y", &py)) return false;
  *x = TruncateToInt32(px);
  *y = TruncateToInt32(py);
  return true;
}

void BitmapRelease(ScriptObject* object, uintptr_t data) {
  (void)object;
  // Gives back the script object's own reference, which has no viewer attached.
  if (data) reinterpret_cast<BitmapDataObject*>(data)->Release(nullptr);
}

// Hands a reference to the script object; the destructor set here returns it. Class kind and data
// are set together because BitmapDataOf trusts the kind when it casts.
void Bind(ScriptObject* self, BitmapDataObject* b) {
  self->SetClassKind(kClassBitmapData);
  self->SetNativeData(reinterpret_cast<uintptr_t>(b));
  self->SetNativeDestructor(&BitmapRelease);
}

// A new BitmapData made through the class, so it has the class's
// prototype; null when the class is gone or the size is refused.
BitmapDataObject* NewBitmapData(NativeCall& call, int32_t width, int32_t height, bool transparent) {
  BitmapValue cls, made;
  if (!FlashClass(call, "display", "BitmapData", &cls)) return nullptr;
  BitmapValue args[4];
  args[0].SetInteger(call.player->Context(), width);
  args[1].SetInteger(call.player->Context(), height);
  args[2].SetBoolean(transparent);
  args[3].SetInteger(call.player->Context(), 0);
  // Runs the class's constructor, which comes back into this code as native 0 and binds the record
  // to the new object.
  if (!call.player->Construct(cls, args, 4, &made)) return nullptr;
  // A refused size leaves a plain object without a record, which reads as null here. The call's
  // result is set only on success, so the caller's -1 stays otherwise.
  BitmapDataObject* b = BitmapDataOf(made.GetObject());
  if (b) call.result->Assign(call.player->Context(), made);
  return b;
}

// Source, rectangle and point of the copying methods: 0, or -2 for a
// source that is no BitmapData, -3 for an invalid one, -4 for a rectangle
// that does not convert. A point that does not convert is (0, 0).
int32_t SourceArgs(NativeCall& call, BitmapDataObject** source, FixedRect* rect, int32_t* x, int32_t* y) {
  *source = BitmapDataOf(PlayerCore::ObjectOfValue(call.args[0]));
  // Reads three arguments unchecked, so callers test the count first. The checks run in argument
  // order: a wrong source is reported even when the rectangle is bad too.
  if (!*source) return -2;
  if (!(*source)->IsValid()) return -3;
  if (!ToRectangle(call.player, call.args[1], rect)) return -4;
  if (!ToPoint(call.player, call.args[2], x, y)) *x = *y = 0;
  return 0;
}

int32_t ArgInt(NativeCall& call, int32_t i, int32_t fallback) {
  // The fallback stands for a missing argument only; an undefined one that was passed is converted
  // like any other value.
  return i < call.argCount ? call.player->ToInt32(call.args[i]) : fallback;
}

// Seed fill over runs: each run is filled when it is found, so no run is
// pushed twice and the stack never holds more runs than the bitmap has
// pixels. It grows on the player's heap; when it cannot, the fill stops
// with what it has.
struct Run {
  // Both ends are included: a run of one pixel has left equal to right.
  int32_t y, left, right;
};

// Fills the area joined to the seed pixel through its sides, not its corners. On true, bounds
// holds the filled box; on false it may not have been written.
bool FloodFill(MemContext* context, PixelSurface& s, int32_t sx, int32_t sy, uint32_t fill, FixedRect* bounds) {
  const uint32_t seed = *s.At(sx, sy);
  // If the two colours were equal, filled pixels would still match the seed and the fill would
  // never run out of work.
  if (seed == fill) return false;
  uint32_t capacity = 64, count = 0;
  // Every run covers at least one pixel, so the pixel count bounds the stack.
  const uint64_t limit = static_cast<uint64_t>(s.width) * static_cast<uint64_t>(s.height);
  auto* stack = static_cast<Run*>(PlyxMem::Alloc(capacity * sizeof(Run), alignof(Run), context));
  if (!stack) return false;
  bool changed = false;
  auto fillRun = [&](int32_t x, int32_t y) -> bool {
    uint32_t* row = s.At(0, y);
    int32_t l = x, r = x;
    while (l > 0 && row[l - 1] == seed) --l;
    while (r + 1 < s.width && row[r + 1] == seed) ++r;
    std::fill(row + l, row + r + 1, fill);
    changed = true;
    bounds->xmin = std::min(bounds->xmin, l);
    // The upper bounds are exclusive, hence the + 1 here and for ymax.
    bounds->xmax = std::max(bounds->xmax, r + 1);
    bounds->ymin = std::min(bounds->ymin, y);
    bounds->ymax = std::max(bounds->ymax, y + 1);
    if (count == capacity) {
      // Doubles from 64 up to the pixel limit. On a bitmap of 5 by 5 the limit is 25, below the
      // first 64 entries, so that stack never has to grow.
      const uint32_t grown = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(capacity) * 2, limit));
      if (grown <= capacity) return false;
      auto* bigger = static_cast<Run*>(PlyxMem::Alloc(grown * sizeof(Run), alignof(Run), context));
      if (!bigger) return false;
      std::memcpy(bigger, stack, count * sizeof(Run));
      PlyxMem::FreeEntry(stack);
      stack = bigger;
      capacity = grown;
    }
    stack[count++] = Run{y, l, r};
    return true;
  };
  *bounds = FixedRect{sx, sx, sy, sy};
  bool going = fillRun(sx, sy);
  while (going && count > 0) {
    const Run run = stack[--count];
    // Only the rows above and below are searched; the run's own row was filled as far as the seed
    // colour reached in both directions.
    for (int32_t ny : {run.y - 1, run.y + 1}) {
      if (ny < 0 || ny >= s.height) continue;
      const uint32_t* row = s.At(0, ny);
      for (int32_t x = run.left; x <= run.right && going; ++x) {
        if (row[x] != seed) continue;
        // The new run may reach past both ends of the current one. The loop after it skips the
        // pixels just filled, so the scan goes on behind the run.
        going = fillRun(x, ny);
        while (x <= run.right && row[x] == fill) ++x;
      }
    }
  }
  PlyxMem::FreeEntry(stack);
  // Stays true when the fill stopped for lack of memory, so the part already painted is still
  // shown.
  return changed;
}

void ColorBounds(NativeCall& call, const BitmapDataObject& b) {
  uint32_t mask = static_cast<uint32_t>(call.player->ToInt32(call.args[0]));
  uint32_t colour = static_cast<uint32_t>(call.player->ToInt32(call.args[1]));
  const bool find = call.argCount > 2 ? call.player->ToBoolean(call.args[2]) : true;
  // Alpha carries no information in an opaque bitmap, so it is forced to match: mask and colour
  // both get 0xFF there.
  if (!b.transparent) {
    mask |= 0xFF000000u;
    colour |= 0xFF000000u;
  }
  const PixelSurface& s = *b.surface;
  // The colour is compared without being masked, so one with a bit outside the mask equals no
  // pixel. With find false the comparison turns round and the box encloses the pixels that differ.
  auto matches = [&](int32_t x, int32_t y) { return ((s.GetPixel(x, y, b.transparent) & mask) == colour) == find; };
  auto rowMatches = [&](int32_t y) {
    for (int32_t x = 0; x < s.width; ++x)
      if (matches(x, y)) return true;
    return false;
  };
  int32_t top = 0;
  while (top < s.height && !rowMatches(top)) ++top;
  // No row matched: the answer is an empty rectangle at the origin.
  if (top == s.height) {
    GeomObjects::NewRectangle(call, 0, 0, 0, 0);
    return;
  }
  int32_t bottom = s.height - 1;
  while (bottom > top && !rowMatches(bottom)) --bottom;
  auto columnMatches = [&](int32_t x) {
    for (int32_t y = top; y <= bottom; ++y)
      if (matches(x, y)) return true;
    return false;
  };
  // Some column must match, as row top does. If none before the last one did, it is the last, and
  // that one needs no test.
  int32_t left = 0;
  while (left < s.width - 1 && !columnMatches(left)) ++left;
  int32_t right = s.width - 1;
  while (right > left && !columnMatches(right)) --right;
  // The four values are included positions, so the size needs + 1: columns 2 to 4 are 3 wide.
  GeomObjects::NewRectangle(call, left, top, right - left + 1, bottom - top + 1);
}

// Un-premultiplied channels, transformed and stored again; an opaque
// bitmap keeps alpha 0xFF whatever the transform does to alpha.
void TransformColors(BitmapDataObject& b, const FixedRect& rect, const ColorTransform& ct) {
  // The rectangle must already lie inside the surface; the caller clips it first.
  PixelSurface& s = *b.surface;
  for (int32_t y = rect.ymin; y < rect.ymax; ++y) {
    for (int32_t x = rect.xmin; x < rect.xmax; ++x) {
      uint32_t out = TransformArgb(Unpremultiply(*s.At(x, y)), ct);
      if (!b.transparent) out |= 0xFF000000u;
      *s.At(x, y) = Premultiply(out | 0xFF000000u, out >> 24);
    }
  }
}

// draw with a BitmapData source: every destination pixel whose centre maps
// into the source (through the inverse matrix, pixels to pixels) within the
// clip rectangle gets the source pixel, colour-transformed, composited over
// it. The source is read from a copy when it is this bitmap.
int32_t DrawBitmap(MemContext* context, BitmapDataObject& b, const BitmapDataObject& source, const FixedMatrix& m,
                   const ColorTransform* ct, const FixedRect& clip, bool smoothing, FixedRect* changed) {
  *changed = FixedRect{0, 0, 0, 0};
  // Scale terms are 16.16 fixed point and translations are twips, 20 to a pixel: 65536 is 1.0, and
  // a tx of 200 is 10 pixels.
  const double a = m.a / 65536.0, bb = m.b / 65536.0, c = m.c / 65536.0, d = m.d / 65536.0;
  const double tx = m.tx / 20.0, ty = m.ty / 20.0;
  const double det = a * d - bb * c;
  // A matrix that flattens the source to a line or a point has no inverse; nothing is drawn and
  // that counts as success.
  if (det == 0 || !std::isfinite(det)) return 0;
  const PixelSurface& from = *source.surface;
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  // Bit 0 of the corner picks the x side and bit 1 the y side. The box around the four mapped
  // corners limits the pixels to visit, also under rotation.
  for (int corner = 0; corner < 4; ++corner) {
    const double sx = (corner & 1) ? from.width : 0, sy = (corner & 2) ? from.height : 0;
    const double px = a * sx + c * sy + tx, py = bb * sx + d * sy + ty;
    x0 = std::min(x0, px);
    y0 = std::min(y0, py);
    x1 = std::max(x1, px);
    y1 = std::max(y1, py);
  }
  FixedRect area = ClipToSurface(*b.surface, clip);
  // Rounded outwards so that no touched pixel is missed. The clamp comes before the cast, because
  // converting a double beyond the range of int32_t is undefined.
  area.xmin = std::max<int32_t>(area.xmin, static_cast<int32_t>(std::clamp(std::floor(x0), -1.0, 1e9)));
  area.ymin = std::max<int32_t>(area.ymin, static_cast<int32_t>(std::clamp(std::floor(y0), -1.0, 1e9)));
  area.xmax = std::min<int32_t>(area.xmax, static_cast<int32_t>(std::clamp(std::ceil(x1), -1.0, 1e9)));
  area.ymax = std::min<int32_t>(area.ymax, static_cast<int32_t>(std::clamp(std::ceil(y1), -1.0, 1e9)));
  if (RectEmpty(area)) return 0;
  PixelSurface* copy = nullptr;
  const PixelSurface* src = &from;
  if (&source == &b) {
    // Drawing a bitmap into itself would otherwise sample pixels this loop has already
    // overwritten. When the copy cannot be made, nothing is drawn and the changed area stays
    // empty.
    copy = PixelSurface::Create(nullptr, context, from.width, from.height);
    if (!copy) return 0;
    for (int32_t y = 0; y < from.height; ++y)
      std::memcpy(copy->At(0, y), from.At(0, y), static_cast<size_t>(from.width) * 4);
    src = copy;
  }
  for (int32_t y = area.ymin; y < area.ymax; ++y) {
    for (int32_t x = area.xmin; x < area.xmax; ++x) {
      const double px = x + 0.5 - tx, py = y + 0.5 - ty;
      // The inverse of the forward mapping above. At scale 2 without translation det is 4, and
      // destination pixel 3 has its centre at 3.5, so sx = 2 * 3.5 / 4 = 1.75, in source pixel 1.
      const double sx = (d * px - c * py) / det, sy = (a * py - bb * px) / det;
      // The box also holds pixels outside a rotated source. The upper limits are excluded, so a
      // sample position always falls in an existing pixel.
      if (sx < 0 || sy < 0 || sx >= from.width || sy >= from.height) continue;
      uint32_t p = SurfaceSample(*src, sx, sy, smoothing);
      if (!source.transparent) p |= 0xFF000000u;
      if (ct) {
        // The transform works on straight channels, so the premultiplied sample is converted and
        // converted back before compositing.
        const uint32_t t = TransformArgb(Unpremultiply(p), *ct);
        p = Premultiply(t | 0xFF000000u, t >> 24);
      }
      uint32_t* out = b.surface->At(x, y);
      *out = PremultipliedOver(p, *out);
      if (!b.transparent) *out |= 0xFF000000u;
    }
  }
  if (copy) PixelSurface::Destroy(copy);
  *changed = area;
  return 0;
}

// draw with a clip source: the clip's subtree painted into the surface
// under the matrix (source twips to destination pixels) and colour
// transform, without the clip's own transform; -2 for a source that is no
// clip and when the painting runs out of memory.
int32_t DrawClip(NativeCall& call, BitmapDataObject& b, const FixedMatrix& m, const ColorTransform* ct,
                 const FixedRect& clip) {
  PlayerCore* player = call.player;
  DisplayObject* display = call.args[0].GetDisplayObject();
  DisplayNode* node = display ? static_cast<SpriteInstance*>(display)->Node() : nullptr;
  if (!node) return -2;
  // Uses the sub-pixel grid of the player's drawer when there is one, else 4 to a pixel.
  const int32_t subpixels = player->Drawer() ? player->Drawer()->Subpixels() : 4;
  // Twips to sub-pixels, held within 32 bits.
  auto scaled = [&](int32_t v) {
    // The product is taken in 64 bits: 40 twips at 4 sub-pixels are 40 * 4 / 20 = 8. The scale
    // terms go through the same factor, because source points are in twips too.
    return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(v) * subpixels / 20, INT32_MIN, INT32_MAX));
  };
  const FixedMatrix matrix{scaled(m.a), scaled(m.b), scaled(m.c), scaled(m.d), scaled(m.tx), scaled(m.ty)};
  SoftwareDrawer drawer(player, b.surface, b.transparent != 0, clip, subpixels);
  const bool ok = drawer.DrawTree(node, matrix, ct ? *ct : ColorTransform());
  // Done before the result is looked at, so what was painted before running out of memory is shown
  // as well.
  if (!RectEmpty(drawer.Changed())) b.NotifyViewers(drawer.Changed());
  return ok ? 0 : -2;
}

// Alpha is the top byte, so comparing the whole word is enough: with threshold 0x80, 0x80000000
// passes and 0x7FFFFFFF does not. Threshold 0 accepts everything. The callers keep the value
// within 0 to 255.
bool AlphaAtLeast(uint32_t word, int32_t threshold) { return word >= (static_cast<uint32_t>(threshold) << 24); }

// Rectangles of placed bitmaps as 64-bit spans, so far-off points never wrap.
struct Span {
  int64_t x0, y0, x1, y1;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  // Spans that do not meet give one with its ends crossed; Empty reports it, and loops over it do
  // not run.
  Span Cut(const Span& o) const {
    return Span{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }
};

Span Placed(const BitmapDataObject& b, int32_t x, int32_t y) {
  return Span{x, y, static_cast<int64_t>(x) + b.surface->width, static_cast<int64_t>(y) + b.surface->height};
}

// Some pixel of the transparent bitmap, placed at (px, py), inside the
// area with alpha at least the threshold.
bool AnyAlphaIn(const BitmapDataObject& b, int32_t px, int32_t py, const Span& area, int32_t threshold) {
  // Cutting to the placed bitmap keeps x - px and y - py inside the surface, so the area may lie
  // anywhere.
  const Span cut = Placed(b, px, py).Cut(area);
  for (int64_t y = cut.y0; y < cut.y1; ++y)
    for (int64_t x = cut.x0; x < cut.x1; ++x)
      if (AlphaAtLeast(*b.surface->At(static_cast<int32_t>(x - px), static_cast<int32_t>(y - py)), threshold))
        return true;
  return false;
}

void HitTest(NativeCall& call, BitmapDataObject& b) {
  PlayerCore* player = call.player;
  int32_t px, py;
  if (!ToPoint(player, call.args[0], &px, &py)) {
    call.result->SetInteger(player->Context(), -2);
    return;
  }
  // Held to one byte, as the threshold is later shifted into the alpha position.
  const int32_t first = std::clamp(player->ToInt32(call.args[1]), 0, 255);
  const int32_t second = std::clamp(ArgInt(call, 4, 1), 0, 255);
  const Span placed = Placed(b, px, py);
  FixedRect r;
  int32_t qx, qy;
  bool hit = false;
  // The forms are tried from the most to the least specific: a rectangle also has x and y, so
  // testing for a point first would take it for one.
  if (ToRectangle(player, call.args[2], &r)) {
    const Span area = placed.Cut(Span{r.xmin, r.ymin, r.xmax, r.ymax});
    // An opaque bitmap is hit by any overlap; only a transparent one needs its pixels searched.
    hit = !area.Empty() && (!b.transparent || AnyAlphaIn(b, px, py, area, first));
  } else if (ToPoint(player, call.args[2], &qx, &qy)) {
    const int64_t lx = static_cast<int64_t>(qx) - px, ly = static_cast<int64_t>(qy) - py;
    // The distance is taken in 64 bits and clamped: anything to the left or above becomes -1 and
    // fails Contains instead of wrapping to a valid position. The pixel is read only after that
    // check.
    hit = b.surface->Contains(static_cast<int32_t>(std::clamp<int64_t>(lx, -1, INT32_MAX)),
                              static_cast<int32_t>(std::clamp<int64_t>(ly, -1, INT32_MAX))) &&
          (!b.transparent || AlphaAtLeast(*b.surface->At(static_cast<int32_t>(lx), static_cast<int32_t>(ly)), first));
  } else if (BitmapDataObject* other = BitmapDataOf(PlayerCore::ObjectOfValue(call.args[2]))) {
    int32_t ox, oy;
    if (!other->IsValid()) {
      call.result->SetInteger(player->Context(), -3);
      return;
    }
    if (call.argCount < 4 || !ToPoint(player, call.args[3], &ox, &oy)) {
      call.result->SetInteger(player->Context(), -4);
      return;
    }
    const Span area = placed.Cut(Placed(*other, ox, oy));
    if (area.Empty()) {
      hit = false;
    } else if (b.transparent && other->transparent) {
      // One and the same position must reach the threshold in both bitmaps; opaque pixels that
      // only lie near each other are no hit.
      for (int64_t y = area.y0; y < area.y1 && !hit; ++y)
        for (int64_t x = area.x0; x < area.x1 && !hit; ++x)
          hit = AlphaAtLeast(*b.surface->At(static_cast<int32_t>(x - px), static_cast<int32_t>(y - py)), first) &&
                AlphaAtLeast(*other->surface->At(static_cast<int32_t>(x - ox), static_cast<int32_t>(y - oy)), second);
    } else if (b.transparent) {
      hit = AnyAlphaIn(b, px, py, area, first);
    } else if (other->transparent) {
      hit = AnyAlphaIn(*other, ox, oy, area, second);
    } else {
      hit = true;
    }
  } else {
    call.result->SetInteger(player->Context(), -3);
    return;
  }
  call.result->SetBoolean(hit);
}

// The source pixels of a per-pixel blend, copied first when source and
// destination are one bitmap (so the blend reads the pixels as they were).
// Null when out of memory.
const uint32_t* BlendSource(MemContext* context, const BitmapDataObject& source, const FixedRect& r, bool same,
                            uint32_t** copy, int32_t* stride) {
  const int32_t w = r.xmax - r.xmin, h = r.ymax - r.ymin;
  // Another bitmap is read in place with its surface's own stride. The copy stays null, so the
  // caller has nothing to free.
  if (!same) return source.surface->RowPointer(r.xmin, r.ymin, stride);
  *copy = static_cast<uint32_t*>(PlyxMem::Alloc(static_cast<size_t>(w) * h * 4, 16, context));
  if (!*copy) return nullptr;
  // The rows are packed without gaps, which is why the stride returned is the width.
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(*copy + static_cast<size_t>(y) * w, source.surface->At(r.xmin, r.ymin + y), static_cast<size_t>(w) * 4);
  *stride = w;
  return *copy;
}

// merge (kind 0) and copyChannel (kind 1) over the clipped rectangles.
template <typename Blend>
void BlendPixels(NativeCall& call, BitmapDataObject& b, Blend blend) {
  BitmapDataObject* source;
  FixedRect rect;
  int32_t dx, dy;
  const int32_t status = SourceArgs(call, &source, &rect, &dx, &dy);
  if (status != 0) {
    call.result->SetInteger(call.player->Context(), status);
    return;
  }
  // Rectangles that do not overlap leave nothing to blend, which is a success and not an error.
  if (!SurfaceClipRects(*source->surface, *b.surface, &rect, &dx, &dy)) {
    call.result->SetInteger(call.player->Context(), 0);
    return;
  }
  uint32_t* copy = nullptr;
  int32_t stride = 0;
  const uint32_t* src = BlendSource(call.player->Context(), *source, rect, source == &b, &copy, &stride);
  // Out of memory: the -1 set by the dispatcher stays as the result.
  if (!src) return;
  const int32_t w = rect.xmax - rect.xmin, h = rect.ymax - rect.ymin;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t sp = src[static_cast<ptrdiff_t>(y) * stride + x];
      // Blends work on straight channels, so a premultiplied source pixel is converted first.
      const uint32_t s = source->transparent ? Unpremultiply(sp) : sp;
      const uint32_t d = b.surface->GetPixel(dx + x, dy + y, b.transparent);
      const uint32_t out = blend(s, d);
      b.surface->SetPixel(dx + x, dy + y, b.transparent ? out : (out | 0xFF000000u), b.transparent);
    }
  }
  if (copy) PlyxMem::FreeEntry(copy);
  b.NotifyViewers(FixedRect{dx, dx + w, dy, dy + h});
  call.result->SetInteger(call.player->Context(), 0);
}

// Exactly one channel bit is allowed: 3, red and green together, is refused. ChannelShift relies
// on this, as it treats every value other than 1, 2 and 4 as alpha.
bool IsChannel(int32_t c) { return c == 1 || c == 2 || c == 4 || c == 8; }
// Channel bits 1 red, 2 green, 4 blue, 8 alpha as shifts in 0xAARRGGBB.
int ChannelShift(int32_t c) { return c == 1 ? 16 : c == 2 ? 8 : c == 4 ? 0 : 24; }

void Construct(NativeCall& call) {
  // A plain function call without new makes no bitmap and leaves the object alone.
  if (!call.construct || !call.self) return;
  PlayerCore* player = call.player;
  const int32_t width = ArgInt(call, 0, 0), height = ArgInt(call, 1, 0);
  const bool transparent = call.argCount > 2 ? player->ToBoolean(call.args[2]) : true;
  // Without a fill argument -1 is used, which is 0xFFFFFFFF, opaque white.
  const uint32_t fill = static_cast<uint32_t>(ArgInt(call, 3, -1));
  BitmapDataObject* b = BitmapDataObject::Create(player, width, height, transparent, fill);
  if (b) Bind(call.self, b);  // else this stays a plain object
}

void LoadBitmap(NativeCall& call) {
  if (call.argCount < 1) return;
  PlayerCore* player = call.player;
  char* name = player->ValueToString(call.args[0]);
  if (!name) return;
  SpriteInstance* clip = call.self ? static_cast<SpriteInstance*>(call.self->GetDisplayObject()) : nullptr;
  // The export is looked up from the clip the call was made on, or from the root of level 0 when
  // the call has none.
  if (!clip) clip = player->FindLevelRoot(0);
  CharacterDef* def = clip ? FollowImportLinks(SpriteInstance::FindExportFrom(clip, name)) : nullptr;
  // The string belongs to this function and is not needed after the lookup; freeing it here covers
  // the returns below.
  PlyxMem::FreeEntry(name);
  if (!def || def->kind != kCharBitmap) return;
  // Library bitmaps are host images: the new surface has their size (the
  // tag's pixel width and height after the id) and keeps their name and
  // atlas words so views show the host's image.
  int32_t width = 0, height = 0;
  if (def->hostBitmap && def->data && def->dataLength >= 4) {
    // Two little-endian 16-bit numbers: bytes 0x20, 0x03 are a width of 800.
    width = def->data[0] | def->data[1] << 8;
    height = def->data[2] | def->data[3] << 8;
  } else if (!FixedRect::IsEmpty(&def->bounds)) {
    // Twips to pixels, rounded up so that a partial pixel keeps its place: 201 twips give 220 / 20
    // = 11.
    width = (def->bounds.xmax - def->bounds.xmin + 19) / 20;
    height = (def->bounds.ymax - def->bounds.ymin + 19) / 20;
  }
  BitmapDataObject* b = NewBitmapData(call, width, height, true);
  if (!b) return;
  b->surface->Fill(b->surface->bounds, 0);
  if (const HostBitmap* host = def->hostBitmap) {
    b->atlasWord = host->atlasWord;
    b->imageName = host->name;
    b->atlasList = def->owner ? def->owner->Root()->Atlases() : nullptr;
  }
}

}  // namespace

// Runs the native with the given number. Arguments are counted before they are read, and a call
// that returns early leaves the -1 set below as its answer.
void BitmapDataNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  MemContext* context = player->Context();
  // Construction comes first, as the object has no record yet and its result must not become -1.
  if (index == 0) {
    Construct(call);
    return;
  }
  call.result->SetInteger(context, -1);
  // Makes a new bitmap, so it must run before the check that demands an existing one.
  if (index == 40) {
    LoadBitmap(call);
    return;
  }
  BitmapDataObject* b = BitmapDataOf(call.self);
  // After a dispose every number below answers -1.
  if (!b || !b->IsValid()) return;
  PixelSurface& s = *b->surface;
  switch (index) {
    case 1:
    case 10: {
      if (call.argCount < 2) return;
      const int32_t x = player->ToInt32(call.args[0]), y = player->ToInt32(call.args[1]);
      if (!s.Contains(x, y)) return;
      const uint32_t p = s.GetPixel(x, y, b->transparent);
      // Number 1 drops the alpha and 10 keeps it. The value goes out as a double because
      // 0xFFFFFFFF does not fit a signed 32-bit integer.
      call.result->SetNumber(context, index == 1 ? static_cast<double>(p & 0xFFFFFF) : static_cast<double>(p));
      return;
    }
    case 2:
    case 11: {
      if (call.argCount < 3) return;
      const int32_t x = player->ToInt32(call.args[0]), y = player->ToInt32(call.args[1]);
      uint32_t argb = static_cast<uint32_t>(player->ToInt32(call.args[2]));
      // A position outside the bitmap changes nothing but still answers 0.
      if (s.Contains(x, y)) {
        // setPixel keeps the pixel's own alpha.
        if (index == 2) argb = (argb & 0xFFFFFF) | (s.GetPixel(x, y, true) & 0xFF000000u);
        s.SetPixel(x, y, b->transparent ? argb : (argb | 0xFF000000u), b->transparent);
        b->NotifyViewers(FixedRect{x, x + 1, y, y + 1});
      }
      call.result->SetInteger(context, 0);
      return;
    }
    case 3: {
      FixedRect r;
      if (call.argCount < 1 || !ToRectangle(player, call.args[0], &r)) return;
      // Clipped once, so the fill and the notice to the viewers use the same rectangle; an empty
      // one does nothing in the notice.
      r = ClipToSurface(s, r);
      s.Fill(r, b->StoredColor(static_cast<uint32_t>(ArgInt(call, 1, 0))));
      b->NotifyViewers(r);
      call.result->SetInteger(context, 0);
      return;
    }
    case 4: {
      if (call.argCount < 3) return;
      BitmapDataObject* source;
      FixedRect rect, changed;
      int32_t dx, dy;
      const int32_t status = SourceArgs(call, &source, &rect, &dx, &dy);
      if (status != 0) {
        call.result->SetInteger(context, status);
        return;
      }
      if (!SurfaceCopyPixels(context, *source->surface, source->transparent, rect, s, b->transparent, dx, dy,
                             &changed))
        return;
      b->NotifyViewers(changed);
      call.result->SetInteger(context, 0);
      return;
    }
    case 8: {
      if (call.argCount < 1) return;
      FixedMatrix m;
      // A missing, null or undefined matrix leaves m as constructed; only a value that is present
      // and does not convert is an error.
      if (call.argCount > 1 && !call.args[1].IsNullOrUndefined() && !ToMatrix(player, call.args[1], &m)) {
        call.result->SetInteger(context, -4);
        return;
      }
      ColorTransform ct;
      const ColorTransformRecord* record =
          call.argCount > 2 ? ColorTransformOf(PlayerCore::ObjectOfValue(call.args[2])) : nullptr;
      if (record) ToDisplayColorTransform(*record, &ct);
      FixedRect clip{0, s.width, 0, s.height};
      // The result is ignored on purpose of the default: a value that is no rectangle leaves clip
      // as the whole surface.
      if (call.argCount > 4) ToRectangle(player, call.args[4], &clip);
      const bool smoothing = call.argCount > 5 && player->ToBoolean(call.args[5]);
      BitmapDataObject* source = BitmapDataOf(PlayerCore::ObjectOfValue(call.args[0]));
      if (!source) {
        // What is no bitmap is tried as a clip. DrawClip tells the viewers itself, so this path
        // returns without doing so.
        call.result->SetInteger(context, DrawClip(call, *b, m, record ? &ct : nullptr, clip));
        return;
      }
      if (!source->IsValid()) {
        call.result->SetInteger(context, -3);
        return;
      }
      FixedRect changed;
      call.result->SetInteger(context, DrawBitmap(context, *b, *source, m, record ? &ct : nullptr, clip, smoothing,
                                                  &changed));
      b->NotifyViewers(changed);
      return;
    }
    case 12: {
      if (call.argCount < 3) return;
      const int32_t x = player->ToInt32(call.args[0]), y = player->ToInt32(call.args[1]);
      FixedRect changed;
      // The position is checked first because FloodFill reads its seed pixel unchecked. The
      // changed box is used only when something was filled.
      const bool filled = s.Contains(x, y) && FloodFill(context, s, x, y,
                                                        b->StoredColor(static_cast<uint32_t>(ArgInt(call, 2, 0))),
                                                        &changed);
      if (filled) b->NotifyViewers(changed);
      call.result->SetInteger(context, filled ? 1 : 0);
      return;
    }
    case 13:
      if (call.argCount >= 2) ColorBounds(call, *b);
      return;
    case 15: {
      if (call.argCount != 2) return;
      FixedRect r;
      if (!ToRectangle(player, call.args[0], &r)) {
        call.result->SetInteger(context, -2);
        return;
      }
      const ColorTransformRecord* record = ColorTransformOf(PlayerCore::ObjectOfValue(call.args[1]));
      if (!record) {
        call.result->SetInteger(context, -3);
        return;
      }
      ColorTransform ct;
      ToDisplayColorTransform(*record, &ct);
      r = ClipToSurface(s, r);
      TransformColors(*b, r, ct);
      b->NotifyViewers(r);
      call.result->SetInteger(context, 0);
      return;
    }
    case 16:
      if (call.argCount >= 3) HitTest(call, *b);
      return;
    case 18: {
      if (call.argCount < 6) return;
      int32_t mult[4];
      // 256 means the source alone and 0 the destination alone. The limits keep both weights from
      // going negative.
      for (int i = 0; i < 4; ++i) mult[i] = std::clamp(ArgInt(call, 3 + i, 256), 0, 256);
      BlendPixels(call, *b, [&](uint32_t src, uint32_t dst) {
        uint32_t out = 0;
        // Multipliers are red, green, blue, alpha.
        static constexpr int kShift[4] = {16, 8, 0, 24};
        for (int i = 0; i < 4; ++i) {
          const uint32_t sc = (src >> kShift[i]) & 0xFF, dc = (dst >> kShift[i]) & 0xFF;
          // Weighted mean in 256ths: source 200 and destination 100 with multiplier 64 give (12800
          // + 19200) >> 8 = 125.
          out |= (((sc * mult[i] + dc * (256 - mult[i])) >> 8) & 0xFF) << kShift[i];
        }
        return out;
      });
      return;
    }
    case 20: {
      if (call.argCount < 5) return;
      const int32_t from = player->ToInt32(call.args[3]), to = player->ToInt32(call.args[4]);
      if (!IsChannel(from) || !IsChannel(to)) return;
      const int fromShift = ChannelShift(from), toShift = ChannelShift(to);
      BlendPixels(call, *b, [&](uint32_t src, uint32_t dst) {
        // Clears the target channel and puts the source channel there: red of 0xFF336699 copied to
        // blue replaces the lowest byte by 0x33.
        return (dst & ~(0xFFu << toShift)) | (((src >> fromShift) & 0xFF) << toShift);
      });
      return;
    }
    case 21: {
      // Also puts the new object into the call's result, so only the pixels and flags remain to be
      // copied.
      BitmapDataObject* copy = NewBitmapData(call, s.width, s.height, b->transparent != 0);
      if (!copy) return;
      // Copied row by row, so the two surfaces need not have the same row length in memory.
      for (int32_t y = 0; y < s.height; ++y)
        std::memcpy(copy->surface->At(0, y), s.At(0, y), static_cast<size_t>(s.width) * 4);
      copy->libraryFlags = b->libraryFlags;
      return;
    }
    case 22:
      b->Dispose();
      return;
    case 100:
      call.result->SetInteger(context, s.width);
      return;
    case 102:
      call.result->SetInteger(context, s.height);
      return;
    case 104:
      GeomObjects::NewRectangle(call, 0, 0, s.width, s.height);
      return;
    case 106:
      call.result->SetBoolean(b->transparent != 0);
      return;
    default:
      return;  // the methods without a body, draw and the setters: -1
  }
}

}  // namespace plyx
