// Dialog contexts, the pick memory and the global entry table.
#include "ui/dialogengine.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kernel/mem/allocatorinterface.h"


bool DialogContext::CoversEntry(uint32_t id) const {
  if (mb_SharesFiles) return true;
  for (const DialogFile* file : m_Files) {
    if (!file) continue;
    for (const DialogEntry* e : file->m_Entries)
      if (e->mu32_Id == id) return true;
  }
  return false;
}

bool DialogContext::HoldsFile(big::Key key) const {
  for (const DialogFile* file : m_Files)
    if (file && file->GetKey() == key) return true;
  return false;
}

namespace {

// Contexts live in engine memory: scripts hold them as words of the
// engine's address window.
DialogContext* NewDialogContext() {
  void* block = mem::GetAllocator()->Alloc(sizeof(DialogContext));
  return block ? new (block) DialogContext : nullptr;
}

void DeleteDialogContext(DialogContext* context) {
  if (!context) return;
  context->~DialogContext();
  mem::GetAllocator()->Free(context);
}

}  // namespace

DialogEngine& DialogEngine::Get() {
  static DialogEngine engine;
  return engine;
}

void DialogEngine::DeleteContexts() {
  for (DialogContext* c : m_Contexts) DeleteDialogContext(c);
  m_Contexts.clear();
}

void DialogEngine::Init() {
  DeleteContexts();
  m_Memory.clear();
  CreateContext(nullptr, nullptr, 0);
}

void DialogEngine::Reset() {
  DeleteContexts();
  m_Memory.clear();
}

void DialogEngine::Shutdown() {
  m_Memory.clear();
  m_Globals.clear();
  DeleteContexts();
  m_Contexts.shrink_to_fit();
}

void DialogEngine::Tick(float frameTime) {
  for (auto& [id, memory] : m_Memory)
    if (memory.mf_Timer > 0.0f) memory.mf_Timer = std::max(0.0f, memory.mf_Timer - frameTime);
}

DialogEngine::Memory DialogEngine::GetMemory(uint32_t id) const {
  auto it = m_Memory.find(id);
  return it == m_Memory.end() ? Memory{} : it->second;
}

void DialogEngine::SetState(uint32_t id, int32_t state) {
  auto [it, added] = m_Memory.emplace(id, Memory{0.0f, state});
  if (!added) it->second.mi32_State = state;
}

DialogContext* DialogEngine::CreateContext(DialogTextList* modifier, const big::Key* keys, uint32_t count) {
  if (!modifier && !m_Contexts.empty()) return m_Contexts[0];
  DialogContext* context = NewDialogContext();
  if (!context) return nullptr;
  context->mp_Owner = modifier;
  if (modifier && keys) {
    for (uint32_t i = 0; i < count; ++i) {
      for (DialogFile* file : modifier->m_Files) {
        if (file && file->GetKey() == keys[i]) {
          context->m_Files.push_back(file);
          break;
        }
      }
    }
  } else if (modifier) {
    context->m_Files = modifier->m_Files;
    context->mb_SharesFiles = true;
  }
  // The stack grows by four slots at a time.
  if (m_Contexts.size() == m_Contexts.capacity()) m_Contexts.reserve(m_Contexts.size() + 4);
  m_Contexts.push_back(context);
  return context;
}

void DialogEngine::DestroyContextAt(uint32_t index) {
  if (index >= m_Contexts.size()) return;
  DeleteDialogContext(m_Contexts[index]);
  m_Contexts[index] = m_Contexts.back();
  m_Contexts.pop_back();
}

int DialogEngine::DestroyContext(DialogContext* context) {
  if (!context || !context->mp_Owner) return 0;
  auto it = std::find(m_Contexts.begin(), m_Contexts.end(), context);
  if (it == m_Contexts.end()) return 0;
  DestroyContextAt(static_cast<uint32_t>(it - m_Contexts.begin()));
  return 1;
}

void DialogEngine::DestroyContextsOf(const DialogTextList* owner) {
  if (!owner) return;
  for (uint32_t i = GetContextCount(); i-- > 0;)
    if (m_Contexts[i]->mp_Owner == owner) DestroyContextAt(i);
}

void DialogEngine::ForgetGlobalEntries(const DialogFile& file) {
  for (const DialogEntry* e : file.m_Entries) {
    auto it = m_Globals.find(e->mu32_Id);
    // Another file's entry of the same id stays.
    if (it != m_Globals.end() && it->second == e) m_Globals.erase(it);
  }
}
