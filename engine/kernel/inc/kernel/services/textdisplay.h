#pragma once
// Where event tracks show their texts: the component bound under
// "events::TextDisplayInterface" by whatever displays subtitles and
// dialog lines. Null while nothing displays texts: text keys then show
// nothing.
#include "kernel/big/key.h"
#include "kernel/com/registry.h"

class Gao;

namespace events {

class TextDisplayInterface : public com::Component {
 public:
  // A text key is playing: its text resource's key (invalid without a
  // text), whether the key was applied before, how far into the key the
  // track is and how long the key lasts (seconds), and who speaks (null
  // for nobody).
  virtual void ShowText(big::Key text, bool again, float timeInKey, float keyLength, Gao* speaker) = 0;
};

extern com::InterfacePointer<TextDisplayInterface> g_pTextDisplay;

}  // namespace events
