/*
 * Runs the Win32 file calls against real files in a Linux folder and checks their results, the
 * last-error codes and what is left on disk. A fixture maps drive T: to a new temporary folder
 * before each test and deletes the folder afterwards. Tests mostly prepare and inspect files with
 * the standard library, by paths under root_, and act on them by T: paths, so the two views check
 * each other. The last error is shared by the calls, so it has to be read before the next call can
 * replace it.
 */
#include "win32/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace win32;

// Drive T: is a fresh temporary folder for each test.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/win32fileXXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    root_ = templ;
    ASSERT_TRUE(SetDriveRoot('T', root_.c_str()));
  }
  void TearDown() override {
    SetDriveRoot('T', nullptr);
    std::error_code ec;
    // A folder without write permission would keep its entries from being deleted, so permissions
    // are opened up first, also for a test that stopped halfway.
    for (auto& entry : fs::recursive_directory_iterator(root_, ec)) ::chmod(entry.path().c_str(), 0777);
    fs::remove_all(root_, ec);
  }
  // Creates the parent folders first, so a test can name a nested path at once. The temporary
  // stream closes at the end of the statement, so the text is in the file before the next call
  // looks at it.
  void WriteText(const std::string& relative, const std::string& text) {
    fs::create_directories(fs::path(root_ + "/" + relative).parent_path());
    std::ofstream(root_ + "/" + relative, std::ios::binary) << text;
  }
  // A file that can't be opened reads as an empty string, just like an empty file.
  std::string ReadText(const std::string& relative) {
    std::ifstream in(root_ + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Fixes the arguments the tests don't vary. The caller closes the handle it gets.
  HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // The folder behind T:, without a slash at its end; paths are joined to it with "/".
  std::string root_;
};

TEST_F(FileTest, PathsMapToTheDriveFolderAndNeverLeaveIt) {
  char linux[512];
  // The first ".." takes back "a" and the other two have nothing left to remove, so the rest lands
  // below root_ and not in the system's /etc.
  ASSERT_TRUE(ToLinuxPath("T:\\a\\..\\..\\..\\etc\\passwd", linux, sizeof(linux)));
  EXPECT_EQ(std::string(linux), root_ + "/etc/passwd");
  // A small drive letter, forward slashes, "." and a separator at the end all come down to the
  // same plain form.
  ASSERT_TRUE(ToLinuxPath("t:/x/./y\\", linux, sizeof(linux)));
  EXPECT_EQ(std::string(linux), root_ + "/x/y");

  // Existing names are found without regard to case; missing parts keep theirs.
  WriteText("Data/Level.BIN", "abc");
  ASSERT_TRUE(ToLinuxPath("T:\\DATA\\level.bin", linux, sizeof(linux)));
  EXPECT_EQ(std::string(linux), root_ + "/Data/Level.BIN");
  // "data" takes the spelling of the existing Data folder; New.txt does not exist and keeps its
  // own.
  ASSERT_TRUE(ToLinuxPath("T:\\data\\New.txt", linux, sizeof(linux)));
  EXPECT_EQ(std::string(linux), root_ + "/Data/New.txt");

  struct Case {
    const char* path;
    DWORD error;
  };
  const Case failures[] = {
      {"\\\\server\\share\\x", ERROR_BAD_NETPATH},
      {"Q:\\nothing", ERROR_PATH_NOT_FOUND},
      {"T:\\a:b", ERROR_INVALID_NAME},
  };
  // Each kind of bad path has its own error. The second row needs Q: to have no folder mapped.
  for (const Case& c : failures) {
    EXPECT_FALSE(ToLinuxPath(c.path, linux, sizeof(linux))) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  char drives[128];
  const DWORD length = GetDriveStrings(sizeof(drives), drives);
  ASSERT_GT(length, 0u);
  bool sawT = false;
  // The list is zero-terminated strings in a row, closed by an empty one: "T:\" takes 3 characters
  // and its zero, so the step is 4. Other drives may be listed too, hence the search.
  for (const char* d = drives; *d != 0; d += std::strlen(d) + 1) sawT |= std::string(d) == "T:\\";
  EXPECT_TRUE(sawT);
}

TEST_F(FileTest, ReadWriteSeekAndSize) {
  HANDLE file = Open("T:\\f.bin", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // A file newly made by CREATE_ALWAYS leaves success here; replacing an existing one leaves
  // ERROR_ALREADY_EXISTS, as DispositionsAndAccess checks.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "0123456789", 10, &written, nullptr));
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(SetFilePointer(file, 4, nullptr, FILE_BEGIN), 4u);
  char buffer[16] = {};
  DWORD read = 0;
  // Asks for 16 bytes from position 4 of 10, so 6 come back. The zeroed buffer ends the string
  // after them.
  ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(read, 6u);
  EXPECT_STREQ(buffer, "456789");
  ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &read, nullptr));  // at the end: 0 bytes, success
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(SetFilePointer(file, -3, nullptr, FILE_END), 7u);
  // The position is 10 - 3 = 7 by now, and 7 - 20 is before the start. The refused move leaves it
  // at 7, which the loop below relies on.
  EXPECT_EQ(SetFilePointer(file, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // Distances at the ends of the range fail cleanly from every origin and
  // leave the position where it was.
  const struct {
    LONGLONG distance;
    DWORD method;
    DWORD error;
  } extremes[] = {
      {INT64_MIN, FILE_BEGIN, ERROR_NEGATIVE_SEEK},    {INT64_MIN, FILE_CURRENT, ERROR_NEGATIVE_SEEK},
      {INT64_MIN, FILE_END, ERROR_NEGATIVE_SEEK},      {INT64_MIN + 1, FILE_END, ERROR_NEGATIVE_SEEK},
      {INT64_MAX, FILE_CURRENT, ERROR_INVALID_PARAMETER}, {INT64_MAX, FILE_END, ERROR_INVALID_PARAMETER},
      {INT64_MAX - 5, FILE_END, ERROR_INVALID_PARAMETER},
  };
  // With position 7 and size 10, INT64_MAX overflows from either origin, and INT64_MAX - 5 + 10
  // still passes the limit by 5. INT64_MIN + 10 does not overflow but is negative, hence the other
  // error.
  for (const auto& e : extremes) {
    LARGE_INTEGER move;
    move.QuadPart = e.distance;
    LARGE_INTEGER at;
    // A value no successful call returns, so it shows that a failed move does not write the
    // position.
    at.QuadPart = -1;
    EXPECT_FALSE(SetFilePointerEx(file, move, &at, e.method)) << e.distance << " from " << e.method;
    EXPECT_EQ(GetLastError(), e.error) << e.distance << " from " << e.method;
    EXPECT_EQ(at.QuadPart, -1);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 7u);
  }
  EXPECT_EQ(SetFilePointer(file, 5, nullptr, FILE_BEGIN), 5u);
  // Cuts the file at the pointer, from 10 bytes to 5, so the pointer has to be set first.
  ASSERT_TRUE(SetEndOfFile(file));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 5);
  EXPECT_EQ(GetFileSize(file, nullptr), 5u);
  const FlushCounts before = GetFlushCountsForTesting();
  EXPECT_TRUE(FlushFileBuffers(file));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(ReadText("f.bin"), "01234");
  // Folders flush too; a missing folder or a file is not one.
  EXPECT_TRUE(FlushFolderBuffers("T:\\"));
  EXPECT_FALSE(FlushFolderBuffers("T:\\missing"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(FlushFolderBuffers("T:\\f.bin"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // Counts are compared with those taken before, as other tests in this process may have flushed
  // too. One file and one folder were flushed; the two refused folder calls must not count.
  const FlushCounts after = GetFlushCountsForTesting();
  EXPECT_EQ(after.mu64_Files, before.mu64_Files + 1);
  EXPECT_EQ(after.mu64_Folders, before.mu64_Folders + 1);
  // The handle was closed above, so reading through it must be refused.
  EXPECT_FALSE(ReadFile(file, buffer, 1, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Positioned reads take their offset whole (both words) and leave the file
// pointer alone.
TEST_F(FileTest, PositionedReadsLeaveThePointer) {
  WriteText("p.bin", "0123456789");
  HANDLE file = Open("T:\\p.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_EQ(SetFilePointer(file, 2, nullptr, FILE_BEGIN), 2u);
  const struct {
    uint64_t offset;
    DWORD ask;
    bool ok;
    const char* bytes;
  } cases[] = {
      {6, 3, true, "678"},           {8, 5, true, "89"},  // short at the end
      {10, 4, true, ""},             {(uint64_t{1} << 32) + 6, 3, true, ""},
      {~uint64_t{0} - 1, 1, false, ""},
  };
  // The offset 2^32 + 6 would read "678" if its high word were dropped; taken whole it is past the
  // end and gives 0 bytes with success. The last one, 2^64 - 2, does not fit a signed 64-bit
  // offset and is refused.
  for (const auto& c : cases) {
    char buffer[8] = {};
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(c.offset);
    at.OffsetHigh = static_cast<DWORD>(c.offset >> 32);
    at.InternalHigh = 99;
    // Starts at 99 so that a call which leaves it alone is noticed: a refused read must set it to
    // 0, as the expected text is then empty.
    DWORD read = 99;
    EXPECT_EQ(ReadFile(file, buffer, c.ask, &read, &at) != 0, c.ok) << c.offset;
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(std::string(buffer, read), c.bytes) << c.offset;
    if (c.ok) {
      EXPECT_EQ(at.InternalHigh, read);
    }
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 2u) << c.offset;
  }
  char buffer[4] = {};
  DWORD read = 0;
  // A plain read goes on from position 2, untouched by the positioned reads before it.
  ASSERT_TRUE(ReadFile(file, buffer, 3, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "234");
  CloseHandle(file);
}

TEST_F(FileTest, DispositionsAndAccess) {
  WriteText("old.txt", "keep");
  struct Case {
    const char* path;
    DWORD access;
    DWORD disposition;
    bool opens;
    DWORD error;  // last error after the call
    // What old.txt holds afterwards; null skips the check.
    const char* contentAfter;
  };
  const Case cases[] = {
      {"T:\\old.txt", GENERIC_READ, CREATE_NEW, false, ERROR_FILE_EXISTS, "keep"},
      {"T:\\old.txt", GENERIC_READ, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "keep"},
      {"T:\\old.txt", GENERIC_READ, OPEN_EXISTING, true, ERROR_SUCCESS, "keep"},
      {"T:\\missing.txt", GENERIC_READ, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"T:\\nodir\\x.txt", GENERIC_WRITE, CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND, nullptr},
      {"T:\\", GENERIC_READ, OPEN_EXISTING, false, ERROR_ACCESS_DENIED, nullptr},
      {"T:\\old.txt", GENERIC_WRITE, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
  };
  // The rows share old.txt and run in order. CREATE_ALWAYS empties it, so that row must stay last,
  // after those that expect "keep".
  for (const Case& c : cases) {
    HANDLE file = Open(c.path, c.access, FILE_SHARE_READ, c.disposition);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.path << " " << c.disposition;
    // Checked on success as well: OPEN_ALWAYS and CREATE_ALWAYS open an existing file and still
    // report ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), c.error) << c.path << " " << c.disposition;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (c.contentAfter != nullptr) {
      EXPECT_EQ(ReadText("old.txt"), c.contentAfter);
    }
  }
  // A handle refuses what its access does not allow.
  HANDLE file = Open("T:\\old.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Not 0, so that the refused write is seen to reset it.
  DWORD written = 1;
  EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(written, 0u);
  CloseHandle(file);
}

TEST_F(FileTest, SharingModesBetweenHandles) {
  WriteText("s.txt", "data");
  HANDLE reader = Open("T:\\s.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // A writer is refused: the reader shares reading only.
  EXPECT_EQ(Open("T:\\s.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // A second reader that shares reading is fine, one that does not is not.
  HANDLE second = Open("T:\\S.TXT", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  // The other spelling, S.TXT, must reach the same file, so the sharing rules hold between the two
  // handles.
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(second);
  // Sharing nothing asks for sole use, which the reader still open rules out.
  EXPECT_EQ(Open("T:\\s.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  // Deleting and renaming need FILE_SHARE_DELETE from every handle.
  EXPECT_FALSE(DeleteFileA("T:\\s.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileA("T:\\s.txt", "T:\\t.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // This handle did not share deleting, so it must be closed before the deletion below can
  // succeed.
  CloseHandle(reader);

  HANDLE shared = Open("T:\\s.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       OPEN_EXISTING);
  ASSERT_NE(shared, INVALID_HANDLE_VALUE);
  HANDLE writer = Open("T:\\s.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeleteFileA("T:\\s.txt"));
  CloseHandle(writer);
  CloseHandle(shared);
  // Looked at only once both handles are closed: on Windows a deleted file may keep its name until
  // its last handle goes.
  EXPECT_FALSE(fs::exists(root_ + "/s.txt"));
}

TEST_F(FileTest, ReadOnlyAttribute) {
  WriteText("ro.txt", "x");
  EXPECT_EQ(GetFileAttributesA("T:\\ro.txt"), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(SetFileAttributesA("T:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA("T:\\ro.txt"), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Open("T:\\ro.txt", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Asks for no access at all, but CREATE_ALWAYS would empty the file, so the read-only attribute
  // must still refuse it.
  EXPECT_EQ(Open("T:\\ro.txt", 0, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileA("T:\\ro.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  int crtError = 0;
  // Setting the times counts as a change, so it is refused too. This call reports a C runtime code
  // through its second argument, not through the last error.
  EXPECT_EQ(_utime64("T:\\ro.txt", &crtError), -1);
  EXPECT_EQ(crtError, CRT_EACCES);
  HANDLE reader = Open("T:\\ro.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  // Takes the read-only attribute off again, without which the deletion below is refused as it was
  // above.
  ASSERT_TRUE(SetFileAttributesA("T:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileA("T:\\ro.txt"));
  EXPECT_EQ(GetFileAttributesA("T:\\ro.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(_utime64("T:\\ro.txt", &crtError), -1);
  EXPECT_EQ(crtError, CRT_ENOENT);
}

TEST_F(FileTest, DirectoriesCopyAndMove) {
  EXPECT_TRUE(CreateDirectoryA("T:\\d", nullptr));
  EXPECT_EQ(GetFileAttributesA("T:\\D"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(CreateDirectoryA("T:\\d", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Only the last folder of a path is created; the parent x is missing.
  EXPECT_FALSE(CreateDirectoryA("T:\\x\\y", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  WriteText("d/a.txt", "alpha");
  EXPECT_FALSE(RemoveDirectoryA("T:\\d"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryA("T:\\..\\"));  // the drive's folder itself
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileA("T:\\d"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // TRUE means fail if the target exists: this first copy finds none, the second one does.
  EXPECT_TRUE(CopyFileA("T:\\d\\a.txt", "T:\\b.txt", TRUE));
  EXPECT_EQ(ReadText("b.txt"), "alpha");
  EXPECT_FALSE(CopyFileA("T:\\d\\a.txt", "T:\\b.txt", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // New text in the source makes it visible that the next copy really replaces b.txt.
  WriteText("d/a.txt", "beta");
  EXPECT_TRUE(CopyFileA("T:\\d\\a.txt", "T:\\b.txt", FALSE));
  EXPECT_EQ(ReadText("b.txt"), "beta");
  EXPECT_FALSE(CopyFileA("T:\\d\\none", "T:\\c.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // A move does not replace an existing target, unlike the copy with FALSE above.
  EXPECT_FALSE(MoveFileA("T:\\b.txt", "T:\\d\\a.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // A folder moves with what is in it, so a.txt is then found under e.
  EXPECT_TRUE(MoveFileA("T:\\d", "T:\\e"));
  EXPECT_EQ(ReadText("e/a.txt"), "beta");
  EXPECT_TRUE(MoveFileA("T:\\b.txt", "T:\\e\\b.txt"));
  EXPECT_TRUE(DeleteFileA("T:\\e\\a.txt"));
  EXPECT_TRUE(DeleteFileA("T:\\e\\b.txt"));
  // Works only now that both files are gone, since a folder with entries is refused.
  EXPECT_TRUE(RemoveDirectoryA("T:\\e"));
  EXPECT_FALSE(fs::exists(root_ + "/e"));
}

TEST_F(FileTest, FindListsDotsFirstThenNamesWithoutCase) {
  WriteText("l/b.TXT", "");
  WriteText("l/A.txt", "");
  WriteText("l/c.bin", "12345");
  WriteText("l/noext", "");
  fs::create_directories(root_ + "/l/sub");
  struct Case {
    const char* pattern;
    // In the order they must be found: the lists are compared element by element.
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"T:\\l\\*.*", {".", "..", "A.txt", "b.TXT", "c.bin", "noext", "sub"}},
      {"T:\\l\\*.txt", {"A.txt", "b.TXT"}},
      {"T:/l/?.BIN", {"c.bin"}},
      {"T:\\l\\noext.*", {"noext"}},
  };
  // "*.*" and "noext.*" also match names without a dot, as on Windows, while "?" stands for one
  // character, so "?.BIN" finds c.bin alone.
  for (const Case& c : cases) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(c.pattern, &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << c.pattern;
    // The first match comes from FindFirstFileA itself, so the list starts with it before the loop
    // asks for more.
    std::vector<std::string> names{data.cFileName};
    while (FindNextFileA(find, &data)) {
      names.push_back(data.cFileName);
      if (names.back() == "c.bin") {
        EXPECT_EQ(data.nFileSizeLow, 5u);
      }
      if (names.back() == "sub") {
        EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
      }
    }
    // The loop ends on any failure; this code shows that it ended because the names ran out.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    EXPECT_EQ(names, c.names) << c.pattern;
  }
  WIN32_FIND_DATAA data;
  // An existing folder without a match and a missing folder fail with different errors.
  EXPECT_EQ(FindFirstFileA("T:\\l\\*.xyz", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileA("T:\\none\\*.*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A drive root has no "." and "..".
  HANDLE find = FindFirstFileA("T:\\*.*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "l");
  FindClose(find);
}

TEST_F(FileTest, FileTimesPastTheYear2038) {
  WriteText("t.txt", "x");
  HANDLE file = Open("T:\\t.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const int64_t seconds[] = {10, 4102444800LL};  // 1970-01-01 00:00:10 and 2100-01-01
  for (int64_t s : seconds) {
    // A FILETIME counts 100 ns steps from 1601, which is 11644473600 seconds before 1970. For s =
    // 10 that gives 11644473610 * 10^7 ticks. The second time is above 2^31 - 1 seconds, so 32-bit
    // seconds could not hold it.
    const uint64_t ticks = static_cast<uint64_t>(s + 11644473600LL) * 10000000ULL;
    // The first cast keeps the low 32 bits, the shift brings down the high ones; the checks below
    // join them again.
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    ASSERT_TRUE(SetFileTime(file, nullptr, &ft, &ft));
    FILETIME access{}, write{};
    ASSERT_TRUE(GetFileTime(file, nullptr, &access, &write));
    EXPECT_EQ((static_cast<uint64_t>(write.dwHighDateTime) << 32) | write.dwLowDateTime, ticks);
    EXPECT_EQ((static_cast<uint64_t>(access.dwHighDateTime) << 32) | access.dwLowDateTime, ticks);
  }
  CloseHandle(file);
  int crtError = -1;
  EXPECT_EQ(_utime64("T:\\t.txt", &crtError), 0);
  EXPECT_EQ(crtError, 0);
  // Now again, not 2100.
  const auto age = fs::file_time_type::clock::now() - fs::last_write_time(root_ + "/t.txt");
  // The absolute value matters: a time still in 2100 gives a large negative age, which would pass
  // a plain "less than".
  EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));
}

TEST_F(FileTest, ProcessFolders) {
  char buffer[MAX_PATH];
  ASSERT_TRUE(SetCurrentDirectoryA("T:\\"));
  // The length without the closing zero; a buffer that is too small gets the size with it, 4, as
  // checked below.
  EXPECT_EQ(GetCurrentDirectoryA(sizeof(buffer), buffer), 3u);
  EXPECT_STREQ(buffer, "T:\\");
  WriteText("rel/x.txt", "r");
  EXPECT_EQ(GetFileAttributesA("rel\\x.txt"), FILE_ATTRIBUTE_NORMAL);  // relative to T:\ now
  EXPECT_EQ(GetCurrentDirectoryA(2, buffer), 4u);                     // size needed with the zero
  // The current folder belongs to the whole process, so it is moved off T: before the fixture
  // deletes that folder.
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\tmp"));

  const DWORD length = GetTempPathA(sizeof(buffer), buffer);
  ASSERT_GT(length, 0u);
  // The length leaves out the zero, so this is the last character: the path ends in a backslash
  // and a file name can be added directly.
  EXPECT_EQ(buffer[length - 1], '\\');
  EXPECT_EQ(buffer[1], ':');

  const DWORD nameLength = GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
  ASSERT_GT(nameLength, 0u);
  // Ties the test to its program's file name, which must contain this text.
  EXPECT_NE(std::string(buffer).find("platform_win32_tests"), std::string::npos) << buffer;
  // A short buffer is filled with 3 characters and a zero, and the call returns the buffer's size,
  // 4, rather than the length needed.
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, 4), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::strlen(buffer), 3u);
}

}  // namespace
