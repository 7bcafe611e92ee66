#pragma once
// The renderer's services in the role of the effect visuals a modifier owns
// (trails, elements, lens flares, shape sprites).
// Reached through the renderer's services, bound under
// "renderer::ServicesInterface": binding fills this role's pointer when the
// bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/renderer/types.h"

namespace renderer {

class EffectsInterface {
 public:
  virtual ~EffectsInterface() = default;

  // ---- the effect visuals a modifier owns. Every handle below is an
  // instance that shows the visual, so the instance calls above apply to it
  // (fields, own material list, resolution, property requests, placement
  // in the cells).
  // A trail generator's trail and a Gfx Misc modifier's element carry
  // their own instance: CreateEffectVisual makes the visual and hands out
  // the instance it carries, which lives and dies with the visual.
  // DestroyEffectVisual takes that instance out of the scene, lets its own
  // material list go and destroys the visual with it (the instance is
  // never destroyed as a modifier's). Null for the other classes and
  // without a renderer.
  static constexpr uint32_t kEffectVisualTrail = 0;
  static constexpr uint32_t kEffectVisualElement = 1;
  virtual InstanceHandle* CreateEffectVisual(uint32_t visualClass) = 0;
  virtual void DestroyEffectVisual(InstanceHandle* instance) = 0;
  // A lens flare and a shape sprite generator are shown by an instance
  // made like a visual modifier's (destroyed with DestroyModifierInstance,
  // which releases the visual). Null for the classes with an instance of
  // their own and without a renderer.
  static constexpr uint32_t kEffectVisualLensFlare = 2;
  // A shape sprite generator: its stored generator is the block
  // ReadEffectBlock reads; the codes of commands and getters are the
  // generator's parameter ids (layer in the high 8 bits), commands set
  // the 32-bit value they carry.
  static constexpr uint32_t kEffectVisualShapeSprites = 3;
  virtual InstanceHandle* CreateEffectInstance(uint32_t visualClass) = 0;
  // Loading side only (the render thread does not know the instance yet):
  // the visual's kind (trail kind 0-4, or element kind), the old kind's
  // data released. False when the new kind's data cannot be made (the
  // kind is then none).
  virtual bool SetEffectKind(InstanceHandle* instance, uint32_t kind) = 0;
  virtual uint32_t GetEffectKind(InstanceHandle* instance) = 0;
  // Loading side only: the current kind's stored block at the reader's
  // position (version: the resource's format version). False for a cut or
  // damaged block, which leaves the visual's data as it was.
  virtual bool ReadEffectBlock(InstanceHandle* instance, StreamReader& reader, uint32_t version) = 0;
  // A command for the visual (operation, code word, up to 12 bytes of
  // value) run on the render thread in the order posted, or at once
  // without command lists. The visual ignores a command its kind does not
  // take. False when there is no such visual.
  virtual bool PostEffectCommand(InstanceHandle* instance, uint32_t operation, uint32_t code,
                                 std::span<const std::byte> value) = 0;
  // The visual's parameters as the game side reads them (0 and 0.0 for
  // codes the kind does not answer).
  virtual int32_t GetEffectInt(InstanceHandle* instance, uint32_t code) = 0;
  virtual float GetEffectFloat(InstanceHandle* instance, uint32_t code) = 0;
  // The mode of bone trail n of a trail visual: 0 for another kind or past
  // the number of bone trails.
  virtual uint32_t GetTrailBoneMode(InstanceHandle* instance, uint32_t n) = 0;
  // Loading side only: an element visual's flags word (bit 0: placed at
  // its owner) and its bounds.
  virtual void SetEffectFrame(InstanceHandle* instance, uint32_t flags, const mth::Vector3& min,
                              const mth::Vector3& max, const mth::Vector3& centre) = 0;
  // The owner matrix an element or trail visual keeps, posted like a command.
  virtual void PostEffectOwnerMatrix(InstanceHandle* instance, const mth::Matrix44& matrix) = 0;
  // A lens flare as its modifier stores it: words by their stored numbers
  // (flare words 1 to 6, element words 2 to 16), each applied only when
  // its bit is set in the present mask; the invalid key 0 asks for
  // nothing.
  struct LensFlareElementWords {
    uint32_t mu32_Texture = 0;
    uint32_t mu32_Dirt = 0;
    uint32_t mu32_Present = 0;  // bit n: word n given
    uint32_t mau32_Words[17] = {};
  };
  struct LensFlareRecord {
    uint32_t mu32_VisualWord = 0;
    uint32_t mu32_Present = 0;  // bit n: flare word n given
    uint32_t mau32_Words[7] = {};
    bool mb_HasIntensity = false;
    float mf_Intensity = 1.0f;  // within 0..1
    uint32_t mu32_CurveKey = 0;
    bool mb_HasBox = false;
    mth::Vector3 m_Center{0.0f, 0.0f, 0.0f};
    mth::Vector3 m_HalfSize{0.0f, 0.0f, 0.0f};
    const LensFlareElementWords* mp_Elements = nullptr;
    uint32_t mu32_ElementCount = 0;
  };
  // Loading side only: fills a lens flare instance's flare, asks for its
  // textures and colour curve. False when the elements cannot be made.
  virtual bool SetLensFlare(InstanceHandle* instance, const LensFlareRecord& record) = 0;
};
extern com::InterfacePointer<EffectsInterface> g_pEffects;

}  // namespace renderer
