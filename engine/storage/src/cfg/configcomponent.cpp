/*
 * Exposes the CFG_ configuration functions as a component, so that callers reach them through an
 * interface pointer. Each method hands its arguments on unchanged and returns the result as it
 * comes, which leaves the handling of missing keys and null arguments to those functions. The one
 * piece of state used here is the iterator for walking the target names.
 */
#include "storage/cfg/configcomponent.h"

#include "kernel/config/configtext.h"

namespace cfg {

com::ClassDescriptor g_ImplementationDescriptor = com::MakeDescriptor<Implementation>("cfg::Implementation");
com::InterfacePointer<Interface> g_pInterface("cfg::Interface");

// Every instance answers with the same file-level descriptor.
com::ClassDescriptor* Implementation::GetClassDescriptor() const { return &g_ImplementationDescriptor; }

const char* Implementation::GetPlatformName() { return CFG_CurrentPlatform(); }
const char* Implementation::GetPlatformNameById(int32_t id) { return CFG_PlatformName(id); }
int32_t Implementation::GetPlatformId(const char* name) { return CFG_PlatformIndex(name); }
void Implementation::Define(const char* symbol) { CFG_AddDefine(symbol); }
void Implementation::Undefine(const char* symbol) { CFG_RemoveDefine(symbol); }
void Implementation::Load(big::Key key) { CFG_Load(key); }
void Implementation::Clear(int keepTarget) { CFG_Free(keepTarget); }
// A colour is stored as its 32-bit value.
uint32_t Implementation::GetColor(const char* key, int* found) { return static_cast<uint32_t>(CFG_GetInt(key, found)); }
// GetColor goes through the same CFG_GetInt call, so a change to how integers are read affects
// colours too.
int32_t Implementation::GetInt(const char* key, int* found) { return CFG_GetInt(key, found); }
uint32_t Implementation::GetIntList(const char* key, int32_t* values, uint32_t maxCount, int* found) {
  return CFG_GetIntList(key, values, maxCount, found);
}
float Implementation::GetFloat(const char* key, int* found) { return CFG_GetFloat(key, found); }
const char* Implementation::GetStringTrimmed(const char* key) { return CFG_GetStringTrimmed(key); }
const char* Implementation::GetString(const char* key, uint32_t* length) { return CFG_GetString(key, length); }
void Implementation::FreeMacros() { CFG_FreeMacroTable(); }
void Implementation::BuildMacros() { CFG_BuildMacroTable(); }
const char* Implementation::GetMacroValue(const char* name) { return CFG_FindMacro(name); }
bool Implementation::CopyString(char* destination, uint32_t size, const char* source) {
  return CFG_CopyString(destination, size, source);
}
// No iterator is passed, so the position of a macro walk is not kept in this component, unlike
// that of a target walk.
const char* Implementation::FirstMacroName() { return CFG_FirstMacroToken(); }
const char* Implementation::NextMacroName() { return CFG_NextMacroToken(); }
void Implementation::SetTarget(const char* name) { CFG_SetTarget(name); }
const char* Implementation::GetTarget() { return CFG_GetTarget(); }
void Implementation::SetTargetFromKey() { CFG_SelectTargetFromConfig(); }
bool Implementation::IsTarget(const char* name) { return CFG_IsTarget(name); }
// Call this before NextTargetName. Both use the one m_TargetIterator, so starting a second walk on
// the same component disturbs a walk still in progress.
const char* Implementation::FirstTargetName() { return CFG_FirstTarget(&m_TargetIterator); }
const char* Implementation::NextTargetName() { return CFG_NextTarget(&m_TargetIterator); }

}  // namespace cfg
