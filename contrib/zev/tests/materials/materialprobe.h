#pragma once
// A small material class of the tests' own: it records the parameter calls
// it receives, builds a one-block program, and reports render-flag bits
// chosen by the test. Its template finds its effect only once a test lets it.
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/base/texture.h"
#include "core/frame/renderer.h"
#include "device/drawrecords.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "lighting/texturesource.h"
#include "materials/material.h"

namespace zevmattest {

// A texture source that only notes the keys asked for.
struct CountingTextureSource : zev::TextureSourceInterface {
  void RequestLoad(big::Key key, Texture**) override { keys.push_back(key); }
  void Register(Texture*) override {}
  void Release(Texture*) override {}
  void AddRef(Texture*) override {}
  std::vector<big::Key> keys;
};

class ProbeMaterial;

class ProbeTemplate final : public MaterialTemplate {
 public:
  void InitShaders(const zev::ShaderManager*) override {
    ++initCalls;
    if (effectAvailable) effect = 3;
  }
  const char* GetClassName() const override { return "Zev_material_TestProbe"; }
  const char* GetDescription() const override { return "Test probe"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x7E570000; }

  bool effectAvailable = false;
  uint32_t initCalls = 0;
};

inline ProbeTemplate g_ProbeTemplate;

class ProbeMaterial final : public Material {
 public:
  struct Parameters {
    float value = 0;
    int32_t intValue = 0;
    uint32_t flagBits = 0x40;
    uint32_t setterResult = 1;
    float vector[4] = {};
  };

  void BuildPrograms(zev::RenderContext* context) override {
    ++builds;
    builtFor = context;
    zev::DrawMaterial* block = zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[0], 1, 0, 1, 0, 0, 0, nullptr, 8);
    StoreProgram(0, block);
    if (!block) return;
    PrepareMaterialRecord(block);
    block->Finish();
    StampPrograms();
  }
  uint32_t ComputeRenderFlags() override { return renderFlags = p.flagBits; }
  void Prepare() override { ++prepares; }
  void Update(const zev::FrameClock& frame) override { updates.push_back(frame); }
  uint32_t CopyFrom(const Material& source, bool addReferences) override {
    if (!Material::CopyFrom(source, addReferences)) return 0;
    p = static_cast<const ProbeMaterial&>(source).p;
    return 1;
  }
  uint32_t GetObjectSize() const override { return sizeof(ProbeMaterial); }
  const MaterialTemplate& GetTemplate() const override { return g_ProbeTemplate; }
  void CollectResources(MaterialResourceList* list) const override { list->Add(collected); }
  // Its stored block is one word.
  bool Load(StreamReader& reader) override {
    uint32_t word = 0;
    return reader.Read32(&word, "probe") == 4;
  }
  float GetFloatParam(uint32_t) override { return p.value; }
  uint32_t SetFloatParam(uint32_t id, float v) override {
    lastId = id;
    p.value = v;
    ++sets;
    return p.setterResult;
  }
  int32_t GetIntParam(uint32_t) override { return p.intValue; }
  uint32_t SetIntParam(uint32_t id, int32_t v) override {
    lastId = id;
    p.intValue = v;
    ++sets;
    return p.setterResult;
  }
  uint32_t SetVector2Param(uint32_t id, float x, float y) override {
    lastId = id;
    p.vector[0] = x;
    p.vector[1] = y;
    ++sets;
    return p.setterResult;
  }
  uint32_t SetVector3Param(uint32_t id, float x, float y, float z, float w) override {
    lastId = id;
    p.vector[0] = x;
    p.vector[1] = y;
    p.vector[2] = z;
    p.vector[3] = w;
    ++sets;
    return p.setterResult;
  }
  int32_t AddProjection(const void* descriptor, uint32_t a, uint32_t b) override {
    if (descriptor) std::memcpy(projection, descriptor, sizeof(projection));
    projectionWords[0] = a;
    projectionWords[1] = b;
    ++projections;
    return static_cast<int32_t>(a);
  }

  Parameters p;
  uint32_t builds = 0, prepares = 0, sets = 0, lastId = 0;
  // The renderer the last program build was given.
  zev::RenderContext* builtFor = nullptr;
  // The last projector descriptor added and its two words.
  uint8_t projection[136] = {};
  uint32_t projectionWords[2] = {};
  uint32_t projections = 0;
  // The texture the material reports as its resource (none by default).
  Texture* collected = nullptr;
  // The frames the material was updated to, in order.
  std::vector<zev::FrameClock> updates;
};

inline Material* ProbeTemplate::Create() const { return new (std::nothrow) ProbeMaterial; }

// Whether the material's programs are current (built and not invalidated).
// Destroys a test's material without giving back texture references it
// was never given (for std::unique_ptr).
struct MaterialDestroyer {
  void operator()(Material* m) const { m->Destroy(false); }
};

inline bool ProgramsCurrent(const Material& m) {
  return m.HasPrograms() && m.GetProgramGeneration() == zev::GetShaderGeneration();
}

// A texture holder whose device objects are stand-ins compared by address.
struct FakeTexture {
  alignas(16) unsigned char texture[16];
  alignas(16) unsigned char sampler[16];
  Texture holder;
  explicit FakeTexture(uint8_t format = 0) {
    holder.m_format = format;
    holder.m_gfxTexture = reinterpret_cast<zev::GfxTexture*>(texture);
    holder.m_samplerState = reinterpret_cast<zev::SamplerState*>(sampler);
  }
  ~FakeTexture() {
    holder.m_gfxTexture = nullptr;
    holder.m_samplerState = nullptr;
  }
};

// The device texture a program binds at a stage, or null.
inline zev::GfxTexture* StageTexture(zev::DrawMaterial* program, uint32_t stage) {
  for (uint32_t i = 0; i < program->mu8_TextureCount; ++i)
    if (program->Textures()[i].mu32_Stage == stage) return program->Textures()[i].mp_Texture;
  return nullptr;
}

// Whether a program's permutation filter (0: first mask, 1: second) lets
// the define through.
inline bool FilterAllows(zev::DrawMaterial* program, uint32_t filter, uint64_t define) {
  const uint64_t mask = program->mu32_Allowed[filter * 2] | (uint64_t(program->mu32_Allowed[filter * 2 + 1]) << 32);
  return (mask & define) == define;
}

// A material as the list loader hands it on: its textures come from the
// source given (none: absent).
inline Material* WithTextures(Material* m, zev::TextureSourceInterface* source) {
  if (m) m->mp_TextureSource = source;
  return m;
}

// A class block read from memory; the bytes consumed when asked.
inline bool LoadBlock(Material& m, const std::vector<uint8_t>& bytes, bool bigEndian, uint32_t* consumed = nullptr) {
  MemoryStream stream(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, bigEndian);
  const bool ok = m.Load(reader);
  if (consumed) *consumed = stream.Tell();
  return ok;
}

}  // namespace zevmattest
