#pragma once
// The reader of stored visuals ("renderer::VisualResources"): a key of the
// visual resource type becomes a geometric visual or a level-of-detail
// visual. The preloader runs VisualResource_Load (visualhooks.h) for such
// keys; the component hands the same loader to the subsystems below the
// renderer that load a visual by key (the sound networks' floors). The
// component's code sits with the visual manager (core/frame), whose build
// target it loads with.
#include "zev/visualhooks.h"

namespace zev {

struct GeometryBuildTarget;

// The stored visual of the key, its GPU data built on the target (null: kept
// for a later build); null when the key names none or its data is refused.
// VisualResource_Load runs it with the target its request carries as the
// user argument.
Visual* LoadVisualResource(big::Key key, const GeometryBuildTarget* target);

class VisualResources final : public VisualResourceInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<VisualResourceInterface>(this, id); }
  // A new visual not registered with the preloader: the caller owns it.
  Visual* LoadVisual(big::Key key) override;
};

extern com::ClassDescriptor g_VisualResourcesDescriptor;

}  // namespace zev
