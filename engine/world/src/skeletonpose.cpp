#include "world/skeletonpose.h"

#include "world/gao.h"
#include "world/modifier.h"

namespace world {

SkeletonPose* FindSkeletonPose(Gao* object) {
  Modifier* skeleton = object != nullptr ? object->FindFirstModifierOfKind(SkeletonPose::kSkeletonKind) : nullptr;
  // A stand-in of the kind has no bones to give.
  auto* pose = skeleton != nullptr ? dynamic_cast<SkeletonPose*>(skeleton) : nullptr;
  return pose != nullptr && pose->GetPoseSkeleton() != nullptr ? pose : nullptr;
}

}  // namespace world
