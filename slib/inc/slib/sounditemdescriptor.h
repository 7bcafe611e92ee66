#pragma once
// Kind 3: one playable sound of a bank. Its files and how to choose them
// (play mode, loop section, chances), volumes, priority, playing limit,
// mixer group, micro routing, inserts and aux sends, read from a versioned
// run of tagged fields, brought up to date, completed from a parent item
// for every field the record leaves out, and its wave files requested from
// the resource's reference table.
#include <cstdint>

#include "kernel/big/key.h"
#include "slib/sounddescriptor.h"

class ColorCurve;

namespace slib {

class SoundInsertDescriptor;
struct SendRecord;

struct SoundFileDesc {
  static constexpr uint32_t kRandomStart = 0x1;
  static constexpr uint32_t kLoop = 0x2;
  static constexpr uint32_t kPrefetch = 0x4;
  float f_BlankDuration = 0.0f;  // seconds of silence when the file has no descriptor
  float f_Chance = 0.0f;
  float f_Delay = 0.0f;
  float f_DeltaDelay = 0.0f;
  float f_Volume = 0.0f;  // decibels
  uint32_t u_Flags = 0;
};

class SoundItemDescriptor final : public SoundDescriptor {
 public:
  static constexpr uint16_t kKind = 3;
  static constexpr uint32_t kOldestVersion = 8;
  static constexpr uint32_t kNewestVersion = 22;
  static constexpr uint32_t kMaxInserts = 32;
  static constexpr uint32_t kAuxSendCount = 4;
  static constexpr uint32_t kMicroCount = 16;
  // More files than this are refused: the arrays are allocated from the
  // declared count before any entry is seen.
  static constexpr uint32_t kMaxFiles = 4096;
  // A file count of 0 when tag 23 arrives becomes this.
  static constexpr uint32_t kImplicitFileCount = 32;
  // Parent chains longer than this are taken as cycles.
  static constexpr uint32_t kMaxParentDepth = 64;

  // Bits of mu_ModeFlags.
  static constexpr uint32_t kNoRepeat = 0x2;
  static constexpr uint32_t kNoRepeatUntilAll = 0x4;
  static constexpr uint32_t kExclusiveA = 0x8;
  static constexpr uint32_t kFinishingStop = 0x100;
  static constexpr uint32_t kMusicGroup = 0x200;
  static constexpr uint32_t kMicroOutput = 0x400;
  static constexpr uint32_t kNotInitialised = 0x80000000u;
  // us_Flags: no virtualisation.
  static constexpr uint16_t kNoVirtualisation = 0x2000;

  SoundItemDescriptor() : SoundDescriptor(kKind) {}
  ~SoundItemDescriptor() override;

  void Release() override;
  uint32_t Prepare() override;
  void Resolve() override;
  int32_t GetPriority() const override { return ms_Priority; }
  WaveData* GetWaveData() const override;
  bool Read(StreamReader& reader, const big::FileHeader& header) override;

  // The parent item, or null when none arrived or it is not a sound item.
  SoundItemDescriptor* GetParent() const;
  uint32_t GetInsertCount() const;
  bool HasChances() const { return m_pChances != nullptr; }

  uint32_t me_PlayMode = 0;
  uint32_t mu_FileCount = 0;
  SoundDescriptor** m_ppFiles = nullptr;
  SoundFileDesc* ma_FileDesc = nullptr;
  uint32_t mu_FileLoopBegin = 0;
  uint32_t mu_FileLoopEnd = 0;
  uint32_t mu_FileLoopCount = 0;
  uint32_t mu_ModeFlags = kNotInitialised;
  // Shared by the instances: the next file index, and a second word.
  uint32_t m_NextIndex = 0;
  uint32_t m_RuntimeWord = 0;
  float m_ChanceTotal = 1.0f;
  float* m_pChances = nullptr;
  float m_xfadeDurationOverloading = 0.0f;
  ColorCurve* m_pLinkedCurve = nullptr;
  int32_t mi_Volume = 0;
  int32_t mi_VolRandomMax = 0;
  int32_t mi_VolRandomMin = 0;
  SoundInsertDescriptor* m_pInserts[kMaxInserts] = {};
  SendRecord* m_pAuxSends[kAuxSendCount] = {};
  float mf_PriorityScale = 0.0f;
  int16_t ms_Priority = 128;
  uint16_t mu_PlayingMaxCount = 0;
  uint16_t m_LiveCount = 0;
  uint32_t me_PlayingLimitation = 0;
  uint32_t mu_CategoryId = 0;
  uint32_t mu_Group = 0;
  uint32_t mu_MicroMask = 0;
  int32_t mai_MicroSend[kMicroCount] = {};
  // Stored by the preloader when the parent arrives; any kind may come.
  SoundDescriptor* m_pParent = nullptr;
  uint32_t m_PresentTags = 0;
  uint8_t m_RemovedTypes[kMaxInserts] = {};
  uint32_t m_RemovedTypeCount = 0;
  uint8_t m_InsertTypes[kMaxInserts] = {};
  uint32_t m_InsertTypeCount = 0;
  uint16_t m_AuxPresent = 0;
  uint16_t m_AuxRemoved = 0;
  uint16_t m_MicroSendMask = 0;

 private:
  void ResolveAt(uint32_t depth);
  bool HasTag(uint32_t tag) const { return (m_PresentTags >> (tag & 31)) & 1; }
  bool AllocateFiles();
  bool ReadFileEntry(class RecordReader& in);
  bool ReadInsert(class RecordReader& in, uint32_t version);
  bool ReadAuxSend(class RecordReader& in, bool removal);
  void ConvertAfterRead(uint32_t version);
  void LoadFiles(const big::FileHeader& header);
  void InheritFrom(const SoundItemDescriptor& parent);
  void RemoveInsertAt(uint32_t index);
  // Records before version 10 kept output levels in the panning insert.
  void ConvertLegacyInsertLevels();
  int32_t FindInsert(uint32_t kind) const;
  void UpdateMicroOutputFlag();
  void PostResolve();
  void FreeFiles();
  void FreeInsertsAndSends();
};

}  // namespace slib
