#pragma once
// VisualClass: one static object per visual kind, naming the kind and making
// new visuals of it. The visual manager numbers the classes it is handed
// (RegisterVisualClasses, beside it, hands it every kind of the renderer).
#include <cstdint>

class Visual;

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
  // Every renderer's manager registers the classes in the same order, so
  // the number is the same in each; it is withdrawn when the last manager
  // holding the class goes.
  int32_t index = -1;
  uint32_t managers = 0;
};
