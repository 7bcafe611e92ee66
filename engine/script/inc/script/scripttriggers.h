#pragma once
// Trigger and stock values: the 228-byte trigger (a signal head naming a
// procedure of a procedure list run on an object's script modifier,
// followed by its parameter stock) and the 140-byte stock. Both are
// embedded in other resources (read with AIInstanceData_Load) and in
// script constants and variables (resolved when the code links).
#include <cstdint>

#include "script/scriptreader.h"
#include "script/valuetypes.h"

class Gao;

struct AITrigger {
  AISignal m_Head;
  Stock m_Stock;
};
static_assert(sizeof(AITrigger) == 228);

// Reads the stored stock: optional 0xC0DEC0DE and version, 10 words, 5
// object keys, 5 resource keys from version 1 (else unchanged), 15 words.
bool ScriptStock_Load(Stock* stock, scriptio::Reader& reader);
// Reads the stored trigger head (list key, 64-byte name, object key,
// modifier index), clears what it resolves to, then its stock.
bool AIInstanceData_Load(AITrigger* trigger, scriptio::Reader& reader);

// Finds the target modifier and the procedure (by exact name among the
// list's procedures callable by name).
void ScriptTrigger_Resolve(AISignal* head);
// Object keys to objects (placeholders while not loaded), resource keys to
// the preloader's objects.
void ScriptStock_Resolve(Stock* stock);
void ScriptStock_ReplaceObject(Stock* stock, Gao* old, Gao* replacement);
// A trigger aimed at the old object aims at the replacement.
void ScriptTrigger_ReplaceObject(AITrigger* trigger, Gao* old, Gao* replacement);
