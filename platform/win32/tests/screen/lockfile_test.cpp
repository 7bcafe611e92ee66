// The lock files of named mutexes: where they live and what is never used
// as one. Every folder here is the test's own; the runtime folder variable
// and the temporary root are put back however a test ends.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/win32/src/systemnames.h"
#include "win32/error.h"
#include "win32/sync.h"

namespace {

namespace fs = std::filesystem;
using namespace win32;

class LockFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) m_SavedRuntime = runtime;
    char templ[] = "/tmp/lockfilesXXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    m_Root = templ;
    detail::SetSystemNameTempRoot(m_Root.c_str());
  }
  void TearDown() override {
    detail::SetSystemNameTempRoot(nullptr);
    if (m_SavedRuntime)
      setenv("XDG_RUNTIME_DIR", m_SavedRuntime->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    fs::permissions(m_Root, fs::perms::owner_all, ec);
    fs::remove_all(m_Root, ec);
  }

  std::string Name(const std::string& what) const { return "lock file test " + what + " " + std::to_string(getpid()); }
  static std::string LockName(const std::string& name) {
    return detail::SystemObjectName("mutex", name.c_str()).c_str();
  }
  std::string PrivateFolder() const { return m_Root + "/tarsk-" + std::to_string(getuid()); }

  // Whether some open file description holds the lock of the file at path.
  static bool IsLocked(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked;
  }

  std::string m_Root;
  std::optional<std::string> m_SavedRuntime;
};

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(LockFiles, ARuntimeFolderEntryThatIsNotAPlainFileOfOursIsNeverUsed) {
  const std::string runtime = m_Root + "/run";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const std::string victim = m_Root + "/victim";

  // Nothing planted: the lock file is made there, and held while the mutex lives.
  {
    const std::string name = Name("plain");
    const std::string file = runtime + "/" + LockName(name);
    HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(IsLocked(file));
    CloseHandle(m);
    EXPECT_FALSE(IsLocked(file));
  }

  // Planted in the lock file's place: the mutex still works within the
  // process, but nothing is created, written or locked through the plant.
  enum Plant { kLinkToNothing, kLinkToFile, kFifo, kSecondName };
  for (Plant plant : {kLinkToNothing, kLinkToFile, kFifo, kSecondName}) {
    SCOPED_TRACE(plant);
    std::error_code ec;
    fs::remove(victim, ec);
    const std::string name = Name("plant " + std::to_string(plant));
    const std::string file = runtime + "/" + LockName(name);
    switch (plant) {
      case kLinkToNothing: ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0); break;
      case kLinkToFile:
        WriteText(victim, "keep");
        ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
        break;
      case kFifo: ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); break;
      case kSecondName:
        WriteText(victim, "keep");
        ASSERT_EQ(link(victim.c_str(), file.c_str()), 0);
        break;
    }
    HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    if (plant == kLinkToNothing) {
      EXPECT_FALSE(fs::exists(victim)) << "the link was followed";
    } else if (plant == kFifo) {
      EXPECT_FALSE(IsLocked(file));
    } else {
      EXPECT_EQ(ReadText(victim), "keep");
      EXPECT_FALSE(IsLocked(victim)) << "the plant was taken as the lock file";
    }
    CloseHandle(m);
  }
}

TEST_F(LockFiles, WithoutARuntimeFolderAPrivateFolderOfOursHoldsThem) {
  // No runtime folder, or one that others may write: the private folder.
  const std::string shared = m_Root + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/run", shared.c_str()}) {
    SCOPED_TRACE(runtime ? runtime : "(unset)");
    if (runtime)
      setenv("XDG_RUNTIME_DIR", runtime, 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    const std::string name = Name("private");
    HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(m, nullptr);
    struct stat st {};
    ASSERT_EQ(lstat(PrivateFolder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(IsLocked(PrivateFolder() + "/" + LockName(name)));
    EXPECT_FALSE(fs::exists(shared + "/" + LockName(name)));
    CloseHandle(m);
  }
  unsetenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  fs::remove_all(PrivateFolder(), ec);

  // A private folder that is a link, or that others may write, is not
  // used: nothing is made in it or through it.
  const std::string elsewhere = m_Root + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  enum Plant { kLinkToFolder, kOpenFolder };
  for (Plant plant : {kLinkToFolder, kOpenFolder}) {
    SCOPED_TRACE(plant);
    fs::remove_all(PrivateFolder(), ec);
    if (plant == kLinkToFolder) {
      ASSERT_EQ(symlink(elsewhere.c_str(), PrivateFolder().c_str()), 0);
    } else {
      ASSERT_EQ(mkdir(PrivateFolder().c_str(), 0700), 0);
      ASSERT_EQ(chmod(PrivateFolder().c_str(), 0777), 0);
    }
    const std::string name = Name("refused " + std::to_string(plant));
    HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (plant == kOpenFolder) {
      EXPECT_TRUE(fs::is_empty(PrivateFolder()));
    }
    CloseHandle(m);
  }
}

}  // namespace
