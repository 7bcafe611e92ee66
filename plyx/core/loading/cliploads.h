#pragma once
// Movies the host fetched itself and hands to a clip: the core keeps the
// pending loads by the host's key with the clip's path (the clip may go or
// be replaced while the bytes travel), and loads the bytes in the clip's
// place when they arrive.
#include <cstdint>

namespace plyx {

class PlayerCore;
class SpriteInstance;

// Results of handing bytes to a clip.
inline constexpr int32_t kClipLoadRefused = 0;
inline constexpr int32_t kClipLoadDone = 1;
inline constexpr int32_t kClipLoadParseFailed = 2;
inline constexpr int32_t kClipLoadNoTarget = 3;

// Loads an engine movie in the clip's place: a new root takes the clip's
// place, gets the URL's query variables and plays the movie from its first
// frame. Refused (nothing changed) for bytes that are no engine movie, for
// a clip that cannot hold one and when memory runs out; a header that does
// not parse leaves the new root empty with its error state.
int32_t LoadBytesIntoClip(PlayerCore* player, SpriteInstance* clip, const char* url, const uint8_t* bytes,
                          uint32_t length);

class PendingClipLoads {
 public:
  PendingClipLoads() = default;
  ~PendingClipLoads() { Clear(); }
  PendingClipLoads(const PendingClipLoads&) = delete;
  PendingClipLoads& operator=(const PendingClipLoads&) = delete;

  // Records a load of the key into the clip (a key already pending takes
  // the new clip and URL); false when the clip has no path or memory runs
  // out.
  bool Add(PlayerCore* player, const void* key, SpriteInstance* clip, const char* url);
  // Takes the key's load: its target resolved again from its path (null
  // when gone) and its URL (owned by the caller, null when none). False
  // when nothing is pending for the key.
  bool Take(PlayerCore* player, const void* key, SpriteInstance** clip, char** url);
  bool Cancel(const void* key);
  bool Has(const void* key) const { return Find(key) != nullptr; }
  void Clear();

 private:
  struct Record {
    Record* next;
    const void* key;
    char* path;
    char* url;
  };
  Record* const* Find(const void* key) const;
  static void Free(Record* record);
  Record* head_ = nullptr;
};

}  // namespace plyx
