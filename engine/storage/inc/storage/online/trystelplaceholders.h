#pragma once
// Placeholders of the online-service components: on this platform the
// online services go through the online-services wrapper, so these
// components report that nothing is available. Callers hand some
// operations blocks from the engine allocator (strings or arrays passed by
// value): the placeholder frees them before it returns. Some operations
// return a request record the caller owns, created not completed.
// Stateless; each is bound to its interface by the component boot.
#include <cstdint>

#include "kernel/com/registry.h"
#include "tollix/string/tollixbasicstring.h"

namespace trystel {

// A request a placeholder hands back: never completed by the placeholder.
class Request {
 public:
  Request() = default;
  Request(uint32_t a, uint32_t b, uint32_t c) : m_Values{a, b, c}, m_ValueCount(3) {}
  explicit Request(uint32_t a) : m_Values{a, 0, 0}, m_ValueCount(1) {}
  virtual void Complete() { m_Done = 1; }
  virtual ~Request() = default;

  int32_t m_Done = 0;
  uint32_t m_Values[3] = {};  // copied from the call
  uint32_t m_ValueCount = 0;
};

class Interface : public com::Component {};

class UserStorageInterface : public com::Component {
 public:
  virtual int32_t Write(uint32_t slot, void* data) = 0;  // frees data
  virtual int32_t Discard(void* data) = 0;              // frees data
};

class TitleStorageInterface : public com::Component {
 public:
  virtual int32_t Read(uint32_t file, uint32_t flags, void* data) = 0;  // frees data
};

class TrackingInterface : public com::Component {
 public:
  // Sets name to "unknown" and returns it.
  virtual Tollix::String& GetName(Tollix::String& name) = 0;
};

class LeaderboardInterface : public com::Component {
 public:
  virtual int32_t GetBoardCount() = 0;
  virtual int32_t Submit(void* score) = 0;                                  // frees score
  virtual Request* QueryFriends(void* friends) = 0;                         // frees friends
  virtual Request* QueryRange(uint32_t board, uint32_t start, void* filter, uint32_t count) = 0;
  virtual Request* QueryTop(uint32_t board, uint32_t start, void* filter) = 0;  // count 100
  virtual Request* QueryAround(uint32_t board, uint32_t user, void* filter, uint32_t count) = 0;
  virtual int32_t Cancel(void* request) = 0;                                // frees request
  virtual int32_t Upload(void* data, void* attachment) = 0;                 // frees both
  virtual Request* QueryUser(uint32_t user) = 0;
};

class CorVixInterface : public com::Component {
 public:
  virtual int32_t Send(void* message) = 0;                // frees message
  virtual int32_t ReleaseText(Tollix::WString* text) = 0;  // drops the reference handed over
};

// The record ClearStats fills: six words.
struct ProfileStats {
  uint32_t m_Words[6];
};
inline constexpr uint32_t kProfileRecordSize = 28;

class ProfileInterface : public com::Component {
 public:
  virtual ProfileStats* ClearStats(ProfileStats* stats) = 0;  // all zero; returns stats
  virtual int32_t Store(uint32_t user, void* data) = 0;       // frees data
  // A zeroed record of kProfileRecordSize bytes from the engine allocator,
  // owned by the caller; null when out of memory.
  virtual void* NewRecord() = 0;
};

class MessageStoreInterface : public com::Component {};
class FriendInterface : public com::Component {};
class UserContentStoreInterface : public com::Component {};
class NotificationInterface : public com::Component {};

// Descriptors of the placeholder implementations, in boot order.
extern com::ClassDescriptor g_ImplementationDescriptor;
extern com::ClassDescriptor g_UserStorageDescriptor;
extern com::ClassDescriptor g_TitleStorageDescriptor;
extern com::ClassDescriptor g_TrackingDescriptor;
extern com::ClassDescriptor g_MessageStoreDescriptor;
extern com::ClassDescriptor g_LeaderboardDescriptor;
extern com::ClassDescriptor g_FriendDescriptor;
extern com::ClassDescriptor g_UserContentStoreDescriptor;
extern com::ClassDescriptor g_NotificationDescriptor;
extern com::ClassDescriptor g_CorVixDescriptor;
extern com::ClassDescriptor g_ProfileDescriptor;

extern com::InterfacePointer<UserStorageInterface> g_pUserStorage;
extern com::InterfacePointer<TitleStorageInterface> g_pTitleStorage;
extern com::InterfacePointer<TrackingInterface> g_pTracking;
extern com::InterfacePointer<LeaderboardInterface> g_pLeaderboard;
extern com::InterfacePointer<CorVixInterface> g_pCorVix;
extern com::InterfacePointer<ProfileInterface> g_pProfile;

}  // namespace trystel
