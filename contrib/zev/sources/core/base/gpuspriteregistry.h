#pragma once
// The renderer's list of GPU sprite records: each ties a GPU sprite
// material to the emitter objects that feed it per-sprite data. The effect
// code registers records; a material that goes away takes its record, and
// the record's emitters, with it. Each record knows where its material
// notes the registry, and clears that note when the record goes, so a
// material never names a registry that is gone.
#include <cstdint>

class Material;

namespace zev {

// An object that feeds a GPU sprite material; owned by its record.
class GpuSpriteEmitter {
 public:
  virtual ~GpuSpriteEmitter() = default;
};

class GpuSpriteRegistry;

struct GpuSpriteRecord {
  Material* material = nullptr;
  // The material's note of the registry holding this record; set while the
  // record lives, cleared when it goes.
  GpuSpriteRegistry** link = nullptr;
  GpuSpriteEmitter** emitters = nullptr;
  uint32_t emitterCount = 0;
};

class GpuSpriteRegistry {
 public:
  GpuSpriteRegistry() = default;
  GpuSpriteRegistry(const GpuSpriteRegistry&) = delete;
  GpuSpriteRegistry& operator=(const GpuSpriteRegistry&) = delete;
  ~GpuSpriteRegistry() { Clear(); }

  // The record of the material, made on first use; *link names this
  // registry while the record lives. Null when memory runs out or when the
  // material's note already names another registry.
  GpuSpriteRecord* Add(Material* material, GpuSpriteRegistry** link);
  // Hands the emitter to the record, which deletes it with itself; false
  // (and the emitter deleted) when memory runs out.
  bool AddEmitter(GpuSpriteRecord* record, GpuSpriteEmitter* emitter);
  // Destroys the first record of the material; the last record takes its
  // slot. Nothing when none matches.
  void RemoveMaterial(const Material* material);
  GpuSpriteRecord* Find(const Material* material) const;
  void Clear();

  uint32_t Count() const { return m_Count; }
  GpuSpriteRecord* At(uint32_t index) const { return index < m_Count ? m_Records[index] : nullptr; }

 private:
  static void Destroy(GpuSpriteRecord* record);

  uint32_t m_Count = 0;
  uint32_t m_Capacity = 0;
  GpuSpriteRecord** m_Records = nullptr;
};

}  // namespace zev
