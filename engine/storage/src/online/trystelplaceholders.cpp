/*
 * Implements a set of online service interfaces without doing any online work. Calls that are
 * handed a block free it through Drop and answer 0, leaderboard queries return a new Request, and
 * other calls fill or clear what the caller supplied. The Placeholder template answers interface
 * lookups and reports a kind, so the concrete classes add only a descriptor and their own calls.
 */
#include "storage/online/trystelplaceholders.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"

namespace trystel {

namespace {

// Frees a block the caller handed over; 0, the placeholder's answer.
int32_t Drop(void* block) {
  // The caller must not use the block after this. Null is accepted, and without an allocator the
  // block is left as it is; the answer is 0 either way.
  if (block)
    if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->Free(block);
  return 0;
}

// Kind is fixed at compile time for each class, so GetKind needs no stored field. Lookups are
// answered in terms of Base, the interface, not of the concrete class.
template <uint32_t Kind, class Base>
class Placeholder : public Base {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Base>(this, id); }
  uint32_t GetKind() const override { return Kind; }
};

class Implementation final : public Placeholder<0, Interface> {
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_ImplementationDescriptor; }
};

// Both calls take over the data block although nothing is stored, so a block given to Write must
// not go to Discard as well.
class UserStorage final : public Placeholder<0, UserStorageInterface> {
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_UserStorageDescriptor; }
  int32_t Write(uint32_t, void* data) override { return Drop(data); }
  int32_t Discard(void* data) override { return Drop(data); }
};

class TitleStorage final : public Placeholder<0, TitleStorageInterface> {
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_TitleStorageDescriptor; }
  int32_t Read(uint32_t, uint32_t, void* data) override { return Drop(data); }
};

class Tracking final : public Placeholder<1, TrackingInterface> {
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_TrackingDescriptor; }
  // Writes into the caller's string and returns that same reference, so the result lives only as
  // long as the argument.
  Tollix::String& GetName(Tollix::String& name) override {
    name.Assign("unknown");
    return name;
  }
};

// Queries release their filter or friends block at once, which is possible because the new Request
// is built from numbers alone.
class Leaderboard final : public Placeholder<1, LeaderboardInterface> {
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_LeaderboardDescriptor; }
  int32_t GetBoardCount() override { return 0; }
  int32_t Submit(void* score) override { return Drop(score); }
  Request* QueryFriends(void* friends) override {
    Drop(friends);
    return mem::New<Request>();
  }
  Request* QueryRange(uint32_t board, uint32_t start, void* filter, uint32_t count) override {
    Drop(filter);
    // The Request takes start before board, the reverse of this method's parameter order.
    return mem::New<Request>(start, board, count);
  }
  Request* QueryTop(uint32_t board, uint32_t start, void* filter) override {
    Drop(filter);
    // The caller gives no count here, so a fixed 100 takes the place that QueryRange fills with
    // count.
    return mem::New<Request>(start, board, 100u);
  }
  Request* QueryAround(uint32_t board, uint32_t user, void* filter, uint32_t count) override {
    Drop(filter);
    return mem::New<Request>(user, board, count);
  }
  int32_t Cancel(void* request) override { return Drop(request); }
  int32_t Upload(void* data, void* attachment) override {
    Drop(attachment);
    return Drop(data);
  }
  Request* QueryUser(uint32_t user) override { return mem::New<Request>(user); }
};

class CorVix final : public Placeholder<0, CorVixInterface> {
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_CorVixDescriptor; }
  int32_t Send(void* message) override { return Drop(message); }
  int32_t ReleaseText(Tollix::WString* text) override {
    // The argument is a string object, so it is let go through its own Release and not freed as a
    // block by Drop.
    if (text) text->Release();
    return 0;
  }
};

class Profile final : public Placeholder<2, ProfileInterface> {
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_ProfileDescriptor; }
  ProfileStats* ClearStats(ProfileStats* stats) override {
    // Resets the caller's object in place; a null argument simply comes back as null.
    if (stats) *stats = ProfileStats{};
    return stats;
  }
  int32_t Store(uint32_t, void* data) override { return Drop(data); }
  void* NewRecord() override {
    mem::AllocatorInterface* allocator = mem::GetAllocator();
    // The result is null when there is no allocator or it gives no memory. Otherwise the record is
    // zeroed and belongs to the caller, who may hand it to Store, where Drop frees it.
    void* record = allocator ? allocator->Alloc(kProfileRecordSize) : nullptr;
    if (record) std::memset(record, 0, kProfileRecordSize);
    return record;
  }
};

class MessageStore final : public Placeholder<0, MessageStoreInterface> {
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_MessageStoreDescriptor; }
};
class Friend final : public Placeholder<0, FriendInterface> {
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_FriendDescriptor; }
};
class UserContentStore final : public Placeholder<0, UserContentStoreInterface> {
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_UserContentStoreDescriptor; }
};
class Notification final : public Placeholder<0, NotificationInterface> {
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_NotificationDescriptor; }
};

}  // namespace

// The descriptors follow the classes because MakeDescriptor takes each class as a template
// argument. The class bodies only take their addresses, for which a declaration is enough.
com::ClassDescriptor g_ImplementationDescriptor = com::MakeDescriptor<Implementation>("trystel::Implementation");
com::ClassDescriptor g_UserStorageDescriptor = com::MakeDescriptor<UserStorage>("trystel::UserStorageImplementation");
com::ClassDescriptor g_TitleStorageDescriptor = com::MakeDescriptor<TitleStorage>("trystel::TitleStorageImplementation");
com::ClassDescriptor g_TrackingDescriptor = com::MakeDescriptor<Tracking>("trystel::TrackingImplementation");
com::ClassDescriptor g_MessageStoreDescriptor = com::MakeDescriptor<MessageStore>("trystel::MessageStoreImplementation");
com::ClassDescriptor g_LeaderboardDescriptor = com::MakeDescriptor<Leaderboard>("trystel::LeaderboardImplementation");
com::ClassDescriptor g_FriendDescriptor = com::MakeDescriptor<Friend>("trystel::FriendImplementation");
com::ClassDescriptor g_UserContentStoreDescriptor =
    com::MakeDescriptor<UserContentStore>("trystel::UserContentStoreImplementation");
com::ClassDescriptor g_NotificationDescriptor = com::MakeDescriptor<Notification>("trystel::NotificationImplementation");
com::ClassDescriptor g_CorVixDescriptor = com::MakeDescriptor<CorVix>("trystel::CorVixImplementation");
com::ClassDescriptor g_ProfileDescriptor = com::MakeDescriptor<Profile>("trystel::ProfileImplementation");

com::InterfacePointer<UserStorageInterface> g_pUserStorage("trystel::UserStorageInterface");
com::InterfacePointer<TitleStorageInterface> g_pTitleStorage("trystel::TitleStorageInterface");
com::InterfacePointer<TrackingInterface> g_pTracking("trystel::TrackingInterface");
com::InterfacePointer<LeaderboardInterface> g_pLeaderboard("trystel::LeaderboardInterface");
com::InterfacePointer<CorVixInterface> g_pCorVix("trystel::CorVixInterface");
com::InterfacePointer<ProfileInterface> g_pProfile("trystel::ProfileInterface");

}  // namespace trystel
