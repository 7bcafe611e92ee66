#pragma once
// What a skeleton modifier (kind 6) offers the kinds that follow or drive
// its bones: the bones as the kernel's animation code sees them. The
// skeleton kind implements it; kinds below it find it on an object
// without naming that kind.
#include <cstdint>

class Gao;
struct Skeleton;

namespace world {

class SkeletonPose {
 public:
  static constexpr uint32_t kSkeletonKind = 6;

  virtual ~SkeletonPose() = default;
  // The bones with any pending pose job waited for and a stale pose
  // recomputed, so the current output holds this pose. Bones written
  // through it (SetBoneMatrix) make the owner recompute its pose. Null for
  // a skeleton without bones; valid until the skeleton's next frame step.
  virtual Skeleton* GetPoseSkeleton() = 0;
};

// The object's first skeleton modifier while it has bones, else null.
SkeletonPose* FindSkeletonPose(Gao* object);

}  // namespace world
