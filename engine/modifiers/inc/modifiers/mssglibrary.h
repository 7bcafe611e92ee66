#pragma once
// The MSSG_ script library over message modifiers. Every entry that works
// on a mailbox takes the modifier first; one that is not a message
// modifier reads as empty and takes no writes. Indexes count in the
// visible messages from 0; an index outside 0 .. count - 1 reads the null
// message (or 0) and changes nothing.
#include <cstdint>

#include "kernel/math/vector.h"
#include "modifiers/modifier_mssg.h"

namespace mssglib {

struct FunctionEntry {
  uint32_t mu32_Number;  // the id is the kind plus number << 16
  const char* mpsz_Name;
  void* mp_Native;
};
// The library functions (the value type and field records apart).
const FunctionEntry* GetFunctions(uint32_t* count);
inline constexpr uint32_t kFunctionCount = 42;

int32_t MSSG_GetCount(Modifier* box);
void MSSG_Clear(Modifier* box);
// A null sender becomes the call's current object; flag bit 0 posts for
// the next apply step.
void MSSG_Push(Modifier* box, ScriptMessage message, int32_t flags);
void MSSG_Pop(Modifier* box, ScriptMessage* out);
void MSSG_PopFirst(Modifier* box, ScriptMessage* out);
void MSSG_Read(Modifier* box, int32_t index, ScriptMessage* out);
int32_t MSSG_SearchId(Modifier* box, int32_t id);
void MSSG_SetNull(ScriptMessage* message);
void MSSG_Delete(Modifier* box, int32_t index);
void MSSG_Write(Modifier* box, int32_t index, const ScriptMessage* message);
void MSSG_ReadTo(Modifier* box, int32_t index, ScriptMessage* out);
// Only target -1 delivers: to the message modifier of the rank on the
// object loaded under key (static), or on the call's current object.
void MSSG_NetPushStatic(int32_t target, uint32_t key, int32_t rank, ScriptMessage* message, int32_t unused);
void MSSG_NetPush(int32_t target, int32_t rank, ScriptMessage* message, int32_t unused);
void MSSG_CurFrameClear(Modifier* box);
script::Word MSSG_ReadSender(Modifier* box, int32_t index);
int32_t MSSG_ReadId(Modifier* box, int32_t index);
int32_t MSSG_ReadIdStationSource(Modifier* box, int32_t index);

}  // namespace mssglib

// Registers the message value type, MSSG_ and its field records under the
// kind's id.
void MSSG_RegisterLibrary(uint32_t kind);
