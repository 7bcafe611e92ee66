// Neighbour services and the kernel's hooks into them.
#include "kernel/app/services.h"

#include "kernel/app/neighbours.h"
#include "kernel/app/window.h"
#include "kernel/big/preloader.h"
#include "kernel/com/registry.h"
#include "kernel/platform/steamplatform.h"
#include "kernel/services/graphics.h"
#include "kernel/services/renderer.h"
#include "kernel/services/script.h"
#include "kernel/services/sound.h"
#include "kernel/services/storage.h"
#include "kernel/services/world.h"
#include "kernel/spatial/spatialregistry.h"

namespace {

const com::BootBinding kServiceBindings[] = {
    {"storage::Services", "storage::ServicesInterface"},   {"WorldManager", "WorldManagerInterface"},
    {"script::Services", "script::ServicesInterface"},     {"graphics::Services", "graphics::ServicesInterface"},
    {"renderer::Services", "renderer::ServicesInterface"}, {"materials::Services", "materials::ServicesInterface"},
    {"sound::Services", "sound::ServicesInterface"},       {"plyx::Services", "plyx::ServicesInterface"},
    {"dialog::Services", "dialog::ServicesInterface"},
};

template <class F>
void Fill(F*& entry, F* call) {
  if (!entry) entry = call;
}

void FillHooks() {
  app::Neighbours& n = app::g_Neighbours;
  Fill(n.CreateDynamicLibraryService, +[] {
    if (storage::ServicesInterface* s = storage::g_pServices.Get()) s->CreateDynamicLibraryService();
  });
  Fill(n.SetSaveDefaultStrings, +[](com::Component* save, const char* title, const char16_t* wideTitle,
                                    const char16_t* slotText, const char16_t* description, big::Key key,
                                    uint32_t zero) {
    if (auto* s = dynamic_cast<savegame::SaveInterface*>(save))
      s->SetDefaultStrings(title, wideTitle, slotText, description, key, zero);
  });
  Fill(n.SetWorldPlatformKind, +[](uint32_t kind) {
    if (world::WorldManagerInterface* w = world::g_pWorldManager.Get()) w->SetPlatformKind(kind);
  });
  Fill(n.SetLanguages, +[] {
    if (world::WorldManagerInterface* w = world::g_pWorldManager.Get()) w->SetLanguages();
  });
  Fill(n.GetTextLanguage, +[]() -> int {
    if (world::WorldManagerInterface* w = world::g_pWorldManager.Get()) return w->GetTextLanguage();
    return g_pSteamPlatform ? g_pSteamPlatform->GetLanguage() : 33;
  });
  Fill(n.SetWhiteAmbient, +[](int on) {
    if (renderer::ServicesInterface* r = renderer::g_pServices.Get()) r->SetWhiteAmbient(on);
  });
  Fill(n.ReadSoundSettings, +[] {
    if (sound::ServicesInterface* s = sound::g_pServices.Get()) s->ReadSettings();
  });
  Fill(n.ApplySoundSettings, +[] {
    if (sound::ServicesInterface* s = sound::g_pServices.Get()) s->ApplySettings();
  });
  Fill(n.SetVerticalCentering, +[](int off) {
    if (world::WorldManagerInterface* w = world::g_pWorldManager.Get()) w->SetVerticalCentering(off);
  });
  Fill(n.FreeScriptInstances, +[] {
    if (script::ServicesInterface* s = script::g_pServices.Get()) s->FreeInstances();
  });
  Fill(n.IsUniverseValid, +[](big::Key universe) {
    script::ServicesInterface* s = script::g_pServices.Get();
    return s != nullptr && s->IsUniverseValid(universe);
  });
  Fill(n.ReloadScriptInstances, +[] {
    if (script::ServicesInterface* s = script::g_pServices.Get()) s->ReloadInstances();
  });
  Fill(n.SetTextureBudget, +[](int32_t bytes, int32_t zero) {
    if (renderer::ServicesInterface* r = renderer::g_pServices.Get()) r->SetTextureBudget(bytes, zero);
  });
  Fill(n.SetSwapKey, +[](big::Key key) {
    if (loa::g_pInterface) loa::g_pInterface->LoadSwapTable(key);
  });
  Fill(n.ResetSpatialRegistry, &SpatialRegistry_Reset);
  Fill(n.IsGameWindowActive, +[] { return APP_GetWindow() != nullptr && win32::GetActiveWindow() == APP_GetWindow(); });
  Fill(n.PostCloseToGameWindow, +[] { win32::PostMessageA(APP_GetWindow(), win32::WM_CLOSE, 0, 0); });
  Fill(n.IsGraphicsWindowed, +[] {
    graphics::ServicesInterface* g = graphics::g_pServices.Get();
    return g != nullptr && g->IsWindowed();
  });
  Fill(n.GetActiveWindowSizes, +[](int32_t* windowWidth, int32_t* windowHeight, int32_t* clientWidth,
                                   int32_t* clientHeight) {
    win32::HWND active = win32::GetActiveWindow();
    win32::RECT outer{};
    win32::RECT client{};
    if (!active || !win32::GetWindowRect(active, &outer) || !win32::GetClientRect(active, &client)) return false;
    *windowWidth = outer.right - outer.left;
    *windowHeight = outer.bottom - outer.top;
    *clientWidth = client.right - client.left;
    *clientHeight = client.bottom - client.top;
    return true;
  });
  Fill(n.GetLastNativeLibraryName, +[]() -> const char* {
    script::ServicesInterface* s = script::g_pServices.Get();
    return s ? s->GetLastNativeLibraryName() : nullptr;
  });
}

}  // namespace

namespace app {

const com::BootBinding* GetServiceBindings(uint32_t* count) {
  *count = sizeof(kServiceBindings) / sizeof(kServiceBindings[0]);
  return kServiceBindings;
}

}  // namespace app

void APP_BindNeighbourServices() {
  for (const com::BootBinding& b : kServiceBindings) {
    com::ClassDescriptor* d = com::FindDescriptor(b.m_ImplementationName);
    if (d && !d->m_Instance) com::BindByName(b.m_ImplementationName, b.m_InterfaceName);
  }
  FillHooks();
}

void APP_UnbindNeighbourServices() {
  for (const com::BootBinding& b : kServiceBindings)
    if (com::ClassDescriptor* d = com::FindDescriptor(b.m_ImplementationName))
      if (d->m_Instance) com::Unbind(*d);
}
