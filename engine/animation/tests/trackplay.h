#pragma once
// Test helpers for event tracks: a track of a kind with keys at given
// frames, and playing one track as a one-track list on an object.
#include <cstdint>
#include <initializer_list>

#include "animation/eventtrack.h"
#include "animation/eventtrackplayer.h"
#include "testsupport/resource/resourcetestutil.h"

namespace animtest {

// A track of the kind with one key at each frame.
template <class Track>
Track* MakeTrack(uint32_t kind, std::initializer_list<uint16_t> frames) {
  auto* t = static_cast<Track*>(anim::EventTrack::Create(kind, static_cast<uint16_t>(frames.size())));
  uint16_t i = 0;
  for (uint16_t f : frames) t->GetKey(i++)->m_Time = f;
  return t;
}

// Hands the player a list holding only the track, on owner; the player
// holds the list's only reference afterwards.
inline void PlayOneTrack(anim::EventTrackPlayer& player, restest::FakePreloader& preloader, Gao* owner,
                         anim::EventTrack* track, float frameDuration = 0.1f,
                         anim::EventObjectTable* objects = nullptr) {
  auto* list = new anim::EventTrackList;
  list->m_FrameDuration = frameDuration;
  list->m_Tracks = {track};
  preloader.SetRefCount(list, 1);
  player.SetTrackList(owner, list, 0, objects);
  preloader.Release(list);
}

}  // namespace animtest
