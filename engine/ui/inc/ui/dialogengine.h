#pragma once
// The dialog engine: conversation contexts, the pick and cooldown memory
// of the entries, the global entry table, and the operations scripts use
// on a text list's dialogs (list what may be said, validate a line, pick
// texts among alternatives).
#include <cstdint>
#include <map>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/services/dialog.h"
#include "ui/dialogfile.h"


// The script value of a dialog: {entry id; file key}, null when the file
// key is the invalid key.
struct DialogValue {
  uint32_t mu32_Id = 0;
  big::Key m_FileKey = big::InvalidKey;
};
static_assert(sizeof(DialogValue) == 8, "dialog values are two script words");

struct DialogContext {
  // Entry id -> 1 enabled, 0 disabled.
  std::map<uint32_t, uint32_t> m_Flags;
  // The node the conversation is at; 0 at the top.
  uint32_t mu32_Current = 0;
  DialogTextList* mp_Owner = nullptr;
  // The files in scope: the owner's own list when shared.
  std::vector<DialogFile*> m_Files;
  bool mb_SharesFiles = false;

  // True when the context shares its owner's files or one of its files
  // holds an entry (visible or hidden) with the id.
  bool CoversEntry(uint32_t id) const;
  bool HoldsFile(big::Key key) const;
};

// The process-wide dialog state with one owner. Tests reset it through
// Init and Shutdown.
class DialogEngine {
 public:
  struct Memory {
    float mf_Timer = 0.0f;   // 0 available, > 0 cooldown left, -1 never again
    int32_t mi32_State = -1; // pick memory of a node or an alternatives entry
  };

  static DialogEngine& Get();

  // Empties everything, then makes the default context (no owner).
  void Init();
  // Deletes every context and clears the memory (the next context made
  // becomes context 0).
  void Reset();
  // Clears the memory and the global table and deletes every context.
  void Shutdown();

  void Tick(float frameTime);
  Memory GetMemory(uint32_t id) const;
  int32_t GetState(uint32_t id) const { return GetMemory(id).mi32_State; }
  void SetState(uint32_t id, int32_t state);
  void SetMemory(uint32_t id, float timer, int32_t state) { m_Memory[id] = Memory{timer, state}; }

  // A new context over the modifier's files (all of them without keys, else
  // the first file of each key). Without a modifier while contexts exist:
  // context 0.
  DialogContext* CreateContext(DialogTextList* modifier, const big::Key* keys, uint32_t count);
  // 0 and nothing done for a context without owner or one not on the
  // stack; else 1 (the last context moves into its slot).
  int DestroyContext(DialogContext* context);
  void DestroyContextAt(uint32_t index);
  void DestroyContextsOf(const DialogTextList* owner);
  uint32_t GetContextCount() const { return static_cast<uint32_t>(m_Contexts.size()); }
  DialogContext* GetContext(uint32_t index) const { return index < m_Contexts.size() ? m_Contexts[index] : nullptr; }

  // Global entries: the first entry of an id stays.
  void EnterGlobal(DialogEntry* entry) { m_Globals.emplace(entry->mu32_Id, entry); }
  void ForgetGlobalEntries(const DialogFile& file);
  const std::map<uint32_t, DialogEntry*>& GetGlobals() const { return m_Globals; }

 private:
  void DeleteContexts();

  std::vector<DialogContext*> m_Contexts;
  std::map<uint32_t, Memory> m_Memory;
  std::map<uint32_t, DialogEntry*> m_Globals;
};

// The dialog operations of a text list (the text-list modifier's files and
// id tables).
namespace dialogs {

DialogEntry* FindById(const DialogIdTables& tables, uint32_t id);
DialogEntry* FindById(const DialogTextList* list, uint32_t id);
// Clears both tables, then enters every entry of every file in rank order.
void BuildIdTables(DialogTextList& list);
// Tables, links of entries not yet resolved, then each file's Finalize.
void ResolveTextList(DialogTextList& list);
// Texts requested, visible list rebuilt, global entries entered; only once
// after a load.
void Finalize(DialogFile& file);
// One preloader reference less; the last one destroys the file.
void Release(DialogFile* file);

DialogFile* GetDialogFile(const DialogTextList* modifier, uint32_t rank);
uint32_t GetTextList(const DialogIdTables& tables, uint32_t id, big::Key out[4]);
uint32_t GetTextList(const DialogTextList* modifier, uint32_t id, big::Key out[4]);
int IsValidable(const DialogTextList* modifier, const DialogContext* context, const DialogEntry* entry, bool recurse);
// Writes at most max values.
uint32_t GetValidableList(const DialogTextList* modifier, const DialogContext* context, int32_t category,
                          DialogValue* out, uint32_t max);
int Validate(const DialogTextList* modifier, DialogContext* context, const DialogValue& value);
void RandomReset(const DialogTextList* modifier, const DialogContext* context, const DialogValue& value);

}  // namespace dialogs
