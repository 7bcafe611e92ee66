#pragma once
// VisualClass: one static object per registered visual kind, naming the
// kind and making new visuals of it. Every class object joins the global
// class table when it is constructed; the visual manager copies the table
// and numbers the classes.
#include <cstdint>

class Visual;

class VisualClass {
 public:
  static constexpr uint32_t kMaxClasses = 32;

  // Appends the object to the global class table (left out, with a logged
  // error, when the table is full).
  VisualClass();
  // Takes the object back out of the table.
  virtual ~VisualClass();
  VisualClass(const VisualClass&) = delete;
  VisualClass& operator=(const VisualClass&) = delete;

  virtual void OnRegister() {}
  virtual void ReservedHook() {}
  virtual const char* GetName() const = 0;
  virtual const char* GetDisplayName() const = 0;
  // A new visual of the kind, or null when it cannot be allocated.
  virtual Visual* Create() const = 0;

  // The global class table in registration order.
  static uint32_t GetClassCount();
  static VisualClass* GetClassAt(uint32_t index);
  // The class of that name, or null.
  static VisualClass* FindByName(const char* name);

  // Position in the visual manager's class table (-1 until it numbers it).
  int32_t index = -1;
};
