#pragma once
// The dialog library's half of the world's text entries
// ("world::TextResourceInterface"): the further resources a language slot
// names are dialog files, shared through the preloader; a keyed text
// resource's language handles are such files too, released and resolved
// here.
#include "world/text.h"

namespace ui {

class DialogTextResources final : public world::TextResourceInterface {
 public:
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override;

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

  static void* LoadDialogResource(const big::Key* key);
};
extern com::ClassDescriptor g_DialogTextResourcesDescriptor;

}  // namespace ui
