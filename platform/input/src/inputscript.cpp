// Timed input scripts: the reader checks every line before anything plays.
#include "input/inputscript.h"

#include <cstdio>

#include "input/testing.h"

namespace input::testing {

namespace {

// Turns a text script into a checked list of timed events and plays it by frame number.
// ReadInputScript loads a bounded amount of a file for ParseInputScript, which splits each line
// into words and gives up at the first bad one. InputScriptPlayer::Play then applies the events
// that are due through the virtual pad and key helpers, keeping its position and the handle of the
// attached pad between calls. It relies on the parser's rules that frames never go back and that
// pad events come only while a pad is attached.
constexpr size_t kMaxLineBytes = 256;

struct Name {
  std::string_view text;
  int32_t code;
};

constexpr Name kButtons[] = {
    {"a", PAD_A},
    {"b", PAD_B},
    {"x", PAD_X},
    {"y", PAD_Y},
    {"back", PAD_BACK},
    {"guide", PAD_GUIDE},
    {"start", PAD_START},
    {"leftstick", PAD_LEFT_STICK},
    {"rightstick", PAD_RIGHT_STICK},
    {"leftshoulder", PAD_LEFT_SHOULDER},
    {"rightshoulder", PAD_RIGHT_SHOULDER},
    {"up", PAD_DPAD_UP},
    {"down", PAD_DPAD_DOWN},
    {"left", PAD_DPAD_LEFT},
    {"right", PAD_DPAD_RIGHT},
};
constexpr Name kAxes[] = {
    {"leftx", PAD_LEFT_X},           {"lefty", PAD_LEFT_Y},
    {"rightx", PAD_RIGHT_X},         {"righty", PAD_RIGHT_Y},
    {"lefttrigger", PAD_LEFT_TRIGGER}, {"righttrigger", PAD_RIGHT_TRIGGER},
};
// Keys by USB HID usage: the keyboard page SDL's scancodes follow.
constexpr int32_t kMaxKeyUsage = 511;

template <size_t N>
bool Lookup(const Name (&names)[N], std::string_view word, int32_t* code) {
  // Matches are exact and case-sensitive; the code is left untouched when nothing matches.
  for (const Name& n : names)
    if (n.text == word) {
      *code = n.code;
      return true;
    }
  return false;
}

// A whole word of decimal digits (a leading '-' where allowed) within
// [low, high].
bool Number(std::string_view word, int64_t low, int64_t high, int64_t* out) {
  bool negative = false;
  // Where the range has no negative part the sign stays in the word, and the digit test below
  // refuses it.
  if (!word.empty() && word[0] == '-' && low < 0) {
    negative = true;
    word.remove_prefix(1);
  }
  // Ten digits at most keep the value far from overflowing 64 bits. A lone '-' is empty by now and
  // fails; leading zeros count towards the ten.
  if (word.empty() || word.size() > 10) return false;
  int64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  // The words are views into the line, so they are valid only as long as the script text is.
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    // Trailing blanks leave end equal to i, and no empty word is added.
    if (end > i) words.push_back(line.substr(i, end - i));
    i = end;
  }
  return words;
}

std::string Quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

}  // namespace

bool ParseInputScript(std::string_view text, std::vector<InputScriptEvent>* events, std::string* error) {
  // The caller's list is emptied first and filled only when the whole script has passed, so a
  // failure never leaves part of a script in it.
  events->clear();
  std::vector<InputScriptEvent> parsed;
  const auto fail = [&](size_t line, const std::string& reason) {
    *error = "line " + std::to_string(line) + ": " + reason;
    return false;
  };
  if (text.size() > kInputScriptMaxBytes) return fail(0, "longer than " + std::to_string(kInputScriptMaxBytes) + " bytes");
  uint32_t lastFrame = 1;
  bool padAttached = false;
  size_t lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    ++lineNumber;
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // For a last line without a newline this goes past the end of the text, which ends the loop.
    start = end + 1;
    // Accepts CRLF line ends; a carriage return anywhere else is refused as a control character.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLineBytes) return fail(lineNumber, "longer than " + std::to_string(kMaxLineBytes) + " bytes");
    // The cast keeps bytes from 0x80 up, as in UTF-8 comments, from turning negative and counting
    // as control characters. Comments are still in the line here, so both the length limit and
    // this test apply to them.
    for (char c : line)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return fail(lineNumber, "control character");
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const std::vector<std::string_view> w = Words(line);
    if (w.empty()) continue;
    // Comes after blank and comment lines are skipped, so those may still follow the last
    // permitted event.
    if (parsed.size() == kInputScriptMaxEvents)
      return fail(lineNumber, "more than " + std::to_string(kInputScriptMaxEvents) + " events");

    InputScriptEvent event;
    int64_t number = 0;
    if (!Number(w[0], 1, kInputScriptMaxFrame, &number))
      return fail(lineNumber, "the frame " + Quoted(w[0]) + " is not a number in [1, " +
                                  std::to_string(kInputScriptMaxFrame) + "]");
    event.frame = static_cast<uint32_t>(number);
    // Equal frames are allowed and keep their order in the script: 10, 10, 12 passes, while 10, 9
    // fails. Play depends on this order.
    if (event.frame < lastFrame) return fail(lineNumber, "frame " + std::to_string(event.frame) + " comes after frame " + std::to_string(lastFrame));
    lastFrame = event.frame;
    if (w.size() < 3) return fail(lineNumber, "an event needs a device and an action");
    const std::string_view device = w[1], action = w[2];
    size_t expected = 0;
    if (device == "pad") {
      if (action == "attach" || action == "detach") {
        const bool attach = action == "attach";
        // One comparison catches both mistakes: attaching while a pad is attached and detaching
        // when none is.
        if (attach == padAttached) return fail(lineNumber, attach ? "the pad is already attached" : "no pad is attached");
        padAttached = attach;
        event.action = attach ? InputScriptAction::PadAttach : InputScriptAction::PadDetach;
        expected = 3;
      } else if (action == "press" || action == "release") {
        if (!padAttached) return fail(lineNumber, "no pad is attached");
        // The word count is tested first, so w[3] is read only when it exists.
        if (w.size() < 4 || !Lookup(kButtons, w[3], &event.code))
          return fail(lineNumber, "unknown button " + Quoted(w.size() < 4 ? "" : w[3]));
        event.action = InputScriptAction::PadButton;
        event.value = action == "press" ? 1 : 0;
        expected = 4;
      } else if (action == "axis") {
        if (!padAttached) return fail(lineNumber, "no pad is attached");
        if (w.size() < 4 || !Lookup(kAxes, w[3], &event.code))
          return fail(lineNumber, "unknown axis " + Quoted(w.size() < 4 ? "" : w[3]));
        if (w.size() < 5 || !Number(w[4], -32768, 32767, &number))
          return fail(lineNumber, "the axis value is not a number in [-32768, 32767]");
        event.action = InputScriptAction::PadAxis;
        event.value = static_cast<int32_t>(number);
        expected = 5;
      } else {
        return fail(lineNumber, "unknown pad action " + Quoted(action));
      }
    } else if (device == "key") {
      if (action != "press" && action != "release") return fail(lineNumber, "unknown key action " + Quoted(action));
      if (w.size() < 4 || !Number(w[3], 1, kMaxKeyUsage, &number))
        return fail(lineNumber, "the key is not a usage in [1, " + std::to_string(kMaxKeyUsage) + "]");
      event.action = InputScriptAction::Key;
      event.code = static_cast<int32_t>(number);
      event.value = action == "press" ? 1 : 0;
      expected = 4;
    } else {
      return fail(lineNumber, "unknown device " + Quoted(device));
    }
    // Each branch has already made sure of at least the expected number of words, so a mismatch
    // means extra ones and w[expected] exists. In "5 pad press a b" four are expected and "b" is
    // reported.
    if (w.size() != expected) return fail(lineNumber, "unexpected " + Quoted(w[expected]));
    parsed.push_back(event);
  }
  *events = std::move(parsed);
  return true;
}

bool ReadInputScript(const char* path, std::vector<InputScriptEvent>* events, std::string* error) {
  events->clear();
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    *error = "cannot be opened";
    return false;
  }
  // One byte more than the limit, so a file that is too long reaches the parser as too long
  // instead of being cut to fit unnoticed.
  std::string text(kInputScriptMaxBytes + 1, '\0');
  const size_t read = std::fread(text.data(), 1, text.size(), file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    *error = "cannot be read";
    return false;
  }
  text.resize(read);
  return ParseInputScript(text, events, error);
}

InputScriptPlayer::~InputScriptPlayer() {
  // Covers a script that ends, or is dropped, with its pad still attached; -1 means no pad.
  if (m_Pad != -1) DetachPad(m_Pad);
}

void InputScriptPlayer::Play(uint32_t frame) {
  // Events from skipped frames are caught up in order. With events at 3, 5 and 5, Play(4) applies
  // the first and Play(6) the other two; a smaller frame later replays nothing.
  for (; m_Next < m_Events.size() && m_Events[m_Next].frame <= frame; ++m_Next) {
    const InputScriptEvent& e = m_Events[m_Next];
    switch (e.action) {
      case InputScriptAction::PadAttach: {
        VirtualPad pad;
        pad.gameController = true;
        pad.vendor = 0x045E;  // a standard pad's ids, as the tests' controllers
        pad.product = 0x028E;
        pad.name = "Input script pad";
        // If attaching fails the handle is -1, and later button and axis events find no pad and do
        // nothing.
        m_Pad = AttachPad(pad);
        break;
      }
      case InputScriptAction::PadDetach:
        if (m_Pad != -1) DetachPad(m_Pad);
        m_Pad = -1;
        break;
      case InputScriptAction::PadButton:
        SetPadButton(m_Pad, e.code, e.value != 0);
        break;
      case InputScriptAction::PadAxis:
        SetPadAxis(m_Pad, e.code, static_cast<int16_t>(e.value));
        break;
      case InputScriptAction::Key:
        PushKey(e.code, e.value != 0);
        break;
    }
  }
}

}  // namespace input::testing
