#pragma once
// Shows the texts of event tracks' text keys as a subtitle line of the
// renderer's screen text: a key entered puts its text (in the current text
// language) on the line for the rest of the key, in place of the previous
// key's text. Bound by the application shell as "events::TextDisplay".
#include <string>

#include "kernel/services/textdisplay.h"

namespace world {

class EventTextDisplay final : public events::TextDisplayInterface {
 public:
  // Where the line stands, as fractions of the display.
  static constexpr float kLinePosition[3] = {0.1f, 0.85f, 0.0f};

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<events::TextDisplayInterface>(this, id); }

  void ShowText(big::Key text, bool again, float timeInKey, float keyLength, Gao* speaker) override;

  // The screen-text slot of the line shown, -1 when none.
  int32_t GetLine() const { return mi32_Line; }

 private:
  // Frees the line when it still holds this display's text (an expired
  // line's slot may have gone to someone else).
  void Clear();

  int32_t mi32_Line = -1;
  std::u16string m_Shown;
};

extern com::ClassDescriptor g_EventTextDisplayDescriptor;

}  // namespace world
