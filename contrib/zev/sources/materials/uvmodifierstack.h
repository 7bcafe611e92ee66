#pragma once
// The texture-coordinate modifiers of one material layer: up to seven
// modifiers, loaded with the material, addressed by the material's
// parameter identifiers, advanced every frame and written into a UV slot of
// the material's program.
#include <cstdint>

#include "materials/uvmodifier.h"

class StreamReader;
namespace zev {
struct UVTransformLayer;
}

class UVModifierStack {
 public:
  static constexpr uint32_t kCapacity = 7;
  static constexpr uint32_t kFlagRecompute = 0x1;
  static constexpr uint32_t kFlagMode1 = 0x2;
  // Parameter indexes (low 16 bits of an identifier) the stack answers.
  static constexpr uint32_t kFirstParam = 7;
  static constexpr uint32_t kLastParam = 27;

  UVModifierStack() = default;
  ~UVModifierStack() { Clear(); }
  UVModifierStack(const UVModifierStack&) = delete;
  UVModifierStack& operator=(const UVModifierStack&) = delete;

  void Init();
  // Appends a modifier of the class while there is room.
  void Add(const char* className);
  void Clear();
  // Takes the other stack's state and clones of its modifiers.
  void CopyFrom(const UVModifierStack& other);
  UVModifier* FindFirst(uint32_t kind) const;
  // False when the data is damaged or names a class the stack cannot read
  // (logged): the size of its data is unknown, so the material's load stops.
  bool Load(StreamReader& reader);
  void Update(float frameTime, int32_t frameNumber);
  uint32_t GetRenderFlags() const;
  void FillSlot(zev::UVTransformLayer* slot) const;

  // Parameter routing by index; 1 for every index of the table (also when
  // the modifier is missing), 0 outside it.
  uint32_t SetSwitch(uint32_t index, int32_t value);
  uint32_t SetFloat(uint32_t index, float value);
  uint32_t SetFloat2(uint32_t index, float x, float y);
  // 1 with the word written when the modifier exists.
  uint32_t GetFloat(uint32_t index, float* out) const;

  uint32_t stateFlags = 1;
  float cachedTransform[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  uint8_t mode = 0;
  uint8_t subMode = 0;
  uint8_t modeValue = 0;
  uint8_t count = 0;
  UVModifier* modifiers[kCapacity] = {};

 private:
  // The parameter word a float index addresses, or null.
  float* FloatTarget(uint32_t index, UVModifier** holder) const;
  UVModifier* Ensure(uint32_t kind);
};
