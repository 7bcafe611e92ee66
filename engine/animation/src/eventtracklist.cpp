// The event-track list file: the list header, the track entries, the
// dropped signal block and the trailing words of older files.
#include "animation/eventtracklist.h"

#include <algorithm>
#include <new>

#include "animation/eventtrack.h"
#include "animation/signals.h"
#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace anim {

namespace {

// The smallest track entry: the entry, the shortest record, the reserved
// run.
constexpr uint32_t kMinTrackBytes = 4 + 2 + 1 + (1 + 2 + 1 + 1 + 4 + 4 + 4) + 32;
// Every key stores at least its header.
constexpr uint32_t kMinKeyBytes = 4;

// Gives up the list's hold on its tracks and empties the vector, so a second call does nothing.
void ReleaseTracks(std::vector<EventTrack*>& tracks) {
  for (EventTrack* track : tracks) track->Release();
  tracks.clear();
}

// Takes 64 bits so that a size computed from a file count is compared with the remaining bytes
// before it is narrowed for Skip.
bool SkipBytes(StreamReader& reader, uint64_t bytes) {
  ResourceStream* stream = reader.GetStream();
  return bytes <= stream->GetRemaining() && (bytes == 0 || stream->Skip(static_cast<int32_t>(bytes)));
}

// Holds a list while it is being read. Its destructor releases the tracks on a failed read; after
// a good one they have been swapped out.
struct Body {
  std::vector<EventTrack*> m_Tracks;
  uint32_t m_Flags = 0;
  float m_FrameDuration = 0.0f;
  ~Body() { ReleaseTracks(m_Tracks); }
};

bool ReadBody(Body& body, StreamReader& reader, const big::FileHeader& header) {
  const uint32_t version = header.GetVersion();
  ResourceStream* stream = reader.GetStream();
  uint32_t count = 0;
  if (reader.Read32(&count, "trackCount") != 4 || reader.Read32(&body.m_Flags, "flags") != 4 ||
      reader.Read32(&body.m_FrameDuration, "FrameDuration") != 4)
    return false;
  // Bounds the count by the data before memory is reserved. The minimum entry is 56 bytes, so 1120
  // remaining bytes allow at most 20 tracks.
  if (count > stream->GetRemaining() / kMinTrackBytes) return false;
  body.m_Tracks.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t object = 0;
    uint16_t keys = 0;
    uint8_t kind = 0;
    if (reader.Read32(&object, "ObjectIndex") != 4 || reader.ReadU16(&keys, "keyCount") != 2 ||
        stream->Read(&kind, 1) != 1)
      return false;
    // The same bound for keys, tested before Create allocates them: 400 remaining bytes allow at
    // most 100 keys.
    if (keys > stream->GetRemaining() / kMinKeyBytes) return false;
    // A kind without a class has a record no reader can place.
    EventTrack* track = EventTrack::Create(kind, keys);
    if (!track) return false;
    // The track is stored before it is read, so that a failure in its record still releases it.
    body.m_Tracks.push_back(track);
    if (!track->Read(reader, header, body.m_Flags)) return false;
    track->m_ObjectIndex = object;
    if (kind == EventTrack::kMarker || kind == EventTrack::kTransform) body.m_Flags |= EventTrackList::kHasMarkers;
  }
  // The signals are read to reach the words behind them and then dropped; the flag is cleared
  // because the list does not keep them.
  if (body.m_Flags & EventTrackList::kHasSignals) {
    SignalList signals;
    if (!signals.Read(reader, header)) return false;
    body.m_Flags &= ~EventTrackList::kHasSignals;
  }
  // Files before version 36 carry a name here: its length, its bytes and one more word, none of
  // which is kept.
  if (version < 36) {
    uint32_t length = 0, word = 0;
    if (reader.Read32(&length, "nameLength") != 4 || !SkipBytes(reader, length) || reader.Read32(&word, "name") != 4)
      return false;
  }
  if ((body.m_Flags & 0x20) && !(body.m_Flags & 0x18)) {
    uint32_t words = 0;
    // The product is formed in 64 bits: 0x40000000 words would give 0 bytes in 32 bits and pass
    // the test.
    if (reader.Read32(&words, "wordCount") != 4 || !SkipBytes(reader, uint64_t{words} * 4)) return false;
  }
  // A prepared bit from the file would make Prepare return before resolving references.
  body.m_Flags &= ~EventTrackList::kPrepared;
  return true;
}

}  // namespace

EventTrackList::~EventTrackList() { ReleaseTracks(m_Tracks); }

// Reads into a temporary body and replaces the list's contents once everything has succeeded. A
// refusal changes nothing but the version, which becomes kRefused.
bool EventTrackList::Read(EventTrackList* list, StreamReader& reader, const big::FileHeader& header) {
  if (header.GetVersion() > kCurrentVersion) {
    APP_Log("Event-track list: version %u is not supported", header.GetVersion());
    list->m_Version = kRefused;
    return false;
  }
  Body body;
  if (!ReadBody(body, reader, header)) {
    // Later tracks cannot be placed after a record that was not read
    // whole: the list keeps what it had.
    APP_Log("Event-track list: damaged or unsupported data refused");
    list->m_Version = kRefused;
    return false;
  }
  ReleaseTracks(list->m_Tracks);
  list->m_Tracks.swap(body.m_Tracks);
  list->m_Flags = body.m_Flags;
  list->m_FrameDuration = body.m_FrameDuration;
  list->m_Version = header.GetVersion();
  // The longest track sets the duration: tracks ending at frames 30 and 90 with a frame of 1/30
  // second give 3 seconds.
  uint16_t longest = 0;
  for (const EventTrack* track : list->m_Tracks) longest = std::max(longest, track->GetLength());
  list->m_Duration = list->m_Tracks.empty() ? 0.0f : static_cast<float>(longest) * list->m_FrameDuration;
  return true;
}

void EventTrackList::RequestResources(big::Key requester) {
  for (EventTrack* track : m_Tracks)
    for (uint16_t i = 0; i < track->GetKeyCount(); ++i) track->GetKey(i)->RequestResources(requester);
}

// Resolves the tracks' references once per read. The flag is set before the loop, so a call made
// again during it returns at once.
void EventTrackList::Prepare(EventTrackList* list) {
  if (!list || (list->m_Flags & kPrepared)) return;
  list->m_Flags |= kPrepared;
  for (EventTrack* track : list->m_Tracks) track->ResolveReferences();
}

// Null means the file could not be opened or the list not allocated. A list whose data was refused
// is still returned, without tracks and without requesting resources. The stream is closed in both
// cases.
void* EventTrackList::LoadCallback(const big::Key* key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!key || !files || !files->OpenFile(*key, &stream, 0) || !stream) return nullptr;
  auto* list = new (std::nothrow) EventTrackList();
  if (list) {
    StreamReader reader(stream, false);
    big::FileHeader header(false);
    if (header.Read(reader) != 0 && Read(list, reader, header)) list->RequestResources(*key);
  }
  files->CloseFile(stream);
  return list;
}

}  // namespace anim
