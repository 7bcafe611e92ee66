// Registration unit of the script engine. Linked whole (an OBJECT library):
// nothing refers to it by symbol, and the application shell binds the
// script engine's services by the implementation name "script::Services".
#include "script/frameservice.h"
#include "script/logicscripts.h"
#include "script/modifier_ai.h"
#include "script/modifier_scr.h"
#include "script/modifier_skl.h"
#include "script/modifier_tbl.h"
#include "script/scripthost.h"
#include "script/services.h"
#include "script/worldlinkservice.h"
#include "world/modifierkindregistry.h"

namespace {

const com::ClassRegistration g_ScriptServicesRegistration(script::g_ServicesDescriptor);
// Bound as "script::WorldLinkInterface".
const com::ClassRegistration g_WorldLinkRegistration(script::g_WorldLinkDescriptor);
// Bound as "world::ScriptFrameInterface".
const com::ClassRegistration g_FrameServiceRegistration(script::g_FrameServiceDescriptor);
// Bound as "world::LogicScriptInterface".
const com::ClassRegistration g_LogicScriptsRegistration(script::g_LogicScriptsDescriptor);
// Bound as "world::ObjectTableInterface".
const com::ClassRegistration g_ObjectTableRegistration(script::g_ObjectTableDescriptor);
// Bound as "world::ScriptHostInterface".
const com::ClassRegistration g_ScriptHostRegistration(script::g_ScriptHostDescriptor);

// The script instance (kind 0) and the native script modifier (kind 69)
// take their kinds over from the world's stand-ins; the skeleton modifier
// (kind 6) and the object table (kind 7) have none.
ModifierKindFactoryOf<script::Modifier_AI> g_NativeScriptKindFactory;
ModifierKindFactoryOf<script::Modifier_SKL> g_SkeletonKindFactory;
ModifierKindFactoryOf<script::Modifier_TBL> g_TableKindFactory;
struct ScriptKindInstaller {
  ScriptKindInstaller() {
    ModifierKindRegistry::SetFactory(Modifier_SCR::kKind, &Modifier_SCR::Factory());
    ModifierKindRegistry::SetFactory(script::Modifier_AI::kKind, &g_NativeScriptKindFactory);
    ModifierKindRegistry::SetFactory(script::Modifier_SKL::kKind, &g_SkeletonKindFactory);
    ModifierKindRegistry::SetFactory(script::Modifier_TBL::kKind, &g_TableKindFactory);
  }
};
const ScriptKindInstaller g_ScriptKinds;

}  // namespace
