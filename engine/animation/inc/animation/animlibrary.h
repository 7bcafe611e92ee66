#pragma once
// "anim::Library": the kernel's animation library interface implemented on
// the compressed-animation runtime. The kernel hands over an animation and
// a bone rank or count, not the skeleton record, so channel entries are
// read as bone ranks and joints the animation does not drive take the rest
// pose. Animations must have been checked by ValidateCompressedAnimation
// when they were loaded; a record with another tag decodes to rest poses.
#include "animation/posestack.h"
#include "kernel/services/animation.h"

namespace anim {

extern com::ClassDescriptor g_LibraryDescriptor;

class AnimLibrary final : public LibraryInterface {
 public:
  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_LibraryDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<LibraryInterface>(this, id); }

  void SampleBone(const void* animation, uint32_t bone, float time, void* context, Joint& out) override;
  // The spill buffers: (units, mask, bytes per buffer) and their table.
  uint32_t GetContextSize(uint32_t units, uint32_t limit, uint32_t bytes) override;
  void InitContext(void* block) override;
  void DecoderStart(void* working, uint32_t workingBytes, const void* animation, float time, uint32_t flags) override;
  void DecoderDecode(void* working, Joint* joints, uint32_t count) override;
  void DecoderFinish(void* working) override;
  // Track-list animations (TrackListAnimation), through the preloader.
  TrackListHandle* LoadTrackList(big::Key key) override;
  void ReleaseTrackList(TrackListHandle* trackList) override;

  const AnimSpillTable& GetSpillTable() const { return m_SpillTable; }

 private:
  AnimSpillTable m_SpillTable{};
  uint32_t m_SpillUnits = 0, m_SpillMask = 0, m_SpillBytes = 0;
};

}  // namespace anim
