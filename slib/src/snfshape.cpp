// The bind shape base: copy, sharing, release, aperture, the bounds tree
// and the reader of stored bind templates.
#include "slib/snfshape.h"

#include <cmath>
#include <cstring>

#include "kernel/color/colorcurve.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/transform.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "slib/recordreader.h"
#include "slib/snfmemory.h"
#include "slib/soundcurves.h"

namespace mth {

// Gives 0 at a and 1 at b and is not clamped, so points beyond the ends fall outside that range.
// For a = (0,0,0), b = (4,0,0) and p = (1,5,0) it is 4 / 16 = 0.25.
float SegmentParameter(const Vector3& p, const Vector3& a, const Vector3& b) {
  const Vector3 d = b - a;
  float length2 = d.LengthSquared();
  // When a equals b the dot product is 0 as well, so any non-zero divisor yields 0 rather than a
  // division of zero by zero.
  if (length2 == 0.0f) length2 = 1e-5f;
  return (p - a).Dot(d) / length2;
}

}  // namespace mth

namespace slib {

namespace {

// The old array is freed before the copy, so values must not point into it. Empty input counts as
// success and leaves a count of 0; a failed allocation also leaves 0, with the old data gone.
bool SnfCopyFloats(float*& own, uint32_t& ownCount, const float* values, uint32_t count) {
  snfmem::Free(own);
  ownCount = 0;
  if (values == nullptr || count == 0) return true;
  own = snfmem::Alloc<float>(count);
  if (own == nullptr) return false;
  std::memcpy(own, values, sizeof(float) * count);
  ownCount = count;
  return true;
}

bool SnfReadVector(RecordReader& in, mth::Vector3& v) { return in.F32(v.x) && in.F32(v.y) && in.F32(v.z); }

}  // namespace

// ---- bounds tree ---------------------------------------------------------

void SnfBoundsNode::Init() {
  centre = mth::Vector3(0.0f, 0.0f, 0.0f);
  min = mth::Vector3(-1.0f, -1.0f, -1.0f);
  max = mth::Vector3(1.0f, 1.0f, 1.0f);
  // Destroy follows these pointers, so they must be null before anything can fail while the node
  // is filled.
  first = second = nullptr;
  indices = nullptr;
}

SnfBoundsNode* NewBoundsNode() {
  auto* node = snfmem::Alloc<SnfBoundsNode>(1);
  if (node) node->Init();
  return node;
}

// Recurses together with Destroy: this function frees the node, Destroy frees what hangs below it.
// A null root is accepted, which ends the recursion.
void DeleteBoundsTree(SnfBoundsNode*& root) {
  if (!root) return;
  root->Destroy();
  snfmem::Free(root);
}

void SnfBoundsNode::Destroy() {
  DeleteBoundsTree(first);
  DeleteBoundsTree(second);
  snfmem::Free(indices);
}

// Reads the box, skips four bytes, then reads an index list and up to two children, recursively.
// On failure the node has released its own contents, but the node itself still belongs to the
// caller. The depth limit keeps stored data from driving the recursion without bound.
bool SnfBoundsNode::Read(RecordReader& in, uint32_t depth) {
  Init();
  uint16_t n = 0, children = 0;
  if (depth >= kMaxDepth) return in.Fail();
  if (!SnfReadVector(in, min) || !SnfReadVector(in, max) || !SnfReadVector(in, centre) || !in.Skip(4) || !in.U16(n))
    return false;
  if (n != 0) {
    if (!in.CanHold(n, 2)) return false;
    // Element 0 holds the length and the indices follow, so three indices take four elements.
    // Clone derives its copy size from element 0.
    indices = snfmem::Alloc<uint16_t>(uint32_t{n} + 1);
    if (!indices) return in.Fail();
    indices[0] = n;
    for (uint32_t i = 1; i <= n; ++i) in.U16(indices[i]);
  }
  if (!in.U16(children) || children > 2) {
    Destroy();
    return in.Fail();
  }
  SnfBoundsNode** slots[2] = {&first, &second};
  for (uint32_t c = 0; c < children; ++c) {
    SnfBoundsNode* child = NewBoundsNode();
    // A child is attached only after it has been read completely, so a failed one is not reachable
    // from this node and must be deleted separately before Destroy.
    if (!child || !child->Read(in, depth + 1)) {
      if (child) DeleteBoundsTree(child);
      Destroy();
      return in.Fail();
    }
    *slots[c] = child;
  }
  return in.Ok();
}

// Makes a deep copy that shares nothing with the source; if any allocation fails, the partial copy
// is deleted.
SnfBoundsNode* SnfBoundsNode::Clone() const {
  SnfBoundsNode* copy = NewBoundsNode();
  if (!copy) return nullptr;
  copy->centre = centre;
  copy->min = min;
  copy->max = max;
  bool ok = true;
  if (indices) {
    copy->indices = snfmem::Alloc<uint16_t>(uint32_t{indices[0]} + 1);
    if (copy->indices)
      std::memcpy(copy->indices, indices, sizeof(uint16_t) * (uint32_t{indices[0]} + 1));
    else
      ok = false;
  }
  if (ok && first) ok = (copy->first = first->Clone()) != nullptr;
  if (ok && second) ok = (copy->second = second->Clone()) != nullptr;
  // The return below relies on this call leaving copy null, as callers detect failure by a null
  // result.
  if (!ok) DeleteBoundsTree(copy);
  return copy;
}

// ---- shape base ----------------------------------------------------------

SnfBind::SnfBind(int32_t k) : kind(k), bindType(k) {}

// Gives the smallest data counts each kind needs. A pair is two points, so kind 4 needs at least
// six points and two radii. Kinds not listed, 1 among them, are refused.
bool SnfBind::HasDataFor(int32_t k, uint32_t pairs, uint32_t radiusCount, uint32_t extentCount) {
  switch (k) {
    case 0: return pairs >= 1;
    case 2:
    case 3: return pairs >= 2 && radiusCount >= 4 && extentCount >= 4;
    case 4: return pairs >= 3 && radiusCount >= 2;
    case 5: return pairs >= 2 && radiusCount >= 2;
    case 6: return pairs >= 2 && radiusCount >= 4;
    case 7: return pairs >= 2 && radiusCount >= 6;
    default: return false;
  }
}

// Keeps the points that fit and fills new ones with default vectors: going from one pair to two
// copies points 0 and 1 and adds 2 and 3. If allocation fails, the old points stay untouched.
bool SnfBind::ResizeSections(uint32_t pairs) {
  if (pairs == sectionCount) return true;
  mth::Vector3* points = snfmem::Alloc<mth::Vector3>(pairs * 2);
  if (pairs != 0 && !points) return false;
  for (uint32_t i = 0; i < pairs * 2; ++i) points[i] = i < sectionCount * 2 ? sections[i] : mth::Vector3();
  snfmem::Free(sections);
  sections = points;
  sectionCount = pairs;
  return true;
}

bool SnfBind::SetRadii(const float* values, uint32_t count) { return SnfCopyFloats(radii, radiusCount, values, count); }
bool SnfBind::SetExtents(const float* values, uint32_t count) {
  return SnfCopyFloats(extents, extentCount, values, count);
}

// Points, radii, extents and the tree are duplicated, while curves are shared. A failure does not
// stop the copying, so false can leave a partly filled bind; Clone releases such a copy.
bool SnfBind::CopyFrom(const SnfBind& other) {
  if (&other == this) return true;
  // kShared describes this object's own reference count, so it is not taken from the source.
  flags = (other.flags & ~kShared) | (refCount >= 2 ? kShared : 0);
  snfmem::Free(sections);
  sectionCount = 0;
  bool ok = true;
  if (other.sectionCount != 0) {
    sections = snfmem::Alloc<mth::Vector3>(other.sectionCount * 2);
    if (sections) {
      std::memcpy(static_cast<void*>(sections), other.sections, sizeof(mth::Vector3) * other.sectionCount * 2);
      sectionCount = other.sectionCount;
    } else {
      ok = false;
    }
  }
  for (uint32_t i = 0; i < kCurveCount; ++i) {
    ShareCurve(&curves[i], other.curves[i]);
    curveKeys[i] = other.curveKeys[i];
  }
  // The call stands before "&& ok" so that it runs even after an earlier failure. Swapping the
  // operands would keep the old radii beside new points.
  ok = SetRadii(other.radii, other.radiusCount) && ok;
  ok = SetExtents(other.extents, other.extentCount) && ok;
  bounds = other.bounds;
  DeleteBoundsTree(boxTree);
  if (other.boxTree) ok = (boxTree = other.boxTree->Clone()) != nullptr && ok;
  middleScale[0] = other.middleScale[0];
  middleScale[1] = other.middleScale[1];
  return ok;
}

SnfBind* SnfBind::Clone() const {
  SnfBind* copy = Create(kind);
  if (copy && !copy->CopyFrom(*this)) {
    copy->Release();
    copy = nullptr;
  }
  return copy;
}

SnfBind* SnfBind::AddRef() {
  ++refCount;
  flags |= kShared;
  return this;
}

// The count before the decrement decides: from 2 to 1 the bind is no longer shared, from 1 to 0 it
// deletes itself. A caller must not touch the bind after giving up its own reference.
void SnfBind::Release() {
  const int32_t was = refCount--;
  if (was == 1) {
    Clear();
    mem::Delete(this);
  } else if (was == 2) {
    flags &= ~kShared;
  }
}

// curveKeys are kept, so RequestCurves can fill the emptied curve slots again.
void SnfBind::Clear() {
  snfmem::Free(sections);
  sectionCount = 0;
  snfmem::Free(radii);
  radiusCount = 0;
  snfmem::Free(extents);
  extentCount = 0;
  for (ColorCurve*& curve : curves) ReleaseCurve(&curve);
  DeleteBoundsTree(boxTree);
}

// Skips filled slots and zero keys, so a repeated call asks only for curves still absent.
void SnfBind::RequestCurves() {
  for (uint32_t i = 0; i < kCurveCount; ++i)
    if (!curves[i] && curveKeys[i] != 0) RequestCurve(curveKeys[i], &curves[i]);
}

void SnfBind::SetAperture(float value) {
  if (value >= 0.0f && 1.0f - value >= 0.0f)
    aperture = value;
  else if (value < 0.0f)
    aperture = 0.0f;
  else
    aperture = 1.0f;  // above 1, or not a number
}

float SnfBind::ApplyAperture(float x) const {
  const float a = aperture > 1e-6f ? aperture : 1e-6f;
  const float p = (x - 0.5f) / a + 0.5f;
  return p < 0.0f ? 0.0f : (p > 1.0f ? 1.0f : p);
}

// Rotates first, then translates; without a transform the point is returned unchanged.
mth::Vector3 SnfToWorld(const Transform* transform, const mth::Vector3& p) {
  if (!transform) return p;
  return transform->m_RotationMatrix.TransformVector(p) + transform->m_Translation;
}

// ---- stored templates ----------------------------------------------------

namespace {

// These numbers are part of the stored format, so changing one makes existing templates
// unreadable.
constexpr uint8_t kSnfTagTree = 1, kSnfTagPairs = 2, kSnfTagType = 3, kSnfTagRadii = 4, kSnfTagExtents = 5,
                  kSnfTagCurves = 6, kSnfTagBounds = 7, kSnfTagFlags = 8, kSnfTagMiddle = 9, kSnfTagEnd = 255;
constexpr uint32_t kSnfVectorBytes = 12;

bool SnfReadBox(RecordReader& in, SnfBox& box) {
  return SnfReadVector(in, box.min) && SnfReadVector(in, box.max) && SnfReadVector(in, box.centre);
}

}  // namespace

bool SnfBindTemplate::ReadPairs(RecordReader& in, uint32_t pairs) {
  // The product is formed in 64 bits because 0x80000000 pairs times 2 would wrap to 0 in 32 bits
  // and pass the check.
  if (!in.CanHold(uint64_t{pairs} * 2, kSnfVectorBytes)) return false;
  // The old points are dropped first so that ResizeSections has nothing to carry over.
  snfmem::Free(sections);
  sectionCount = 0;
  if (!ResizeSections(pairs)) return in.Fail();
  // Single results are ignored here because in.Ok() reports a failed read afterwards.
  for (uint32_t i = 0; i < pairs * 2; ++i) SnfReadVector(in, sections[i]);
  return in.Ok();
}

// Stores only the key; RequestCurves fetches the curve later. The slot is not checked here, so
// callers must keep it below kCurveCount.
bool SnfBindTemplate::ReadCurveKey(RecordReader& in, uint32_t slot) {
  uint32_t key = 0;
  if (!in.U32(key)) return false;
  curveKeys[slot] = key;
  return true;
}

bool SnfBindTemplate::ReadWords(RecordReader& in, uint32_t count, bool radius) {
  if (!in.CanHold(count, 4)) return false;
  // The buffer fits because callers pass either a count read from one byte, at most 255, or a
  // fixed 2 or 4.
  float values[255];
  for (uint32_t i = 0; i < count; ++i) in.F32(values[i]);
  if (!in.Ok()) return false;
  return (radius ? SetRadii(values, count) : SetExtents(values, count)) || in.Fail();
}

// Versions below 6 store their fields in a fixed order, later ones as tagged fields. A version
// above kNewestVersion is refused.
bool SnfBindTemplate::Read(RecordReader& in) {
  uint32_t version = 0;
  if (!in.U32(version)) return false;
  if (version > kNewestVersion) return in.Fail();
  return version < 6 ? ReadOld(in, version) : ReadTagged(in, version);
}

// Tags may come in any order, and a repeated one replaces the earlier value. The version upgrades
// and default radii come after the loop because they depend on both type and radii, whichever was
// stored first.
bool SnfBindTemplate::ReadTagged(RecordReader& in, uint32_t version) {
  for (;;) {
    uint8_t tag = 0;
    if (!in.U8(tag)) return false;
    if (tag == kSnfTagEnd) break;
    switch (tag) {
      case kSnfTagTree: {
        DeleteBoundsTree(boxTree);
        boxTree = NewBoundsNode();
        if (!boxTree) return in.Fail();
        if (!boxTree->Read(in)) {
          DeleteBoundsTree(boxTree);
          return in.Fail();
        }
        break;
      }
      case kSnfTagPairs: {
        uint32_t n = 0;
        if (!in.U32(n) || !ReadPairs(in, n)) return false;
        break;
      }
      case kSnfTagType: {
        uint32_t type = 0;
        if (!in.U32(type)) return false;
        bindType = static_cast<int32_t>(type);
        break;
      }
      case kSnfTagRadii: {
        uint8_t n = 0;
        if (!in.U8(n)) return false;
        // A single stored radius becomes a pair with 0 as the second value. For type 5 before
        // version 8, the step after the loop then turns a stored 3 from {3, 0} into {3, 3}.
        if (n == 1) {
          float r[2] = {0.0f, 0.0f};
          if (!in.F32(r[0])) return false;
          if (!SetRadii(r, 2)) return in.Fail();
        } else if (!ReadWords(in, n, true)) {
          return false;
        }
        break;
      }
      case kSnfTagExtents: {
        uint8_t n = 0;
        if (!in.U8(n) || !ReadWords(in, n, false)) return false;
        break;
      }
      case kSnfTagCurves: {
        uint8_t n = 0;
        if (!in.U8(n)) return false;
        // ReadCurveKey writes to its slot unchecked, so a larger count would run past curveKeys.
        if (n > kCurveCount) return in.Fail();
        for (uint32_t i = 0; i < n; ++i)
          if (!ReadCurveKey(in, i)) return false;
        break;
      }
      case kSnfTagBounds:
        if (!SnfReadBox(in, bounds)) return false;
        break;
      case kSnfTagFlags:
        if (!in.U32(flags)) return false;
        break;
      case kSnfTagMiddle:
        if (!in.F32(middleScale[0]) || !in.F32(middleScale[1])) return false;
        break;
      // An unknown tag is passed over as a single byte; if it carried data, that data would be
      // read as tags.
      default: break;  // tags without payload
    }
  }
  if (version < 7 && bindType == 4 && radiusCount >= 2) {
    // The values are copied out first because SetRadii frees the old array before it reads its
    // input.
    const float r[4] = {radii[0], radii[1], radii[0], radii[1]};
    if (!SetRadii(r, 4)) return in.Fail();
  }
  if (version < 8 && bindType == 5 && radiusCount >= 1) {
    const float r[2] = {radii[0], radii[0]};
    if (!SetRadii(r, 2)) return in.Fail();
  }
  // Defaults apply only if no radii were stored. Types not listed stay without any.
  if (radiusCount == 0) {
    static const float kPortal[4] = {2.0f, 2.0f, 2.0f, 2.0f};
    static const float kRadial[4] = {2.0f, 4.0f, 2.0f, 4.0f};
    static const float kPolygon[4] = {0.25f, 0.5f, 0.25f, 0.5f};
    static const float kTube[2] = {1.0f, 0.0f};
    bool ok = true;
    switch (bindType) {
      case 2:
      case 6: ok = SetRadii(kPortal, 4); break;
      case 3: ok = SetRadii(kRadial, 4); break;
      case 4: ok = SetRadii(kPolygon, 4); break;
      case 5: ok = SetRadii(kTube, 2); break;
      default: break;
    }
    if (!ok) return in.Fail();
  }
  return in.Ok();
}

// Each version adds to the one before: a pair count from 1, type data from 2, a bounds box from 3
// and a tag list from 4. Version 0 has exactly one pair.
bool SnfBindTemplate::ReadOld(RecordReader& in, uint32_t version) {
  flags = 0;
  uint32_t pairs = 1;
  if (version != 0 && !in.U32(pairs)) return false;
  if (!ReadPairs(in, pairs)) return false;
  if (version >= 2) {
    uint32_t type = 0;
    if (!in.U32(type)) return false;
    bindType = static_cast<int32_t>(type);
    switch (type) {
      // Stored type 1 has no counterpart of its own: it becomes type 0 with two pairs, and its
      // eight extra bytes are skipped.
      case 1:
        if (!ResizeSections(2) || !in.Skip(8)) return in.Fail();
        bindType = 0;
        break;
      case 2:
        if (!ResizeSections(2)) return in.Fail();
        if (!ReadCurveKey(in, 0) || !ReadCurveKey(in, 1) || !ReadWords(in, 4, true) || !ReadWords(in, 4, false))
          return false;
        break;
      case 3:
        if (!ReadCurveKey(in, 0) || !ReadCurveKey(in, 2) || !ReadWords(in, 4, true) || !ReadWords(in, 4, false))
          return false;
        break;
      case 4:
        if (!ReadCurveKey(in, 0) || !ReadCurveKey(in, 1) || !ReadWords(in, 2, true)) return false;
        break;
      case 5: {
        float r[2] = {0.0f, 0.0f};
        if (!ReadCurveKey(in, 0) || !in.F32(r[0])) return false;
        r[1] = r[0];
        if (!SetRadii(r, 2)) return in.Fail();
        break;
      }
      default: break;
    }
  }
  if (version >= 3 && (!SnfReadBox(in, bounds) || !in.Skip(4))) return false;
  if (version >= 4) {
    for (;;) {
      uint8_t tag = 0;
      if (!in.U8(tag)) return false;
      if (tag == kSnfTagEnd) break;
      // Only the tree tag carries data in these versions; other tags are skipped until the end
      // tag.
      if (tag != kSnfTagTree) continue;
      DeleteBoundsTree(boxTree);
      boxTree = NewBoundsNode();
      if (!boxTree || !boxTree->Read(in)) {
        DeleteBoundsTree(boxTree);
        return in.Fail();
      }
    }
  }
  if (version == 5 && !in.Skip(24)) return false;
  return in.Ok();
}

}  // namespace slib
