#include "world/eventtextdisplay.h"

#include <string_view>

#include "kernel/big/preloader.h"
#include "kernel/services/renderer/screen.h"
#include "world/text.h"

namespace world {

com::ClassDescriptor g_EventTextDisplayDescriptor = com::MakeDescriptor<EventTextDisplay>("events::TextDisplay");

com::ClassDescriptor* EventTextDisplay::GetClassDescriptor() const { return &g_EventTextDisplayDescriptor; }

namespace {

// The current language's text of the loaded text entry of the key; null
// when it is not loaded or keeps no text in that language.
const std::u16string* EventTextOf(big::Key key) {
  loa::Interface* loader = loa::g_pInterface;
  const auto* entry = loader && key != big::InvalidKey ? static_cast<const LocalisedText*>(loader->GetObject(key))
                                                       : nullptr;
  const int32_t language = languages::GetTextLanguage();
  if (!entry || language < 0 || static_cast<uint32_t>(language) >= LocalisedText::kMaxLanguages) return nullptr;
  const LocalisedTextSlot& slot = entry->ma_Slots[language];
  return slot.mu32_TextLength != 0 ? &slot.m_Text : nullptr;
}

}  // namespace

void EventTextDisplay::Clear() {
  renderer::ScreenInterface* render = renderer::g_pScreen.Get();
  if (render && mi32_Line >= 0) {
    const uint16_t* held = render->TextGetLine(mi32_Line);
    if (held && std::u16string_view(reinterpret_cast<const char16_t*>(held)) == m_Shown) render->TextFreeLine(mi32_Line);
  }
  mi32_Line = -1;
  m_Shown.clear();
}

void EventTextDisplay::ShowText(big::Key text, bool again, float timeInKey, float keyLength, Gao*) {
  // The line stays up for the whole key once it is shown.
  if (again) return;
  Clear();
  renderer::ScreenInterface* render = renderer::g_pScreen.Get();
  const std::u16string* shown = EventTextOf(text);
  const float lifetime = keyLength - timeInKey;
  if (!render || !shown || shown->empty() || !(lifetime > 0.0f)) return;
  m_Shown = *shown;
  mi32_Line = render->TextSetLine(-1, reinterpret_cast<const uint16_t*>(m_Shown.c_str()), kLinePosition, lifetime, 0, 0);
  if (mi32_Line < 0) m_Shown.clear();
}

}  // namespace world
