#pragma once
// Track play lists: ordered lists of animation track lists, each with a
// repeat count, played in order or shuffled, once through or in a loop. A
// play list is a resource of its own, named by the entries of the animation
// state kits; a state node plays one through a cursor of the list's kind.
#include <cstdint>

#include "kernel/big/key.h"

class ResourceStream;
class StreamReader;
namespace big {
class FileHeader;
}

struct TrackPlayListItem {
  void* mp_TrackList = nullptr;  // filled by the preloader
  uint32_t mu32_RepeatCount = 1;

  // The track-list key (requested from the preloader into mp_TrackList),
  // then the repeat count.
  bool Read(StreamReader& reader);
  // Gives the track list back to the animation subsystem.
  void Release();
  // The preloader's loader of the track lists that items name.
  static void* LoadTrackList(const big::Key* key);
};

class TrackPlayList {
 public:
  static constexpr uint32_t kStoredItemBytes = 8;

  TrackPlayList() = default;
  TrackPlayList(const TrackPlayList&) = delete;
  TrackPlayList& operator=(const TrackPlayList&) = delete;
  // Every item is released and deleted.
  virtual ~TrackPlayList();

  uint32_t GetCount() const { return mu32_Count; }
  // index must be below the count.
  TrackPlayListItem* GetItem(uint32_t index) const { return mpp_Items[index]; }
  // The item count, the items and the loop word. A count whose items the
  // stream does not hold refuses the list before anything is requested.
  virtual bool Read(StreamReader& reader, const big::FileHeader& header);

  uint32_t mu32_Loop = 1;

 protected:
  // Bytes that follow the items.
  virtual uint32_t GetTrailerBytes() const { return 4; }

 private:
  TrackPlayListItem** mpp_Items = nullptr;  // engine allocator
  uint32_t mu32_Count = 0;
};

class ShuffledTrackPlayList final : public TrackPlayList {
 public:
  bool Read(StreamReader& reader, const big::FileHeader& header) override;

  // The item that every shuffle puts first; -1 for none.
  int32_t mi32_FirstIndex = -1;

 protected:
  uint32_t GetTrailerBytes() const override { return 8; }
};

struct TrackPlayListResource {
  static constexpr uint32_t kSequential = 0;
  static constexpr uint32_t kShuffled = 1;
  // Loads of play lists may nest when the preloader serves requests at
  // once; deeper nesting is refused.
  static constexpr uint32_t kMaxLoadDepth = 16;

  uint32_t mu32_Kind = 0;
  TrackPlayList* mp_PlayList = nullptr;  // owned; none for an unknown kind

  // The preloader's loader of a play-list key; null when it cannot be
  // opened, its header is damaged, its play list is refused or the loads
  // nest too deep.
  static void* Load(const big::Key* key);
  // The header, the kind and the play list of that kind.
  bool Read(ResourceStream* stream);
  // Drops one preloader reference; the last one destroys the play list and
  // frees the resource.
  static void Release(TrackPlayListResource* resource);
  // Frees a resource the preloader does not know (a refused load).
  static void Destroy(TrackPlayListResource* resource);
};

struct StateKitEntry {
  void* mp_Owner = nullptr;  // the state kit
  char* mp_Name = nullptr;   // engine allocator; "" when empty
  uint32_t mu32_Word = 0;    // stored from header version 1 on, not interpreted
  TrackPlayListResource* mp_PlayList = nullptr;  // filled by the preloader

  // The name, the word and the play-list key, which is requested from the
  // preloader as read. False when the stream ends inside the entry.
  bool Read(StreamReader& reader, const big::FileHeader& header);
  // Gives the play list back and frees the name.
  void Release();
};

// The cursor of a sequential play list; it does not own the list.
class TrackPlayListCursor {
 public:
  explicit TrackPlayListCursor(const TrackPlayList* list) : mp_List(list) {}
  TrackPlayListCursor(const TrackPlayListCursor&) = delete;
  TrackPlayListCursor& operator=(const TrackPlayListCursor&) = delete;
  virtual ~TrackPlayListCursor() = default;

  virtual void Reset();
  // The first item; null for an empty list.
  virtual TrackPlayListItem* First();
  // The next item, item 0 again after the last one when the list loops,
  // null at the end otherwise.
  virtual TrackPlayListItem* Next();

  // Kept for the state node that plays the list.
  TrackPlayListItem* mp_Current = nullptr;
  uint32_t mu32_Repeat = 0;

 protected:
  const TrackPlayList* mp_List;
  uint32_t mu32_Position = 0;
};

// The cursor of a shuffled list: every Reset and every wrap-around draws a
// new order (the list's first index first) from the engine's random-seed
// component; without it the order stays as it was laid out.
class ShuffledTrackPlayListCursor final : public TrackPlayListCursor {
 public:
  explicit ShuffledTrackPlayListCursor(const ShuffledTrackPlayList* list) : TrackPlayListCursor(list) {}
  ~ShuffledTrackPlayListCursor() override;

  void Reset() override { Shuffle(); }
  TrackPlayListItem* First() override;
  TrackPlayListItem* Next() override;
  void Shuffle();

  uint32_t GetOrderCount() const { return mu32_OrderCount; }
  uint32_t GetOrder(uint32_t index) const { return mpu32_Order[index]; }

 private:
  uint32_t* mpu32_Order = nullptr;  // engine allocator
  uint32_t mu32_OrderCount = 0;
};
