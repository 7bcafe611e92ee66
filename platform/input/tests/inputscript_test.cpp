/*
 * Checks the path from a text script to input the game can read. The parser turns each line, made
 * of a frame, a device, an action and arguments, into one InputScriptEvent, or refuses the whole
 * text with a single message naming the line. ReadInputScript does the same for a file.
 * InputScriptPlayer then plays the events frame by frame, and the last test reads the results back
 * through XInput and DirectInput.
 */
#include "input/inputscript.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "input/dinput.h"
#include "input/xinput.h"
#include "support.h"

namespace {

using namespace input;
using namespace input::testing;

TEST(InputScriptTest, ParsesEveryEventKind) {
  // Mixes the layouts the parser has to accept: a comment line, a CRLF ending, leading blanks, a
  // tab, a trailing comment, an empty line and a last line without a newline. Several events may
  // share a frame. A key release needs no press before it.
  const char* text =
      "# comment line\n"
      "2 pad attach\r\n"
      "  3\tpad press start   # trailing comment\n"
      "3 pad release start\n"
      "\n"
      "5 pad axis lefty -32768\n"
      "5 pad axis righttrigger 32767\n"
      "6 key press 4\n"
      "9 key release 511\n"
      "9 pad detach";
  std::vector<InputScriptEvent> events;
  std::string error;
  ASSERT_TRUE(ParseInputScript(text, &events, &error)) << error;
  struct Expected {
    uint32_t frame;
    InputScriptAction action;
    // Presses and releases share one action and differ in value, 1 or 0. Axis events carry the
    // position there, and attach and detach leave both numbers at 0.
    int32_t code, value;
  } const expected[] = {
      {2, InputScriptAction::PadAttach, 0, 0},
      {3, InputScriptAction::PadButton, PAD_START, 1},
      {3, InputScriptAction::PadButton, PAD_START, 0},
      {5, InputScriptAction::PadAxis, PAD_LEFT_Y, -32768},
      {5, InputScriptAction::PadAxis, PAD_RIGHT_TRIGGER, 32767},
      {6, InputScriptAction::Key, 4, 1},
      {9, InputScriptAction::Key, 511, 0},
      {9, InputScriptAction::PadDetach, 0, 0},
  };
  // Fatal on a mismatch, because the loop below indexes expected by the number of parsed events.
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].frame, expected[i].frame) << i;
    EXPECT_EQ(events[i].action, expected[i].action) << i;
    EXPECT_EQ(events[i].code, expected[i].code) << i;
    EXPECT_EQ(events[i].value, expected[i].value) << i;
  }
}

TEST(InputScriptTest, DamagedScriptsAreRefusedWithTheirLine) {
  struct Case {
    std::string text;
    const char* error;
  } const cases[] = {
      {"0 pad attach", "line 1: the frame \"0\" is not a number in [1, 1000000]"},
      {"1000001 pad attach", "line 1: the frame \"1000001\" is not a number in [1, 1000000]"},
      {"-4 pad attach", "line 1: the frame \"-4\" is not a number in [1, 1000000]"},
      {"99999999999999999999 pad attach", "line 1: the frame \"99999999999999999999\" is not a number in [1, 1000000]"},
      {"3x pad attach", "line 1: the frame \"3x\" is not a number in [1, 1000000]"},
      {"5 pad attach\n4 pad detach", "line 2: frame 4 comes after frame 5"},
      {"5", "line 1: an event needs a device and an action"},
      {"5 mouse press 1", "line 1: unknown device \"mouse\""},
      {"5 pad press start", "line 1: no pad is attached"},
      {"5 pad axis leftx 3", "line 1: no pad is attached"},
      {"5 pad detach", "line 1: no pad is attached"},
      {"5 pad attach\n6 pad attach", "line 2: the pad is already attached"},
      {"5 pad attach\n6 pad press strat", "line 2: unknown button \"strat\""},
      {"5 pad attach\n6 pad press", "line 2: unknown button \"\""},
      {"5 pad attach\n6 pad wiggle", "line 2: unknown pad action \"wiggle\""},
      {"5 pad attach\n6 pad axis leftz 3", "line 2: unknown axis \"leftz\""},
      {"5 pad attach\n6 pad axis leftx 32768", "line 2: the axis value is not a number in [-32768, 32767]"},
      {"5 pad attach\n6 pad axis leftx", "line 2: the axis value is not a number in [-32768, 32767]"},
      {"5 pad attach\n6 pad press a b", "line 2: unexpected \"b\""},
      {"5 pad attach now", "line 1: unexpected \"now\""},
      {"5 key tap 4", "line 1: unknown key action \"tap\""},
      {"5 key press 0", "line 1: the key is not a usage in [1, 511]"},
      {"5 key press 512", "line 1: the key is not a usage in [1, 511]"},
      {"5 key press -1", "line 1: the key is not a usage in [1, 511]"},
      {"5 key press 4 5", "line 1: unexpected \"5\""},
      {std::string("5 key press 4\n6 key\0press 4", 27), "line 2: control character"},
      {"5 key press 4\n" + std::string(300, ' ') + "6 key press 4", "line 2: longer than 256 bytes"},
      {std::string(kInputScriptMaxBytes + 1, '\n'), "line 0: longer than 65536 bytes"},
  };
  for (const Case& c : cases) {
    // Starts with one entry, so finding it empty afterwards proves that a refused script clears
    // the list and does not merely leave it alone.
    std::vector<InputScriptEvent> events{InputScriptEvent{}};
    std::string error;
    EXPECT_FALSE(ParseInputScript(c.text, &events, &error)) << c.error;
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(events.empty()) << c.error;
  }
  // More events than the limit, each line well formed.
  std::string many;
  // The <= makes 4097 lines, one too many. At 14 bytes each they come to 57358 bytes, below the
  // size limit of 65536, so it is the event limit that triggers.
  for (size_t i = 0; i <= kInputScriptMaxEvents; ++i) many += "1 key press 4\n";
  std::vector<InputScriptEvent> events;
  std::string error;
  EXPECT_FALSE(ParseInputScript(many, &events, &error));
  EXPECT_EQ(error, "line 4097: more than 4096 events");
}

TEST(InputScriptTest, ReadsAFileAndRefusesAMissingOrOversizedOne) {
  // The seed and the address of a local go into the name to keep runs that share the temporary
  // folder from meeting in one directory.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("inputscript-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + std::to_string(reinterpret_cast<uintptr_t>(&folder)));
  std::filesystem::create_directories(folder);
  const auto write = [&](const char* name, const std::string& text) {
    const std::string path = (folder / name).string();
    // Binary mode stops newlines from being expanded on Windows, which would change the file's
    // size.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      std::fwrite(text.data(), 1, text.size(), f);
      // Closing flushes the data, so the file is complete before ReadInputScript opens it.
      std::fclose(f);
    }
    return path;
  };
  std::vector<InputScriptEvent> events;
  std::string error;
  // The path returned by write is a temporary that lives until the end of the full expression, so
  // its c_str stays valid during the call.
  EXPECT_TRUE(ReadInputScript(write("good.txt", "7 key press 4\n").c_str(), &events, &error)) << error;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].frame, 7u);
  EXPECT_FALSE(ReadInputScript((folder / "missing.txt").string().c_str(), &events, &error));
  EXPECT_EQ(error, "cannot be opened");
  EXPECT_FALSE(ReadInputScript(write("big.txt", std::string(kInputScriptMaxBytes + 10, '\n')).c_str(), &events, &error));
  // The same message as for an oversized text given straight to the parser.
  EXPECT_EQ(error, "line 0: longer than 65536 bytes");
  EXPECT_TRUE(events.empty());
  std::filesystem::remove_all(folder);
}

class InputScriptPlayerTest : public inputtest::LayerTest {};

// The player's pad and keys reach the layers the engine reads, each at its
// frame and not before.
TEST_F(InputScriptPlayerTest, EventsReachThePadAndKeyboardAtTheirFrames) {
  std::vector<InputScriptEvent> events;
  std::string error;
  ASSERT_TRUE(ParseInputScript("2 pad attach\n3 pad press start\n4 pad release start\n4 pad press down\n"
                               "5 key press 4\n6 key release 4\n7 pad detach\n",
                               &events, &error))
      << error;
  XINPUT_STATE state{};
  {
    InputScriptPlayer player(events);
    player.Play(1);
    // Frame 1 lies before the first event, so no pad exists yet and Pad gives -1.
    EXPECT_EQ(player.Pad(), -1);
    EXPECT_EQ(XInputGetState(0, &state), ERROR_DEVICE_NOT_CONNECTED);
    player.Play(2);
    ASSERT_NE(player.Pad(), -1);
    ASSERT_EQ(XInputGetState(0, &state), 0u);
    // Attached but untouched: the start button belongs to frame 3 and must not show at frame 2.
    EXPECT_EQ(state.Gamepad.wButtons, 0);
    player.Play(3);
    ASSERT_EQ(XInputGetState(0, &state), 0u);
    EXPECT_EQ(state.Gamepad.wButtons, XINPUT_GAMEPAD_START);
    player.Play(4);
    ASSERT_EQ(XInputGetState(0, &state), 0u);
    // Both events of frame 4 have taken effect: start is up again and down is held.
    EXPECT_EQ(state.Gamepad.wButtons, XINPUT_GAMEPAD_DPAD_DOWN);

    void* out = nullptr;
    ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, &out, nullptr), DI_OK);
    auto* direct = static_cast<IDirectInput8A*>(out);
    IDirectInputDevice8A* keyboard = nullptr;
    ASSERT_EQ(direct->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
    ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    // The keyboard is acquired between frames 4 and 5, ahead of the script's key events.
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    BYTE keys[256];
    player.Play(5);
    ASSERT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[0x1E], 0x80) << "the key 'a' is down";
    player.Play(6);
    ASSERT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
    EXPECT_EQ(keys[0x1E], 0);
    keyboard->Release();
    direct->Release();

    // The detach at frame 7 is still waiting, so the player is not done even though the key events
    // are over.
    EXPECT_FALSE(player.Done());
    player.Play(7);
    EXPECT_TRUE(player.Done());
    EXPECT_EQ(player.Pad(), -1);
    EXPECT_EQ(XInputGetState(0, &state), ERROR_DEVICE_NOT_CONNECTED);
  }
  // A player that goes with its pad attached unplugs it.
  {
    InputScriptPlayer player({{1, InputScriptAction::PadAttach, 0, 0}});
    // Jumps straight past frame 1, and the event there still plays: Play catches up on everything
    // due by the given frame.
    player.Play(100);
    EXPECT_EQ(XInputGetState(0, &state), 0u);
  }
  // The player's scope has ended, so its destructor must have removed the pad, with no detach
  // event in the script.
  EXPECT_EQ(XInputGetState(0, &state), ERROR_DEVICE_NOT_CONNECTED);
}

}  // namespace
