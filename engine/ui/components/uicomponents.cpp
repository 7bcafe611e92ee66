// Registration unit of the dialog library, linked whole (an OBJECT
// library): the application shell binds "dialog::Services" by name; the
// movie modifier's factory goes to the world's kind registry.
#include "ui/dialogservices.h"
#include "ui/modifier_plx.h"
#include "world/modifierkindregistry.h"

namespace {

const com::ClassRegistration g_UiRegistrations[] = {
    com::ClassRegistration(ui::g_DialogServicesDescriptor),
};

struct UiKindsInstaller {
  UiKindsInstaller() { ModifierKindRegistry::SetFactory(Modifier_PLX::kKind, &Modifier_PLX::Factory()); }
};
const UiKindsInstaller g_UiKinds;

}  // namespace
