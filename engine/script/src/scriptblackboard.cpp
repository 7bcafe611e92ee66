/*
 * Connects script users to a blackboard service and posts their messages to it. Users live in
 * pooled blocks threaded by a free list, and a capped list of them serves lookups by id and by
 * owner. Post checks the sender and picks the route by message type, while PostAnonymous goes
 * straight to the service. CreateUser and PostAnonymous do nothing until mp_Service is set.
 */
#include "script/scriptblackboard.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace script {

namespace {

ScriptBlackboard* g_pScriptBlackboard = nullptr;

// Accepts type 2 and the range 900000001 to 999999999. Post deals with types above 1000000000
// before asking this, so exactly 1000000000 is refused.
bool BlackboardIsPostedType(int32_t type) { return type == 2 || (type >= 900000001 && type <= 999999999); }

}  // namespace

bool BlackboardPayload::Equals(const BlackboardPayload& other) const {
  return std::memcmp(ma_Data, other.ma_Data, sizeof(ma_Data)) == 0;
}

ScriptBlackboard* ScriptBlackboard::Get() { return g_pScriptBlackboard; }

ScriptBlackboard* ScriptBlackboard::Create() {
  if (g_pScriptBlackboard == nullptr) g_pScriptBlackboard = new (std::nothrow) ScriptBlackboard;
  return g_pScriptBlackboard;
}

void ScriptBlackboard::Destroy() {
  if (g_pScriptBlackboard == nullptr) return;
  // Deleting at index 0 pulls the last user into its place, so the loop runs until the list is
  // empty and each listed user has been taken off the service.
  while (g_pScriptBlackboard->DeleteUserAt(0)) {
  }
  delete g_pScriptBlackboard;
  g_pScriptBlackboard = nullptr;
}

// Pops the first free entry of a block and clears what its previous user left. If no block has
// one, a new block is chained 0, 1, 2 and so on up to -1, and the second call takes from it.
ScriptBlackboardUser* ScriptBlackboard::TakeEntry() {
  for (auto& block : m_Blocks) {
    if (block->mi32_FirstFree < 0) continue;
    const int32_t index = block->mi32_FirstFree;
    block->mi32_FirstFree = block->mai_Next[index];
    ++block->mu32_Used;
    block->ma_Users[index] = ScriptBlackboardUser{};
    return &block->ma_Users[index];
  }
  auto block = std::unique_ptr<Block>(new (std::nothrow) Block);
  if (!block) return nullptr;
  for (uint32_t i = 0; i < kBlockUsers; ++i)
    block->mai_Next[i] = i + 1 < kBlockUsers ? static_cast<int32_t>(i + 1) : -1;
  m_Blocks.push_back(std::move(block));
  return TakeEntry();
}

void ScriptBlackboard::ReturnEntry(ScriptBlackboardUser* user) {
  for (auto& block : m_Blocks) {
    if (user < block->ma_Users || user >= block->ma_Users + kBlockUsers) continue;
    const int32_t index = static_cast<int32_t>(user - block->ma_Users);
    // The entry goes to the front of the chain, so the one returned last is the next to be reused.
    block->mai_Next[index] = block->mi32_FirstFree;
    block->mi32_FirstFree = index;
    --block->mu32_Used;
    return;
  }
}

ScriptBlackboardUser* ScriptBlackboard::CreateUser(Modifier* owner) {
  if (mp_Service == nullptr) return nullptr;
  ScriptBlackboardUser* user = TakeEntry();
  if (user == nullptr) return nullptr;
  user->mp_Bridge = this;
  user->mp_Owner = owner;
  user->mp_Service = mp_Service;
  mp_Service->RegisterUser(user);
  // A full list leaves the user registered but unlisted.
  if (m_Users.size() < kMaxListedUsers) m_Users.push_back(user);
  return user;
}

ScriptBlackboardUser* ScriptBlackboard::FindUser(int32_t id) const {
  for (ScriptBlackboardUser* user : m_Users)
    if (user != nullptr && user->mi32_Id == id) return user;
  return nullptr;
}

bool ScriptBlackboard::DeleteUserAt(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= m_Users.size()) return false;
  ScriptBlackboardUser* user = m_Users[index];
  // An id of -1 marks a user with no registration to undo.
  if (user->mi32_Id != -1 && user->mp_Service != nullptr) user->mp_Service->UnregisterUser(user);
  user->mp_Service = nullptr;
  ReturnEntry(user);
  // The last user fills the gap, so list order is not kept and an index is only good until the
  // next deletion.
  m_Users[index] = m_Users.back();
  m_Users.pop_back();
  return true;
}

bool ScriptBlackboard::DeleteUser(ScriptBlackboardUser* user) {
  const auto it = std::find(m_Users.begin(), m_Users.end(), user);
  return user != nullptr && it != m_Users.end() && DeleteUserAt(static_cast<int32_t>(it - m_Users.begin()));
}

// Returns how many listed users remain, whoever owns them, not how many were removed.
uint32_t ScriptBlackboard::RemoveUsersOf(const Modifier* owner) {
  for (size_t i = 0; i < m_Users.size();) {
    if (m_Users[i]->mp_Owner == owner)
      DeleteUserAt(static_cast<int32_t>(i));  // the last entry moves here: look again
    else
      ++i;
  }
  return GetUserCount();
}

void ScriptBlackboard::SendMessage(BlackboardService* service, const BlackboardMessage& message,
                                   const uint8_t* payload) {
  // The payload is copied into a counted holder, so the caller's buffer is free once this returns.
  // The count starts at 1 for this function; if the service adds its own reference it drops from 2
  // to 1 here and the holder lives on. The source must provide kBlackboardPayloadBytes bytes.
  auto* holder = new (std::nothrow) BlackboardPayload;
  if (holder == nullptr) return;
  holder->mu32_RefCount = 1;
  std::memcpy(holder->ma_Data, payload, kBlackboardPayloadBytes);
  BlackboardMessage posted = message;
  posted.mp_Payload = holder;
  service->Post(posted, 0);
  // The service took its own reference when it kept the payload.
  if (--holder->mu32_RefCount == 0) delete holder;
}

bool ScriptBlackboard::Post(int32_t senderId, int32_t type, int32_t b, int32_t c, int32_t d, const uint8_t* payload) {
  ScriptBlackboardUser* sender = FindUser(senderId);
  if (sender == nullptr) return false;
  // These types bypass the service: the type handler takes them directly, and its answer becomes
  // the result.
  if (type > 1000000000)
    return mp_TypeHandler != nullptr && mp_TypeHandler->Handle(sender->mi32_Id, type, b, c, d, payload) != 0;
  if (!BlackboardIsPostedType(type) || sender->mp_Service == nullptr) return false;
  SendMessage(sender->mp_Service, {type, -1, c, sender->mi32_Id, d, b, nullptr}, payload);
  return true;
}

bool ScriptBlackboard::PostAnonymous(int32_t type, int32_t b, int32_t c, int32_t d, const uint8_t* payload) {
  if (mp_Service == nullptr) return false;
  // The sender is -1, as there is no user behind the message, and the lowest bit of d is forced
  // on, so 4 is sent as 5.
  SendMessage(mp_Service, {type, -1, c, -1, d | 1, b, nullptr}, payload);
  return true;
}

}  // namespace script
