#pragma once
// Descriptors: what a sound bank says about one sound, shared by every
// object made from it. This holds the base every kind derives from, with
// its operations (release, prepare, resolve, priority, wave data, read),
// the two kinds the engine makes for itself at start-up (the blank, kind 4,
// and the emulation descriptor, kind 12), and the loader step that fills a
// new descriptor from its resource.
#include <cstdint>

#include "kernel/big/key.h"

class StreamReader;
namespace big {
class FileHeader;
}

namespace slib {

struct WaveData;

class SoundDescriptor {
 public:
  // Bits of us_Flags.
  static constexpr uint16_t kResolved = 0x0001;
  static constexpr uint16_t kPrepared = 0x0002;
  static constexpr uint16_t kIgnorePauseLevel0 = 0x0008;  // objects ignore pause reason 0x4
  static constexpr uint16_t kIgnorePauseLevel1 = 0x0010;  // and 0x8
  static constexpr uint16_t kConverted = 0x0040;
  static constexpr uint16_t kLocalised = 0x4000;
  // The authoring flags a record carries (owner reactions 0x100 to 0x1000
  // among them).
  static constexpr uint16_t kAuthoringMask = 0x3f9c;

  explicit SoundDescriptor(uint16_t kind) : m_Kind(kind) {}
  virtual ~SoundDescriptor() = default;
  SoundDescriptor(const SoundDescriptor&) = delete;
  SoundDescriptor& operator=(const SoundDescriptor&) = delete;

  // Drops what Prepare and loading acquired.
  virtual void Release() { us_Flags &= static_cast<uint16_t>(~kPrepared); }
  virtual uint32_t Prepare() {
    us_Flags |= kPrepared;
    return 0;
  }
  // Completes the descriptor once every resource it names has arrived.
  virtual void Resolve() { us_Flags |= kResolved; }
  virtual int32_t GetPriority() const { return 0; }
  // The wave data record of the kinds that have one; null otherwise.
  virtual WaveData* GetWaveData() const { return nullptr; }
  // True when the record was accepted; the base accepts an empty record.
  virtual bool Read(StreamReader& reader, const big::FileHeader& header);

  uint16_t GetKind() const { return m_Kind; }

  big::Key m_Key = big::InvalidKey;
  uint16_t us_Flags = 0;
  // One word whose meaning belongs to the kind (the wave data of a wave
  // descriptor, of an emulation descriptor).
  void* m_pKindWord = nullptr;

 private:
  uint16_t m_Kind;
};

class BlankDescriptor final : public SoundDescriptor {
 public:
  static constexpr uint16_t kKind = 4;
  BlankDescriptor() : SoundDescriptor(kKind) {}
  // Blanks carry no record.
  bool Read(StreamReader&, const big::FileHeader&) override { return true; }
  // Seconds; written by the user before a blank object is made from it.
  float m_Duration = 0.0f;
};

class EmulationDescriptor final : public SoundDescriptor {
 public:
  static constexpr uint16_t kKind = 12;
  EmulationDescriptor() : SoundDescriptor(kKind) {}
  WaveData* GetWaveData() const override { return static_cast<WaveData*>(m_pKindWord); }
  bool Read(StreamReader&, const big::FileHeader&) override { return true; }
};

// Kind 10: one wave file. Its kind word holds the wave data record; a
// resident file is decoded whole when the descriptor is prepared.
class WaveDescriptor final : public SoundDescriptor {
 public:
  static constexpr uint16_t kKind = 10;
  WaveDescriptor() : SoundDescriptor(kKind) {}
  ~WaveDescriptor() override { Release(); }
  // A streamed record leaves the prefetch cache first; the record goes to
  // the deferred release list, which frees it once no player holds it.
  void Release() override;
  // 1 when the resident data was loaded; 0 for a streamed file, without
  // wave data, when already prepared or when the load failed.
  uint32_t Prepare() override;
  WaveData* GetWaveData() const override { return static_cast<WaveData*>(m_pKindWord); }
  bool Read(StreamReader&, const big::FileHeader&) override { return true; }

  uint32_t m_ResidentSize = 0;
};

// A new descriptor of the kind, or null for a kind this engine does not
// make yet.
SoundDescriptor* CreateDescriptor(uint32_t kind);
void DeleteDescriptor(SoundDescriptor* descriptor);

// Fills a new descriptor from its resource, read through the file system
// component. Kind 10 reads the wave file into a new wave data record
// (none kept when it is refused) and sets its decoder's flags; the other
// kinds read the resource header and their record when the header
// announces a payload. 0 when the resource cannot be opened, its header is
// damaged or the record is refused.
uint32_t LoadDescriptorRecord(SoundDescriptor* descriptor, big::Key key);

// Asks the preloader for the key held at keyHolder; the loaded object (or
// null) is stored at out when the request is processed.
void RequestResourceInto(const big::Key* keyHolder, void** out);

}  // namespace slib
