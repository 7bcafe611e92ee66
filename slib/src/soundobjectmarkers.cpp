// Markers: the cues of the current file that the play position passed
// during the frame, collected while the script or an animation transition
// asked for them, and the script's query over them.
#include "kernel/mem/allocatorinterface.h"
#include "slib/soundobject.h"
#include "slib/wavedata.h"

namespace slib {

void SoundObject::FreeMarkers() {
  if (m_pMarkers)
    if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->Free(m_pMarkers);
  m_pMarkers = nullptr;
  m_MarkerCount = 0;
}

void SoundObject::EnableMarkers(bool animation, bool on) {
  const uint32_t bit = animation ? kMarkersAnimation : kMarkersScript;
  const bool wasOn = (m_Flags & (kMarkersScript | kMarkersAnimation)) != 0;
  if (on) {
    m_Flags |= bit;
    if (!wasOn) m_LastScanPosition = 0;
    return;
  }
  m_Flags &= ~bit;
  FreeMarkers();
  if (!(m_Flags & (kMarkersScript | kMarkersAnimation))) m_LastMarker = -1;
}

void SoundObject::CollectMarkers() {
  FreeMarkers();
  m_LastMarker = -1;
  const uint32_t p = GetPlayPosition(false);
  const WaveData* wave = p == 0xFFFFFFFFu ? nullptr : GetCurrentFile();
  if (!wave || !wave->cueCount || !wave->cues || !wave->cueOrder) {
    m_pMarkerSource = nullptr;
    return;
  }
  if (wave != m_pMarkerSource) m_LastScanPosition = 0;
  m_pMarkerSource = wave;
  const uint32_t last = m_LastScanPosition;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  auto report = [&](uint32_t index) {
    auto* grown = static_cast<uint32_t*>(allocator->Realloc(m_pMarkers, sizeof(uint32_t) * (m_MarkerCount + 1)));
    if (!grown) return;
    m_pMarkers = grown;
    m_pMarkers[m_MarkerCount++] = index;
    m_LastMarker = static_cast<int32_t>(index);
  };
  // Both bounds are inclusive: a cue where the last frame stopped is
  // reported again. After a loop wrap the cues up to p and those from the
  // last position to the end are all passed.
  for (uint32_t k = 0; k < wave->cueCount; ++k) {
    const uint32_t index = wave->cueOrder[k];
    if (index >= wave->cueCount) continue;
    const uint32_t position = wave->cues[index].position;
    const bool passed = p >= last ? (position >= last && position <= p) : position <= p;
    if (passed) report(index);
  }
  if (p < last)
    for (uint32_t k = 0; k < wave->cueCount; ++k) {
      const uint32_t index = wave->cueOrder[k];
      if (index < wave->cueCount && wave->cues[index].position >= last) report(index);
    }
  m_LastScanPosition = p;
}

uint32_t SoundObject::GetMarkers(int32_t* name, int32_t* number) const {
  if (!(m_Flags & (kMarkersScript | kMarkersAnimation)) || !m_MarkerCount || !m_pMarkerSource || !name || !number)
    return 0;
  const CueRecord* cues = m_pMarkerSource->cues;
  if (*name == -1 && *number == -1) {
    *name = static_cast<int32_t>(cues[m_pMarkers[0]].nameCode);
    *number = static_cast<int32_t>(cues[m_pMarkers[0]].number);
    return m_MarkerCount;
  }
  uint32_t count = 0;
  const bool byNumber = *name == -1;
  const int32_t wanted = byNumber ? *number : *name;
  for (uint32_t i = 0; i < m_MarkerCount; ++i) {
    const CueRecord& cue = cues[m_pMarkers[i]];
    const int32_t value = static_cast<int32_t>(byNumber ? cue.number : cue.nameCode);
    if (value != wanted) continue;
    if (count++ == 0) {
      if (byNumber)
        *name = static_cast<int32_t>(cue.nameCode);
      else if (*number == -1)
        *number = static_cast<int32_t>(cue.number);
    }
  }
  return count;
}

}  // namespace slib
