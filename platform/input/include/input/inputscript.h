#pragma once
// Timed input scripts for tests (never read by the product unless a test
// names one): pad and keyboard events at given frames, played through the
// testing backend's virtual pad and pushed key events.
//
// One event a line, frames counted from 1 and never decreasing; '#' starts
// a comment:
//
//   12 pad attach                 a standard virtual pad is plugged in
//   14 pad press start            a button goes down (release: up)
//   20 pad axis leftx -16000      a raw axis value, -32768..32767
//   30 pad detach
//   40 key press 4                a key by USB HID usage (release: up)
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace input::testing {

enum class InputScriptAction : uint8_t { PadAttach, PadDetach, PadButton, PadAxis, Key };

struct InputScriptEvent {
  uint32_t frame = 0;
  InputScriptAction action = InputScriptAction::PadAttach;
  int32_t code = 0;   // PadButton / PadAxis value, or a key's usage
  int32_t value = 0;  // 1 down, 0 up; an axis's raw value
};

// Limits on what a script may hold.
inline constexpr size_t kInputScriptMaxBytes = 64 * 1024;
inline constexpr size_t kInputScriptMaxEvents = 4096;
inline constexpr uint32_t kInputScriptMaxFrame = 1000000;

// Parses a script. False on anything malformed, with the reason and its
// line in error ("line 3: unknown button \"strat\""); events is then empty.
bool ParseInputScript(std::string_view text, std::vector<InputScriptEvent>* events, std::string* error);
// Reads and parses a script file (at most kInputScriptMaxBytes).
bool ReadInputScript(const char* path, std::vector<InputScriptEvent>* events, std::string* error);

// Plays a parsed script: each call hands it the current frame and it
// applies every event due by then, in order. The pad it attached is
// detached when it goes.
class InputScriptPlayer {
 public:
  explicit InputScriptPlayer(std::vector<InputScriptEvent> events) : m_Events(std::move(events)) {}
  ~InputScriptPlayer();
  InputScriptPlayer(const InputScriptPlayer&) = delete;
  InputScriptPlayer& operator=(const InputScriptPlayer&) = delete;

  void Play(uint32_t frame);
  // The virtual pad's handle, or -1 while none is attached.
  int Pad() const { return m_Pad; }
  bool Done() const { return m_Next == m_Events.size(); }

 private:
  std::vector<InputScriptEvent> m_Events;
  size_t m_Next = 0;
  int m_Pad = -1;
};

}  // namespace input::testing
