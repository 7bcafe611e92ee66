#pragma once
// The Flexi modifier (kind 11, resource "Flex", ".tsr"): a chain of linked
// objects bound to the owner, moved every frame by one of six behaviours:
// a snake following its head, a rope hanging from the owner, a weighted
// blend of the links' transforms, a snap to a target, an aim at a target
// and an inertial follow of each link after its father. Scripts reach it
// through the modifier parameter operations only (no library).
#include <cstdint>
#include <variant>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/math/transform.h"
#include "kernel/math/vector.h"
#include "world/modifier.h"

class ModifierKindFactory;

// One link: its working transform and its object (the key until the
// references are resolved).
struct FlexiLink {
  Transform m_Transform;
  big::Key m_Key = big::InvalidKey;
  Gao* mp_Object = nullptr;
};

struct FlexiSnake {
  std::vector<float> m_RestLengths;  // entry i: distance from link i-1; entry 0 unused
  float mf_TurnSpeedB = 0.0f;
  float mf_TurnSpeedA = 0.0f;
  float mf_LengthBlendRate = 0.0f;
  float mf_TurnAccelB = 0.0f;
  float mf_TurnAccelA = 0.0f;
  float mf_LengthFactor = 0.0f;
  float mf_BendWeight = 0.0f;
  float mf_TwistWeight = 0.0f;
  float mf_TwistIncrement = 0.0f;
  uint8_t mu8_OrientMode = 0;
  mth::Vector3 t_FreeOrient;
};

struct FlexiRope {
  mth::Vector3 t_Gravity;
  float mf_SegmentLength = 0.0f;
  float mf_StiffnessFalloff = 0.0f;
  float mf_Stiffness = 0.0f;
  float mf_Damping = 0.0f;
  float mf_Limit[3] = {};
  float mf_Friction[3] = {};
  std::vector<mth::Vector3> m_Corrections;
  std::vector<mth::Vector3> m_Velocities;
  std::vector<mth::Vector3> m_PreviousPositions;
  std::vector<Transform> m_Transforms;
  uint8_t mu8_OrientMode = 0;
  uint8_t mu8_Iterations = 10;
  mth::Vector3 t_FreeOrient{0.0f, 0.0f, 1.0f};
};

struct FlexiBlendEntry {
  static constexpr uint8_t kPosition = 0x1;
  static constexpr uint8_t kRotation = 0x2;
  static constexpr uint8_t kScale = 0x4;
  uint8_t mu8_Flags = kPosition | kRotation | kScale;
  float mf_Weight[3] = {1.0f, 1.0f, 1.0f};  // position, rotation, scale
};

struct FlexiBlend {
  std::vector<FlexiBlendEntry> m_Entries;
  uint32_t mu32_AimLink = 0;
  uint8_t mu8_AimMode = 0;
};

struct FlexiSnap {
  mth::Vector3 t_Offset;
};

struct FlexiAim {
  uint8_t mu8_Method = 0;
  uint8_t mu8_Axis = 0;
  uint8_t mu8_Spare[2] = {};  // read and kept, not used
};

struct FlexiInertiaEntry {
  static constexpr uint32_t kNoLag = 0x1;
  static constexpr uint32_t kLimitFlags = 0x3F0;
  uint32_t mu32_Flags = 0;
  int32_t mi32_Reference = -1;  // -1: the owner
  float mf_Limit[6] = {};       // lower x, upper x, lower y, upper y, lower z, upper z
  float mf_LengthStiffness = 1.0f;
  float mf_Follow[3] = {1.0f, 1.0f, 1.0f};
};

struct FlexiInertia {
  std::vector<FlexiInertiaEntry> m_Entries;
  mth::Vector3 t_ExternalVelocity;
};

class Modifier_Flexi final : public Modifier {
 public:
  static constexpr uint32_t kKind = 11;
  static constexpr uint32_t kFormatVersion = 8;

  enum Type : uint32_t { kSnake = 0, kRope = 1, kBlend = 2, kSnap = 3, kAim = 4, kInertia = 5 };
  // Flag bits of the common header this kind reads, by type.
  static constexpr uint32_t kFlagA = 0x10000;
  static constexpr uint32_t kFlagB = 0x20000;
  static constexpr uint32_t kFlagC = 0x40000;
  static constexpr uint32_t kFlagD = 0x80000;

  // Parameter codes (the low 16 bits of a parameter address).
  static constexpr uint32_t kParamOrientMode = 10;
  static constexpr uint32_t kParamExternalVelocity = 100;

  Modifier_Flexi();
  ~Modifier_Flexi() override;

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  uint32_t GetCapabilities() override { return kCapPrepareFrame; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void ResolveReferences() override;
  // The flags are derived again, then the behaviour starts over.
  void Reinit() override;
  void PrepareFrame(float step) override;

  void SetInt(uint64_t address, uint32_t value, uint32_t) override;
  void SetFloat(uint64_t address, float value) override;
  void SetVector(uint64_t address, const mth::Vector3& value) override;
  uint32_t GetInt(uint64_t address) override;
  float GetFloat(uint64_t address) override;
  const mth::Vector3* GetVector(uint64_t address) override;

  // The type, its block and the link keys (mu16_Version is the format
  // version). Nothing changes unless the whole payload was read.
  bool ReadFields(StreamReader& reader);
  // Resizes the links and the type's per-link arrays (0 frees them).
  void SetLinkCount(uint32_t count);
  // Starts the behaviour of the type over (rest lengths, rope state...).
  void InitBehaviour();
  // One frame of the behaviour, dt seconds long.
  void RunFrame(float dt);

  uint32_t GetType() const { return mu32_Type; }
  uint32_t GetLinkCount() const { return uint32_t(m_Links.size()); }
  FlexiLink& GetLink(uint32_t i) { return m_Links[i]; }
  // The type's block, null when the modifier is of another type.
  template <class Block>
  Block* GetBlock() {
    return std::get_if<Block>(&m_Block);
  }
  // Makes the type's block with its defaults.
  void SetType(uint32_t type);

 private:
  using Block = std::variant<std::monostate, FlexiSnake, FlexiRope, FlexiBlend, FlexiSnap, FlexiAim, FlexiInertia>;

  void FrameRope(FlexiRope& rope, float dt);
  void FrameSnake(FlexiSnake& snake, float dt);
  void FrameSnap(const FlexiSnap& snap);
  void FrameAim(const FlexiAim& aim);
  void FrameBlend(const FlexiBlend& blend);
  void FrameInertia(FlexiInertia& inertia, float dt);
  float* SnakeParam(uint64_t address);

  uint32_t mu32_Type = kSnake;
  std::vector<FlexiLink> m_Links;
  Block m_Block;
};
