#pragma once
// Descriptors that configure rather than play: the playing groups of the
// playing limits (kind 9), the clustering levels of a switch variable
// (kind 11) and the sound-propagation settings (kind 13), with their
// records.
#include <cstdint>

#include "slib/sounddescriptor.h"

namespace slib {

struct SwitchDefinition;

struct PlayingGroupDefinition {
  static constexpr uint32_t kPerOwner = 0x1;
  uint32_t mu_GroupId = 0;
  uint32_t mu_MaxMembers = 1;
  uint32_t mu_Flags = 0;
  uint32_t mu_Options[3] = {0, 1, 0};  // the second: replace on equal priority
  uint32_t mu_ParentId = 0;            // its own id at the top of a chain
  uint32_t mu_ChildCount = 0;
  PlayingGroupDefinition** m_ppChildren = nullptr;

  PlayingGroupDefinition() = default;
  PlayingGroupDefinition(const PlayingGroupDefinition&) = delete;
  PlayingGroupDefinition& operator=(const PlayingGroupDefinition&) = delete;
  ~PlayingGroupDefinition();
  uint32_t ReplacesOnEqualPriority() const { return mu_Options[1]; }
};

class PlayingGroupDescriptor final : public SoundDescriptor {
 public:
  static constexpr uint16_t kKind = 9;
  static constexpr uint32_t kNewestVersion = 5;
  // Sub-definitions nested deeper than this are refused.
  static constexpr uint32_t kMaxDepth = 8;
  PlayingGroupDescriptor() : SoundDescriptor(kKind) {}
  ~PlayingGroupDescriptor() override { Release(); }
  void Release() override;
  bool Read(StreamReader& reader, const big::FileHeader& header) override;

  uint32_t m_Count = 0;
  PlayingGroupDefinition** m_ppDefinitions = nullptr;
};

class ClusterDescriptor final : public SoundDescriptor {
 public:
  static constexpr uint16_t kKind = 11;
  ClusterDescriptor() : SoundDescriptor(kKind) {}
  ~ClusterDescriptor() override { Release(); }
  void Release() override;
  bool Read(StreamReader& reader, const big::FileHeader& header) override;

  uint32_t m_VariableId = 0xFFFF;
  uint32_t m_RowCount = 0;
  const SwitchDefinition* m_pVariable = nullptr;
  uint32_t* m_pLevelCounts = nullptr;
  uint32_t** m_ppEnter = nullptr;
  uint32_t** m_ppLeave = nullptr;
  SoundDescriptor*** m_pppLevelSounds = nullptr;
  uint32_t m_Capacity = 20;
  float m_Tolerance = 0.001f;
  uint32_t* m_pRowValues = nullptr;

 private:
  void FreeRows();
};

// The propagation settings block, 37 words (see the word names).
struct PropagationConfig {
  static constexpr uint32_t kWordCount = 37;
  uint32_t words[kWordCount];
  PropagationConfig();
  float GetFloat(uint32_t word) const;
};

class PropagationDescriptor final : public SoundDescriptor {
 public:
  static constexpr uint16_t kKind = 13;
  static constexpr uint32_t kNewestVersion = 2;
  PropagationDescriptor() : SoundDescriptor(kKind) {}
  bool Read(StreamReader& reader, const big::FileHeader& header) override;
  PropagationConfig m_Config;
};

}  // namespace slib
