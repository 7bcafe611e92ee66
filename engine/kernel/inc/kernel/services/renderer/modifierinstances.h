#pragma once
// The renderer's services in the role of the instance a visual modifier owns.
// Reached through the renderer's services, bound under
// "renderer::ServicesInterface": binding fills this role's pointer when the
// bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/renderer/types.h"

namespace renderer {

class ModifierInstancesInterface {
 public:
  virtual ~ModifierInstancesInterface() = default;

  // ---- the instance a visual modifier owns (created with the modifier,
  // filled by its reader, then changed by scripts through posted property
  // requests). Without a renderer none is made and every call does nothing.
  // The fields of the instance the modifier's reader and scripts see.
  struct ModifierInstanceFields {
    uint32_t mu32_DrawMask = 0x014E4235u;
    uint32_t mu32_ViewFlags = 0;
    uint8_t mu8_ZListOrder = 3;
    uint8_t mu8_ByteC = 0;
    float mf_FloatA = 1.0f;
    float mf_SizeFactor = 1.0f;
    float mf_FloatB = 0.0f;
    uint32_t mu32_InitialViewportMask = 0;
    uint32_t mu32_ViewportMask = 0;
    mth::Vector3 m_Extra{0.0f, 0.0f, 0.0f};
    uint32_t mu32_Colour = 0xFFFFFFFFu;
    uint32_t mu32_Colour2 = 0xFF000000u;
    uint32_t mu32_Colour3 = 0xFF000000u;
    bool mb_SortingPlane = false;
    mth::Vector3 m_PlanePosition{0.0f, 0.0f, 0.0f};
    mth::Vector3 m_PlaneNormal{0.0f, 0.0f, 0.0f};
    uint8_t mu8_PlaneFlag = 0;
    // Game time the instance was last drawn at.
    float mf_LastRendered = 0.0f;
  };
  virtual InstanceHandle* CreateModifierInstance() = 0;
  // Releases the visual and material list the instance holds.
  virtual void DestroyModifierInstance(InstanceHandle* instance) = 0;
  // A duplicate: the fields copied, the visual and list shared (one more
  // reference each).
  virtual void CopyModifierInstance(InstanceHandle* to, const InstanceHandle* from) = 0;
  virtual bool GetModifierInstanceFields(const InstanceHandle* instance, ModifierInstanceFields* out) = 0;
  // Written directly (only while the render thread does not know the
  // instance: the loading side); a change of look clears its draw records.
  virtual void SetModifierInstanceFields(InstanceHandle* instance, const ModifierInstanceFields& fields) = 0;
  // The visual and the own material list asked of the preloader into the
  // instance's slots.
  virtual void RequestInstanceVisual(InstanceHandle* instance, uint32_t key, uint32_t requester) = 0;
  virtual void RequestInstanceMaterialList(InstanceHandle* instance, uint32_t key, uint32_t requester) = 0;
  // One stored per-instance data element of the kind read and added; false
  // (nothing added) for a kind the renderer cannot make or damaged data.
  virtual bool ReadInstanceElement(InstanceHandle* instance, uint32_t kind, StreamReader& reader) = 0;
  // After loading: a list stored with the modifier by files older than
  // version 23 goes to the visual (oldMaterials), the own list is prepared,
  // visual and instance refreshed, the vertex format and bounds taken, and
  // the instance's stored elements told the instance they belong to.
  virtual void ResolveModifierInstance(InstanceHandle* instance, bool oldMaterials) = 0;
  // True with a visual, a material list (own or the visual's) and bounds.
  virtual bool IsModifierInstanceDrawable(InstanceHandle* instance) = 0;
  // A set request for the render thread (property number, payload words);
  // false when it could neither be queued nor applied.
  virtual bool PostInstanceProperty(InstanceHandle* instance, uint32_t property,
                                    std::span<const std::byte> payload) = 0;
  // The visual the instance shows and its own material list (the visual's
  // list not counted); null for none.
  virtual VisualHandle* GetInstanceVisual(InstanceHandle* instance) = 0;
  virtual MaterialListHandle* GetInstanceOwnMaterialList(InstanceHandle* instance) = 0;
  // The instance shows the visual (an object the preloader loaded) from now
  // on: one more preloader reference to it, the old visual's let go.
  // Written directly, so only for an instance the render thread does not
  // draw (a farm row's template); ResolveModifierInstance afterwards takes
  // the new visual's vertex format and bounds.
  virtual void SetInstanceVisual(InstanceHandle* instance, VisualHandle* visual) = 0;
  // A skeleton of the instance's owner binds (at activation): the bone
  // count, its object-space bone matrices, the inverse object-space bind
  // poses and the bones' channel ids. An instance whose geometry skins
  // maps the skin's bones onto the channel list once (the list is read
  // during the call, the matrix arrays are kept); any other instance, and a
  // skin read from an old file, ignores it. Without a renderer nothing is
  // bound and the geometry draws unskinned.
  virtual void BindInstanceSkeleton(InstanceHandle* instance, uint32_t boneCount, const mth::Matrix44* bones,
                                    const mth::Matrix44* inverseBindPoses, const uint32_t* channelIds) = 0;
  // The skeleton's pose of this frame (its object-space bone matrices,
  // kept until the next pose): reaches a bound instance in frame order,
  // before the frame is drawn. Nothing for an instance without a binding.
  virtual void PoseInstanceSkeleton(InstanceHandle* instance, const mth::Matrix44* bones) = 0;
  // Game-side write of the extra vector (clears the draw records).
  virtual void SetInstanceExtra(InstanceHandle* instance, const mth::Vector3& extra) = 0;
  // The own material list, else the visual's; null for none.
  virtual MaterialListHandle* GetInstanceMaterialList(InstanceHandle* instance) = 0;
  // The material count and the sound type id of entry index (0 past the
  // count or for an empty slot) of a material list.
  virtual uint32_t GetMaterialListCount(MaterialListHandle* list) = 0;
  virtual uint32_t GetMaterialSoundTypeId(MaterialListHandle* list, uint32_t index) = 0;
  // The renderer's current time stamp (game seconds).
  virtual float GetRenderTimeStamp() = 0;
};
extern com::InterfacePointer<ModifierInstancesInterface> g_pModifierInstances;

}  // namespace renderer
