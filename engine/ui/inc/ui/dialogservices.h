/*
 * Callers pass list, file and entry pointers into an object that adds no fields of its own, so the
 * state a call works on arrives as an argument or lives outside the class. Some lookups return an
 * entry, which the entry getters then take; the text getters start from a key instead.
 */
#pragma once
// The dialog library's implementation of the kernel's "dialog::Services":
// the engine lifetime of the dialog state, the text lists' dialog files
// and the dialog facade's reads.
#include "kernel/services/dialog.h"

namespace ui {

class DialogServices final : public dialog::ServicesInterface {
 public:
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<dialog::ServicesInterface>(this, id); }

  void Init() override;
  void Reset() override;
  void Shutdown() override;
  void RegisterScriptLibrary(uint32_t owner) override;
  void Tick(float frameTime) override;
  loa::LoadCallback GetFileLoader() override;
  void ReleaseFile(DialogFile* file) override;
  void ReleaseTextList(DialogTextList* list) override;
  // The list is const but the entry comes back mutable, so a const list does not keep callers from
  // changing its entries.
  DialogEntry* FindById(const DialogTextList* list, uint32_t id) override;
  uint32_t GetVisibleCount(const DialogFile* file) override;
  DialogEntry* GetVisibleEntry(const DialogFile* file, uint32_t rank) override;
  DialogEntry* FindEntryByLocalKey(const DialogFile* file, uint32_t localKey) override;
  big::Key GetFileKey(const DialogFile* file) override;
  uint32_t GetEntryId(const DialogEntry* entry) override;
  uint32_t GetEntryLocalKey(const DialogEntry* entry) override;
  DialogEntry* GetAlternative(const DialogEntry* entry, uint32_t index) override;
  int32_t GetEntryValue(const DialogEntry* entry, uint32_t which) override;
  // The 4 is not enforced: the parameter decays to a pointer, so the caller must provide room for
  // four keys.
  uint32_t GetTextList(const DialogTextList* list, uint32_t id, big::Key out[4]) override;
  // Takes no language, unlike GetText and GetTextSound, so callers cannot ask for a delay per
  // language.
  float GetTextDelay(big::Key key) override;
  const char16_t* GetText(big::Key key, int32_t language, uint32_t* length) override;
  uint32_t GetTextOutput(big::Key key) override;
  big::Key GetTextSound(big::Key key, int32_t language) override;
  int32_t GetTextSubtitle(big::Key key) override;
  int32_t GetTextWord(big::Key key) override;
};
extern com::ClassDescriptor g_DialogServicesDescriptor;

}  // namespace ui
