#pragma once
// The renderer's list of GPU sprite records: each ties a GPU sprite
// material to the emitter objects that feed it per-sprite data. The effect
// code registers records; a material that goes away takes its record, and
// the record's emitters, with it.
#include <cstdint>

class Material;

namespace zev {

// An object that feeds a GPU sprite material; owned by its record.
class GpuSpriteEmitter {
 public:
  virtual ~GpuSpriteEmitter() = default;
};

struct GpuSpriteRecord {
  Material* material = nullptr;
  GpuSpriteEmitter** emitters = nullptr;
  uint32_t emitterCount = 0;
};

class GpuSpriteRegistry {
 public:
  GpuSpriteRegistry() = default;
  GpuSpriteRegistry(const GpuSpriteRegistry&) = delete;
  GpuSpriteRegistry& operator=(const GpuSpriteRegistry&) = delete;
  ~GpuSpriteRegistry() { Clear(); }

  // A new record for the material; null when memory runs out.
  GpuSpriteRecord* Add(Material* material);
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
