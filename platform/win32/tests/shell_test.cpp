/*
 * Exercises the known-folder, directory, open, delete and move calls against a temporary host
 * directory mapped as drive K:. The fixture sets the mapping and the folder override before each
 * test and undoes both afterwards, since they are held outside the fixture object. Tests act
 * through Windows paths and then mostly check the outcome through std::filesystem on the host
 * path, so a wrong mapping shows up as a missing or misplaced file.
 */
#include "win32/shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "win32/error.h"
#include "win32/file.h"

namespace {

namespace fs = std::filesystem;

// Drive K: is a fresh temporary folder, and "Saved Games" a folder with a
// non-ASCII name inside it.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/win32shellXXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    root_ = templ;
    ASSERT_TRUE(win32::SetDriveRoot('K', root_.c_str()));
    // The bytes C3 A9 are UTF-8 for one accented letter, which the wide path must return as the
    // single unit 00E9.
    saved_ = root_ + "/Jeux \xC3\xA9t\xC3\xA9";
    win32::SetKnownFolderOverride(win32::FOLDERID_SavedGames, saved_.c_str());
  }
  void TearDown() override {
    win32::SetKnownFolderOverride(win32::FOLDERID_SavedGames, nullptr);
    win32::SetDriveRoot('K', nullptr);
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string root_;
  std::string saved_;
};

TEST_F(ShellTest, SavedGamesIsAWideWindowsPathOfTheMappedFolder) {
  win32::PWSTR path = nullptr;
  ASSERT_EQ(win32::SHGetKnownFolderPath(win32::FOLDERID_SavedGames, 0, nullptr, &path), win32::S_OK);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::u16string(path), u"K:\\Jeux \u00E9t\u00E9");
  win32::CoTaskMemFree(path);

  // Another folder is not served and leaves no path behind.
  win32::KNOWNFOLDERID other = win32::FOLDERID_SavedGames;
  other.Data1 ^= 1;
  // Starts as a non-null pointer, never dereferenced, so the null check below proves that the
  // failing call cleared it.
  path = reinterpret_cast<win32::PWSTR>(&other);
  EXPECT_EQ(win32::SHGetKnownFolderPath(other, 0, nullptr, &path), win32::E_INVALIDARG);
  EXPECT_EQ(path, nullptr);

  // A folder that no drive holds cannot be named.
  win32::SetKnownFolderOverride(win32::FOLDERID_SavedGames, "relative/folder");
  EXPECT_EQ(win32::SHGetKnownFolderPath(win32::FOLDERID_SavedGames, 0, nullptr, &path), win32::E_FAIL);
  EXPECT_EQ(path, nullptr);
}

TEST_F(ShellTest, CreateDirectoryMakesParentsAndFilesGoThroughTheDrives) {
  EXPECT_EQ(win32::SHCreateDirectoryExA(nullptr, "K:\\a\\b\\c\\", nullptr), 0);
  EXPECT_TRUE(fs::is_directory(root_ + "/a/b/c"));
  EXPECT_EQ(win32::SHCreateDirectoryExA(nullptr, "K:\\a\\b\\c", nullptr), static_cast<int>(win32::ERROR_ALREADY_EXISTS));
  // A file in the way stops the creation with an error.
  std::ofstream(root_ + "/a/file") << "x";
  EXPECT_NE(win32::SHCreateDirectoryExA(nullptr, "K:\\a\\file\\d", nullptr), 0);
  EXPECT_FALSE(fs::exists(root_ + "/a/file/d"));
  // "..": the drive's folder is never left.
  EXPECT_EQ(win32::SHCreateDirectoryExA(nullptr, "K:\\..\\..\\escape", nullptr), 0);
  // Both ".." steps are dropped at the drive's root, so the folder lands directly under root_.
  EXPECT_TRUE(fs::is_directory(root_ + "/escape"));

  std::FILE* f = win32::fopen("K:\\a\\b\\c\\save", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fwrite("data", 1, 4, f), 4u);
  // Closing flushes the buffered four bytes; the size on disk is only dependable after that.
  std::fclose(f);
  EXPECT_EQ(fs::file_size(root_ + "/a/b/c/save"), 4u);
  f = win32::fopen("k:/A/B/C/SAVE", "rb");  // names compare without case
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(win32::_unlink("K:\\a\\b\\c\\save"), 0);
  EXPECT_FALSE(fs::exists(root_ + "/a/b/c/save"));
  EXPECT_EQ(win32::_unlink("K:\\a\\b\\c\\save"), -1);
  EXPECT_EQ(win32::fopen("K:\\a\\b\\c\\save", "rb"), nullptr);
  EXPECT_EQ(win32::fopen("Q:\\unmapped", "wb"), nullptr);
}

}  // namespace

namespace {

TEST_F(ShellTest, MoveWithReplaceSwapsTheFileInOneStep) {
  std::ofstream(root_ + "/old") << "old";
  std::ofstream(root_ + "/new") << "newer";
  EXPECT_FALSE(win32::MoveFileA("K:\\new", "K:\\old"));
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(win32::MoveFileExA("K:\\new", "K:\\old", win32::MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(fs::exists(root_ + "/new"));
  // Five bytes are "newer"; the replaced "old" had three.
  EXPECT_EQ(fs::file_size(root_ + "/old"), 5u);
  // A folder is never replaced.
  fs::create_directory(root_ + "/folder");
  EXPECT_FALSE(win32::MoveFileExA("K:\\old", "K:\\folder", win32::MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE(fs::exists(root_ + "/old"));
}

}  // namespace
