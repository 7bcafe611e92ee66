// The blackboard functions (BB_): script users of the blackboard bridge,
// their subscriptions and messages with a stock payload. Without a bridge
// or a service they answer as a bridge without a service: no user (-1),
// nothing posted (0), no-op subscriptions.
#include <cstring>

#include "script/scriptblackboard.h"
#include "script/valuetypes.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/corelibrary.h"
#include "scriptlib/stackargs.h"

namespace {

using scriptlib::Next;
using scriptlib::Plain;
using scriptlib::PopArg;
using scriptlib::PushResult;

// The write functions pass a Stock as raw payload bytes and the read function copies sizeof(Stock)
// back, so a size mismatch would overrun or cut short one side.
static_assert(sizeof(Stock) == script::kBlackboardPayloadBytes, "the payload is one stock value");

// Folds a missing bridge into the null result, so callers need a single test. The bridge is
// fetched anew on each call rather than kept.
script::ScriptBlackboardUser* BBFindUser(int32_t id) {
  script::ScriptBlackboard* bridge = script::ScriptBlackboard::Get();
  return bridge != nullptr ? bridge->FindUser(id) : nullptr;
}

// --- Plain entries ------------------------------------------------------------------

int64_t BBCreateAScriptUser() {
  // Taken before the bridge is looked up, so the current instance is used up even when the answer
  // is -1.
  Modifier* owner = SCR_TakeCurrentInstance();
  script::ScriptBlackboard* bridge = script::ScriptBlackboard::Get();
  script::ScriptBlackboardUser* user = bridge != nullptr ? bridge->CreateUser(owner) : nullptr;
  return user != nullptr ? user->mi32_Id : -1;
}

// Without a service the user is left alone and the answer is 0, before any lookup by id.
int64_t BBDeleteAScriptUser(int32_t id) {
  script::ScriptBlackboard* bridge = script::ScriptBlackboard::Get();
  if (bridge == nullptr || bridge->GetService() == nullptr) return 0;
  return bridge->DeleteUser(bridge->FindUser(id)) ? 1 : 0;
}

// Returns 0 whether or not the subscription was made, so callers cannot tell the two apart.
int64_t BBSubscribeToMessage(int32_t id, int32_t a, int32_t b, int32_t c) {
  script::ScriptBlackboardUser* user = BBFindUser(id);
  if (user != nullptr && user->mp_Service != nullptr) user->mp_Service->Subscribe(user, a, b, c, 0);
  return 0;
}

int64_t BBUnsubscribeToMessage(int32_t id, int32_t a, int32_t b, int32_t c) {
  script::ScriptBlackboardUser* user = BBFindUser(id);
  if (user != nullptr && user->mp_Service != nullptr) user->mp_Service->Unsubscribe(user, a, b, c);
  return 0;
}

// Post takes second ahead of first: values 1, 2, 3 given here arrive as 2, 1, 3.
// BBWriteScriptMessage makes the same swap, and the two must stay in step.
int64_t BBWriteMessage(int32_t id, int32_t type, int32_t first, int32_t second, int32_t third, const Stock* data) {
  script::ScriptBlackboard* bridge = script::ScriptBlackboard::Get();
  if (bridge == nullptr || data == nullptr) return 0;
  return bridge->Post(id, type, second, first, third, reinterpret_cast<const uint8_t*>(data)) ? 1 : 0;
}

int64_t BBWriteScriptMessage(int32_t type, int32_t first, int32_t second, int32_t third, const Stock* data) {
  script::ScriptBlackboard* bridge = script::ScriptBlackboard::Get();
  if (bridge == nullptr || data == nullptr) return 0;
  return bridge->PostAnonymous(type, second, first, third, reinterpret_cast<const uint8_t*>(data)) ? 1 : 0;
}

// Without a bridge nothing is being delivered: a zeroed block.
int64_t BBGetCurrentMessageData(Stock* out) {
  // A null target is the only case that answers 0; the zeroed block still answers 1.
  if (out == nullptr) return 0;
  script::ScriptBlackboard* bridge = script::ScriptBlackboard::Get();
  if (bridge != nullptr)
    std::memcpy(out, bridge->GetCurrentMessageData(), sizeof(Stock));
  else
    std::memset(out, 0, sizeof(Stock));
  return 1;
}

// Ignores both arguments and also stands in for undeclaring in the table.
int64_t BBDeclareMessageType(int32_t, int32_t) { return 1; }

// --- Wrappers -----------------------------------------------------------------------

AIResult BBCreateWrapper(AICell* instruction) {
  return Next(instruction, PushResult(static_cast<int32_t>(BBCreateAScriptUser())));
}

// The script gets no result pushed; only native callers see whether the user was deleted.
AIResult BBDeleteWrapper(AICell* instruction) {
  int32_t id = 0;
  if (!PopArg(&id)) return kAIExitAbort;
  BBDeleteAScriptUser(id);
  return AINext(instruction, 1);
}

// One body serves subscribing and unsubscribing, which works because both plain entries share this
// signature.
template <int64_t (*Entry)(int32_t, int32_t, int32_t, int32_t)>
AIResult BBSubscriptionWrapper(AICell* instruction) {
  int32_t id = 0, a = 0, b = 0, c = 0;
  // Arguments come off in reverse order of pushing, so id, the first parameter, is popped last.
  // The first failed pop ends the chain and aborts before Entry runs.
  if (!PopArg(&c) || !PopArg(&b) || !PopArg(&a) || !PopArg(&id)) return kAIExitAbort;
  Entry(id, a, b, c);
  return AINext(instruction, 1);
}

AIResult BBWriteWrapper(AICell* instruction) {
  Stock data;
  int32_t id = 0, type = 0, first = 0, second = 0, third = 0;
  // The payload is the last argument and so lies on top. Changing this order would put values into
  // the wrong variables without any error where the types match.
  if (!PopArg(&data) || !PopArg(&third) || !PopArg(&second) || !PopArg(&first) || !PopArg(&type) || !PopArg(&id))
    return kAIExitAbort;
  BBWriteMessage(id, type, first, second, third, &data);
  return AINext(instruction, 1);
}

// Same as BBWriteWrapper but with no id beneath the type; popping one would take a value belonging
// to the caller.
AIResult BBWriteScriptWrapper(AICell* instruction) {
  Stock data;
  int32_t type = 0, first = 0, second = 0, third = 0;
  if (!PopArg(&data) || !PopArg(&third) || !PopArg(&second) || !PopArg(&first) || !PopArg(&type)) return kAIExitAbort;
  BBWriteScriptMessage(type, first, second, third, &data);
  return AINext(instruction, 1);
}

AIResult BBCurrentDataWrapper(AICell* instruction) {
  Stock data;
  // The address is never null, so data is filled on either path and no uninitialised bytes are
  // pushed.
  BBGetCurrentMessageData(&data);
  return Next(instruction, PushResult(data));
}

AIResult BBDeclareWrapper(AICell* instruction) {
  int32_t a = 0, b = 0;
  // Both values are popped although they go unused, since otherwise they would stay on the stack
  // beneath the result.
  if (!PopArg(&b) || !PopArg(&a)) return kAIExitAbort;
  return Next(instruction, PushResult(static_cast<int32_t>(BBDeclareMessageType(a, b))));
}

// Each row must pair a wrapper with the plain entry it calls, or script and native callers would
// behave differently. Rows 8906 and 8907 share one pair on purpose of having the same constant
// answer.
const AILibraryEntry kBlackboardEntries[] = {
    {8900, "BB_CreateAScriptUser", BBCreateWrapper, Plain(BBCreateAScriptUser)},
    {8901, "BB_DeleteAScriptUser", BBDeleteWrapper, Plain(BBDeleteAScriptUser)},
    {8902, "BB_SubscribeToMessage", BBSubscriptionWrapper<BBSubscribeToMessage>, Plain(BBSubscribeToMessage)},
    {8903, "BB_UnsubscribeToMessage", BBSubscriptionWrapper<BBUnsubscribeToMessage>, Plain(BBUnsubscribeToMessage)},
    {8904, "BB_WriteMessage", BBWriteWrapper, Plain(BBWriteMessage)},
    {8905, "BB_GetCurrentMessageData", BBCurrentDataWrapper, Plain(BBGetCurrentMessageData)},
    {8906, "BB_DeclareMessageType", BBDeclareWrapper, Plain(BBDeclareMessageType)},
    {8907, "BB_UndeclareMessageType", BBDeclareWrapper, Plain(BBDeclareMessageType)},
    {8949, "BB_WriteScriptMessage", BBWriteScriptWrapper, Plain(BBWriteScriptMessage)},
};

}  // namespace

// Writes through count unconditionally, so it must not be null; the returned table is static and
// remains owned here.
const AILibraryEntry* SCR_Blackboard_GetTable(uint32_t* count) {
  *count = sizeof(kBlackboardEntries) / sizeof(kBlackboardEntries[0]);
  return kBlackboardEntries;
}
