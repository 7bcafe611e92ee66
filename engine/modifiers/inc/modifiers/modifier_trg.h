#pragma once
// The trail generator (kind 39, resource "TRG", ".trg"): gives its object
// a trail visual of one of four kinds (1 rectangles, 2 skid marks, 3 a
// profile, 4 bone trails). The trail, its data and its simulation are the
// renderer's: the modifier owns the visual, holds the instance the visual
// carries and reaches both only through the renderer services, every
// change after loading as a command run on the render thread. Without a
// renderer it keeps no visual and refuses files whose trail kind carries
// data.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"
#include "world/modifier.h"

class ModifierKindFactory;

class Modifier_TRG final : public Modifier {
 public:
  static constexpr uint32_t kKind = 39;
  static constexpr uint16_t kCurrentVersion = 14;
  static constexpr uint16_t kNoBone = 0xFFFF;
  // Trail kinds of the renderer's trail visual.
  static constexpr uint32_t kTrailNone = 0;
  static constexpr uint32_t kTrailRect = 1;
  static constexpr uint32_t kTrailSkid = 2;
  static constexpr uint32_t kTrailProfile = 3;
  static constexpr uint32_t kTrailBones = 4;
  // The trail visual's commands.
  enum Command : uint32_t {
    kCmdSkidUpdate = 1,
    kCmdSkidClear = 2,
    kCmdRectCreate = 3,
    kCmdRectKill = 4,
    kCmdRectRecomputeNormal = 5,
    kCmdSkidStartStop = 6,
    kCmdBoneOffset = 7,
    kCmdBoneDirection = 8,
    kCmdBoneLength = 9,
    kCmdBoneRun = 10,
    kCmdBoneStop = 11,
    kCmdBoneHide = 12,
    kCmdVector = 22,
    kCmdFloat = 23,
    kCmdInt = 24,
  };

  Modifier_TRG();
  ~Modifier_TRG() override;

  static ModifierKindFactory& Factory();
  // The preloader's reader of a ".trg" resource (user argument: the owner).
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  void RegisterAILibrary() override;
  uint32_t GetCapabilities() override { return kCapRender; }
  // Also makes the trail visual of a modifier that has none.
  Modifier* Create(void* owner, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  // The own material list prepared, the trail refreshed, the stored box
  // given to the instance.
  void ResolveReferences() override;
  // A moved owner (bit 0x2) refreshes the owner matrix; the other bits go
  // to the instance.
  void Update(uint32_t changes) override;
  renderer::InstanceHandle* GetVisual() override { return mp_Instance; }
  // Parameters go to the trail visual by the low 32 bits of the address.
  void SetInt(uint64_t id, uint32_t value, uint32_t spare) override;
  void SetFloat(uint64_t id, float value) override;
  void SetVector(uint64_t id, const mth::Vector3& value) override;
  uint32_t GetInt(uint64_t id) override;
  float GetFloat(uint64_t id) override;

  // The payload behind the common header for the stored version.
  bool ReadFields(StreamReader& reader);
  // The format version the resource was stored with.
  uint16_t GetStoredVersion() const { return mu16_Revision; }
  // The trail kind the renderer's visual has (0 without one).
  uint32_t GetTrailKind() const;
  // A command for the trail visual; false without an instance.
  bool PostCommand(uint32_t command, uint32_t code, const void* value, uint32_t bytes);

  // The instance the trail visual carries: the modifier places it and
  // takes it out; it goes with the visual.
  renderer::InstanceHandle* mp_Instance = nullptr;
  mth::Vector3 m_BoxCenter{0.0f, 0.0f, 0.0f};
  mth::Vector3 m_BoxMin{0.0f, 0.0f, 0.0f};
  mth::Vector3 m_BoxMax{0.0f, 0.0f, 0.0f};
  uint16_t mu16_Bone = kNoBone;
  mth::Matrix44 m_OwnerMatrix = mth::Matrix44::Identity();
};

namespace trglib {
void TRG_Rect_CreateRectangle(Modifier* trg);
void TRG_Rect_SetRecomputeNormal(Modifier* trg, int32_t on);
void TRG_Skid_Update(Modifier* trg);
void TRG_Skid_StartStop(Modifier* trg, int32_t on);
void TRG_Skid_ClearAllPos(Modifier* trg);
void TRG_Rect_KillFirstId(Modifier* trg, int32_t id);
void TRG_Rect_KillAllSameID(Modifier* trg, int32_t id);
void TRG_XMen_SetOffsetToBone(Modifier* trg, int32_t bone, mth::Vector3 offset);
void TRG_XMen_SetDirToBone(Modifier* trg, int32_t bone, mth::Vector3 direction);
void TRG_XMen_SetLengthToBone(Modifier* trg, int32_t bone, float length);
void TRG_XMen_RunBone(Modifier* trg, int32_t bone);
void TRG_XMen_StopBone(Modifier* trg, int32_t bone);
void TRG_XMen_HideBone(Modifier* trg, int32_t bone);
int32_t TRG_XMen_GetBoneMode(Modifier* trg, int32_t bone);
}  // namespace trglib

void TRG_RegisterLibrary(uint32_t kind);
