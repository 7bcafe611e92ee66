#pragma once
// The blackboard bridge: script modifiers register users with a message
// blackboard service, subscribe them and post messages with a stock
// payload. The service itself lies outside the engine: it is installed as
// an interface object (null: absent, and every operation takes the path
// for a missing service). The bridge is one object, made and destroyed by
// its owner; without it the script functions behave as without a service.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Modifier;

namespace script {

inline constexpr size_t kBlackboardPayloadBytes = 140;  // a stock value

// A message's payload, shared by reference count.
struct BlackboardPayload {
  static constexpr uint32_t kKind = 3;
  static constexpr uint32_t kSize = 148;
  uint32_t mu32_RefCount;
  uint8_t ma_Data[kBlackboardPayloadBytes];
  // Same kind and the same 35 words.
  bool Equals(const BlackboardPayload& other) const;
};

// What the service is handed for every posted message.
struct BlackboardMessage {
  int32_t mi32_Type;
  int32_t mi32_MinusOne;
  int32_t mi32_First;
  int32_t mi32_Sender;  // -1 without a sending user
  int32_t mi32_Third;
  int32_t mi32_Second;
  BlackboardPayload* mp_Payload;
};

class BlackboardService;
class ScriptBlackboard;

struct ScriptBlackboardUser {
  int32_t mi32_Id = -1;  // given by the service when it registers the user
  BlackboardService* mp_Service = nullptr;
  uint32_t mu32_Flags = 0;
  ScriptBlackboard* mp_Bridge = nullptr;
  Modifier* mp_Owner = nullptr;
};

// The blackboard service's side, in the order of its operations.
class BlackboardService {
 public:
  virtual ~BlackboardService() = default;
  // Gives the user its id.
  virtual void RegisterUser(ScriptBlackboardUser* user) = 0;
  // Sets the user's id back to -1.
  virtual void UnregisterUser(ScriptBlackboardUser* user) = 0;
  virtual void Subscribe(ScriptBlackboardUser* user, int32_t a, int32_t b, int32_t c, int32_t zero) = 0;
  virtual void Unsubscribe(ScriptBlackboardUser* user, int32_t a, int32_t b, int32_t c) = 0;
  virtual void Post(const BlackboardMessage& message, int32_t zero) = 0;
};

// The handler of message types above 1,000,000,000.
class BlackboardTypeHandler {
 public:
  virtual ~BlackboardTypeHandler() = default;
  virtual uint32_t Handle(int32_t sender, int32_t type, int32_t b, int32_t c, int32_t d, const uint8_t* payload) = 0;
};

class ScriptBlackboard {
 public:
  // Users per pool block.
  static constexpr uint32_t kBlockUsers = 16;
  static constexpr uint32_t kMaxListedUsers = 0xFFFF;

  // The one bridge, or null.
  static ScriptBlackboard* Get();
  static ScriptBlackboard* Create();
  static void Destroy();

  void AttachService(BlackboardService* service) { mp_Service = service; }
  BlackboardService* GetService() const { return mp_Service; }
  void SetTypeHandler(BlackboardTypeHandler* handler) { mp_TypeHandler = handler; }

  // A registered user for the owner; null without a service or when no
  // block is free.
  ScriptBlackboardUser* CreateUser(Modifier* owner);
  ScriptBlackboardUser* FindUser(int32_t id) const;
  // Unregisters and frees the user; the last list entry takes its place.
  // False for an index out of range or a user not listed.
  bool DeleteUserAt(int32_t index);
  bool DeleteUser(ScriptBlackboardUser* user);
  // Deletes every user the modifier owns; answers the users left.
  uint32_t RemoveUsersOf(const Modifier* owner);
  // From a listed user: types 2 and 900,000,001 to 999,999,999 are posted,
  // types above 1,000,000,000 go to the type handler; false otherwise.
  bool Post(int32_t senderId, int32_t type, int32_t b, int32_t c, int32_t d, const uint8_t* payload);
  // Without a sender, any type; the third word gets bit 0. False without a
  // service.
  bool PostAnonymous(int32_t type, int32_t b, int32_t c, int32_t d, const uint8_t* payload);

  uint32_t GetUserCount() const { return static_cast<uint32_t>(m_Users.size()); }
  ScriptBlackboardUser* GetUserAt(uint32_t i) const { return i < m_Users.size() ? m_Users[i] : nullptr; }
  // The data of the message being delivered (the service fills it).
  uint8_t* GetCurrentMessageData() { return ma_Current; }

 private:
  struct Block {
    ScriptBlackboardUser ma_Users[kBlockUsers];
    int32_t mai_Next[kBlockUsers];  // free chain, -1 at the end
    int32_t mi32_FirstFree = 0;
    uint32_t mu32_Used = 0;
  };
  ScriptBlackboardUser* TakeEntry();
  void ReturnEntry(ScriptBlackboardUser* user);
  void SendMessage(BlackboardService* service, const BlackboardMessage& message, const uint8_t* payload);

  std::vector<std::unique_ptr<Block>> m_Blocks;
  std::vector<ScriptBlackboardUser*> m_Users;
  BlackboardService* mp_Service = nullptr;
  BlackboardTypeHandler* mp_TypeHandler = nullptr;
  uint8_t ma_Current[kBlackboardPayloadBytes] = {};
};

}  // namespace script
