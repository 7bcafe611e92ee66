#pragma once
// A material: one way of shading geometry. It holds its parameters, texture
// references and texture-coordinate stacks and turns them, on the render
// thread, into up to five prepared draw materials ("programs") that the draw
// code binds. Materials never draw by themselves. Every material class has
// one static template that names it, finds its shaders once and creates its
// objects.
#include <cstdint>

#include "device/frameclock.h"
#include "kernel/container/deferredcall.h"

class MaterialList;
class MultiMaterial;
class StreamReader;
namespace zev {
struct DrawMaterial;
struct RendererSettings;
class TextureSourceInterface;
class ShaderManager;
class SpriteBatchMaterial;
}

// The resources a material holds, gathered for reference counting.
struct MaterialResourceList {
  static constexpr uint32_t kCapacity = 32;
  void* items[kCapacity] = {};
  uint32_t count = 0;
  void Add(void* item) {
    if (item && count < kCapacity) items[count++] = item;
  }
};

// The alpha-test description of a material's program: no texture means no
// alpha test.
struct AlphaTestInfo {
  float reference = 0.5f;
  uint32_t layer = 0xFFFFFFFF;
  void* texture = nullptr;
  uint32_t zero0 = 0;
  float uvScale = 1.0f;
  uint32_t flag = 0;  // kept with the texture as the program's second atlas bit
};

struct BaseTextureInfo {
  uint32_t layer = 0;
  void* texture = nullptr;
  uint32_t zero = 0;
};

class Material;

class MaterialTemplate {
 public:
  static constexpr uint8_t kEffectPending = 255;
  static constexpr uint8_t kTechniqueAbsent = 143;

  // Each class has one static template; RegisterMaterialClasses hands it to
  // the template manager.
  MaterialTemplate() = default;
  virtual ~MaterialTemplate() = default;
  MaterialTemplate(const MaterialTemplate&) = delete;
  MaterialTemplate& operator=(const MaterialTemplate&) = delete;

  virtual void Reset() { effect = kEffectPending; }
  virtual void Release() {}
  // Looks the class's effect and techniques up in the shader system given.
  virtual void InitShaders(const zev::ShaderManager* shaders) = 0;
  virtual const char* GetClassName() const = 0;
  virtual const char* GetDescription() const = 0;
  virtual Material* Create() const = 0;
  virtual uint32_t GetClassCode() const = 0;

  bool IsPending() const { return effect == kEffectPending; }

  uint8_t effect = kEffectPending;
  // The template managers holding the template (one per renderer): the
  // first resets it, the last releases what its shader set-up made, so a
  // renderer that goes leaves another's templates as they were.
  uint32_t managers = 0;
};

class Material : public DeferredCallTarget {
 public:
  static constexpr uint32_t kProgramCount = 5;
  static constexpr uint32_t kFlagDisabled = 0x1;
  static constexpr uint32_t kNoRenderState = 0xFFFF;
  // The render-state record added to every program when the material has one.
  static constexpr uint32_t kRenderStateKind = 10;

  Material() = default;
  // Releases the linked list and frees the name.
  ~Material() override;

  // ---- deferred calls: the base handles nothing
  virtual uint32_t AccessProperty(void* request);
  uint32_t Execute(DeferredCall*) override { return 0; }

  virtual void Reset() { ResetPrograms(); }
  // Class part (textures when asked, modifiers), programs, then the object.
  virtual void Destroy(bool releaseTextures);
  // The number of programs the material reports (0: none built yet).
  virtual uint32_t HasPrograms() const { return programs[0] != nullptr ? 1 : 0; }
  // Builds when needed, then writes each program and the render-flag word
  // at its position; the number written.
  virtual uint32_t GetPrograms(const zev::FrameClock& frame, zev::DrawMaterial** outPrograms, uint32_t* outFlags);
  // Rebuilds when program 0 is missing or stamped with another shader
  // generation; 1 when it rebuilt.
  virtual uint32_t EnsurePrograms(const zev::FrameClock& frame);
  // Builds the programs with the resources of the renderer whose context is
  // given (null: a build without one binds no fallback textures or renderer
  // states).
  virtual void BuildPrograms(zev::RenderContext* /*context*/) {}
  void FreePrograms();
  void ResetPrograms() {
    FreePrograms();
    programOverride = 0;
  }
  virtual uint32_t ComputeRenderFlags() { return 0; }
  virtual uint32_t GetExcludedRenderFlags() const { return 0; }
  virtual void Prepare() = 0;
  virtual void GetAlphaTestInfo(AlphaTestInfo* info) { info->texture = nullptr; }
  virtual void GetBaseTexture(BaseTextureInfo* info) { info->texture = nullptr; }
  // The 2D renderer's side of a material that draws sprite batches (null
  // for every other class).
  virtual zev::SpriteBatchMaterial* AsSpriteBatch() { return nullptr; }
  virtual void GetTextureStages(uint8_t stages[8]);
  virtual void GetDrawMode(uint32_t* mode) { *mode = 0; }
  // Programs are rebuilt at their next use; classes with state of their own
  // beside the programs drop it too.
  virtual void InvalidatePrograms();
  // Advances the material's own clocks (coordinate stacks, layer times)
  // to the frame given; each advances once per frame number.
  virtual void Update(const zev::FrameClock&) {}
  // A material of the same class copied from this one; null on failure.
  virtual Material* Clone(bool addReferences) const;
  // Copies a material of the same class; 0 (nothing changed) otherwise.
  virtual uint32_t CopyFrom(const Material& source, bool addReferences);
  void AddResourceReferences();
  virtual uint32_t GetObjectSize() const = 0;
  virtual const MaterialTemplate& GetTemplate() const = 0;
  virtual void CollectResources(MaterialResourceList* list) const = 0;
  // Reads the class's parameter block; false when the data is damaged.
  virtual bool Load(StreamReader& reader) = 0;
  virtual float GetFloatParam(uint32_t) { return -1.0f; }
  virtual uint32_t SetFloatParam(uint32_t, float) { return 1; }
  virtual uint32_t SetVector2Param(uint32_t, float, float) { return 1; }
  virtual uint32_t SetVector3Param(uint32_t, float, float, float, float) { return 1; }
  virtual int32_t GetIntParam(uint32_t) { return -1; }
  virtual uint32_t SetIntParam(uint32_t, int32_t) { return 1; }
  virtual uint8_t GetSpareByte() { return 255; }
  virtual uint32_t SpareOperation(uint32_t, uint32_t) { return 1; }
  virtual uint32_t SetObjectParam(uint32_t, const void*) { return 1; }
  virtual int32_t AddProjection(const void*, uint32_t, uint32_t) { return -1; }

  void SetName(const char* text, uint32_t length);
  // Takes one reference on the list (dropping the previous one).
  void SetLinkedList(MaterialList* list);

  // The generation the programs were built for (0: invalidated).
  uint32_t GetProgramGeneration() const { return programGeneration; }

  uint32_t flags = 0;
  uint8_t dirty = 0;
  uint32_t renderFlags = 0;
  uint32_t fileWord = 0;
  uint32_t renderStateValue = kNoRenderState;
  char* name = nullptr;
  MaterialList* linkedList = nullptr;
  uint32_t buildFrame = 0;
  uint32_t spare[2] = {};
  // The settings of the renderer whose template manager made the material
  // (copies keep it): the render path picks some layers' flags. Null for a
  // material made without a renderer.
  const zev::RendererSettings* mp_RendererSettings = nullptr;
  // Where its textures come from: the source of the load that made it
  // (copies keep it); null: its textures are absent.
  zev::TextureSourceInterface* mp_TextureSource = nullptr;
  zev::DrawMaterial* programs[kProgramCount] = {};
  uint32_t programOverride = 0;
  MultiMaterial* owner = nullptr;

 protected:
  // Takes the shared fields of source after the class check; the class then
  // copies its own parameters.
  void CopyBase(const Material& source);
  // Puts the block acquired with programs[index] as the previous block at
  // position index, holding the acquisition's one reference.
  void StoreProgram(uint32_t index, zev::DrawMaterial* block);
  // Alpha test, enabled bit, render-state record and build frame.
  void PrepareMaterialRecord(zev::DrawMaterial* program);
  // Records the generation the programs now match.
  void StampPrograms();

 private:
  uint32_t programGeneration = 0;
};
