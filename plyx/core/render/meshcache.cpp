#include "plyx/core/render/meshcache.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "plyx/classes/shapes/shapereader.h"
#include "plyx/core/memory/scratcharena.h"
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

void CachedItemList::Clear() {
  while (head_) head_->Destroy();
}

// --- levels ------------------------------------------------------------------

void MeshLevel::ReleaseContents() {
  for (uint32_t i = 0; i < fillCount; ++i) meshes[i].Release(owner ? owner->host_ : nullptr);
}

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

void ShapeMesh::Destroy() {
  while (levels_) levels_->Destroy();
  if (segments_) PlyxMem::FreeEntry(segments_);
  if (fillIds_) PlyxMem::FreeEntry(fillIds_);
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

bool ShapeMesh::Record(ShapeReader& reader) {
  uint32_t capacity = 0;
  Segment* segments = nullptr;
  uint32_t count = 0;
  uint32_t* ids = nullptr;
  uint32_t idCount = 0, idCapacity = 0;
  bool ok = true;
  auto addId = [&](uint32_t id) {
    if (!id) return true;
    uint32_t at = 0;
    while (at < idCount && ids[at] < id) ++at;
    if (at < idCount && ids[at] == id) return true;
    if (idCount == idCapacity) {
      const uint32_t grown = idCapacity ? idCapacity * 2 : 8;
      uint32_t* n = static_cast<uint32_t*>(PlyxMem::Alloc(sizeof(uint32_t) * grown, alignof(uint32_t), memory_));
      if (!n) return false;
      if (ids) {
        std::memcpy(n, ids, sizeof(uint32_t) * idCount);
        PlyxMem::FreeEntry(ids);
      }
      ids = n;
      idCapacity = grown;
    }
    std::memmove(ids + at + 1, ids + at, sizeof(uint32_t) * (idCount - at));
    ids[at] = id;
    ++idCount;
    return true;
  };
  CurveRecord c{};
  for (;;) {
    const int result = reader.NextRecord(&c);
    if (result == ShapeReader::kEnd) break;
    if (result != ShapeReader::kEdge) continue;
    const ShapeFill* left = reader.Fill(reader.Fill0());
    const ShapeFill* right = reader.Fill(reader.Fill1());
    if (!left && !right) continue;
    const uint32_t l = left ? left->styleId : 0, r = right ? right->styleId : 0;
    if (count == capacity) {
      // Fills are 16-bit indexes once meshed: a shape cannot name more.
      if (capacity >= 0x40000000u / sizeof(Segment)) {
        ok = false;
        break;
      }
      const uint32_t grown = capacity ? capacity * 2 : 16;
      Segment* n = static_cast<Segment*>(PlyxMem::Alloc(sizeof(Segment) * grown, alignof(Segment), memory_));
      if (!n) {
        ok = false;
        break;
      }
      if (segments) {
        std::memcpy(n, segments, sizeof(Segment) * count);
        PlyxMem::FreeEntry(segments);
      }
      segments = n;
      capacity = grown;
    }
    segments[count++] = Segment{EdgeCurve{c.start.x, c.start.y, c.control.x, c.control.y, c.end.x, c.end.y, c.straight},
                                l, r};
    if (!addId(l) || !addId(r) || idCount > Tessellator::kMaxFills) {
      ok = false;
      break;
    }
  }
  if (!ok || reader.Malformed()) {
    if (segments) PlyxMem::FreeEntry(segments);
    if (ids) PlyxMem::FreeEntry(ids);
    return false;
  }
  while (levels_) levels_->Destroy();
  if (segments_) PlyxMem::FreeEntry(segments_);
  if (fillIds_) PlyxMem::FreeEntry(fillIds_);
  segments_ = segments;
  segmentCount_ = count;
  fillIds_ = ids;
  fillCount_ = idCount;
  recorded_ = true;
  reference_ = 0;
  return true;
}

int32_t ShapeMesh::MatrixScale(const FixedMatrix& m) {
  int64_t det = static_cast<int64_t>(m.a) * m.d - static_cast<int64_t>(m.b) * m.c;
  if (det < 0) det = -det;
  uint64_t v = static_cast<uint64_t>(det);
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
}

int32_t ShapeMesh::LevelOf(int32_t s, int32_t reference) {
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
  int64_t scale = level >= 0 ? static_cast<int64_t>(reference_) << level : reference_ >> -level;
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
    l->fillCount = 0;
    l->Destroy();
    return nullptr;
  }
  for (uint32_t i = 0; i < fillCount_; ++i) {
    l->fillIds[i] = fillIds_[i];
    new (&l->meshes[i]) FillMesh();
  }
  // The outline at the level's scale, fills named by their position + 1.
  auto position = [this](uint32_t id) -> uint16_t {
    if (!id) return 0;
    uint32_t lo = 0, hi = fillCount_;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (fillIds_[mid] < id) lo = mid + 1;
      else hi = mid;
    }
    return static_cast<uint16_t>(lo + 1);
  };
  auto scaled = [&](int32_t v) {
    return static_cast<int32_t>((static_cast<int64_t>(v) * scale + 0x8000) >> 16);
  };
  EdgeBuilder builder(memory_);
  for (uint32_t i = 0; i < segmentCount_; ++i) {
    const Segment& s = segments_[i];
    builder.SetFills(position(s.fill0), position(s.fill1), 0);
    const EdgeCurve& c = s.curve;
    builder.AddCurve(EdgeCurve{scaled(c.x0), scaled(c.y0), scaled(c.cx), scaled(c.cy), scaled(c.x1), scaled(c.y1),
                               c.line});
  }
  RasterEdge* edges = builder.Take();
  bool ok = !builder.Failed();
  if (ok) {
    Tessellator t(host_, memory_, arena_, subpixels_);
    t.Begin(nullptr, INT32_MIN / 2, INT32_MAX / 2, qualityBits);
    ok = t.CollectList(edges) && t.Sweep();
    for (uint32_t i = 0; ok && i < t.FillCount(); ++i) {
      const uint16_t p = t.FillIndexAt(i);
      ok = p >= 1 && p <= fillCount_ && t.EmitFill(i, t.WantsAntialias(i, 0), &l->meshes[p - 1]);
    }
    t.End();
  }
  EdgeBuilder::FreeList(edges);
  ++tessellations_;
  if (!ok) {
    l->Destroy();
    return nullptr;
  }
  if (items_) items_->Add(l);
  return l;
}

}  // namespace plyx
