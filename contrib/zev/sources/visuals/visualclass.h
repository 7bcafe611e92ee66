#pragma once
// VisualClass: one static object per visual kind, naming the kind and making
// new visuals of it. RegisterVisualClasses hands every kind of the renderer
// to the visual manager, which numbers the classes.
#include <cstdint>

class Visual;

namespace zev {
class Zev_VisualManager;
}

class VisualClass {
 public:
  VisualClass() = default;
  virtual ~VisualClass() = default;
  VisualClass(const VisualClass&) = delete;
  VisualClass& operator=(const VisualClass&) = delete;

  virtual void OnRegister() {}
  virtual void ReservedHook() {}
  virtual const char* GetName() const = 0;
  virtual const char* GetDisplayName() const = 0;
  // A new visual of the kind, or null when it cannot be allocated.
  virtual Visual* Create() const = 0;

  // Position in the visual manager's class table (-1 until it numbers it).
  int32_t index = -1;
};

// Adds every visual kind of the renderer to the manager, in a fixed order.
// Each class is named here, so a program that makes the manager links every
// kind: none depends on a static object that nothing refers to.
void RegisterVisualClasses(zev::Zev_VisualManager& manager);
