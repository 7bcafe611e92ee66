#pragma once
// The data-access keywords: references to locals, procedure-list members,
// instance members and structure fields (every access pushes the variable's
// address with its size, so one keyword serves reading and writing), the
// addressing prefixes that redirect the next access to another object or
// instance, the assignments, and reads and writes through integer
// addresses.
//
// Every access is checked: entry numbers against their description,
// array indexes against the dimensions, member offsets against the
// instance's buffer, and integer addresses must lie, whole, inside a block
// the running script owns (its instance's members and list members, the
// locals, the operand stack, its dynamic arrays' storage). A violation
// stops the code with the abort exit code.
#include <cstdint>

#include "script/expressionopcodes.h"

class Modifier_SCR;

const AIKeywordEntry* AIDataOpcodes_GetTable(uint32_t* count);
// Registers the data-access keywords and the field keywords of the given
// owner.
void AIDataOpcodes_Register(uint32_t owner);

// Which keyword fetching a member of the current instance the handler is,
// of those straight runs push themselves while the current instance is the
// home one: by its offset (globalvar offset size), by its name (globalvarEX,
// the member it found kept in its first operand cell), or neither.
enum class AIMemberFetch { kNone, kByOffset, kByName };
AIMemberFetch AIDataOpcodes_MemberFetchOf(AIHandler handler);

// Whether size bytes at p lie, whole, inside memory the running script
// owns (its instances' members and list members, the locals, the operand
// stack, its dynamic arrays' storage, the running global list's members).
bool AIIsScriptMemory(const void* p, uint64_t size);

// The universe instance the ultrauniv prefix selects (null while none).
void AIUniverse_SetInstance(Modifier_SCR* instance);
Modifier_SCR* AIUniverse_GetInstance();
