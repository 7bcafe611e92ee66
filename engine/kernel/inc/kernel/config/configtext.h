#pragma once
// The configuration text: one text resource of "key = value" lines that
// every lookup scans from its start, honouring a small preprocessor
// ("#define", "#undef", "#ifdef", "#else", "#endif", "#begintarget",
// "#endtarget") and a macro table of tokens in angle brackets.
//
// Lookups change shared state (defines, target records, the scratch
// buffer), so the configuration is read on the main thread only. Returned
// strings live in a scratch buffer until the next lookup.
#include <cstdint>

#include "kernel/big/key.h"

// Loads and prepares the text of a configuration resource: frees the old
// one (keeping the target), loads the payload, defines "PC" and builds the
// macro table. A resource that does not load leaves no text.
void CFG_Load(big::Key key);
// The same from a text in memory (length bytes, no terminator needed).
void CFG_LoadText(const char* text, uint32_t length);
// Frees everything; the target text only when keepTarget is 0.
void CFG_Free(int keepTarget);

void CFG_AddDefine(const char* name);
void CFG_RemoveDefine(const char* name);
bool CFG_IsDefined(const char* name);

// The lookup of all getters: the start of the key's value, or null. The
// first matching line in text order wins; a key matches every name that
// begins with it. A matching line with an empty value ends the lookup.
const char* CFG_FindValue(const char* key, int* insideConditional, const char** lineStart,
                          const char** valueStart);

// Found flags receive 1 when a value was found, else 0.
big::Key CFG_GetKey(const char* key, int* found = nullptr);
int32_t CFG_GetInt(const char* key, int* found = nullptr);
uint32_t CFG_GetIntList(const char* key, int32_t* array, uint32_t count, int* found = nullptr);
float CFG_GetFloat(const char* key, int* found = nullptr);
const char* CFG_GetStringTrimmed(const char* key);
// The value up to the end of its line or a "//"; *length receives the
// copied length plus 1.
const char* CFG_GetString(const char* key, uint32_t* length = nullptr);

void CFG_FreeMacroTable();
void CFG_BuildMacroTable();
const char* CFG_FindMacro(const char* name);
uint32_t CFG_GetMacroCount();

// Bounded copy; false (with a cut copy) when the source does not fit.
bool CFG_CopyString(char* destination, uint32_t size, const char* source);

// The tokens in angle brackets of the text, in order; null at the end.
const char* CFG_FirstMacroToken();
const char* CFG_NextMacroToken();

void CFG_SetTarget(const char* text);
const char* CFG_GetTarget();
void CFG_SelectTargetFromConfig();
bool CFG_IsTarget(const char* text);

// The full names of the target records met so far.
const char* CFG_FirstTarget(uint32_t* iterator);
const char* CFG_NextTarget(uint32_t* iterator);

const char* CFG_CurrentPlatform();
const char* CFG_PlatformName(int32_t index);
int32_t CFG_PlatformIndex(const char* text);
