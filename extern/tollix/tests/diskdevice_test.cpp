#include "tollix/device/diskdevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "corefiles_support.h"
#include "tollix/core/error.h"
#include "tollix/core/system.h"
#include "tollix/device/devicemanager.h"

namespace {

using corefiles::TempDrive;
using Tollix::DeviceInterface;
using Tollix::DeviceManager;
using Tollix::DiskDevice;
using Tollix::Error;
using Tollix::File;
using Tollix::Path;

// Two disk devices: T:\ and U:\, each a temporary folder.
class DiskDeviceTest : public core1a::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    m_T = std::make_unique<TempDrive>('T');
    m_U = std::make_unique<TempDrive>('U');
    m_DiskT = std::make_unique<DiskDevice>("T:\\\0");
    m_DiskU = std::make_unique<DiskDevice>("U:\\\0");
    ASSERT_TRUE(Manager().RegisterDevice(m_DiskT.get()));
    ASSERT_TRUE(Manager().RegisterDevice(m_DiskU.get()));
  }
  void TearDown() override {
    m_DiskT.reset();
    m_DiskU.reset();
    m_T.reset();
    m_U.reset();
    LibraryTest::TearDown();
  }
  DeviceManager& Manager() { return TOLLIX_GOBJ(DeviceManager); }
  uint32_t LastError() { return TOLLIX_GOBJ(Error).Get(); }
  std::string ReadAll(const char* path) {
    File* f = Manager().OpenFile(path, File::READ);
    if (!f) return "<missing>";
    std::string text(static_cast<size_t>(f->GetSize()), '\0');
    uint32_t read = 0;
    if (!text.empty()) f->Read(text.data(), static_cast<uint32_t>(text.size()), &read);
    Manager().CloseFile(f);
    return text.substr(0, read);
  }
  bool WriteAll(const char* path, const std::string& text, uint32_t mode = File::WRITE | File::CREATE) {
    File* f = Manager().OpenFile(path, mode);
    if (!f) return false;
    const bool ok = f->Write(text.data(), static_cast<uint32_t>(text.size()));
    Manager().CloseFile(f);
    return ok;
  }
  std::unique_ptr<TempDrive> m_T, m_U;
  std::unique_ptr<DiskDevice> m_DiskT, m_DiskU;
};

TEST_F(DiskDeviceTest, OpenModesAndFileOperations) {
  // A missing subfolder is created for WRITE | CREATE.
  ASSERT_TRUE(WriteAll("T:\\new\\deeper\\a.txt", "hello"));
  EXPECT_EQ(m_T->Read("new/deeper/a.txt"), "hello");
  // APPEND keeps the content and writes at the end; CREATE alone empties.
  ASSERT_TRUE(WriteAll("T:\\new\\deeper\\a.txt", " world", File::WRITE | File::CREATE | File::APPEND));
  EXPECT_EQ(ReadAll("T:\\new\\deeper\\a.txt"), "hello world");
  ASSERT_TRUE(WriteAll("T:\\new\\deeper\\a.txt", "x"));
  EXPECT_EQ(m_T->Read("new/deeper/a.txt"), "x");

  File* w = Manager().OpenFile("T:\\w.bin", File::WRITE | File::CREATE);
  ASSERT_NE(w, nullptr);
  char buffer[8];
  uint32_t count = 99;
  EXPECT_FALSE(w->Read(buffer, 4, &count));  // not opened for reading
  EXPECT_EQ(LastError(), Error::Unsupported);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(w->Write(nullptr, 0));
  EXPECT_EQ(LastError(), Error::BadParameter);
  EXPECT_TRUE(w->Write("abc", 3));
  EXPECT_FALSE(w->Seek(0));  // no RANDOM
  EXPECT_EQ(LastError(), Error::Unsupported);
  Manager().CloseFile(w);

  File* a = Manager().OpenFile("T:\\w.bin", File::WRITE | File::APPEND | File::CREATE);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->Seek(0));  // APPEND alone does not allow Seek
  EXPECT_EQ(LastError(), Error::Unsupported);
  Manager().CloseFile(a);

  File* r = Manager().OpenFile("T:\\w.bin", File::READ | File::RANDOM);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->Read(buffer, 0));  // nothing to do
  uint64_t remaining = 0;
  EXPECT_TRUE(r->GetRemaining(&remaining));
  EXPECT_EQ(remaining, 3u);
  EXPECT_TRUE(r->Seek(1));
  uint64_t position = 0;
  EXPECT_TRUE(r->Tell(&position));
  EXPECT_EQ(position, 1u);
  EXPECT_TRUE(r->Read(buffer, sizeof(buffer), &count));
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(r->IsEndOfFile());
  EXPECT_FALSE(r->Read(buffer, sizeof(buffer), &count));
  EXPECT_EQ(LastError(), Error::EndOfFile);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(r->Seek(File::POSITION_END));
  EXPECT_TRUE(r->Tell(&position));
  EXPECT_EQ(position, 3u);
  Manager().CloseFile(r);

  File* sized = Manager().OpenFile("T:\\w.bin", File::READ | File::WRITE | File::RANDOM);
  ASSERT_NE(sized, nullptr);
  EXPECT_TRUE(sized->SetSize(10));
  EXPECT_EQ(sized->GetSize(), 10u);
  EXPECT_TRUE(sized->Tell(&position));  // the position is unchanged
  EXPECT_EQ(position, 0u);
  Manager().CloseFile(sized);

  // A read-only file answers 0x65, so WRITE is refused.
  m_T->Write("ro.txt", "ro");
  ASSERT_TRUE(Manager().SetPathMode("T:\\ro.txt", File::READ));
  uint32_t mode = 0;
  ASSERT_TRUE(Manager().GetPathMode("T:\\ro.txt", &mode));
  EXPECT_EQ(mode, 0x65u);
  EXPECT_EQ(Manager().OpenFile("T:\\ro.txt", File::WRITE), nullptr);
  EXPECT_EQ(LastError(), Error::Unsupported);
  ASSERT_TRUE(Manager().SetPathMode("T:\\ro.txt", File::WRITE));
  ASSERT_TRUE(Manager().GetPathMode("T:\\ro.txt", &mode));
  EXPECT_EQ(mode, File::FULL | File::DELETABLE);

  EXPECT_EQ(Manager().OpenFile("T:\\missing.txt", File::READ), nullptr);
  EXPECT_EQ(LastError(), Error::FileNotFound);
  EXPECT_EQ(Manager().OpenFile("T:\\nodir\\missing.txt", File::READ), nullptr);
  EXPECT_EQ(LastError(), Error::PathNotFound);

  struct ModeText {
    uint32_t mode;
    const char* text;
  };
  for (const ModeText& c : {ModeText{0x23, "RWO"}, ModeText{File::FULL, "RWCAOSD"}, ModeText{0, ""}}) {
    char out[16];
    EXPECT_EQ(File::ModeToText(c.mode, out), std::string(c.text).size());
    EXPECT_STREQ(out, c.text);
  }
}

TEST_F(DiskDeviceTest, ExistenceKindsTimesAndTouch) {
  // A bare drive designator exists without asking the system.
  Path drive;
  drive.SetBinding(m_DiskT.get(), 2, "Q:", Manager().GetModificationCounter());
  EXPECT_TRUE(m_DiskT->Exists(drive));
  EXPECT_TRUE(m_DiskT->IsDirectory(drive));
  m_T->Write("dir/f.txt", "f");
  EXPECT_TRUE(Manager().IsDirectory("T:\\dir"));
  EXPECT_TRUE(Manager().IsFile("T:\\DIR\\F.TXT"));  // names without regard to case
  EXPECT_FALSE(Manager().Exists("T:\\dir\\none"));

  // Write times come back in seconds since 1970, also past 2038.
  for (int64_t seconds : {int64_t{10}, int64_t{4102444800}}) {
    win32::HANDLE h = win32::CreateFileA("T:\\dir\\f.txt", win32::GENERIC_WRITE, 0, nullptr, win32::OPEN_EXISTING, 0,
                                         nullptr);
    ASSERT_NE(h, win32::INVALID_HANDLE_VALUE);
    const uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
    win32::FILETIME ft{static_cast<win32::DWORD>(ticks), static_cast<win32::DWORD>(ticks >> 32)};
    ASSERT_TRUE(win32::SetFileTime(h, nullptr, &ft, &ft));
    win32::CloseHandle(h);
    EXPECT_EQ(Manager().GetLastWriteTime("T:\\dir\\f.txt"), seconds);
    EXPECT_EQ(Manager().GetLastAccessTime("T:\\dir\\f.txt"), seconds);
  }
  EXPECT_EQ(Manager().GetLastWriteTime("T:\\dir\\none"), -1);
  EXPECT_EQ(Manager().GetLastWriteTime("Q:\\none"), -1);

  // Touch: a missing file is created, a directory refused, a file stamped now.
  EXPECT_TRUE(Manager().Touch("T:\\touched.txt"));
  EXPECT_TRUE(m_T->Has("touched.txt"));
  EXPECT_FALSE(Manager().Touch("T:\\dir"));
  EXPECT_TRUE(Manager().Touch("T:\\dir\\f.txt"));
  EXPECT_GT(Manager().GetLastWriteTime("T:\\dir\\f.txt"), 1600000000LL);
  EXPECT_LT(Manager().GetLastWriteTime("T:\\dir\\f.txt"), 4102444800LL);

  EXPECT_FALSE(Manager().CreateEmptyFile("T:\\dir\\f.txt"));
  EXPECT_EQ(LastError(), Error::AlreadyExist);
  EXPECT_TRUE(Manager().CreateEmptyFile("T:\\a\\b\\empty.txt"));  // parents made on the way
  EXPECT_TRUE(m_T->Has("a/b/empty.txt"));
  EXPECT_FALSE(Manager().CreateDirectories("T:\\a\\b"));
  EXPECT_EQ(LastError(), Error::AlreadyExist);
  EXPECT_TRUE(Manager().CreateDirectories("T:\\x\\y\\z"));
  EXPECT_TRUE(Manager().IsDirectory("T:\\x\\y\\z"));
}

TEST_F(DiskDeviceTest, ListingDeleteCopyAndMoveOnOneDevice) {
  m_T->Write("l/a.txt", "a");
  m_T->Write("l/B.TXT", "b");
  m_T->Write("l/c.bin", "c");
  m_T->Write("l/.hidden", "h");
  m_T->Write("l/sub/d.txt", "d");

  auto list = [&](const char* dir, const char* pattern) {
    std::set<std::string> names;
    Tollix::PathIterator* it = Manager().OpenDirectory(dir, pattern);
    if (!it) return names;
    for (bool valid = it->IsValid(); valid; valid = it->Next()) names.insert(it->GetPath()->GetFileName().CStr());
    Manager().CloseDirectory(it);
    return names;
  };
  EXPECT_EQ(list("T:\\l", "*.TXT"), (std::set<std::string>{"a.txt", "B.TXT"}));
  EXPECT_EQ(list("T:\\l", nullptr), (std::set<std::string>{"a.txt", "B.TXT", "c.bin", "sub"}));
  EXPECT_EQ(Manager().OpenDirectory("T:\\l\\a.txt"), nullptr);
  EXPECT_EQ(LastError(), Error::BadParameter);

  // The device's own copy refuses to overwrite; the manager replaces.
  Path source("T:\\l\\a.txt");
  Path target("T:\\l\\c.bin");
  EXPECT_FALSE(m_DiskT->Copy(source, target));
  EXPECT_EQ(LastError(), Error::AlreadyExist);
  EXPECT_TRUE(Manager().Copy("T:\\l\\a.txt", "T:\\l\\c.bin"));
  EXPECT_EQ(m_T->Read("l/c.bin"), "a");
  // A file copied onto a directory goes inside it under its own name.
  EXPECT_TRUE(Manager().Copy("T:\\l\\a.txt", "T:\\l\\sub"));
  EXPECT_EQ(m_T->Read("l/sub/a.txt"), "a");
  // A directory onto a file: BadParameter; a missing source: NotFound.
  EXPECT_FALSE(Manager().Copy("T:\\l\\sub", "T:\\l\\c.bin"));
  EXPECT_EQ(LastError(), Error::BadParameter);
  EXPECT_FALSE(Manager().Copy("T:\\none", "T:\\l\\x"));
  EXPECT_EQ(LastError(), Error::NotFound);
  // Trees.
  EXPECT_TRUE(Manager().Copy("T:\\l\\sub", "T:\\copy"));
  EXPECT_EQ(m_T->Read("copy/d.txt"), "d");
  EXPECT_TRUE(Manager().Move("T:\\copy", "T:\\moved"));
  EXPECT_FALSE(m_T->Has("copy"));
  EXPECT_EQ(m_T->Read("moved/a.txt"), "a");
  EXPECT_TRUE(Manager().Move("T:\\moved\\a.txt", "T:\\moved\\renamed.txt"));
  EXPECT_EQ(m_T->Read("moved/renamed.txt"), "a");

  // A tree delete leaves entries beginning with '.', so the folder stays.
  EXPECT_FALSE(Manager().Delete("T:\\l"));
  EXPECT_TRUE(m_T->Has("l/.hidden"));
  EXPECT_FALSE(m_T->Has("l/a.txt"));
  EXPECT_FALSE(m_T->Has("l/sub"));
  EXPECT_TRUE(Manager().Delete("T:\\moved"));
  EXPECT_FALSE(m_T->Has("moved"));
}

TEST_F(DiskDeviceTest, CopyAndMoveAcrossTwoDevices) {
  m_T->Write("src/one.txt", "1");
  m_T->Write("src/deep/two.txt", "22");
  m_T->Write("empty.bin", "");
  // File to file, file into a directory, tree to tree.
  EXPECT_TRUE(Manager().Copy("T:\\src\\one.txt", "U:\\one.txt"));
  EXPECT_EQ(m_U->Read("one.txt"), "1");
  ASSERT_TRUE(Manager().CreateDirectories("U:\\in"));
  EXPECT_TRUE(Manager().Copy("T:\\src\\one.txt", "U:\\in"));
  EXPECT_EQ(m_U->Read("in/one.txt"), "1");
  EXPECT_TRUE(Manager().Copy("T:\\src", "U:\\tree"));
  EXPECT_EQ(m_U->Read("tree/deep/two.txt"), "22");
  EXPECT_EQ(m_U->Read("tree/one.txt"), "1");
  EXPECT_TRUE(Manager().Copy("T:\\empty.bin", "U:\\empty.bin"));
  EXPECT_TRUE(m_U->Has("empty.bin"));
  EXPECT_EQ(m_U->Read("empty.bin"), "");

  // A move copies, then deletes the source.
  EXPECT_TRUE(Manager().Move("T:\\src\\one.txt", "U:\\moved.txt"));
  EXPECT_EQ(m_U->Read("moved.txt"), "1");
  EXPECT_FALSE(m_T->Has("src/one.txt"));

  // When an entry of a tree cannot be copied the copy fails, and a move
  // keeps its source.
  m_U->Write("blocked/deep/two.txt", "old");
  ASSERT_TRUE(Manager().SetPathMode("U:\\blocked\\deep\\two.txt", File::READ));
  EXPECT_FALSE(Manager().Copy("T:\\src", "U:\\blocked"));
  EXPECT_FALSE(Manager().Move("T:\\src", "U:\\blocked"));
  EXPECT_EQ(m_T->Read("src/deep/two.txt"), "22");
  EXPECT_EQ(m_U->Read("blocked/deep/two.txt"), "old");

  // Streams between open files, and files to and from paths.
  File* in = Manager().OpenFile("T:\\src\\deep\\two.txt", File::READ);
  File* out = Manager().OpenFile("U:\\stream.txt", File::WRITE | File::CREATE);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(Manager().CopyStream(in, out));
  EXPECT_FALSE(Manager().CopyStream(in, nullptr));
  Manager().CloseFile(in);
  Manager().CloseFile(out);
  EXPECT_EQ(m_U->Read("stream.txt"), "22");
  EXPECT_TRUE(Manager().CopyPathToPath("U:\\stream.txt", "T:\\back.txt"));
  EXPECT_EQ(m_T->Read("back.txt"), "22");
  EXPECT_FALSE(Manager().CopyPathToPath("U:\\none.txt", "T:\\never.txt"));
  Path dir("U:\\tree");
  File* sink = Manager().OpenFile("T:\\sink.txt", File::WRITE | File::CREATE);
  EXPECT_FALSE(Manager().CopyPathToFile(dir, sink));  // a directory
  Path two("U:\\tree\\deep\\two.txt");
  EXPECT_TRUE(Manager().CopyPathToFile(two, sink));
  Manager().CloseFile(sink);
  EXPECT_EQ(m_T->Read("sink.txt"), "22");
}

// The start-up device serves the system's drives ("\\" and "C:\", the file
// system's root) and defines the standard aliases on the folder that is
// current at start-up: a file written through "game:" lands there.
TEST_F(DiskDeviceTest, TheStartUpDeviceServesTheDrivesAndTheStandardAliases) {
  const char* drives = Tollix::System::GetSystemInfo().LogicalDrives;
  EXPECT_EQ(std::string(drives, 7), std::string("\\\\\0C:\\\0\0", 7));
  DeviceInterface* c = Manager().ResolvePath("C:\\", File::FULL);
  ASSERT_NE(dynamic_cast<Tollix::StandardDiskDevice*>(c), nullptr);
  EXPECT_EQ(Manager().ResolvePath("\\\\server\\share", File::FULL), c);
  for (const char* alias : {"game:x", "dvd:x", "host:x"})
    EXPECT_EQ(Manager().ResolvePath(alias, File::FULL), c) << alias;
  EXPECT_TRUE(Manager().IsDirectory("game:"));

  // Started again in a folder of its own (no drive but C: holds it, so the
  // aliases lead through the start-up device; the test's own devices leave
  // first: they belong to the device manager that goes).
  m_DiskT.reset();
  m_DiskU.reset();
  namespace fs = std::filesystem;
  const fs::path before = fs::current_path();
  const fs::path folder = fs::temp_directory_path() / ("tollixgame" + std::to_string(std::random_device{}()));
  fs::create_directories(folder);
  Tollix::Shutdown();
  fs::current_path(folder);
  Tollix::StartUp();
  {
    DeviceInterface* restarted = Manager().ResolvePath("C:\\", File::FULL);
    EXPECT_TRUE(WriteAll("game:saves\\slot.bin", "slot"));
    EXPECT_EQ(ReadAll("host:saves/slot.bin"), "slot");
    Path game("game:saves\\slot.bin");
    EXPECT_EQ(game.GetDevice(), restarted);
    EXPECT_TRUE(Manager().IsFile(game));
  }
  Tollix::Shutdown();
  fs::current_path(before);
  Tollix::StartUp();
  std::ifstream written(folder / "saves" / "slot.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "slot");
  std::error_code ec;
  fs::remove_all(folder, ec);
}

TEST_F(DiskDeviceTest, RelativePathsAndTheStandardAliases) {
  // The start-up device serves drive C: (the file system's root).
  DeviceInterface* c = Manager().ResolvePath("C:\\", File::FULL);
  ASSERT_NE(c, nullptr);
  char exe[win32::MAX_PATH];
  ASSERT_GT(win32::GetModuleFileNameA(nullptr, exe, sizeof(exe)), 0u);
  std::string folder = exe;
  folder = folder.substr(0, folder.find_last_of('\\'));
  std::string slashed = folder;
  for (char& ch : slashed) ch = ch == '\\' ? '/' : ch;

  // At start a bare name lies below the executable's folder.
  Path bare("bare.bin");
  EXPECT_EQ(bare.GetDevice(), c);
  EXPECT_EQ(std::string(bare.GetResolvedPath()), slashed + "/bare.bin");
  // The standard aliases lead to the current directory.
  char current[win32::MAX_PATH];
  ASSERT_GT(win32::GetCurrentDirectoryA(sizeof(current), current), 0u);
  Path game("game:levels\\a.bin");
  EXPECT_EQ(game.GetDevice(), c);
  EXPECT_EQ(std::string(game.GetResolvedPath()), std::string(current) + "\\levels\\a.bin");

  // Later, below an existing directory given as the current path.
  m_T->Write("work/keep.txt", "k");
  EXPECT_FALSE(Manager().SetCurrentPath("T:\\missing"));
  EXPECT_EQ(LastError(), Error::PathNotFound);
  ASSERT_TRUE(Manager().SetCurrentPath("T:\\work"));
  char stored[64];
  ASSERT_TRUE(Manager().GetCurrentPath(stored, sizeof(stored)));
  EXPECT_STREQ(stored, "T:\\work");
  Path relative("sub/../file.txt");
  EXPECT_EQ(relative.GetDevice(), m_DiskT.get());
  EXPECT_STREQ(relative.GetResolvedPath(), "T:/work/file.txt");
  ASSERT_TRUE(WriteAll("rel.txt", "r"));
  EXPECT_EQ(m_T->Read("work/rel.txt"), "r");
}

TEST_F(DiskDeviceTest, OpenFilesAreTrackedAndAnnounced) {
  struct Sink {
    static uint32_t On(uint32_t event, void*, void* user) {
      static_cast<std::vector<uint32_t>*>(user)->push_back(event);
      return 0;
    }
  };
  std::vector<uint32_t> events;
  Manager().Subscribe(DeviceManager::FileOpened, &Sink::On, &events);
  Manager().Subscribe(DeviceManager::FileClosed, &Sink::On, &events);
  File* f = Manager().OpenFile("T:\\tracked.txt", File::WRITE | File::CREATE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(m_DiskT->GetOpenFile(0), f);
  EXPECT_EQ(m_DiskT->GetOpenFile(1), nullptr);
  EXPECT_EQ(m_DiskT->GetOpenFileCount(), 1u);
  Manager().CloseFile(f);
  EXPECT_EQ(m_DiskT->GetOpenFileCount(), 0u);
  EXPECT_EQ(events, (std::vector<uint32_t>{DeviceManager::FileOpened, DeviceManager::FileClosed}));
  Manager().Unsubscribe(DeviceManager::FileOpened, &Sink::On);
  Manager().Unsubscribe(DeviceManager::FileClosed, &Sink::On);

  // Pipes are always fully accessible and nothing is asked of the system.
  uint32_t mode = 0;
  EXPECT_TRUE(m_DiskT->GetAccessMode("\\\\.\\pipe\\x", 0, &mode));
  EXPECT_EQ(mode, File::FULL);
  EXPECT_EQ(m_DiskT->GetTypeId(), m_DiskT->GetTypeId());
  EXPECT_NE(m_DiskT->GetTypeId(), 0u);
  EXPECT_TRUE(DiskDevice::MatchPattern("*.TXT", "a.txt"));
  EXPECT_TRUE(DiskDevice::MatchPattern("a?c*", "abcdef"));
  EXPECT_FALSE(DiskDevice::MatchPattern("a?c", "ac"));
}

}  // namespace
