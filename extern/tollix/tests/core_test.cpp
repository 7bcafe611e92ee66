/*
 * Exercises the library's core layer: counted start and stop, singleton access, assertion
 * handlers, error codes, debug output, system helpers, dynamic loading and symbol set-up. Tests on
 * the LifecycleTest fixture run with assertions going to the recorder and call StartUp and
 * Shutdown themselves, because the fixture leaves the library stopped. The plain tests call their
 * subject directly, without the recorder. The assert handler, lifecycle sinks, debug sinks and
 * reported dbghelp version outlive a single call, so a test that changes one puts it back before
 * it ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core1a_support.h"
#include "dbghelp/dbghelp.h"
#include "tollix/core/debugoutput.h"
#include "tollix/core/dynamiclibrary.h"
#include "tollix/core/error.h"
#include "tollix/core/system.h"
#include "tollix/dbghelp/windbghelp.h"
#include "tollix/memory/memhook.h"
#include "tollix/memory/mempagemarker.h"
#include "win32/memory.h"

namespace Tollix {
// A singleton type never built: its accessor sees 0.
struct NeverBuilt {};
TOLLIX_SINGLETON_ACCESSOR(NeverBuilt)
}  // namespace Tollix

namespace {

using namespace Tollix;
using core1a::Reported;
using core1a::Reports;

// The user pointer must address an int that lives as long as the sink stays registered, since each
// event writes through it.
uint32_t CountEvent(uint32_t, void*, void* user) {
  ++*static_cast<int*>(user);
  return 0;
}

using LifecycleTest = core1a::RecordAsserts;

TEST_F(LifecycleTest, StartAndShutdownAreCountedAndAccessorsReportMisuse) {
  EXPECT_EQ(GetSingleton<NeverBuilt>(), nullptr);
  EXPECT_TRUE(Reported("Tollix called before it is initialized"));
  EXPECT_TRUE(Reported("pRef != 0"));

  // The counters are locals handed to the notifier by address, which is why both sinks are removed
  // at the end of the test.
  int started = 0, stopping = 0;
  GetLifecycleNotifier().AddSink(LIFECYCLE_STARTED, &CountEvent, &started);
  GetLifecycleNotifier().AddSink(LIFECYCLE_SHUTDOWN, &CountEvent, &stopping);
  StartUp();
  MemPageMarker* marker = GetSingleton<MemPageMarker>();
  // A nested start only raises the count: the marker keeps its address and LIFECYCLE_STARTED is
  // not sent again. Two starts therefore need two shutdowns, and the first of them leaves the
  // library running.
  StartUp();
  EXPECT_EQ(GetSingleton<MemPageMarker>(), marker);  // built once
  EXPECT_EQ(started, 1);
  EXPECT_EQ(GetStartedMagic(), 12985u);
  EXPECT_GE(GetStartUpMemory(), TOLLIX_HW_MEM_PAGE_SIZE);  // at least the mark table
  Shutdown();
  EXPECT_TRUE(IsStarted());
  EXPECT_EQ(stopping, 0);
  Shutdown();
  EXPECT_FALSE(IsStarted());
  EXPECT_EQ(stopping, 1);
  EXPECT_EQ(GetStartedMagic(), 0u);
  EXPECT_EQ(GetStartUpMemory(), 0u);
  // The two texts matched earlier belong to one report, one as its explanation and the other as
  // its expression, so the total is 1 and not 2.
  EXPECT_EQ(Reports().size(), 1u);  // only the never-built probe

  // After the last shutdown the accessor yields a marker address, distinct from the null seen for
  // a type never built. It may be compared but not dereferenced.
  MemHook* late = GetSingleton<MemHook>();  // the caller continues with the value
  EXPECT_EQ(late, DestroyedSingleton<MemHook>());
  EXPECT_TRUE(Reported("Tollix called after it was shutdown"));
  EXPECT_TRUE(Reported("pRef != (MemHook*)-1"));
  for (const auto& r : Reports()) {
    if (r.expression == "pRef != (MemHook*)-1") {
      EXPECT_NE(r.file.find("memhook.h"), std::string::npos);
    }
  }

  // A start after a full stop builds everything again.
  StartUp();
  EXPECT_NE(GetSingleton<MemPageMarker>(), DestroyedSingleton<MemPageMarker>());
  // The sinks were added once and still count this second start, so registrations survive a full
  // stop.
  EXPECT_EQ(started, 2);
  Shutdown();
  GetLifecycleNotifier().RemoveSink(LIFECYCLE_STARTED, &CountEvent, &started);
  GetLifecycleNotifier().RemoveSink(LIFECYCLE_SHUTDOWN, &CountEvent, &stopping);
}

// A hook still connected above the default one at shutdown is reported, and shutdown also
// disconnects it, so the local object is no longer linked when it goes out of scope.
TEST_F(LifecycleTest, ShutdownWithAnExtraHookIsReported) {
  StartUp();
  MemHookInterface extra;
  extra.SetHookMgr(&TOLLIX_GOBJ(MemHook));
  extra.Connect(TOLLIX_GOBJ(MemHook).GetTopHook());
  Shutdown();
  EXPECT_TRUE(Reported("GetTopHook() == &m_DefaultHook"));
  EXPECT_FALSE(extra.IsHooked());
}

TEST(Assert, FailedCheckIsReportedAndTheCallerContinues) {
  // No debugger is attached: both handlers print and return.
  testing::internal::CaptureStdout();
  // The percent signs in this expression and the next must come out unchanged, which would fail if
  // the text were used as a format string.
  EXPECT_EQ(BuiltInAssertHandler("(TOLLIX_PTR_TO_ADDR(obj) % Alignment) == 0", "why", "file.cpp", 7, 0), 0u);
  EXPECT_EQ(LibraryAssertHandler("a % b", "", "lib.cpp", 9, 0), 0u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\n\nfile.cpp(7) : ASSERT FAILURE: (TOLLIX_PTR_TO_ADDR(obj) % Alignment) == 0(why)\n"),
            std::string::npos);
  EXPECT_NE(out.find("lib.cpp(9) : ASSERT FAILURE: a % b()"), std::string::npos);

  char small[16];
  // The full text does not fit, so it is cut to 15 characters plus the terminator; the result
  // counts the characters without the terminator.
  EXPECT_EQ(FormatAssertText(small, sizeof small, "x", "y", "f", 1), 15u);
  EXPECT_EQ(std::strlen(small), 15u);

  // Replacement: keepCustom keeps a custom handler; null restores the built-in one.
  const AssertHandler original = SetAssertHandler(&core1a::Record);
  EXPECT_EQ(SetAssertHandler(&LibraryAssertHandler, true), &core1a::Record);
  EXPECT_EQ(GetAssertHandler(), &core1a::Record);
  core1a::Reports().clear();
  int x = 1;
  // The macro yields the outcome of the condition, so code can test it and carry on after a
  // failure.
  const bool held = TOLLIX_ASSERT(x == 2);
  EXPECT_FALSE(held);
  EXPECT_TRUE(Reported("x == 2"));
  SetAssertHandler(nullptr);
  EXPECT_EQ(GetAssertHandler(), &BuiltInAssertHandler);
  SetAssertHandler(original);
}

TEST(ErrorCodes, NamesAndClamping) {
  Error error;
  EXPECT_STREQ(error.GetName(0), "Ok");
  EXPECT_STREQ(error.GetName(Error::Unsupported), "Unsupported");
  EXPECT_STREQ(error.GetName(31), "EndOfFile");
  EXPECT_STREQ(error.GetName(40), "Unknown");
  error.Set(40);
  // Codes beyond the known range are stored as 32, whatever number was passed.
  EXPECT_EQ(error.Get(), 32u);
  error.Set(Error::TimeOut);
  // Passing nb_err_max asks for the name of the code currently stored, here the TimeOut set just
  // before.
  EXPECT_STREQ(error.GetName(Error::nb_err_max), "TimeOut");
  error.Clear();
  EXPECT_EQ(error.Get(), 0u);
}

std::vector<std::string> g_Lines;
void Capture(uint32_t, const char* text) { g_Lines.push_back(text); }

TEST(DebugOutput, SinkLimitAndHexDump) {
  DebugOutput::Reset();
  ASSERT_EQ(DebugOutput::GetSinkCount(), 2u);  // debugger and console
  // Sinks differ by their object.
  std::vector<int> objects(20);
  auto invoker = [](const DebugOutput::Sink&, uint32_t, const char*) {};
  int added = 0;
  for (int& o : objects) {
    DebugOutput::Sink sink;
    sink.function = reinterpret_cast<void*>(&Capture);
    sink.object = &o;
    sink.invoker = invoker;
    if (DebugOutput::AddSink(sink)) ++added;
  }
  // The table holds 16 sinks: 2 are built in, 14 of the 20 candidates fit and the last 6 are
  // refused.
  EXPECT_EQ(added, 14);  // the seventeenth is refused
  // Empties the full table so that Capture can be added, and drops the pointers into the local
  // vector.
  DebugOutput::Reset();
  g_Lines.clear();
  ASSERT_TRUE(DebugOutput::AddSink(&Capture));
  // Rows start at multiples of 16, so the alignment fixes the columns: a dump of 5 bytes from
  // offset 3 fills columns 3 to 7 of a single row.
  alignas(16) unsigned char bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>('A' + i);
  bytes[4] = 0x07;
  // The console sink is registered again after the reset, so its copy of the dump is captured and
  // dropped.
  testing::internal::CaptureStdout();
  DebugOutput::HexDump(1, bytes + 3, 5);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(g_Lines.size(), 1u);
  const std::string& line = g_Lines[0];
  // Hex for byte n of the first eight starts at 10 + 3n, so byte 3 is at 19 and byte 7 at 31. The
  // text column starts at 60 with one character per byte, and 60 + 16 puts the newline at 76.
  ASSERT_EQ(line.size(), 77u);
  EXPECT_EQ(line[8], ':');
  EXPECT_EQ(line.substr(10, 9), std::string(9, ' '));            // bytes 0-2 blank
  EXPECT_EQ(line.substr(19, 2), "44");                            // byte 3 = 'D'
  EXPECT_EQ(line.substr(22, 2), "07");
  EXPECT_EQ(line.substr(31, 2), "48");                            // byte 7
  EXPECT_EQ(line.substr(33, 27), std::string(27, ' '));           // bytes 8-15 blank (with the gap)
  EXPECT_EQ(line.substr(60, 8), "   D.FGH");
  EXPECT_EQ(line[76], '\n');
  DebugOutput::Reset();
}

TEST(System, TextHelpers) {
  char out[64];
  ASSERT_NE(System::ExpandPathTemplate(out, "$pdata/x", sizeof out), nullptr);
  EXPECT_STREQ(out, "win32data/x");
  // An unknown letter after the dollar sign is copied through together with the sign.
  ASSERT_NE(System::ExpandPathTemplate(out, "a$xb", sizeof out), nullptr);
  EXPECT_STREQ(out, "a$xb");
  EXPECT_EQ(System::ExpandPathTemplate(out, "$P", 5), nullptr);  // "win32" and its terminator need 6
  EXPECT_EQ(System::ExpandPathTemplate(out, nullptr, 5), nullptr);
  char exe[64];
  System::GetExeName(exe, 63);
  std::string stem = exe;
  // Without a dot, find gives npos and substr keeps the whole name.
  stem = stem.substr(0, stem.find('.'));
  ASSERT_NE(System::ExpandPathTemplate(out, "$N.log", sizeof out), nullptr);
  EXPECT_EQ(std::string(out), stem + ".log");

  EXPECT_STREQ(System::SkipDevicePrefix("disk:data/file"), "data/file");
  EXPECT_STREQ(System::SkipDevicePrefix("data/file"), "data/file");
  EXPECT_STREQ(System::SkipDevicePrefix("dev:<alias>rest"), "rest");

  EXPECT_EQ(System::VendorFromString("GenuineIntel"), System::VENDOR_INTEL);
  // Early AMD processors report this vendor string instead of "AuthenticAMD".
  EXPECT_EQ(System::VendorFromString("AMD ISBETTER"), System::VENDOR_AMD);
  EXPECT_EQ(System::VendorFromString("TransmetaCPU"), System::VENDOR_TRANSMETA);
  EXPECT_EQ(System::VendorFromString("SomethingNew"), System::VENDOR_UNKNOWN);
  EXPECT_GE(System::GetSystemInfo().ProcessorCount, 1u);
  EXPECT_STREQ(System::GetSystemInfo().LogicalDrives, "\\\\");
}

TEST(System, FindDifferentAndRanges) {
  alignas(8) uint8_t data[64];
  // In an 8-byte aligned array these offsets begin the scan both on and off a word boundary. With
  // a single differing byte, the forward and backward searches must agree on it.
  for (size_t start : {0, 1, 7}) {
    for (size_t at : {0, 5, 20, 40}) {
      if (at < start) continue;
      std::memset(data, 0xAB, sizeof data);
      data[at] = 1;
      EXPECT_EQ(System::FindFirstDifferent(data + start, 0xAB, 64 - start), data + at);
      EXPECT_EQ(System::FindLastDifferent(data + start, 0xAB, 64 - start), data + at);
    }
  }
  std::memset(data, 0, sizeof data);
  EXPECT_EQ(System::FindFirstDifferent(data, 0, 64), nullptr);
  EXPECT_EQ(System::FindLastDifferent(data + 3, 0, 61), nullptr);

  EXPECT_TRUE(System::IsOnCurrentStack(&data));
  static int notOnStack;
  EXPECT_FALSE(System::IsOnCurrentStack(&notOnStack));

  char* pages = static_cast<char*>(win32::VirtualAlloc(nullptr, 0x10000, win32::MEM_RESERVE | win32::MEM_COMMIT,
                                                       win32::PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  EXPECT_FALSE(System::IsBadReadRange(pages, 0x10000 - 1));
  EXPECT_TRUE(System::IsBadReadRange(pages, 0x10000));  // reaches the end of the region
  EXPECT_FALSE(System::IsBadWriteRange(pages + 16, 32));
  win32::VirtualFree(pages, 0, win32::MEM_RELEASE);
}

TEST_F(LifecycleTest, MemCopyRefusesOverlap) {
  char buffer[16] = "abcdefgh";
  // Source bytes 0 to 3 and destination bytes 2 to 5 share two bytes, so the copy is reported and
  // nothing is written. Destination 8 lies past the source's end at 4 and is accepted.
  System::MemCopy(buffer + 2, buffer, 4);
  EXPECT_TRUE(Reported("(((size_t)dest + num) <= (size_t)src) || ((size_t)dest >= ((size_t)src + num))"));
  EXPECT_STREQ(buffer, "abcdefgh");
  System::MemCopy(buffer + 8, buffer, 4);
  EXPECT_EQ(std::string(buffer + 8, 4), "abcd");
}

class Refusing : public DynamicLibrary {
 public:
  int checks = 0;

 protected:
  // Returning false vetoes a library that did load, and Load then leaves the object unloaded.
  bool OnLoaded(const char*) override {
    ++checks;
    return false;
  }
};

TEST(DynamicLibraryTest, LoadRulesAndDebugHelpVersionCheck) {
  DynamicLibrary missing("no-such-library.dll");
  EXPECT_FALSE(missing.IsLoaded());
  // A failed load in the constructor leaves the object usable for another attempt.
  missing.Load("dbghelp.dll");
  EXPECT_TRUE(missing.IsLoaded());
  missing.Unload();
  EXPECT_FALSE(missing.IsLoaded());

  Refusing refusing;
  refusing.Load("dbghelp.dll");
  EXPECT_EQ(refusing.checks, 1);
  EXPECT_FALSE(refusing.IsLoaded());

  // Both sides of the version check.
  dbghelp::DWORD ms = 0, ls = 0;
  dbghelp::GetFileVersion(&ms, &ls);
  // Each half packs two 16-bit numbers, giving 5.1.2600.2180, which is refused; build part 2181
  // below is accepted. The version is set before each WinDbgHelp is built because construction
  // does the loading and the check.
  dbghelp::SetFileVersion((5u << 16) | 1u, (2600u << 16) | 2180u);
  {
    WinDbgHelp old;
    EXPECT_FALSE(old.IsLoaded());
    for (uint32_t i = 0; i < WinDbgHelp::FUNCTION_COUNT; ++i) EXPECT_EQ(old.GetFunction(i), nullptr) << i;
  }
  dbghelp::SetFileVersion((5u << 16) | 1u, (2600u << 16) | 2181u);
  {
    WinDbgHelp current;
    EXPECT_TRUE(current.IsLoaded());
    for (uint32_t i = 0; i < WinDbgHelp::FUNCTION_COUNT; ++i)
      EXPECT_NE(current.GetFunction(i), nullptr) << WinDbgHelp::GetFunctionName(i);
  }
  dbghelp::SetFileVersion(ms, ls);
}

TEST_F(LifecycleTest, StartUpInitialisesSymbolsWithTheSearchPath) {
  StartUp();
  EXPECT_TRUE(TOLLIX_GOBJ(WinDbgHelp).IsLoaded());
  EXPECT_TRUE(dbghelp::IsSymbolHandlerInitialized());
  const std::string path = TOLLIX_GOBJ(SymbolHandler).GetSearchPath();
  EXPECT_EQ(std::string(dbghelp::GetSymbolSearchPath()), path);
  EXPECT_FALSE(path.empty());
  EXPECT_NE(path.back(), ';');
  // Masking with both flags and comparing with 0 requires that neither is set.
  EXPECT_EQ(dbghelp::SymGetOptions() & (dbghelp::SYMOPT_UNDNAME | dbghelp::SYMOPT_DEFERRED_LOADS), 0u);
  Shutdown();
  EXPECT_FALSE(dbghelp::IsSymbolHandlerInitialized());
}

}  // namespace
