/*
 * Checks the kernel's platform layer: text formatting, file access, folders, strings, mouse input
 * and accessors. Each file test works in a temporary folder of its own, which the fixture makes
 * before the test and removes after it. The mouse tests put a scripted device behind the input
 * functions, set its fields and read the answers back, with a frame step between them when the
 * wheel or the resolution has changed. Mouse state and options are process-wide globals, so their
 * fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "kernel/app/options.h"
#include "kernel/platform/folders.h"
#include "kernel/platform/format.h"
#include "kernel/platform/mousestate.h"
#include "kernel/platform/strings.h"
#include "kernel/platform/sysfile.h"
#include "kernel/text/textroutines.h"
#include "servicestubs.h"
#include "win32/thread.h"

namespace {

// Makes a std::u16string so that EXPECT_EQ compares the characters and not two pointers. The text
// must be non-null and terminated.
std::u16string Wide(const char16_t* text) { return text; }

TEST(EngineFormat, NarrowAndWideStringsInBothFormatters) {
  char narrow[64];
  // Here and in the wide formatter %s takes narrow text and %ls takes wide text. The count leaves
  // out the terminator: 2+1+2+1+5+1+4+1+2 = 19.
  EXPECT_EQ(Str_Format(narrow, sizeof(narrow), "%s|%ls|%5s|%-4ls|%.2s", "ab", u"cd", "e", u"f", "ghi"), 19);
  EXPECT_STREQ(narrow, "ab|cd|    e|f   |gh");

  char16_t wide[64];
  // The size is given in char16_t units, not bytes, and so is the result.
  EXPECT_EQ(Str_FormatW(wide, 64, u"%s|%ls|%c%lc", "ab", u"c\u0100", 'x', u'\u0101'), 8);
  EXPECT_EQ(Wide(wide), u"ab|c\u0100|x\u0101");

  // Wide text that narrow output cannot hold shows '?'.
  EXPECT_EQ(Str_Format(narrow, sizeof(narrow), "%ls", u"a\u0100b"), 3);
  EXPECT_STREQ(narrow, "a?b");
}

TEST(EngineFormat, NumbersFollowTheRunTime) {
  char buffer[128];
  // %hd keeps the low 16 bits: 70000 - 65536 = 4464. Each * takes its width from the argument
  // before the value, so 4, 9 gives three spaces and a 9, and 3, 1 with the minus flag gives a 1
  // and two spaces.
  Str_Format(buffer, sizeof(buffer), "%d %5.2f %x %08X %u %lld %I64d %hd %*d|%-*d|%%", -42, 3.14159, 255u, 0xBEEFu,
             4000000000u, -5000000000LL, 7LL, 70000, 4, 9, 3, 1);
  EXPECT_STREQ(buffer, "-42  3.14 ff 0000BEEF 4000000000 -5000000000 7 4464    9|1  |%");
  char16_t wide[64];
  Str_FormatW(wide, 64, u"%03d:%.1e", 7, 1500.0);
  EXPECT_EQ(Wide(wide), u"007:1.5e+03");
}

TEST(EngineFormat, OverflowIsReportedNotWritten) {
  char buffer[8];
  // The whole result must fit: otherwise -1 and an empty buffer.
  EXPECT_EQ(Str_Format(buffer, sizeof(buffer), "%s", "1234567"), 7);
  // Eight characters and the terminator need nine bytes, one more than the buffer has.
  EXPECT_EQ(Str_Format(buffer, sizeof(buffer), "%s", "12345678"), -1);
  EXPECT_STREQ(buffer, "");
  // The counted forms cut and say so.
  EXPECT_EQ(Str_FormatN(buffer, sizeof(buffer), 4, "%s", "123456"), -1);
  EXPECT_STREQ(buffer, "1234");
  // The count of 100 is larger than the buffer, so the buffer sets the limit: seven digits and the
  // terminator.
  EXPECT_EQ(Str_FormatN(buffer, sizeof(buffer), 100, "%d", 1234567890), -1);
  EXPECT_STREQ(buffer, "1234567");
  EXPECT_EQ(Str_FormatN(buffer, sizeof(buffer), 4, "%d", 12), 2);
  char16_t wide[4];
  // The same limit in wide units: four units hold three characters and the terminator.
  EXPECT_EQ(Str_FormatNW(wide, 4, 10, u"%ls", u"abcdef"), -1);
  EXPECT_EQ(Wide(wide), u"abc");
  // %n writes nothing through its argument.
  int sentinel = 77;
  Str_Format(buffer, sizeof(buffer), "ab%n", &sentinel);
  EXPECT_EQ(sentinel, 77);
  EXPECT_STREQ(buffer, "ab");

  char16_t copy[8];
  EXPECT_EQ(Str_CopyW(copy, u"wide"), copy);
  EXPECT_EQ(Wide(copy), u"wide");
}

}  // namespace

namespace {

// A temporary folder under the system's temporary path, as a Windows path.
class SysFiles : public ::testing::Test {
 protected:
  // The test's name is part of the folder name, so tests in one process do not share files.
  // GetTempPathA ends its path with a backslash, which is why none is added. A folder left under
  // the same name is deleted first, so that old files cannot change a result.
  void SetUp() override {
    char temp[win32::MAX_PATH];
    ASSERT_GT(win32::GetTempPathA(sizeof(temp), temp), 0u);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Runs of this executable may overlap (plain and shuffled): one folder per process.
    m_Folder = std::string(temp) + "ksvc_" + std::to_string(win32::GetCurrentProcessId()) + "_" + info->name();
    SYS_DeleteDirectory(m_Folder.c_str(), true);
    ASSERT_TRUE(SYS_CreateDirectory(m_Folder.c_str()));
  }
  void TearDown() override { SYS_DeleteDirectory(m_Folder.c_str(), true); }

  // Returns a temporary string, so a c_str() taken from it is good only until the end of the full
  // expression it is used in.
  std::string Path(const char* name) const { return m_Folder + "/" + name; }
  // An ASSERT in a helper leaves only the helper: if the file cannot be opened, the failure is
  // recorded and the calling test goes on.
  void Write(const char* name, const std::string& text) const {
    win32::HANDLE f = SYS_CreateFile(Path(name).c_str(), false);
    ASSERT_NE(f, win32::INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SYS_WriteFile(f, text.data(), static_cast<uint32_t>(text.size())));
    win32::CloseHandle(f);
  }
  std::string Read(const char* name) const {
    win32::HANDLE f = SYS_OpenFileRead(Path(name).c_str());
    if (f == win32::INVALID_HANDLE_VALUE) return "<none>";
    char buffer[256];
    uint32_t n = 0;
    SYS_ReadFile(f, buffer, sizeof(buffer), &n);
    win32::CloseHandle(f);
    return std::string(buffer, n);
  }

  std::string m_Folder;
};

TEST_F(SysFiles, ReadWriteSeekAndTheLastError) {
  Write("a.txt", "0123456789");
  win32::HANDLE f = SYS_OpenFileReadWrite(Path("a.txt").c_str(), false);
  ASSERT_NE(f, win32::INVALID_HANDLE_VALUE);
  // The offset comes as a high and a low 32-bit half, followed by the origin: 1 is the start, 0
  // the current position and 2 the end. The new position is returned.
  EXPECT_EQ(SYS_SeekFile(f, 0, 4, 1), 4);
  char buffer[8] = {};
  uint32_t read = 0;
  EXPECT_TRUE(SYS_ReadFile(f, buffer, 3, &read));
  EXPECT_EQ(std::string(buffer, 3), "456");
  // The halves -1 and 0xFFFFFFFE together make the 64-bit value -2, and 10 - 2 = 8.
  EXPECT_EQ(SYS_SeekFile(f, -1, 0xFFFFFFFEu, 2), 8);  // two back from the end
  EXPECT_EQ(SYS_SeekFile(f, 0, 1, 0), 9);             // one on from here
  // A short read is a failure, with the count read.
  EXPECT_FALSE(SYS_ReadFile(f, buffer, 5, &read));
  EXPECT_EQ(read, 1u);
  // Reads at an offset leave the position (now the end) where it is.
  EXPECT_TRUE(SYS_ReadFileAt(f, 2, buffer, 4, &read));
  EXPECT_EQ(std::string(buffer, read), "2345");
  // Only two of the four bytes exist from offset 8 on, so this is a short read too.
  EXPECT_FALSE(SYS_ReadFileAt(f, 8, buffer, 4, &read));
  EXPECT_EQ(std::string(buffer, read), "89");
  // Moving by nothing from the current position is the way to ask for it. It is still 10, where
  // the short read of the last byte left it.
  EXPECT_EQ(SYS_SeekFile(f, 0, 0, 0), 10);
  win32::CloseHandle(f);

  EXPECT_EQ(SYS_OpenFileRead(Path("missing.txt").c_str()), win32::INVALID_HANDLE_VALUE);
  // Must be asked straight after the failed open, before another call can replace the error.
  EXPECT_EQ(SYS_GetLastError(), win32::ERROR_FILE_NOT_FOUND);
  win32::DWORD attributes = 0;
  EXPECT_FALSE(SYS_GetFileAttributesChecked(Path("missing.txt").c_str(), &attributes));
  EXPECT_TRUE(SYS_GetFileAttributesChecked(Path("a.txt").c_str(), &attributes));
  EXPECT_EQ(attributes & win32::FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(SysFiles, CopyAndMove) {
  Write("src.txt", "source");
  // The same file named with another case: true, untouched.
  EXPECT_TRUE(SYS_CopyFile(Path("src.txt").c_str(), Path("SRC.TXT").c_str(), false));
  EXPECT_EQ(Read("src.txt"), "source");
  Write("dst.txt", "old");
  // An existing destination is replaced.
  EXPECT_TRUE(SYS_CopyFile(Path("src.txt").c_str(), Path("dst.txt").c_str(), true));
  EXPECT_EQ(Read("dst.txt"), "source");
  EXPECT_FALSE(SYS_CopyFile(Path("none.txt").c_str(), Path("dst.txt").c_str(), false));
  EXPECT_EQ(Read("dst.txt"), "source");

  // A read-only file stays read-only where it moves to.
  ASSERT_TRUE(win32::SetFileAttributesA(Path("src.txt").c_str(), win32::FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(SYS_MoveFile(Path("src.txt").c_str(), Path("moved.txt").c_str()));
  EXPECT_EQ(SYS_GetFileAttributes(Path("src.txt").c_str()), win32::INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(SYS_GetFileAttributes(Path("moved.txt").c_str()) & win32::FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(Read("moved.txt"), "source");
  // The first move took the source away, so a second one has nothing to move.
  EXPECT_FALSE(SYS_MoveFile(Path("src.txt").c_str(), Path("again.txt").c_str()));
  EXPECT_EQ(SYS_GetLastError(), win32::ERROR_FILE_NOT_FOUND);
  // Windows refuses to delete a read-only file, so the attribute is cleared before TearDown
  // removes the folder.
  win32::SetFileAttributesA(Path("moved.txt").c_str(), win32::FILE_ATTRIBUTE_NORMAL);
}

// A copy is made whole beside the destination before it takes its name: a
// copy that fails leaves the old destination, and neither a failed copy nor
// one that was killed halfway (its part file) leaves anything behind.
TEST_F(SysFiles, ACopyThatFailsLeavesTheOldDestination) {
  Write("dst.txt", "old");
  Write("dst.txt.copying", "half of a killed copy");
  ASSERT_TRUE(SYS_CreateDirectory(Path("folder").c_str()));
  // A folder cannot be copied as a file: the copy fails after its checks.
  EXPECT_FALSE(SYS_CopyFile(Path("folder").c_str(), Path("dst.txt").c_str(), false));
  EXPECT_NE(SYS_GetLastError(), 0u);
  EXPECT_EQ(Read("dst.txt"), "old");
  EXPECT_EQ(SYS_GetFileAttributes(Path("dst.txt.copying").c_str()), win32::INVALID_FILE_ATTRIBUTES);

  Write("src.txt", "new content");
  // The failed copy above removed the first part file, so it is planted again to check that a copy
  // that succeeds also gets past one.
  Write("dst.txt.copying", "half of a killed copy");
  EXPECT_TRUE(SYS_CopyFile(Path("src.txt").c_str(), Path("dst.txt").c_str(), false));
  EXPECT_EQ(Read("dst.txt"), "new content");
  EXPECT_EQ(Read("src.txt"), "new content");
  EXPECT_EQ(SYS_GetFileAttributes(Path("dst.txt.copying").c_str()), win32::INVALID_FILE_ATTRIBUTES);
  SYS_DeleteDirectory(Path("folder").c_str(), true);
}

TEST_F(SysFiles, RecursiveDeleteAndFileTimes) {
  ASSERT_TRUE(SYS_CreateDirectory(Path("sub").c_str()));
  ASSERT_TRUE(SYS_CreateDirectory(Path("sub/deeper").c_str()));
  Write("sub/x", "1");
  Write("sub/deeper/y.bin", "2");
  // Without the recursive flag a folder that still has entries is kept.
  EXPECT_FALSE(SYS_DeleteDirectory(Path("sub").c_str(), false));
  EXPECT_TRUE(SYS_DeleteDirectory(Path("sub").c_str(), true));
  EXPECT_EQ(SYS_GetFileAttributes(Path("sub").c_str()), win32::INVALID_FILE_ATTRIBUTES);

  Write("t.txt", "t");
  const uint64_t stamp = 132000000000000000ull;  // in 2019
  EXPECT_TRUE(SYS_SetFileTime(Path("t.txt").c_str(), stamp));
  // File times count units of 100 nanoseconds. Dividing by 10000000 compares whole seconds, so a
  // file system that stores coarser times still passes.
  EXPECT_EQ(SYS_GetFileTime(Path("t.txt").c_str()) / 10000000u, stamp / 10000000u);
  // A missing file has the time 0.
  EXPECT_EQ(SYS_GetFileTime(Path("none").c_str()), 0u);
  EXPECT_FALSE(SYS_SetFileTime(Path("none").c_str(), stamp));

  const int32_t month = SYS_GetMonth(), day = SYS_GetDay(), year = SYS_GetYear();
  EXPECT_TRUE(month >= 1 && month <= 12);
  EXPECT_TRUE(day >= 1 && day <= 31);
  EXPECT_GE(year, 2020);
  EXPECT_LE(SYS_GetDayOfWeek(), 6);
}

TEST(EngineFolders, ForwardSlashesAndTheTemporaryFolder) {
  const std::string current = SYS_GetCurrentDirectory();
  EXPECT_FALSE(current.empty());
  EXPECT_EQ(current.find('\\'), std::string::npos);
  APP_SetTempFolder();
  const std::string temp = APP_GetTempFolder();
  // Six letters for the folder's own name and at least one character of path before it.
  EXPECT_GE(temp.size(), 7u);
  EXPECT_EQ(temp.substr(temp.size() - 6), "Morvan");
  EXPECT_STREQ(APP_GetRootPathPrefix(), "");
}

TEST(EngineStrings, WideNarrowAndTokens) {
  WideString wide;
  wide.Assign(u"Morvan");
  EXPECT_EQ(std::u16string(wide.Get()), u"Morvan");
  wide.Assign(u"A much longer wide text");
  EXPECT_EQ(std::u16string(wide.Get()), u"A much longer wide text");
  // Assigning null to a string that has held text leaves an empty text to read, not a null
  // pointer. Only a string that never held anything answers null, as the next one does.
  wide.Assign(nullptr);
  EXPECT_EQ(std::u16string(wide.Get()), u"");
  WideString empty;
  empty.Assign(u"");
  EXPECT_EQ(empty.Get(), nullptr);  // nothing to hold
  EXPECT_TRUE(empty.Append(u""));
  EXPECT_TRUE(empty.Append(nullptr));
  EXPECT_EQ(empty.Get(), nullptr);  // empty to empty stays empty

  // Appending to empty, to a text, nothing, and the string to itself (its
  // buffer grows under the source).
  WideString joined;
  EXPECT_TRUE(joined.Append(u"Mor"));
  EXPECT_EQ(std::u16string(joined.Get()), u"Mor");
  EXPECT_TRUE(joined.Append(u"van"));
  EXPECT_TRUE(joined.Append(u""));
  EXPECT_EQ(std::u16string(joined.Get()), u"Morvan");
  EXPECT_TRUE(joined.Append(joined.Get()));
  EXPECT_EQ(std::u16string(joined.Get()), u"MorvanMorvan");
  // The source starts inside the string's own buffer: index 9 of the twelve characters is the last
  // "van", which makes fifteen.
  EXPECT_TRUE(joined.Append(joined.Get() + 9));
  EXPECT_EQ(std::u16string(joined.Get()), u"MorvanMorvanvan");

  NarrowString narrow;
  narrow.AssignN("abcdef", 3);
  EXPECT_STREQ(narrow.Get(), "abc");
  narrow.AssignN("xy", 5);  // a shorter text ends early
  EXPECT_STREQ(narrow.Get(), "xy");
  narrow.AssignN(nullptr, 2);
  EXPECT_STREQ(narrow.Get(), "");

  char text[] = ",,alpha, beta,,gamma,,";
  // The second argument is a set of separator characters, not one separator string. Runs of them
  // are skipped at the start, between tokens and at the end, so no empty token comes out, and
  // after the last token Next keeps answering null.
  StrTokenizer tokens(text, ", ");
  EXPECT_STREQ(tokens.Next(), "alpha");
  EXPECT_STREQ(tokens.Next(), "beta");
  EXPECT_STREQ(tokens.Next(), "gamma");
  EXPECT_EQ(tokens.Next(), nullptr);
  EXPECT_EQ(tokens.Next(), nullptr);

  // Case counts: 'A' (65) sorts before 'a' (97).
  EXPECT_LT(Str_Compare("Abc", "abc"), 0);
  // Null compares as an empty text.
  EXPECT_EQ(Str_Compare(nullptr, ""), 0);
  // Kinds 2 and 5 share a name, and a negative kind gets that name as well.
  const char* const kinds[] = {"Wor", "SndStream", "Gen", "Mip0", "Video", "Gen"};
  for (int32_t k = 0; k < 6; ++k) EXPECT_STREQ(BIG_DataKindName(k), kinds[k]);
  EXPECT_STREQ(BIG_DataKindName(-3), "Gen");
}

// A mouse that answers from its public fields. Nothing changes by itself between calls: a fresh
// press stays fresh until the test clears it.
class FakeMouse final : public EngineMouseDevice {
 public:
  void GetCursorPosition(float* x, float* y) override {
    *x = m_X;
    *y = m_Y;
  }
  void GetMovement(float* x, float* y) override { *x = *y = 0.0f; }
  bool IsButtonDown(uint32_t b) override { return b == m_Down; }
  bool IsButtonJustPressed(uint32_t b) override { return b == m_Down && m_Fresh; }
  bool IsButtonJustReleased(uint32_t) override { return false; }
  int32_t GetWheel() override { return m_Wheel; }
  // Keeps the order of the parameters (top, bottom, left, right), which the rectangle check relies
  // on.
  void SetRect(float top, float bottom, float left, float right) override {
    m_Rect[0] = top;
    m_Rect[1] = bottom;
    m_Rect[2] = left;
    m_Rect[3] = right;
  }
  float m_X = 0, m_Y = 0;
  // Index of the one button that is held; two cannot be down at once.
  uint32_t m_Down = 99;
  bool m_Fresh = false;
  int32_t m_Wheel = 0;
  float m_Rect[4] = {};
};

// A graphics device that says whether it runs windowed, and the game window
// with a 8-pixel border and a 31-pixel caption.
class WindowedDevice final : public ksvc::Registered<WindowedDevice, ksvc::GraphicsStub> {
 public:
  static constexpr const char* kImplementationName = "platformtest::Device";
  bool IsWindowed() override { return m_Windowed; }
  bool m_Windowed = true;
};
class FramedWindow final : public ksvc::Registered<FramedWindow, ksvc::WindowStub> {
 public:
  static constexpr const char* kImplementationName = "platformtest::Window";
  // Window size first, then client size. 1936 - 1920 = 16 gives 8 pixels of border on each side,
  // and 1239 - 1200 = 39 leaves 31 above the client area once the 8 at the bottom are taken off.
  bool GetActiveWindowSizes(int32_t* ww, int32_t* wh, int32_t* cw, int32_t* ch) override {
    *ww = 1936;
    *wh = 1239;
    *cw = 1920;
    *ch = 1200;
    return true;
  }
};

class MouseStateTest : public ::testing::Test {
 protected:
  // The globals go back to their defaults before the device is set and the input reset, so each
  // test starts from the same state in whatever order the tests run.
  void SetUp() override {
    g_MouseState = MouseState{};
    app::g_Options = app::Options{};
    INP_SetMouseDevice(&m_Mouse);
    INP_MouseReset();
  }
  void TearDown() override {
    g_MouseState = MouseState{};
    app::g_Options = app::Options{};
  }
  // The frame step is needed after the options change: the tests read the area only once it has
  // run.
  void Resolution(int32_t w, int32_t h) {
    app::g_Options.m_Width = w;
    app::g_Options.m_Height = h;
    INP_MouseFrameStep();
  }
  FakeMouse m_Mouse;
};

// The area is the largest 16:9 rectangle that fits the resolution. 1280x1024 keeps its width and
// gets 1280 * 9 / 16 = 720 lines; 2560x1080 is too wide, so it keeps its height and gets 1080 * 16
// / 9 = 1920 columns.
TEST_F(MouseStateTest, SixteenByNineArea) {
  struct Case {
    int32_t w, h;
    uint32_t areaW, areaH;
  } const cases[] = {{1920, 1200, 1920, 1080}, {1280, 1024, 1280, 720}, {1920, 1080, 1920, 1080}, {2560, 1080, 1920, 1080}};
  for (const Case& c : cases) {
    Resolution(c.w, c.h);
    EXPECT_EQ(g_MouseState.m_AreaWidth, c.areaW) << c.w << "x" << c.h;
    EXPECT_EQ(g_MouseState.m_AreaHeight, c.areaH) << c.w << "x" << c.h;
  }
}

TEST_F(MouseStateTest, PositionsInTheWindowAndNormalized) {
  Resolution(1920, 1200);
  m_Mouse.m_X = 960;
  // The area is 1080 of 1200 lines high, which leaves a bar of 60 above and below. The bar comes
  // off first: (600 - 60) / 1080 = 0.5.
  m_Mouse.m_Y = 60 + 540;
  mth::Vector3 p = INP_GetMousePosInWindow();
  EXPECT_FLOAT_EQ(p.x, 0.5f);
  EXPECT_FLOAT_EQ(p.y, 0.5f);
  // Windowed: the border and caption come off first, once both the device
  // and the window are there.
  m_Mouse.m_X = 960 + 8;
  m_Mouse.m_Y = 600 + 31;
  {
    // Both services are registered only inside this block, and the end of the block takes them
    // away again.
    ksvc::ScopedService<WindowedDevice> device("graphics::ServicesInterface");
    p = INP_GetMousePosInWindow();
    EXPECT_FLOAT_EQ(p.x, 968.0f / 1920.0f);  // no window: nothing comes off
    ksvc::ScopedService<FramedWindow> window("app::WindowInterface");
    ASSERT_TRUE(device.Get() && window.Get());
    p = INP_GetMousePosInWindow();
    EXPECT_FLOAT_EQ(p.x, 0.5f);
    EXPECT_FLOAT_EQ(p.y, 0.5f);
    device->m_Windowed = false;  // full screen: the cursor counts from the corner
    p = INP_GetMousePosInWindow();
    // Only the bar of 60 comes off here, not the caption of 31.
    EXPECT_FLOAT_EQ(p.y, (631.0f - 60.0f) / 1080.0f);
  }
  p = INP_GetMousePosInWindow();  // the services are gone again
  EXPECT_FLOAT_EQ(p.x, 968.0f / 1920.0f);

  INP_SetMouseScale(2.0f);
  p = INP_GetMousePosNormalized();
  // The cursor position is divided by the scale and not by the area: 968 / 2 = 484.
  EXPECT_FLOAT_EQ(p.x, 484.0f);
  INP_MouseDisable();
  p = INP_GetMousePosNormalized();
  EXPECT_EQ(p.x, 0.0f);
  // The arguments are left, top, right, bottom, while the device takes top, bottom, left, right.
  // So 20 arrives first and 1930 last.
  INP_SetMouseWindowRect(10, 20, 1930, 1220);
  EXPECT_EQ(m_Mouse.m_Rect[0], 20.0f);
  EXPECT_EQ(m_Mouse.m_Rect[3], 1930.0f);
}

// The input functions take a button as a bit, the device takes an index: bit 4 is index 2. Bits 8
// and 16 are the two directions of the wheel.
TEST_F(MouseStateTest, ButtonsAndTheWheel) {
  m_Mouse.m_Down = 2;  // device index 2: bit 4
  m_Mouse.m_Fresh = true;
  EXPECT_TRUE(INP_IsMouseButtonDown(4));
  EXPECT_TRUE(INP_IsMouseButtonJustPressed(4));
  EXPECT_FALSE(INP_IsMouseButtonDown(1));
  EXPECT_FALSE(INP_IsMouseButtonDown(32));  // no such button
  // A button whose bit is cleared in the mask reads as up although the device still holds it down.
  INP_SetMouseButtonMask(~4u);
  EXPECT_FALSE(INP_IsMouseButtonDown(4));
  INP_SetMouseButtonMask(0xFFFFFFFFu);

  // A turn towards the user: kind 16 is just pressed for one update, down
  // while the position stays negative, released when it comes back.
  m_Mouse.m_Wheel = -1;
  INP_MouseFrameStep();
  EXPECT_TRUE(INP_IsMouseButtonJustPressed(16));
  EXPECT_TRUE(INP_IsMouseButtonDown(16));
  EXPECT_FALSE(INP_IsMouseButtonDown(8));
  INP_MouseFrameStep();
  EXPECT_FALSE(INP_IsMouseButtonJustPressed(16));
  EXPECT_TRUE(INP_IsMouseButtonDown(16));
  m_Mouse.m_Wheel = 0;
  INP_MouseFrameStep();
  EXPECT_TRUE(INP_IsMouseButtonJustReleased(16));
  EXPECT_FALSE(INP_IsMouseButtonJustReleased(8));
  // A turn the other way uses bit 8.
  m_Mouse.m_Wheel = 2;
  INP_MouseFrameStep();
  EXPECT_TRUE(INP_IsMouseButtonJustPressed(8));

  INP_SetMouseDevice(nullptr);
  // The wheel field is still 2 and no frame step has run: without a device the button reads as up
  // at once.
  EXPECT_FALSE(INP_IsMouseButtonDown(8));
  EXPECT_EQ(INP_GetMousePosInWindow().x, 0.0f);
}

}  // namespace

#include "kernel/platform/accessors.h"

namespace {

TEST(EngineAccessors, ReturnTheGlobals) {
  // The first two accessors must return the very object the kernel uses; the third only has to
  // return something.
  EXPECT_EQ(APP_GetAllocatorInterface(), mem::GetAllocator());
  EXPECT_EQ(APP_GetBigInterface(), big::g_pInterface);
  EXPECT_NE(APP_GetInputDeviceManager(), nullptr);
}

}  // namespace
