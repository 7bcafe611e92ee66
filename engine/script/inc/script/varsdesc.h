#pragma once
// Variable descriptions: the stored layout of a block of script variables
// (a model's members, the locals of a function or procedure, an instance's
// stored overrides, a structure's fields) and the walks over the buffers
// they describe: resolution of object and resource words, references,
// object replacement, copies.
//
// Buffers hold 32-bit script words for every address. A description's own
// initial buffer starts at its base offset; an instance's member buffer
// starts at 0 and holds the whole model chain.
#include <cstdint>

#include "script/coderecords.h"
#include "script/scriptreader.h"

class Gao;

namespace script {
class WorldLinkInterface;
}

// Value-type ids the walks treat apart.
inline constexpr uint32_t kAIVarStruct = 0x2F0000;
inline constexpr uint32_t kAIVarDynArray = 0x4D0000;
inline constexpr uint32_t kAIVarTrigger = 0x310000;
inline constexpr uint32_t kAIVarStock = 0x1D0000;
inline constexpr uint32_t kAIVarObject = 0x190000;
inline constexpr uint32_t kAIVarObject2 = 0x1A0000;
// A structure's nested-description word for "none".
inline constexpr uint32_t kAIVarNoNested = 0xABCD6666;

// Values of the object types that name something other than an object
// (the built-in targets 1-5 of the first, odd words of the second); they
// are never resolved as keys.
inline bool IsSpecialReference(uint32_t type, uint32_t value) {
  return (type == kAIVarObject && value >= 1 && value <= 5) || (type == kAIVarObject2 && (value & 1) != 0);
}

// Reads a description; firstWord is the already-read first word, or -1 to
// read it. Null for a description that holds nothing, or on failure
// (reader.Failed() then tells which). Entries are checked: slot index
// below the count, each slot used once, names and blocks inside the data,
// every variable inside the buffer.
AIVarsDesc* VarsDesc_Load(scriptio::Reader& reader, int64_t firstWord = -1);
// True once a description was read in the old header form.
bool VarsDesc_OldFormatSeen();
void VarsDesc_ResetOldFormatSeen();

void VarsDesc_Free(AIVarsDesc** slot);
AIVarsDesc* VarsDesc_Copy(const AIVarsDesc* description);
// The base a description's own buffer starts at (an unknown base is 0).
uint32_t VarsDesc_BaseOf(const AIVarsDesc* description);
// The entry of that name (case-insensitive), or null.
AIVarEntry* VarsDesc_FindEntry(const AIVarsDesc* description, const char* name);

// Value type of a script variable that names a material list by key.
inline constexpr uint32_t kAIVarMaterialList = 0x4C0000;
// One reference of a loaded material list given back through the materials
// service, which frees the list at its last; without that service only the
// preloader's count drops.
void ReleaseMaterialListReference(void* list);

// Asks the loader of each resource word's type for its key (material lists
// through the materials service; types without a loader of their own are
// only looked up when resolved). Called by a reader once its whole record
// was accepted, so that no request points into a refused record; once per
// description.
void VarsDesc_RequestResources(AIVarsDesc* description, uint32_t requester);
// Turns the resource keys of the initial buffer into the preloader's
// objects, each with one reference (once; null buffers skip): a requested
// word takes its request's object and reference, another word the object
// loaded under its key with one more reference.
void VarsDesc_ResolveResources(AIVarsDesc* description);
// The resource words of a buffer (base: the offset at which it starts):
// one reference dropped and the word cleared / one reference added.
void VarsDesc_ReleaseRefs(const AIVarsDesc* description, uint8_t* buffer, uint32_t base, uint32_t size);
void VarsDesc_AddRefs(const AIVarsDesc* description, uint8_t* buffer, uint32_t base, uint32_t size);
// Object words become objects (placeholders when the world can make
// them), stocks and triggers are resolved.
void VarsDesc_ResolveBuffer(const AIVarsDesc* description, uint8_t* buffer, uint32_t base, uint32_t size);
// One object replaced by another in an initial and a current buffer.
void VarsDesc_ReplaceObject(Gao* old, Gao* replacement, const AIVarsDesc* description, uint8_t* initial,
                            uint8_t* current, uint32_t base, uint32_t size);
