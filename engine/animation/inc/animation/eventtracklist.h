#pragma once
// An event-track list: a set of typed tracks played together by an
// event-track player, loaded as a resource of its own and shared by
// reference through the preloader.
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"

class StreamReader;
namespace big {
class FileHeader;
}

namespace anim {

class EventTrack;

struct EventTrackList {
  // List flags.
  static constexpr uint32_t kPrepared = 0x1;
  static constexpr uint32_t kHasSignals = 0x2;
  static constexpr uint32_t kOldBareLastKeys = 0x8;
  static constexpr uint32_t kHasMarkers = 0x100;
  static constexpr uint32_t kCurrentVersion = 36;
  static constexpr uint32_t kRefused = 0xFFFFFFFFu;

  EventTrackList() = default;
  EventTrackList(const EventTrackList&) = delete;
  EventTrackList& operator=(const EventTrackList&) = delete;
  ~EventTrackList();

  // The preloader's reader: null when the resource cannot be read; a list
  // whose header or body is refused comes back empty (a refused body with
  // version kRefused). The resources its keys name are asked for once the
  // whole list has been read.
  static void* LoadCallback(const big::Key* key);
  // Reads the body after the file header. Read in one pass into tracks of
  // its own: a damaged or unsupported body leaves the list as it was
  // apart from its version (kRefused) and says so once.
  static bool Read(EventTrackList* list, StreamReader& reader, const big::FileHeader& header);
  // Binds the tracks' references, once.
  static void Prepare(EventTrackList* list);
  void RequestResources(big::Key requester);

  uint32_t m_Spare = 0;
  std::vector<EventTrack*> m_Tracks;  // owned; released with the list
  uint32_t m_Flags = 0;
  float m_FrameDuration = 1.0f / 60.0f;
  float m_Duration = 0.0f;
  uint32_t m_Version = kCurrentVersion;
  uint32_t m_StartWord = 0;
};

}  // namespace anim
