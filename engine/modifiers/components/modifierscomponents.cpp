// Registration unit of the general modifier kinds. Linked whole (an OBJECT
// library): the factories of the kinds are installed in the world's kind
// registry before the registry is filled, which replaces the world's
// stand-ins for them. The graphs of the Actions kind are read here.
#include "modifiers/actiongraph.h"
#include "modifiers/modifier_ani.h"
#include "modifiers/modifier_dst.h"
#include "modifiers/modifier_flexi.h"
#include "modifiers/modifier_gbv.h"
#include "modifiers/modifier_gfx.h"
#include "modifiers/modifier_gri.h"
#include "modifiers/modifier_grpkind.h"
#include "modifiers/modifier_lns.h"
#include "modifiers/modifier_lig.h"
#include "modifiers/modifier_prj.h"
#include "modifiers/modifier_ssg.h"
#include "modifiers/modifier_mssg.h"
#include "modifiers/modifier_netkind.h"
#include "modifiers/modifier_par.h"
#include "modifiers/modifier_occ.h"
#include "modifiers/modifier_rep.h"
#include "modifiers/modifier_small.h"
#include "modifiers/modifier_trg.h"
#include "modifiers/modifier_vif.h"
#include "modifiers/modifier_vis.h"
#include "modifiers/modifier_vp.h"
#include "modifiers/modifier_zde.h"
#include "world/modifierkindregistry.h"

namespace {

// Bound as "anim::ActionGraphInterface": the Actions kind's graphs.
const com::ClassRegistration g_ActionGraphsRegistration(actiongraph::g_ActionGraphsDescriptor);
// Bound as "world::ZoneInterface": the event zones for the sound kits.
const com::ClassRegistration g_ZonesRegistration(g_ZonesDescriptor);

// The constructor does all the work, so the kinds are installed by the mere creation of an object
// of this type and no start-up function has to call anything. A further kind needs its header
// included above and one more call here.
struct ModifierKindsInstaller {
  ModifierKindsInstaller() {
    // The kind number and the factory of a call have to come from the same class: both are looked
    // up by hand, and a mixed pair would compile and put one kind's factory under another kind's
    // number.
    ModifierKindRegistry::SetFactory(Modifier_DST::kKind, &Modifier_DST::Factory());
    ModifierKindRegistry::SetFactory(Modifier_MSSG::kKind, &Modifier_MSSG::Factory());
    ModifierKindRegistry::SetFactory(Modifier_NETKind::kKind, &Modifier_NETKind::Factory());
    ModifierKindRegistry::SetFactory(Modifier_GRI::kKind, &Modifier_GRI::Factory());
    ModifierKindRegistry::SetFactory(Modifier_GRPKind::kKind, &Modifier_GRPKind::Factory());
    ModifierKindRegistry::SetFactory(Modifier_VIS::kKind, &Modifier_VIS::Factory());
    ModifierKindRegistry::SetFactory(Modifier_VIF::kKind, &Modifier_VIF::Factory());
    ModifierKindRegistry::SetFactory(Modifier_VP::kKind, &Modifier_VP::Factory());
    ModifierKindRegistry::SetFactory(Modifier_OCC::kKind, &Modifier_OCC::Factory());
    // No header included above carries this class's name, so it is declared through one of the
    // others. The same goes for Modifier_LOO, Modifier_EFF, Modifier_GG, Modifier_CAM and
    // Modifier_SLP below, so an include that looks unused may still be needed.
    ModifierKindRegistry::SetFactory(Modifier_GZ::kKind, &Modifier_GZ::Factory());
    ModifierKindRegistry::SetFactory(Modifier_GBV::kKind, &Modifier_GBV::Factory());
    ModifierKindRegistry::SetFactory(Modifier_Flexi::kKind, &Modifier_Flexi::Factory());
    ModifierKindRegistry::SetFactory(Modifier_REP::kKind, &Modifier_REP::Factory());
    ModifierKindRegistry::SetFactory(Modifier_ANI::kKind, &Modifier_ANI::Factory());
    ModifierKindRegistry::SetFactory(Modifier_ZDE::kKind, &Modifier_ZDE::Factory());
    ModifierKindRegistry::SetFactory(Modifier_TRG::kKind, &Modifier_TRG::Factory());
    ModifierKindRegistry::SetFactory(Modifier_LOO::kKind, &Modifier_LOO::Factory());
    ModifierKindRegistry::SetFactory(Modifier_EFF::kKind, &Modifier_EFF::Factory());
    ModifierKindRegistry::SetFactory(Modifier_GG::kKind, &Modifier_GG::Factory());
    ModifierKindRegistry::SetFactory(Modifier_CAM::kKind, &Modifier_CAM::Factory());
    ModifierKindRegistry::SetFactory(Modifier_SLP::kKind, &Modifier_SLP::Factory());
    ModifierKindRegistry::SetFactory(Modifier_LNS::kKind, &Modifier_LNS::Factory());
    ModifierKindRegistry::SetFactory(Modifier_LIG::kKind, &Modifier_LIG::Factory());
    ModifierKindRegistry::SetFactory(Modifier_PAR::kKind, &Modifier_PAR::Factory());
    ModifierKindRegistry::SetFactory(Modifier_PRJ::kKind, &Modifier_PRJ::Factory());
    ModifierKindRegistry::SetFactory(Modifier_SSG::kKind, &Modifier_SSG::Factory());
  }
};
// Exists only for its constructor, which runs during static initialisation, after the two
// registrations above. The order relative to other translation units is not fixed, so SetFactory
// has to work before their globals are constructed. Nothing refers to this object by name; from an
// ordinary static library the linker could leave the whole unit out and no factory would be
// installed, which is why it is linked whole.
const ModifierKindsInstaller g_ModifierKinds;

}  // namespace
