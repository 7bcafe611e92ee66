// Registration unit of the dialog library, linked whole (an OBJECT
// library): the application shell binds "dialog::Services",
// "dialog::TextResources" and "plyx::Services" by name; the
// movie modifier's factory goes to the world's kind registry.
#include "ui/dialogservices.h"
#include "ui/dialogtextresources.h"
#include "ui/modifier_plx.h"
#include "ui/plyxservices.h"
#include "world/modifierkindregistry.h"

namespace {

const com::ClassRegistration g_UiRegistrations[] = {
    com::ClassRegistration(ui::g_DialogServicesDescriptor),
    com::ClassRegistration(ui::g_DialogTextResourcesDescriptor),
    com::ClassRegistration(ui::g_PlyxServicesDescriptor),
};

struct UiKindsInstaller {
  UiKindsInstaller() { ModifierKindRegistry::SetFactory(Modifier_PLX::kKind, &Modifier_PLX::Factory()); }
};
const UiKindsInstaller g_UiKinds;

}  // namespace
