/*
 * Exercises the dbghelp library both through the win32 loader and version calls, which find it by
 * its Windows file name, and through direct calls in the dbghelp namespace. The version setting
 * and the symbol handler outlive a single call, so the version test saves and restores the one,
 * and the handler test closes the other with SymCleanup. Stack walking and address lookup are
 * tested without a SymInitialize call in that test.
 */
#include "dbghelp/dbghelp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "win32/library.h"
#include "win32/version.h"

namespace {

// Kept out of line so that it has a stack frame of its own to report. The same frame goes back
// into each call, carrying the walk's position, until StackWalk64 returns false. With no frames,
// first stays untouched.
__attribute__((noinline)) int WalkFromHere(dbghelp::STACKFRAME64* first) {
  dbghelp::STACKFRAME64 frame{};
  int frames = 0;
  while (dbghelp::StackWalk64(0, nullptr, nullptr, &frame, nullptr, nullptr, nullptr, nullptr, nullptr)) {
    // Copied at once, because the next call reuses frame.
    if (frames == 0) *first = frame;
    ++frames;
  }
  return frames;
}

TEST(DbgHelp, LoadsByItsWindowsNameAndBindsEntryPoints) {
  win32::HMODULE module = win32::LoadLibraryA("dbghelp.dll");
  ASSERT_NE(module, nullptr);
  for (const char* name : {"SymInitialize", "StackWalk64", "SymGetSymFromAddr64", "MiniDumpWriteDump"})
    EXPECT_NE(win32::GetProcAddress(module, name), nullptr) << name;
  // Equal addresses show that the loader hands out the very function this test links against.
  EXPECT_EQ(reinterpret_cast<void*>(win32::GetProcAddress(module, "SymInitialize")),
            reinterpret_cast<void*>(&dbghelp::SymInitialize));
  win32::FreeLibrary(module);
}

TEST(DbgHelp, VersionResourceFollowsTheTestSetting) {
  win32::DWORD ms = 0, ls = 0;
  dbghelp::GetFileVersion(&ms, &ls);
  // Each DWORD packs two 16-bit parts, high part first: 5.1 becomes 0x00050001, and 2600.2180
  // becomes 0x0A280884.
  dbghelp::SetFileVersion((5u << 16) | 1u, (2600u << 16) | 2180u);
  win32::DWORD handle = 0;
  const win32::DWORD size = win32::GetFileVersionInfoSizeA("dbghelp.dll", &handle);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(win32::GetFileVersionInfoA("dbghelp.dll", handle, size, block.data()));
  void* value = nullptr;
  win32::UINT length = 0;
  ASSERT_TRUE(win32::VerQueryValueA(block.data(), "\\", &value, &length));
  const auto* info = static_cast<const win32::VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(info->dwFileVersionMS, (5u << 16) | 1u);
  EXPECT_EQ(info->dwFileVersionLS, (2600u << 16) | 2180u);
  // The block answers for the root entry only; a query for string data must fail.
  EXPECT_FALSE(win32::VerQueryValueA(block.data(), "\\StringFileInfo", &value, &length));
  dbghelp::SetFileVersion(ms, ls);
  EXPECT_EQ(win32::GetFileVersionInfoSizeA("no-such-library.dll", &handle), 0u);
}

TEST(DbgHelp, StackWalkAndSymbolLookup) {
  dbghelp::STACKFRAME64 first{};
  const int frames = WalkFromHere(&first);
  EXPECT_GE(frames, 3);
  ASSERT_NE(first.AddrPC.Offset, 0u);
  // The first reported frame is inside WalkFromHere (its caller's frame is the return).
  EXPECT_NE(first.AddrReturn.Offset, 0u);

  // The name is written past the end of the struct, so the buffer adds 256 bytes, matching
  // MaxNameLength.
  alignas(dbghelp::IMAGEHLP_SYMBOL64) char storage[sizeof(dbghelp::IMAGEHLP_SYMBOL64) + 256] = {};
  auto* symbol = reinterpret_cast<dbghelp::IMAGEHLP_SYMBOL64*>(storage);
  symbol->SizeOfStruct = sizeof(dbghelp::IMAGEHLP_SYMBOL64);
  symbol->MaxNameLength = 256;
  dbghelp::DWORD64 displacement = 0;
  // Four bytes into the function, so the lookup must find the enclosing symbol and report a
  // displacement of 4.
  const auto address = reinterpret_cast<dbghelp::DWORD64>(&dbghelp::SymCleanup) + 4;
  ASSERT_TRUE(dbghelp::SymGetSymFromAddr64(nullptr, address, &displacement, symbol));
  EXPECT_STREQ(symbol->Name, "SymCleanup");
  EXPECT_EQ(displacement, 4u);

  dbghelp::IMAGEHLP_MODULE64 module{};
  ASSERT_TRUE(dbghelp::SymGetModuleInfo64(nullptr, address, &module));
  EXPECT_STREQ(module.ModuleName, "dbghelp.dll");
  EXPECT_FALSE(dbghelp::SymGetLineFromAddr64(nullptr, address, nullptr, nullptr));
}

TEST(DbgHelp, SymbolHandlerStateAndModules) {
  EXPECT_FALSE(dbghelp::SymSetSearchPath(nullptr, "x"));  // not initialised
  ASSERT_TRUE(dbghelp::SymInitialize(nullptr, "a;b", 1));
  EXPECT_TRUE(dbghelp::IsSymbolHandlerInitialized());
  EXPECT_STREQ(dbghelp::GetSymbolSearchPath(), "a;b");
  EXPECT_TRUE(dbghelp::SymSetSearchPath(nullptr, "c"));
  EXPECT_STREQ(dbghelp::GetSymbolSearchPath(), "c");
  dbghelp::SymSetOptions(dbghelp::SYMOPT_LOAD_LINES);
  EXPECT_EQ(dbghelp::SymGetOptions(), dbghelp::SYMOPT_LOAD_LINES);
  int count = 0;
  bool sawSelf = false;
  // A captureless lambda converts to a plain function pointer, so the results travel through the
  // user pointer.
  struct Ctx {
    int* count;
    bool* sawSelf;
  } ctx{&count, &sawSelf};
  EXPECT_TRUE(dbghelp::EnumerateLoadedModules64(
      nullptr,
      [](const char* name, dbghelp::DWORD64, dbghelp::DWORD, void* user) -> dbghelp::BOOL {
        auto* c = static_cast<Ctx*>(user);
        ++*c->count;
        if (std::strstr(name, "dbghelp.dll")) *c->sawSelf = true;
        // Nonzero continues the enumeration; the count above 1 depends on it.
        return 1;
      },
      &ctx));
  EXPECT_GT(count, 1);
  EXPECT_TRUE(sawSelf);
  EXPECT_TRUE(dbghelp::SymCleanup(nullptr));
  EXPECT_FALSE(dbghelp::IsSymbolHandlerInitialized());
}

TEST(DbgHelp, UnDecorateSymbolNameReadsDecoratedNames) {
  char out[64];
  // The result counts characters without the terminator: 7 + 2 + 13 + 2 = 24.
  EXPECT_EQ(dbghelp::UnDecorateSymbolName("_ZN7dbghelp13SymGetOptionsEv", out, sizeof out, 0x42E2), 24u);
  EXPECT_STREQ(out, "dbghelp::SymGetOptions()");
  EXPECT_EQ(dbghelp::UnDecorateSymbolName("plain_c_name", out, sizeof out, 0), 12u);
  EXPECT_STREQ(out, "plain_c_name");
  char small[8];
  // Eight bytes hold seven characters and the terminator, so the name is cut and the return value
  // is the length written, not the 24 needed.
  EXPECT_EQ(dbghelp::UnDecorateSymbolName("_ZN7dbghelp13SymGetOptionsEv", small, sizeof small, 0), 7u);
  EXPECT_STREQ(small, "dbghelp");
  EXPECT_EQ(dbghelp::UnDecorateSymbolName(nullptr, out, sizeof out, 0), 0u);
}

}  // namespace
