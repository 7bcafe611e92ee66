#pragma once
// Bind shapes of the sound-propagation network. A bind joins two areas; its
// shape says, for a point in the network's local frame, whether the point
// is inside the bind, how far it has progressed from side A (0) to side B
// (1), where the sounds of both sides should be heard from, and which two
// points lie just outside the bind on each side. Shapes are reference
// counted: two tables (or a table and its mirror) may hold the same shape.
#include <cstdint>

#include "kernel/math/vector.h"

class ColorCurve;
class Transform;

namespace mth {
// The parameter of p projected on the line a-b (0 at a, 1 at b); a zero
// length segment divides by 1e-5.
float SegmentParameter(const Vector3& p, const Vector3& a, const Vector3& b);
}  // namespace mth

namespace slib {

class RecordReader;

// A node of a shape's bounds tree: a box and up to two children; the index
// list is null or {n, index 0 .. index n-1}.
struct SnfBoundsNode {
  // Trees deeper than this are refused: stored trees are small, and the
  // reader recurses once per level.
  static constexpr uint32_t kMaxDepth = 32;

  mth::Vector3 centre;
  mth::Vector3 min;
  mth::Vector3 max;
  SnfBoundsNode* first;
  SnfBoundsNode* second;
  uint16_t* indices;

  void Init();
  // Reads this node and its children (at most two, kMaxDepth levels);
  // false when the stream is short or the tree breaks a limit, in which
  // case whatever was read is freed again.
  bool Read(RecordReader& in, uint32_t depth = 0);
  // Frees the children and the index list (not the node itself).
  void Destroy();
  // A deep copy, or null when memory ran out.
  SnfBoundsNode* Clone() const;
  uint16_t IndexCount() const { return indices ? indices[0] : 0; }
  bool BoxContains2D(const mth::Vector3& p) const {
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
  }
};
SnfBoundsNode* NewBoundsNode();
void DeleteBoundsTree(SnfBoundsNode*& root);

// What a shape computes for the listener: the progression through the
// bind, the facing angle in degrees (directional binds only) and where the
// four sounds are heard from (world space).
struct SnfEvaluation {
  float progression = 0.0f;
  float angle = 0.0f;
  mth::Vector3 points[4];
};

struct SnfBox {
  mth::Vector3 centre{0.0f, 0.0f, 0.0f};
  mth::Vector3 min{-1.0f, -1.0f, -1.0f};
  mth::Vector3 max{1.0f, 1.0f, 1.0f};
};

class SnfBind {
 public:
  static constexpr uint32_t kDirectional = 0x1;
  static constexpr uint32_t kShared = 0x2;
  static constexpr uint32_t kSideSearch = 0x4;
  // The kind of the loading container; it becomes the kind it read.
  static constexpr int32_t kTemplateKind = 9;
  static constexpr uint32_t kCurveCount = 8;

  explicit SnfBind(int32_t kind);
  SnfBind(const SnfBind&) = delete;
  SnfBind& operator=(const SnfBind&) = delete;
  virtual ~SnfBind() = default;

  // A new shape of kinds 0 and 2 to 7; null for any other kind.
  static SnfBind* Create(int32_t kind);
  // Whether a shape of the kind has the points, radii and extents its
  // queries read: a shape made from less is refused rather than read past
  // its arrays.
  static bool HasDataFor(int32_t kind, uint32_t sectionCount, uint32_t radiusCount, uint32_t extentCount);

  virtual bool Contains(const mth::Vector3& point) = 0;
  // Fills progression, angle (with kDirectional; facing is the listener's
  // facing in the local frame, null for none) and points 0 and 1 where the
  // kind places them (taken to world space through the network transform,
  // null for the identity). Points it does not place are left as they are.
  virtual void Evaluate(SnfEvaluation& out, const mth::Vector3& point, const mth::Vector3* facing,
                        const Transform* transform) = 0;
  // The two side points (local frame); returns their count.
  virtual uint32_t Endpoints(mth::Vector3 points[2]) = 0;
  // Copies the loaded data (not the kind, aperture or reference count);
  // kinds that derive data from it then compute it. False when memory ran
  // out or the data does not fit the kind.
  virtual bool CopyFrom(const SnfBind& other);

  // A new shape of this kind copied from this one: reference count 1, not
  // shared. Null when it cannot be made.
  SnfBind* Clone() const;
  SnfBind* AddRef();
  // Drops one reference: the last one frees everything; the second last
  // clears the shared flag.
  void Release();
  // Frees the points, the value lists, the curves and the bounds tree.
  void Clear();
  // Asks the preloader for every stored curve key not yet loaded.
  void RequestCurves();
  // Clamped to [0, 1]; a value that is not a number becomes 1.
  void SetAperture(float value);
  // progression = clamp((x - 0.5) / max(aperture, 1e-6) + 0.5, 0, 1).
  float ApplyAperture(float x) const;

  const mth::Vector3& Point(uint32_t i) const { return sections[i]; }
  uint32_t PointCount() const { return sectionCount * 2; }
  bool ResizeSections(uint32_t pairs);
  bool SetRadii(const float* values, uint32_t count);
  bool SetExtents(const float* values, uint32_t count);
  float Radius(uint32_t i) const { return i < radiusCount ? radii[i] : 0.0f; }

  int32_t kind;
  int32_t bindType;
  uint32_t flags = 0;
  uint32_t sectionCount = 0;
  mth::Vector3* sections = nullptr;  // sectionCount pairs, flat
  ColorCurve* curves[kCurveCount] = {};
  // The keys the curves were stored under. They are requested only once
  // the whole network is accepted, so that no request can complete into a
  // shape that was refused and freed.
  uint32_t curveKeys[kCurveCount] = {};
  float* radii = nullptr;
  uint32_t radiusCount = 0;
  float* extents = nullptr;
  uint32_t extentCount = 0;
  float middleScale[2] = {0.5f, 0.5f};
  float edgeProgression[4] = {};
  float aperture = 1.0f;
  SnfBox bounds;
  SnfBoundsNode* boxTree = nullptr;
  int32_t refCount = 1;

 protected:
  // The angle of a directional bind from the raw value x (kinds 2, 3, 6
  // and 7: P0-P1 is side A's edge, P2-P3 side B's).
  float PortalAngle(float x, const mth::Vector3& point, const mth::Vector3* facing) const;
};

// The container a bind template is loaded into (kind 9): it answers no
// query and copies nothing.
class SnfBindTemplate final : public SnfBind {
 public:
  SnfBindTemplate() : SnfBind(kTemplateKind) {}
  ~SnfBindTemplate() override { Clear(); }

  // Reads a stored template (versions 0 to 9); false when the stream is
  // short, the version is unknown or a count breaks a limit.
  bool Read(RecordReader& in);

  bool Contains(const mth::Vector3&) override { return false; }
  void Evaluate(SnfEvaluation&, const mth::Vector3&, const mth::Vector3*, const Transform*) override {}
  uint32_t Endpoints(mth::Vector3*) override { return 0; }
  bool CopyFrom(const SnfBind&) override { return true; }

  static constexpr uint32_t kNewestVersion = 9;

 private:
  bool ReadTagged(RecordReader& in, uint32_t version);
  bool ReadOld(RecordReader& in, uint32_t version);
  bool ReadPairs(RecordReader& in, uint32_t pairs);
  bool ReadCurveKey(RecordReader& in, uint32_t slot);
  bool ReadWords(RecordReader& in, uint32_t count, bool radius);
};

// Takes a point of the local frame to world space (null: the identity).
mth::Vector3 SnfToWorld(const Transform* transform, const mth::Vector3& p);

}  // namespace slib
