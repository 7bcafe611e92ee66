#pragma once
// Bounding volumes: small reference-counted shapes of five kinds answering
// the same operations, so culling, light assignment, picking and merging
// never test the kind. A Sphere and an OOBox live in the owner's local space
// and every operation with a matrix transforms them; an AABox lives in world
// space and ignores the matrix; a Spot is a spot light's cone (apex at the
// local origin, axis +Y); an Infinite volume contains everything.
//
// Intervals are pairs (far, near) of signed distances, far first; a plane's
// positive side is outside.
#include <bit>
#include <cstdint>
#include <new>

#include "kernel/bounds/boundingvolumepool.h"
#include "kernel/math/matrix44.h"

class StreamReader;
class AABox;
class Sphere;

struct BoxBounds {
  mth::Vector3 t_Center;
  mth::Vector3 t_Min;
  mth::Vector3 t_Max;
};

struct SphereBounds {
  mth::Vector3 t_Center;
  float mf32_Radius;
};

// Held as {centre, first stored value, second stored value}.
struct CylinderBounds {
  mth::Vector3 t_Center;
  float mf32_Radius;
  float mf32_Height;
};

struct CenterHalf {
  mth::Vector3 t_Center;
  mth::Vector3 t_Half;
};

// A convex volume of planes (a, b, c, d), positive side outside, with the
// points that span it (a frustum's near corners, a portal's polygon). The
// renderer's cull builds these and the visibility test reads them; an
// occluder's set of planes has the same layout without points. Tests that
// skip the near plane (occluder placement, portal narrowing) start at the
// first plane to test.
struct ClipVolume {
  uint8_t mu8_PlaneCount;
  uint8_t mu8_FirstPlane;
  uint8_t mu8_PointCount;
  mth::Vector3* mp_Points;
  mth::Vector4* mp_Planes;  // 16-byte aligned
};

// A clip volume with the occluder plane sets that apply to it.
struct ClipRef {
  ClipVolume* mp_Volume;
  ClipVolume* mp_Occluders;  // mu8_OccluderCount sets
  uint8_t mu8_OccluderCount;
};

class BoundingVolume {
 public:
  enum Kind : uint32_t { kSphere = 0, kOOBox = 1, kAABox = 2, kInfinite = 4, kSpot = 5 };
  static constexpr uint32_t kValidFlag = 0x1;
  // The infinite volume's big value, just under the largest float.
  static constexpr float kBig = std::bit_cast<float>(0x7F7FFFF8u);

  explicit BoundingVolume(uint32_t kind) : mu32_Kind(kind) {}
  BoundingVolume(const BoundingVolume&) = delete;
  BoundingVolume& operator=(const BoundingVolume&) = delete;

  // A copy from the kind's pool, or null when the pool has no slot.
  virtual BoundingVolume* Clone() const = 0;
  // Encloses the box [t_Min, t_Max].
  virtual void SetFrom(const BoxBounds& box) = 0;
  virtual void UpdateValidFlag();
  virtual void GetCenterRadius(mth::Vector3& center, float& radius) const = 0;
  virtual void GetTransformedCenter(const mth::Matrix44& m, mth::Vector3& center) const = 0;
  virtual void ProjectOnAxis(const mth::Matrix44& m, const mth::Vector4& plane, float& far, float& near) const = 0;
  // The largest per-axis distance to a world axis-aligned box.
  virtual void BoxDistanceInterval(const mth::Matrix44& m, const mth::Vector3& boxCenter, const mth::Vector3& boxHalf,
                                   float& far, float& near) const = 0;
  // The largest per-axis distance to an oriented box of rigid frame F.
  virtual void OrientedBoxInterval(const mth::Matrix44& m, const mth::Matrix44& frame, const mth::Vector3& boxHalf,
                                   float& far, float& near) const = 0;
  // Against a convex set of count (at least 1) planes.
  virtual void PlaneSetInterval(const mth::Matrix44& m, uint32_t count, const mth::Vector4* planes, float& far,
                                float& near) const = 0;
  // 1 visible, 0 culled by a plane of the clip volume, by lying more than
  // distance behind the viewer's plane, or inside an occluder set.
  virtual int IsVisible(const mth::Matrix44& m, const ClipRef& clip, float distance,
                        const mth::Vector4& viewerPlane) const;
  virtual void GetCenterHalf(CenterHalf& out) const = 0;
  virtual void GetBounds(BoxBounds& out) const = 0;
  virtual void ToAABox(AABox& out) const = 0;
  virtual void GetTransformedCenterHalf(const mth::Matrix44& m, CenterHalf& out) const = 0;
  virtual void GetTransformedBounds(const mth::Matrix44& m, BoxBounds& out) const;
  virtual void ToTransformedAABox(const mth::Matrix44& m, AABox& out) const;
  virtual void GetTransformedSphere(const mth::Matrix44& m, SphereBounds& out) const = 0;
  virtual void ToTransformedSphere(const mth::Matrix44& m, Sphere& out) const;
  virtual int OverlapsSphere(const mth::Matrix44& m, const SphereBounds& sphere) const;
  virtual int OverlapsBounds(const mth::Matrix44& m, const BoxBounds& box) const;
  virtual int ContainsPoint(const mth::Matrix44& m, const mth::Vector3& point) const = 0;
  virtual const char* GetTypeName() const = 0;
  virtual float GetVolume() const = 0;
  virtual int IsValid() const = 0;
  // Points are packed three-float records.
  virtual void FitPoints(const mth::Vector3* points, uint32_t count) = 0;
  virtual void Load(StreamReader& reader, uint32_t spare) = 0;
  // Destroys the volume; with bit 0 its slot goes back to the kind's pool.
  virtual void Delete(uint32_t flags);

  // Drops one reference (not interlocked); the last one deletes.
  void Release();
  void AddRef() { ++mu32_RefCount; }
  // The common start of every Load: a word, the flags, a word.
  void LoadHeader(StreamReader& reader);
  // Widens the local bounds to include the box.
  void MergeBounds(const BoxBounds& box);

  uint32_t GetKind() const { return mu32_Kind; }
  uint32_t GetFlags() const { return mu32_Flags; }
  void SetFlags(uint32_t flags) { mu32_Flags = flags; }
  uint32_t GetRefCount() const { return mu32_RefCount; }

  // A volume of kind T constructed in a slot of T's pool, or null.
  template <class T, class... Args>
  static T* New(Args&&... args) {
    BoundingVolumePool* pool = BoundingVolumePool::ForKind(T::kKind);
    pool->Lock();
    void* slot = pool->Alloc();
    pool->Unlock();
    return slot ? new (slot) T(static_cast<Args&&>(args)...) : nullptr;
  }

 protected:
  virtual ~BoundingVolume() = default;
  void CopyBase(const BoundingVolume& other) { mu32_Flags = other.mu32_Flags; }
  // The plane set's interval from the projection on each plane: the largest
  // far and the largest near bound.
  void ProjectOnPlaneSet(const mth::Matrix44& m, uint32_t count, const mth::Vector4* planes, float& far,
                         float& near) const;

  uint32_t mu32_Flags = 0;
  uint32_t mu32_Kind;
  uint32_t mu32_RefCount = 1;

  friend class AABox;
};

class Sphere : public BoundingVolume {
 public:
  static constexpr uint32_t kKind = kSphere;
  Sphere();
  Sphere(const mth::Vector3& center, float radius);
  ~Sphere() override = default;

  void Set(const mth::Vector3& center, float radius);

  BoundingVolume* Clone() const override;
  void SetFrom(const BoxBounds& box) override;
  void GetCenterRadius(mth::Vector3& center, float& radius) const override;
  void GetTransformedCenter(const mth::Matrix44& m, mth::Vector3& center) const override;
  void ProjectOnAxis(const mth::Matrix44& m, const mth::Vector4& plane, float& far, float& near) const override;
  int IsVisible(const mth::Matrix44& m, const ClipRef& clip, float distance,
                const mth::Vector4& viewerPlane) const override;
  void BoxDistanceInterval(const mth::Matrix44& m, const mth::Vector3& boxCenter, const mth::Vector3& boxHalf,
                           float& far, float& near) const override;
  void OrientedBoxInterval(const mth::Matrix44& m, const mth::Matrix44& frame, const mth::Vector3& boxHalf, float& far,
                           float& near) const override;
  void PlaneSetInterval(const mth::Matrix44& m, uint32_t count, const mth::Vector4* planes, float& far,
                        float& near) const override;
  void GetCenterHalf(CenterHalf& out) const override;
  void GetBounds(BoxBounds& out) const override;
  void ToAABox(AABox& out) const override;
  void GetTransformedCenterHalf(const mth::Matrix44& m, CenterHalf& out) const override;
  void GetTransformedSphere(const mth::Matrix44& m, SphereBounds& out) const override;
  int OverlapsSphere(const mth::Matrix44& m, const SphereBounds& sphere) const override;
  int OverlapsBounds(const mth::Matrix44& m, const BoxBounds& box) const override;
  int ContainsPoint(const mth::Matrix44& m, const mth::Vector3& point) const override;
  const char* GetTypeName() const override { return "Sphere"; }
  float GetVolume() const override;
  int IsValid() const override { return 1; }
  void FitPoints(const mth::Vector3* points, uint32_t count) override;
  void Load(StreamReader& reader, uint32_t spare) override;

  mth::Vector4 mt_Center;  // w stays 1
  float mf32_Radius;
};

// Shared by the two box kinds: a centre and a half vector (w 1 in both).
class BoxVolume : public BoundingVolume {
 public:
  void GetCenterRadius(mth::Vector3& center, float& radius) const override;
  void GetCenterHalf(CenterHalf& out) const override;
  void GetBounds(BoxBounds& out) const override;
  float GetVolume() const override;
  void SetFrom(const BoxBounds& box) override;

  mth::Vector4 mt_Center;
  mth::Vector4 mt_HalfVec;

 protected:
  explicit BoxVolume(uint32_t kind);
  void SetMinMaxPriv(const mth::Vector3& min, const mth::Vector3& max);
};

class AABox : public BoxVolume {
 public:
  static constexpr uint32_t kKind = kAABox;
  AABox();
  ~AABox() override = default;

  BoundingVolume* Clone() const override;
  void GetTransformedCenter(const mth::Matrix44& m, mth::Vector3& center) const override;
  void ProjectOnAxis(const mth::Matrix44& m, const mth::Vector4& plane, float& far, float& near) const override;
  int IsVisible(const mth::Matrix44& m, const ClipRef& clip, float distance,
                const mth::Vector4& viewerPlane) const override;
  void BoxDistanceInterval(const mth::Matrix44& m, const mth::Vector3& boxCenter, const mth::Vector3& boxHalf,
                           float& far, float& near) const override;
  void OrientedBoxInterval(const mth::Matrix44& m, const mth::Matrix44& frame, const mth::Vector3& boxHalf, float& far,
                           float& near) const override;
  void PlaneSetInterval(const mth::Matrix44& m, uint32_t count, const mth::Vector4* planes, float& far,
                        float& near) const override;
  void ToAABox(AABox& out) const override;
  void GetTransformedCenterHalf(const mth::Matrix44& m, CenterHalf& out) const override;
  void ToTransformedAABox(const mth::Matrix44& m, AABox& out) const override;
  void GetTransformedSphere(const mth::Matrix44& m, SphereBounds& out) const override;
  int ContainsPoint(const mth::Matrix44&, const mth::Vector3&) const override { return 0; }
  const char* GetTypeName() const override { return "AABox"; }
  int IsValid() const override;
  void FitPoints(const mth::Vector3*, uint32_t) override {}
  void Load(StreamReader& reader, uint32_t spare) override;
};

class OOBox : public BoxVolume {
 public:
  static constexpr uint32_t kKind = kOOBox;
  OOBox();
  OOBox(const OOBox& other);
  explicit OOBox(const BoxBounds& box);
  OOBox(const mth::Vector3& min, const mth::Vector3& max);
  ~OOBox() override = default;

  void SetMinMax(const mth::Vector3& min, const mth::Vector3& max);

  BoundingVolume* Clone() const override;
  void GetTransformedCenter(const mth::Matrix44& m, mth::Vector3& center) const override;
  void ProjectOnAxis(const mth::Matrix44& m, const mth::Vector4& plane, float& far, float& near) const override;
  int IsVisible(const mth::Matrix44& m, const ClipRef& clip, float distance,
                const mth::Vector4& viewerPlane) const override;
  void BoxDistanceInterval(const mth::Matrix44& m, const mth::Vector3& boxCenter, const mth::Vector3& boxHalf,
                           float& far, float& near) const override;
  void OrientedBoxInterval(const mth::Matrix44& m, const mth::Matrix44& frame, const mth::Vector3& boxHalf, float& far,
                           float& near) const override;
  void PlaneSetInterval(const mth::Matrix44& m, uint32_t count, const mth::Vector4* planes, float& far,
                        float& near) const override;
  void ToAABox(AABox& out) const override;
  void GetTransformedCenterHalf(const mth::Matrix44& m, CenterHalf& out) const override;
  void GetTransformedSphere(const mth::Matrix44& m, SphereBounds& out) const override;
  int ContainsPoint(const mth::Matrix44& m, const mth::Vector3& point) const override;
  const char* GetTypeName() const override { return "OOBox"; }
  int IsValid() const override { return 0; }
  void FitPoints(const mth::Vector3* points, uint32_t count) override;
  void Load(StreamReader& reader, uint32_t spare) override;
};

class Spot : public BoundingVolume {
 public:
  static constexpr uint32_t kKind = kSpot;
  Spot();
  ~Spot() override = default;

  // Range and half angle (radians); base radius, cap radius and axial
  // length follow.
  void Set(float range, float angle);

  BoundingVolume* Clone() const override;
  void SetFrom(const BoxBounds& box) override;
  void GetCenterRadius(mth::Vector3& center, float& radius) const override;
  void GetTransformedCenter(const mth::Matrix44& m, mth::Vector3& center) const override;
  void ProjectOnAxis(const mth::Matrix44& m, const mth::Vector4& plane, float& far, float& near) const override;
  void BoxDistanceInterval(const mth::Matrix44& m, const mth::Vector3& boxCenter, const mth::Vector3& boxHalf,
                           float& far, float& near) const override;
  void OrientedBoxInterval(const mth::Matrix44& m, const mth::Matrix44& frame, const mth::Vector3& boxHalf, float& far,
                           float& near) const override;
  void PlaneSetInterval(const mth::Matrix44& m, uint32_t count, const mth::Vector4* planes, float& far,
                        float& near) const override;
  void GetCenterHalf(CenterHalf& out) const override;
  void GetBounds(BoxBounds& out) const override;
  void ToAABox(AABox& out) const override;
  void GetTransformedCenterHalf(const mth::Matrix44& m, CenterHalf& out) const override;
  void GetTransformedSphere(const mth::Matrix44& m, SphereBounds& out) const override;
  int ContainsPoint(const mth::Matrix44&, const mth::Vector3&) const override { return 0; }
  const char* GetTypeName() const override { return "Spot"; }
  float GetVolume() const override;
  int IsValid() const override { return 0; }
  void FitPoints(const mth::Vector3*, uint32_t) override {}
  void Load(StreamReader& reader, uint32_t spare) override;

  float mf32_Range;
  float mf32_Angle;
  float mf32_BaseRadius;
  float mf32_CapRadius;
  float mf32_Length;
};

class Infinite : public BoundingVolume {
 public:
  static constexpr uint32_t kKind = kInfinite;
  Infinite() : BoundingVolume(kInfinite) {}
  ~Infinite() override = default;

  BoundingVolume* Clone() const override;
  void SetFrom(const BoxBounds&) override { UpdateValidFlag(); }
  void GetCenterRadius(mth::Vector3& center, float& radius) const override;
  void GetTransformedCenter(const mth::Matrix44& m, mth::Vector3& center) const override;
  void ProjectOnAxis(const mth::Matrix44& m, const mth::Vector4& plane, float& far, float& near) const override;
  void BoxDistanceInterval(const mth::Matrix44& m, const mth::Vector3& boxCenter, const mth::Vector3& boxHalf,
                           float& far, float& near) const override;
  void OrientedBoxInterval(const mth::Matrix44& m, const mth::Matrix44& frame, const mth::Vector3& boxHalf, float& far,
                           float& near) const override;
  void PlaneSetInterval(const mth::Matrix44& m, uint32_t count, const mth::Vector4* planes, float& far,
                        float& near) const override;
  int IsVisible(const mth::Matrix44&, const ClipRef&, float, const mth::Vector4&) const override { return 1; }
  void GetCenterHalf(CenterHalf& out) const override;
  void GetBounds(BoxBounds& out) const override;
  void ToAABox(AABox& out) const override;
  void GetTransformedCenterHalf(const mth::Matrix44& m, CenterHalf& out) const override;
  void ToTransformedAABox(const mth::Matrix44& m, AABox& out) const override;
  void GetTransformedSphere(const mth::Matrix44& m, SphereBounds& out) const override;
  int OverlapsSphere(const mth::Matrix44&, const SphereBounds&) const override { return 1; }
  int OverlapsBounds(const mth::Matrix44&, const BoxBounds&) const override { return 1; }
  int ContainsPoint(const mth::Matrix44&, const mth::Vector3&) const override { return 1; }
  const char* GetTypeName() const override { return "Infinite"; }
  float GetVolume() const override { return kBig; }
  int IsValid() const override { return 0; }
  void FitPoints(const mth::Vector3*, uint32_t) override {}
  void Load(StreamReader& reader, uint32_t spare) override;
};
