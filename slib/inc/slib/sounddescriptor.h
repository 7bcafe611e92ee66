#pragma once
// Descriptors: what a sound bank says about one sound, shared by every
// object made from it. This holds the base every kind derives from and
// the two kinds the engine makes for itself at start-up: the blank (kind
// 4, a silence of a given length) and the emulation descriptor (kind 12,
// the stand-in of a virtualised wave player).
#include <cstdint>

namespace slib {

struct WaveData;

class SoundDescriptor {
 public:
  static constexpr uint32_t kInvalidKey = 0xFFFFFFFFu;
  // Bits of m_Flags.
  static constexpr uint32_t kPrepared = 0x2;
  static constexpr uint32_t kIgnorePauseLevel0 = 0x8;  // objects ignore pause reason 0x4
  static constexpr uint32_t kIgnorePauseLevel1 = 0x10;  // and 0x8
  static constexpr uint32_t kNested = 0x4000;

  explicit SoundDescriptor(uint32_t kind) : m_Kind(kind) {}
  virtual ~SoundDescriptor() = default;
  SoundDescriptor(const SoundDescriptor&) = delete;
  SoundDescriptor& operator=(const SoundDescriptor&) = delete;

  uint32_t GetKind() const { return m_Kind; }
  virtual int16_t GetPriority() const { return ms_Priority; }
  // The wave data record of a wave descriptor; null for the other kinds.
  virtual WaveData* GetWaveData() const { return nullptr; }

  uint32_t m_Key = kInvalidKey;
  uint32_t m_Flags = 0;
  // Authoring flags of sound items (owner reactions, bits 0x100 to 0x1000).
  uint16_t us_Flags = 0;
  int16_t ms_Priority = 128;

 private:
  uint32_t m_Kind;
};

class BlankDescriptor final : public SoundDescriptor {
 public:
  static constexpr uint32_t kKind = 4;
  BlankDescriptor() : SoundDescriptor(kKind) {}
  float m_Duration = 1.0f;  // seconds
};

class EmulationDescriptor final : public SoundDescriptor {
 public:
  static constexpr uint32_t kKind = 12;
  EmulationDescriptor() : SoundDescriptor(kKind) {}
};

// A new descriptor of the kind, or null for a kind this engine does not
// make yet.
SoundDescriptor* CreateDescriptor(uint32_t kind);
void DeleteDescriptor(SoundDescriptor* descriptor);

}  // namespace slib
