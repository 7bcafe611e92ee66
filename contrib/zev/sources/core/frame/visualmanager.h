#pragma once
// Zev_VisualManager: the component through which the engine finds visual
// classes by name and creates visuals of them. It registers the renderer's
// kinds when it is made (RegisterVisualClasses); other classes join through
// AddVisualClass.
#include <cstdint>

#include "device/growarray.h"
#include "kernel/com/registry.h"

class Visual;
class VisualClass;

namespace zev {

struct GeometryBuildTarget;

class Zev_VisualManager final : public com::Component {
 public:
  static constexpr uint32_t kInitialCapacity = 20;

  // The visuals it creates build on the target given (null: none).
  explicit Zev_VisualManager(const GeometryBuildTarget* target = nullptr);
  // Shuts every class down in array order.
  ~Zev_VisualManager() override;

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Zev_VisualManager>(this, id); }

  // Appends the class, numbers it and initialises it.
  void AddVisualClass(VisualClass* visualClass);
  // "geometric" finds "Zev_geometric": a name without the prefix is first
  // tried with it, then as given, ignoring case. Null when none.
  VisualClass* FindVisualClass(const char* name) const;
  Visual* CreateVisual(const char* name) const;
  const GeometryBuildTarget* GetBuildTarget() const { return mp_BuildTarget; }
  uint32_t GetVisualClassCount() const { return m_Classes.Count(); }
  VisualClass* GetVisualClass(uint32_t index) const {
    return index < m_Classes.Count() ? m_Classes[index] : nullptr;
  }

 private:
  GrowArray<VisualClass*> m_Classes;
  const GeometryBuildTarget* mp_BuildTarget;
};

extern com::ClassDescriptor g_VisualManagerDescriptor;
// The first renderer's, bound while it exists ("Zev_VisualManager_Interface");
// every renderer holds its own in its context.
extern com::InterfacePointer<Zev_VisualManager> g_pVisualManager;

}  // namespace zev

// Adds every visual kind of the renderer to the manager, in a fixed order.
// Each class is named here, so a program that makes the manager links every
// kind: none depends on a static object that nothing refers to.
void RegisterVisualClasses(zev::Zev_VisualManager& manager);
