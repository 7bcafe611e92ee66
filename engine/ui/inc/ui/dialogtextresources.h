#pragma once
// The dialog library's half of the world's text entries and text modifiers
// ("world::TextResourceInterface"): the further resources a language slot
// names are dialog files, shared through the preloader; a keyed text
// resource's language handles and a text modifier's banks are such files
// too, released and resolved here.
#include "world/text.h"

namespace ui {

class DialogTextResources final : public world::TextResourceInterface {
 public:
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::TextResourceInterface>(this, id); }

  // Loads a dialog file (".txd") of the key; a key of any other resource
  // type, or one that does not open, loads nothing.
  loa::LoadCallback GetDialogResourceLoader() override;
  // Drops one preloader reference of a dialog file; the last destroys it.
  void ReleaseLanguageHandle(void* handle) override;
  // Resolves the dialog files of the bank's language slots as one text
  // list: links between their entries (and to global entries) become
  // entries, then each file is finalised (texts requested, visible list,
  // global entries).
  void ResolveBank(KeyedTextResource* bank) override;
  // A text modifier's dialog files: id tables rebuilt, links resolved,
  // files finalised.
  void ResolveBanks(DialogTextList* banks) override;

  static void* LoadDialogResource(const big::Key* key);
};
extern com::ClassDescriptor g_DialogTextResourcesDescriptor;

}  // namespace ui
