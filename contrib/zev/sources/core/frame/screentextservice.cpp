// The renderer service's entries to the on-screen text store: the services'
// store, made when the script engine starts and given back at its
// shutdown; the renderer the services start draws it.
#include "core/frame/rendererservices.h"
#include "core/base/servicehandles.h"
#include "core/frame/renderer.h"
#include "core/frame/screentext.h"
#include "materials/materiallist.h"
#include "materials/textureregistry.h"

namespace zev {

// The store while it is initialised, else null.
ScreenText* RendererServices::ServiceText() { return m_ScreenText.IsInitialised() ? &m_ScreenText : nullptr; }

void RendererServices::TickLines(float seconds) {
  if (ScreenText* t = ServiceText()) t->TickLines(seconds);
}
void RendererServices::TextInit() { m_ScreenText.Init(); }
void RendererServices::TextShutdown() { m_ScreenText.Shutdown(); }
void RendererServices::TextReset() { m_ScreenText.Reset(); }

int32_t RendererServices::TextSetLine(int32_t index, const uint16_t* text, const float position[3], float lifetime,
                                      uint32_t group, uint32_t viewport) {
  ScreenText* t = ServiceText();
  return t != nullptr ? t->SetLine(index, text, position, -1, lifetime, static_cast<uint8_t>(group),
                                   static_cast<uint8_t>(viewport))
                      : -1;
}
void RendererServices::TextFreeLine(int32_t index) {
  if (ScreenText* t = ServiceText()) t->FreeLine(index);
}
const uint16_t* RendererServices::TextGetLine(int32_t index) {
  ScreenText* t = ServiceText();
  return t != nullptr ? t->GetLineText(index) : nullptr;
}
int32_t RendererServices::TextSetLineVisible(int32_t index, int32_t mode) {
  ScreenText* t = ServiceText();
  return t != nullptr ? t->SetLineVisible(index, mode) : 0;
}
void RendererServices::TextInsert(int32_t index, int32_t position, const uint16_t* text) {
  if (ScreenText* t = ServiceText()) t->InsertText(index, position, text);
}
void RendererServices::TextInsertLine(int32_t target, int32_t position, int32_t source) {
  if (ScreenText* t = ServiceText()) t->InsertLineText(target, position, source);
}
void RendererServices::TextSetOrder(int32_t index, uint32_t order) {
  if (ScreenText* t = ServiceText()) t->SetOrder(index, static_cast<uint8_t>(order));
}
void RendererServices::TextSetViewport(int32_t index, uint32_t viewport) {
  if (ScreenText* t = ServiceText()) t->SetViewport(index, static_cast<uint8_t>(viewport));
}
void RendererServices::TextSetAnchor(int32_t index, const Transform* anchor, uint32_t flags) {
  if (ScreenText* t = ServiceText()) t->SetAnchor(index, anchor, static_cast<uint8_t>(flags));
}
uint32_t RendererServices::TextSetVisibleGroups(uint32_t set, uint32_t clear) {
  ScreenText* t = ServiceText();
  return t != nullptr ? t->SetVisibleGroups(set, clear) : 0;
}
uint32_t RendererServices::TextSetSecondPassGroups(uint32_t set, uint32_t clear) {
  ScreenText* t = ServiceText();
  return t != nullptr ? t->SetSecondPassGroups(set, clear) : 0;
}
int32_t RendererServices::TextSetBank(const renderer::MaterialListHandle* bank) {
  ScreenText* t = ServiceText();
  if (t == nullptr) return 0;
  // Preparing a list that no world prepared changes it: the bank is the
  // scripts' list, handed over to be shown.
  auto* list = const_cast<MaterialList*>(ListOf(bank));
  // A list is prepared once before it is drawn: a bank that no world
  // prepared registers its font textures here, and the registry gives them
  // their device textures before the first line is drawn with them.
  if (list != nullptr && t->GetTextBank() != list && !(list->flags & MaterialList::kFlagPrepared)) {
    list->Prepare(nullptr);
    TextureRegistry* registry = mp_Renderer ? mp_Renderer->GetContext().GetTextureRegistry() : nullptr;
    if (registry != nullptr && registry->IsDirty()) registry->Update();
  }
  return t->SetTextBank(list);
}
int32_t RendererServices::TextAddSegment(const float start[3], const float end[3], float width, uint32_t colour,
                                         uint32_t font, uint32_t glyph, float lifetime, uint32_t group,
                                         uint32_t viewport) {
  ScreenText* t = ServiceText();
  return t != nullptr ? t->AddSegment(-1, start, end, width, colour, static_cast<uint8_t>(font),
                                      static_cast<uint16_t>(glyph), lifetime, static_cast<uint8_t>(group),
                                      static_cast<uint8_t>(viewport))
                      : -1;
}

}  // namespace zev
