/*
 * Records a shape's outline in its own coordinates and tessellates it into fill meshes per scale
 * level and stroke meshes per exact matrix, both kept for re-use. Record must succeed before
 * Prepare or PrepareStrokes can return a mesh set. These first look for a kept set; on a miss they
 * link a new one into the shape, run its edges through the tessellator and only then enter it in
 * the shared item list. A finished set can thus sit in two chains, and its Destroy leaves both,
 * whichever side asked.
 */
#include "plyx/core/render/meshcache.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "plyx/classes/shapes/shapereader.h"
#include "plyx/core/memory/scratcharena.h"
#include "plyx/core/render/stroker.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

// --- cached items ------------------------------------------------------------

void CachedItemList::Add(CachedItem* item) {
  item->list = this;
  item->prev = nullptr;
  item->next = head_;
  if (head_) head_->prev = item;
  head_ = item;
  ++count_;
}

void CachedItemList::Remove(CachedItem* item) {
  // An item of another list, or of none, is left alone, so removing twice does not disturb the
  // links or the count.
  if (item->list != this) return;
  if (item->prev) item->prev->next = item->next;
  else head_ = item->next;
  if (item->next) item->next->prev = item->prev;
  item->prev = item->next = nullptr;
  item->list = nullptr;
  --count_;
}

void CachedItemList::AgeAll() {
  for (CachedItem* i = head_; i; i = i->next)
    if (i->age < UINT32_MAX) ++i->age;
}

uint32_t CachedItemList::ReleaseOldest(uint32_t count, uint32_t minAge) {
  uint32_t released = 0;
  // Each round rescans from the head, since Destroy unlinks and frees the item. With ages 5, 9 and
  // 9, a minAge of 5 and a count of 4, both nines go, the 5 fails the strict comparison, and the
  // answer is 2.
  while (released < count) {
    CachedItem* oldest = nullptr;
    for (CachedItem* i = head_; i; i = i->next)
      if (!i->useCount && i->age > minAge && (!oldest || i->age > oldest->age)) oldest = i;
    if (!oldest) break;
    oldest->Destroy();
    ++released;
  }
  return released;
}

uint32_t CachedItemList::ReleaseUnused(uint8_t kind) {
  uint32_t released = 0;
  for (CachedItem* i = head_; i;) {
    CachedItem* next = i->next;
    if (!i->useCount && i->cacheKind == kind) {
      i->Destroy();
      ++released;
    }
    i = next;
  }
  return released;
}

// Ends only because an item's Destroy takes it off the list and so moves head_ on; a Destroy that
// skipped Remove would loop on freed memory.
void CachedItemList::Clear() {
  while (head_) head_->Destroy();
}

// --- levels ------------------------------------------------------------------

void MeshLevel::ReleaseContents() {
  for (uint32_t i = 0; i < fillCount; ++i) meshes[i].Release(owner ? owner->host_ : nullptr);
}

// The order matters: the contents need owner to reach the host, Unlink clears owner, and both
// chains must be left before the block is freed. A level that failed in Build has no list yet, so
// Remove is skipped.
void MeshLevel::Destroy() {
  ReleaseContents();
  if (list) list->Remove(this);
  if (owner) owner->Unlink(this);
  if (meshes) PlyxMem::FreeEntry(meshes);
  if (fillIds) PlyxMem::FreeEntry(fillIds);
  this->~MeshLevel();
  PlyxMem::FreeEntry(this);
}

const FillMesh* MeshLevel::MeshOf(uint32_t fillId) const {
  for (uint32_t i = 0; i < fillCount; ++i)
    if (fillIds[i] == fillId) return &meshes[i];
  return nullptr;
}

// --- shape meshes ------------------------------------------------------------

ShapeMesh* ShapeMesh::Create(HostContext* host, MemContext* memory, ScratchArena* arena, CachedItemList* items,
                             int32_t subpixels) {
  void* block = PlyxMem::Alloc(sizeof(ShapeMesh), alignof(ShapeMesh), memory);
  if (!block) return nullptr;
  ShapeMesh* m = new (block) ShapeMesh();
  m->host_ = host;
  m->memory_ = memory;
  m->arena_ = arena;
  m->items_ = items;
  m->subpixels_ = subpixels;
  return m;
}

// Both loops advance because a mesh set's Destroy calls back into Unlink or UnlinkExact, which
// moves the head. They run first, while host_ is still there for releasing the meshes.
void ShapeMesh::Destroy() {
  while (levels_) levels_->Destroy();
  while (exact_) exact_->Destroy();
  for (void* p : {static_cast<void*>(segments_), static_cast<void*>(lines_), static_cast<void*>(fillIds_),
                  static_cast<void*>(lineIds_), static_cast<void*>(styles_)})
    if (p) PlyxMem::FreeEntry(p);
  this->~ShapeMesh();
  PlyxMem::FreeEntry(this);
}

void ShapeMesh::Unlink(MeshLevel* level) {
  for (MeshLevel** at = &levels_; *at; at = &(*at)->nextLevel) {
    if (*at == level) {
      *at = level->nextLevel;
      level->owner = nullptr;
      return;
    }
  }
}

namespace {

// Grows a heap array to hold one more element; false when memory runs out
// or the count would pass limit.
template <typename T>
bool MeshGrow(MemContext* memory, T** array, uint32_t count, uint32_t* capacity, uint32_t limit) {
  if (count < *capacity) return true;
  if (*capacity >= limit) return false;
  const uint32_t grown = *capacity ? (*capacity > limit / 2 ? limit : *capacity * 2) : 16;
  T* n = static_cast<T*>(PlyxMem::Alloc(sizeof(T) * grown, alignof(T), memory));
  if (!n) return false;
  if (*array) {
    std::memcpy(static_cast<void*>(n), *array, sizeof(T) * count);
    PlyxMem::FreeEntry(*array);
  }
  *array = n;
  *capacity = grown;
  return true;
}

// Enters id into an ascending set (0 is no style).
bool MeshAddId(MemContext* memory, uint32_t** ids, uint32_t* count, uint32_t* capacity, uint32_t id) {
  if (!id) return true;
  uint32_t at = 0;
  while (at < *count && (*ids)[at] < id) ++at;
  if (at < *count && (*ids)[at] == id) return true;
  if (!MeshGrow(memory, ids, *count, capacity, Tessellator::kMaxFills)) return false;
  // Shifts the larger ids up one place to keep the order MeshPosition's binary search relies on:
  // adding 5 to {3, 9} stops at 1, moves the 9 and gives {3, 5, 9}.
  std::memmove(*ids + at + 1, *ids + at, sizeof(uint32_t) * (*count - at));
  (*ids)[at] = id;
  ++*count;
  return true;
}

// The position + 1 of id in an ascending set (0 for none).
uint16_t MeshPosition(const uint32_t* ids, uint32_t count, uint32_t id) {
  if (!id) return 0;
  // Finds the first id not below the wanted one. For 5 in {3, 5, 9}, mid 1 brings hi to 1, mid 0
  // brings lo to 1, and the answer is 2; a missing id answers 0, like no style.
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (ids[mid] < id) lo = mid + 1;
    else hi = mid;
  }
  return lo < count && ids[lo] == id ? static_cast<uint16_t>(lo + 1) : 0;
}

constexpr uint32_t kMeshMaxSegments = 0x1000000;

}  // namespace

struct ShapeMesh::StyleEntry {
  uint32_t id;
  ShapeFill fill;
};

const ShapeFill* ShapeMesh::StyleOf(uint32_t id) const {
  for (uint32_t i = 0; i < styleCount_; ++i)
    if (styles_[i].id == id) return &styles_[i].fill;
  return nullptr;
}

namespace {

// Keeps a copy of a style the first time its identity is seen.
bool MeshKeepStyle(MemContext* memory, ShapeMesh::StyleEntry** styles, uint32_t* count, uint32_t* capacity,
                   const ShapeFill& fill) {
  for (uint32_t i = *count; i > 0; --i)
    if ((*styles)[i - 1].id == fill.styleId) return true;
  if (!MeshGrow(memory, styles, *count, capacity, Tessellator::kMaxFills)) return false;
  (*styles)[(*count)++] = ShapeMesh::StyleEntry{fill.styleId, fill};
  return true;
}

}  // namespace

// Gathers the whole pass in locals and replaces the members only after a good end, so a failed
// pass leaves an earlier recording and its meshes untouched.
bool ShapeMesh::Record(ShapeReader& reader) {
  Segment* segments = nullptr;
  uint32_t count = 0, capacity = 0;
  LineSegment* lines = nullptr;
  uint32_t lineCount = 0, lineCapacity = 0;
  uint32_t* ids = nullptr;
  uint32_t idCount = 0, idCapacity = 0;
  uint32_t* lineIds = nullptr;
  uint32_t lineIdCount = 0, lineIdCapacity = 0;
  StyleEntry* styles = nullptr;
  uint32_t styleCount = 0, styleCapacity = 0;
  bool ok = true;
  bool runOpen = false;
  CurveRecord c{};
  for (;;) {
    const int result = reader.NextRecord(&c);
    if (result == ShapeReader::kEnd) break;
    if (result != ShapeReader::kEdge) {
      // A move or a change of line style ends the stroke run.
      if (result & (ShapeReader::kMoveTo | ShapeReader::kLineStyle | ShapeReader::kNewStyles)) runOpen = false;
      continue;
    }
    const EdgeCurve curve{c.start.x, c.start.y, c.control.x, c.control.y, c.end.x, c.end.y, c.straight};
    const ShapeFill* left = reader.Fill(reader.Fill0());
    const ShapeFill* right = reader.Fill(reader.Fill1());
    if (left || right) {
      const uint32_t l = left ? left->styleId : 0, r = right ? right->styleId : 0;
      if (!MeshGrow(memory_, &segments, count, &capacity, kMeshMaxSegments) ||
          !MeshAddId(memory_, &ids, &idCount, &idCapacity, l) || !MeshAddId(memory_, &ids, &idCount, &idCapacity, r) ||
          (left && !MeshKeepStyle(memory_, &styles, &styleCount, &styleCapacity, *left)) ||
          (right && !MeshKeepStyle(memory_, &styles, &styleCount, &styleCapacity, *right))) {
        ok = false;
        break;
      }
      segments[count++] = Segment{curve, l, r};
    }
    if (const ShapeLine* line = reader.Line(reader.LineIndex())) {
      if (!MeshGrow(memory_, &lines, lineCount, &lineCapacity, kMeshMaxSegments) ||
          !MeshAddId(memory_, &lineIds, &lineIdCount, &lineIdCapacity, line->fill.styleId) ||
          !MeshKeepStyle(memory_, &styles, &styleCount, &styleCapacity, line->fill)) {
        ok = false;
        break;
      }
      lines[lineCount++] = LineSegment{curve, line->fill.styleId, line->width, !runOpen};
      runOpen = true;
    }
  }
  if (!ok || reader.Malformed()) {
    for (void* p : {static_cast<void*>(segments), static_cast<void*>(lines), static_cast<void*>(ids),
                    static_cast<void*>(lineIds), static_cast<void*>(styles)})
      if (p) PlyxMem::FreeEntry(p);
    return false;
  }
  while (levels_) levels_->Destroy();
  while (exact_) exact_->Destroy();
  // The kept meshes had to go as well, since they show the outline being replaced and Prepare
  // would still find them by level.
  for (void* p : {static_cast<void*>(segments_), static_cast<void*>(lines_), static_cast<void*>(fillIds_),
                  static_cast<void*>(lineIds_), static_cast<void*>(styles_)})
    if (p) PlyxMem::FreeEntry(p);
  segments_ = segments;
  segmentCount_ = count;
  fillIds_ = ids;
  fillCount_ = idCount;
  lines_ = lines;
  lineSegmentCount_ = lineCount;
  lineIds_ = lineIds;
  lineIdCount_ = lineIdCount;
  styles_ = styles;
  styleCount_ = styleCount;
  recorded_ = true;
  // Zero means no reference yet; the next Prepare takes its own scale as the new one.
  reference_ = 0;
  return true;
}

int32_t ShapeMesh::MatrixScale(const FixedMatrix& m) {
  // Two 16.16 factors make a 32.32 product, whose square root is 16.16 again: a = d = 0x20000 with
  // b = c = 0 gives 2^34 and a root of 0x20000.
  int64_t det = static_cast<int64_t>(m.a) * m.d - static_cast<int64_t>(m.b) * m.c;
  if (det < 0) det = -det;
  uint64_t v = static_cast<uint64_t>(det);
  // A double holds only 53 bits, so for large values the root can be off; the loops below settle
  // on the exact floor.
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
}

int32_t ShapeMesh::LevelOf(int32_t s, int32_t reference) {
  // From half to twice the reference, both ends included, is level 0; above twice and up to four
  // times is level 1. With a reference of 0x10000, 0x50000 gives 2 and 0x6000 gives -1. The 64
  // bits leave room for the shifted reference.
  const int64_t ref = reference;
  int32_t level = 0;
  if (s > 2 * ref) {
    while (level < 127 && static_cast<int64_t>(s) > (ref << (level + 1))) ++level;
    return level;
  }
  while (level > -127 && static_cast<int64_t>(s) * 2 < ref) {
    // s in [ref / 2^(k+1), ref / 2^k) gives -k.
    s *= 2;
    --level;
  }
  return level;
}

MeshLevel* ShapeMesh::Prepare(const FixedMatrix& matrix, uint32_t qualityBits) {
  if (!recorded_) return nullptr;
  // Past this test |ad - bc| is at least 1, so s is at least 1 and cannot be mistaken for the
  // unset reference_.
  if (static_cast<int64_t>(matrix.a) * matrix.d == static_cast<int64_t>(matrix.b) * matrix.c) return nullptr;
  const int32_t s = MatrixScale(matrix);
  if (!reference_) reference_ = s;
  const int32_t level = LevelOf(s, reference_);
  for (MeshLevel* l = levels_; l; l = l->nextLevel) {
    if (l->level == level) {
      CachedItemList::Touch(l);
      return l;
    }
  }
  return Build(level, qualityBits);
}

MeshLevel* ShapeMesh::Build(int32_t level, uint32_t qualityBits) {
  // Matrices of one level share one scale: with a reference of 0x10000, level 2 builds at 0x40000
  // and level -1 at 0x8000.
  int64_t scale = level >= 0 ? static_cast<int64_t>(reference_) << level : reference_ >> -level;
  // Without the lower bound a scale of 1 would give an inverseScale of 2^32, which does not fit in
  // 32 bits. The level number itself is not clamped, so lookups still match.
  if (scale < kMinLevelScale) scale = kMinLevelScale;
  if (scale > kMaxLevelScale) scale = kMaxLevelScale;
  void* block = PlyxMem::Alloc(sizeof(MeshLevel), alignof(MeshLevel), memory_);
  if (!block) return nullptr;
  MeshLevel* l = new (block) MeshLevel();
  l->owner = this;
  l->level = static_cast<int8_t>(level);
  l->scale = static_cast<int32_t>(scale);
  l->inverseScale = static_cast<uint32_t>((static_cast<uint64_t>(1) << 32) / static_cast<uint64_t>(scale));
  l->fillCount = fillCount_;
  l->fillIds = static_cast<uint32_t*>(PlyxMem::Alloc(sizeof(uint32_t) * (fillCount_ + 1), alignof(uint32_t), memory_));
  l->meshes = static_cast<FillMesh*>(PlyxMem::Alloc(sizeof(FillMesh) * (fillCount_ + 1), alignof(FillMesh), memory_));
  // Linked first, so that a failure below is undone by Destroy.
  MeshLevel** at = &levels_;
  while (*at && (*at)->level < level) at = &(*at)->nextLevel;
  l->nextLevel = *at;
  *at = l;
  if (!l->fillIds || !l->meshes) {
    // The meshes were never constructed, so Destroy must not walk them.
    l->fillCount = 0;
    l->Destroy();
    return nullptr;
  }
  for (uint32_t i = 0; i < fillCount_; ++i) {
    l->fillIds[i] = fillIds_[i];
    new (&l->meshes[i]) FillMesh();
  }
  // The outline at the level's scale, fills named by their position + 1.
  auto scaled = [&](int32_t v) {
    // Rounds to the nearest unit: 3 at a scale of 0x18000 is 4.5 and becomes 5, while -3 becomes
    // -4.
    return static_cast<int32_t>((static_cast<int64_t>(v) * scale + 0x8000) >> 16);
  };
  EdgeBuilder builder(memory_);
  for (uint32_t i = 0; i < segmentCount_; ++i) {
    const Segment& s = segments_[i];
    builder.SetFills(MeshPosition(fillIds_, fillCount_, s.fill0), MeshPosition(fillIds_, fillCount_, s.fill1), 0);
    const EdgeCurve& c = s.curve;
    builder.AddCurve(EdgeCurve{scaled(c.x0), scaled(c.y0), scaled(c.cx), scaled(c.cy), scaled(c.x1), scaled(c.y1),
                               c.line});
  }
  RasterEdge* edges = builder.Take();
  const bool ok = !builder.Failed() && TessellateInto(edges, qualityBits, fillIds_, fillCount_, l->meshes);
  EdgeBuilder::FreeList(edges);
  if (!ok) {
    l->Destroy();
    return nullptr;
  }
  // Only a finished level enters the shared list, so aging and releasing never meet one half
  // built.
  if (items_) items_->Add(l);
  return l;
}

// Sweeps the edges and emits each resulting fill into the slot its index names, whatever order the
// sweep yields. A failure can leave some slots filled; both callers then destroy the whole mesh
// set, which releases them.
bool ShapeMesh::TessellateInto(RasterEdge* edges, uint32_t qualityBits, const uint32_t* ids, uint32_t idCount,
                               FillMesh* meshes) {
  (void)ids;
  Tessellator t(host_, memory_, arena_, subpixels_);
  t.Begin(nullptr, INT32_MIN / 2, INT32_MAX / 2, qualityBits);
  bool ok = t.CollectList(edges) && t.Sweep();
  for (uint32_t i = 0; ok && i < t.FillCount(); ++i) {
    const uint16_t p = t.FillIndexAt(i);
    // Index 0 or one past the ids has no slot, so it fails the build instead of writing outside
    // meshes.
    ok = p >= 1 && p <= idCount && t.EmitFill(i, t.WantsAntialias(i, 0), &meshes[p - 1]);
  }
  t.End();
  ++tessellations_;
  return ok;
}

// --- exact-matrix meshes -----------------------------------------------------

void ExactMesh::ReleaseContents() {
  for (uint32_t i = 0; i < lineCount; ++i) meshes[i].Release(owner ? owner->host_ : nullptr);
}

void ExactMesh::Destroy() {
  ReleaseContents();
  if (list) list->Remove(this);
  if (owner) owner->UnlinkExact(this);
  if (meshes) PlyxMem::FreeEntry(meshes);
  if (lineIds) PlyxMem::FreeEntry(lineIds);
  this->~ExactMesh();
  PlyxMem::FreeEntry(this);
}

const FillMesh* ExactMesh::MeshOf(uint32_t lineId) const {
  for (uint32_t i = 0; i < lineCount; ++i)
    if (lineIds[i] == lineId) return &meshes[i];
  return nullptr;
}

void ShapeMesh::UnlinkExact(ExactMesh* mesh) {
  for (ExactMesh** at = &exact_; *at; at = &(*at)->nextExact) {
    if (*at == mesh) {
      *at = mesh->nextExact;
      mesh->owner = nullptr;
      // The chain is already relinked here, so exact_ is a live mesh or null, and the cursor does
      // not keep a freed one.
      if (exactCursor_ == mesh) exactCursor_ = exact_;
      --exactCount_;
      return;
    }
  }
}

namespace {

// Orders keys by their first differing element. The exact_ chain is sorted this way, so insertion
// and lookup must both use it.
int32_t MeshCompareKey(const int32_t* a, const int32_t* b) {
  for (int i = 0; i < 4; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

}  // namespace

ExactMesh* ShapeMesh::PrepareStrokes(const FixedMatrix& matrix, uint32_t qualityBits) {
  if (!recorded_ || !lineSegmentCount_) return nullptr;
  if (static_cast<int64_t>(matrix.a) * matrix.d == static_cast<int64_t>(matrix.b) * matrix.c) return nullptr;
  const int32_t key[4] = {matrix.a, matrix.d, matrix.b, matrix.c};
  // From the last hit onwards in key order, then from the start.
  ExactMesh* from = exactCursor_ && MeshCompareKey(exactCursor_->key, key) <= 0 ? exactCursor_ : exact_;
  // The chain ascends, so the first larger key proves a miss. The cursor serves as the start only
  // when its key is not above the wanted one; otherwise the match could lie before it.
  for (ExactMesh* e = from; e && MeshCompareKey(e->key, key) <= 0; e = e->nextExact) {
    if (MeshCompareKey(e->key, key) == 0) {
      exactCursor_ = e;
      CachedItemList::Touch(e);
      return e;
    }
  }
  ExactMesh* built = BuildExact(matrix, qualityBits);
  if (!built) return nullptr;
  // BuildExact has already counted the new mesh, so the seventeenth triggers this. At most one
  // goes, and only at an age above 1, so recently touched meshes stay and the count can exceed
  // kMaxExact.
  if (exactCount_ > kMaxExact) {
    ExactMesh* oldest = nullptr;
    for (ExactMesh* e = exact_; e; e = e->nextExact)
      if (e != built && (!oldest || e->age > oldest->age)) oldest = e;
    if (oldest && oldest->age > 1) oldest->Destroy();
  }
  exactCursor_ = built;
  return built;
}

ExactMesh* ShapeMesh::BuildExact(const FixedMatrix& matrix, uint32_t qualityBits) {
  void* block = PlyxMem::Alloc(sizeof(ExactMesh), alignof(ExactMesh), memory_);
  if (!block) return nullptr;
  ExactMesh* e = new (block) ExactMesh();
  e->owner = this;
  e->key[0] = matrix.a;
  e->key[1] = matrix.d;
  e->key[2] = matrix.b;
  e->key[3] = matrix.c;
  ExactMesh** at = &exact_;
  while (*at && MeshCompareKey((*at)->key, e->key) < 0) at = &(*at)->nextExact;
  e->nextExact = *at;
  *at = e;
  ++exactCount_;
  // lineCount is still 0 here, so if either array is missing Destroy walks no meshes.
  e->lineIds = static_cast<uint32_t*>(PlyxMem::Alloc(sizeof(uint32_t) * (lineIdCount_ + 1), alignof(uint32_t), memory_));
  e->meshes = static_cast<FillMesh*>(PlyxMem::Alloc(sizeof(FillMesh) * (lineIdCount_ + 1), alignof(FillMesh), memory_));
  if (!e->lineIds || !e->meshes) {
    e->Destroy();
    return nullptr;
  }
  e->lineCount = lineIdCount_;
  for (uint32_t i = 0; i < lineIdCount_; ++i) {
    e->lineIds[i] = lineIds_[i];
    new (&e->meshes[i]) FillMesh();
  }
  // The runs under the matrix without its translation, stroked.
  FixedMatrix m = matrix;
  // The key leaves out the translation, so the mesh must too; otherwise a moved shape would reuse
  // strokes placed for another position.
  m.tx = m.ty = 0;
  EdgeBuilder builder(memory_);
  StrokeLines(m, &builder);
  RasterEdge* edges = builder.Take();
  const bool ok = !builder.Failed() && TessellateInto(edges, qualityBits, lineIds_, lineIdCount_, e->meshes);
  EdgeBuilder::FreeList(edges);
  if (!ok) {
    e->Destroy();
    return nullptr;
  }
  if (items_) items_->Add(e);
  return e;
}

void ShapeMesh::StrokeLines(const FixedMatrix& m, EdgeBuilder* builder) const {
  Stroker stroker(builder, subpixels_);
  bool open = false;
  for (uint32_t i = 0; i < lineSegmentCount_; ++i) {
    const LineSegment& s = lines_[i];
    // Record begins a new run at each style change, so the first segment's style and width hold
    // for the whole run. The previous run has to end before the next begins.
    if (s.startsRun || !open) {
      if (open) stroker.EndRun();
      stroker.BeginRun(MeshPosition(lineIds_, lineIdCount_, s.line), FixedMatrix::TransformLength(m, s.width));
      open = true;
    }
    CurveRecord c{};
    FixedMatrix::TransformPoint(m, FixedPoint{s.curve.x0, s.curve.y0}, &c.start);
    FixedMatrix::TransformPoint(m, FixedPoint{s.curve.cx, s.curve.cy}, &c.control);
    FixedMatrix::TransformPoint(m, FixedPoint{s.curve.x1, s.curve.y1}, &c.end);
    c.straight = s.curve.line;
    stroker.AddSegment(c);
  }
  if (open) stroker.EndRun();
}

// Unlike the cached paths, this applies the whole matrix, translation included, to fills and
// strokes alike, and stores nothing in the shape.
bool ShapeMesh::BuildEdges(const FixedMatrix& matrix, EdgeBuilder* fills, EdgeBuilder* lines) const {
  for (uint32_t i = 0; i < segmentCount_; ++i) {
    const Segment& s = segments_[i];
    fills->SetFills(MeshPosition(fillIds_, fillCount_, s.fill0), MeshPosition(fillIds_, fillCount_, s.fill1), 0);
    FixedPoint p[3];
    FixedMatrix::TransformPoint(matrix, FixedPoint{s.curve.x0, s.curve.y0}, &p[0]);
    FixedMatrix::TransformPoint(matrix, FixedPoint{s.curve.cx, s.curve.cy}, &p[1]);
    FixedMatrix::TransformPoint(matrix, FixedPoint{s.curve.x1, s.curve.y1}, &p[2]);
    fills->AddCurve(EdgeCurve{p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, s.curve.line});
  }
  StrokeLines(matrix, lines);
  return !fills->Failed() && !lines->Failed();
}

const ShapeFill* ShapeMesh::FillStyleAt(uint16_t index) const {
  // Undoes MeshPosition: with fill ids {3, 5, 9}, index 2 looks up 5, while 0 and 4 give null.
  return index && index <= fillCount_ ? StyleOf(fillIds_[index - 1]) : nullptr;
}

const ShapeFill* ShapeMesh::LineStyleAt(uint16_t index) const {
  return index && index <= lineIdCount_ ? StyleOf(lineIds_[index - 1]) : nullptr;
}

}  // namespace plyx
