// IO_File, IO_VazIzir and BIG_ through their registered wrappers, on files
// in a temporary folder that stands as the game's data folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "familytestsupport.h"
#include "kernel/app/log.h"
#include "kernel/platform/folders.h"
#include "script/scriptword.h"
#include "scriptlib/filefunctions.h"
#include "testsupport/resource/resourcetestutil.h"

namespace {

using familytest::CallEngine;
using familytest::CallEngineVoid;
using script::Word;
using Bytes = std::vector<uint8_t>;

enum : uint32_t {
  kOpenRead = 180, kClose, kGetC, kOpenWrite, kPutC, kPutI, kGetI, kPutF, kGetF, kPutS, kPutObj,
  kOpenAppend, kCreateDir, kGetExePath,
  kVzOpenWrite = 200, kVzClose, kVzOpenRead, kVzPutI, kVzPutF, kVzGetI, kVzGetF,
};

// The file system stand-in, its data folder the test's temporary folder.
class DataFolderFileSystem final : public restest::FakeFileSystem {
 public:
  std::string path;
  void GetPath(char* buffer, uint32_t size) override {
    std::strncpy(buffer, path.c_str(), size - 1);
    buffer[size - 1] = 0;
  }
};

class FileFunctionsTest : public familytest::EngineFamilyTest {
 protected:
  void SetUp() override {
    EngineFamilyTest::SetUp();
    char folder[] = "/tmp/scriptfilesXXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    bigs_.path = folder_;
  }
  void TearDown() override {
    scriptlib::CloseScriptFiles();
    for (void* p : texts_) familytest::FreeInWindow(p);
    std::filesystem::remove_all(folder_);
    EngineFamilyTest::TearDown();
  }

  // A script string in the engine's window.
  Word Text(const std::string& text) {
    char* p = static_cast<char*>(familytest::AllocInWindow(text.size() + 1));
    std::memcpy(p, text.c_str(), text.size() + 1);
    texts_.push_back(p);
    return script::ToWord(p);
  }
  int32_t Open(uint32_t how, const std::string& path) { return CallEngine<int32_t>(how, Text(path)); }
  Bytes Contents(const std::string& name) {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Write(const std::string& name, const Bytes& bytes) {
    std::ofstream out(folder_ + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  DataFolderFileSystem bigs_;
  std::string folder_;
  std::vector<void*> texts_;
};

TEST_F(FileFunctionsTest, ValuesAreWrittenInTheirStoredWidths) {
  struct Case {
    const char* what;
    uint32_t function;
    int32_t value;
    Bytes expected;
  };
  float one = 1.0f;
  int32_t oneBits = 0;
  std::memcpy(&oneBits, &one, 4);
  const Case cases[] = {
      {"low byte of the int", kPutC, 0x141, {0x41}},
      {"int sign-extended to 8 bytes", kPutI, -2, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"single float", kPutF, oneBits, {0x00, 0x00, 0x80, 0x3F}},
  };
  for (const Case& c : cases) {
    const int32_t h = Open(kOpenWrite, "values.bin");
    ASSERT_NE(h, 0) << c.what;
    CallEngineVoid(c.function, h, c.value);
    CallEngineVoid(kClose, h);
    EXPECT_EQ(Contents("values.bin"), c.expected) << c.what;
  }
  // An empty text writes nothing; a text writes its bytes without a
  // terminator or a line end.
  const int32_t h = Open(kOpenWrite, "text.txt");
  CallEngineVoid(kPutS, h, Text(""));
  CallEngineVoid(kPutS, h, Text("ab"));
  CallEngineVoid(kClose, h);
  EXPECT_EQ(Contents("text.txt"), (Bytes{'a', 'b'}));
}

TEST_F(FileFunctionsTest, ReadsBackAndAnswersZeroPastTheEnd) {
  const int32_t w = Open(kOpenWrite, "round.bin");
  CallEngineVoid(kPutI, w, -5);
  CallEngineVoid(kPutF, w, 2.5f);
  CallEngineVoid(kPutC, w, 0xC8);
  CallEngineVoid(kPutC, w, 7);
  CallEngineVoid(kClose, w);

  const int32_t r = Open(kOpenRead, "round.bin");
  ASSERT_NE(r, 0);
  EXPECT_EQ(CallEngine<int32_t>(kGetI, r), -5);
  EXPECT_EQ(CallEngine<int32_t>(kGetI, r), -1);  // the sign word
  EXPECT_EQ(CallEngine<float>(kGetF, r), 2.5f);
  EXPECT_EQ(CallEngine<int32_t>(kGetC, r), 0xC8);
  // One byte left: a 4-byte read gives 0 (and takes what was there).
  EXPECT_EQ(CallEngine<int32_t>(kGetI, r), 0);
  EXPECT_EQ(CallEngine<int32_t>(kGetC, r), -1);
  EXPECT_EQ(CallEngine<float>(kGetF, r), 0.0f);
  CallEngineVoid(kClose, r);
  EXPECT_EQ(Open(kOpenRead, "missing.bin"), 0);
}

TEST_F(FileFunctionsTest, WriteEmptiesAndAppendKeeps) {
  Write("log.txt", {'o', 'l', 'd'});
  int32_t h = Open(kOpenAppend, "log.txt");
  CallEngineVoid(kPutC, h, int32_t{'X'});
  CallEngineVoid(kClose, h);
  EXPECT_EQ(Contents("log.txt"), (Bytes{'o', 'l', 'd', 'X'}));

  h = Open(kOpenWrite, "log.txt");
  CallEngineVoid(kPutC, h, int32_t{'Y'});
  CallEngineVoid(kClose, h);
  EXPECT_EQ(Contents("log.txt"), (Bytes{'Y'}));

  h = Open(kOpenAppend, "new.txt");  // created when absent
  CallEngineVoid(kPutC, h, int32_t{'Z'});
  CallEngineVoid(kClose, h);
  EXPECT_EQ(Contents("new.txt"), (Bytes{'Z'}));
}

std::vector<std::string>* g_FileLogLines = nullptr;
void KeepFileLogLine(const char* text) {
  if (g_FileLogLines) g_FileLogLines->push_back(text);
}

// A data folder that cannot be written (read-only, or, as here, with a
// regular file where a script's folder should be: tests run as root, whom
// a folder's mode does not stop) loses the scripts' reports: the first
// failure of a run is logged with the file's absolute path, the rest of the
// run stays quiet, and the next run logs its own first one.
TEST_F(FileFunctionsTest, TheFirstFailedWriteOfARunIsLoggedWithTheFile) {
  Write("reports", {'x'});
  std::vector<std::string> lines;
  g_FileLogLines = &lines;
  const EngineLogSink previous = APP_SetLogSink(&KeepFileLogLine);
  EXPECT_EQ(Open(kOpenWrite, "reports/first.txt"), 0);
  EXPECT_EQ(Open(kOpenAppend, "reports/second.txt"), 0);
  const int32_t fine = Open(kOpenWrite, "fine.txt");
  EXPECT_NE(fine, 0);
  CallEngineVoid(kPutC, fine, int32_t{'k'});
  CallEngineVoid(kClose, fine);
  const std::vector<std::string> firstRun = lines;
  scriptlib::CloseScriptFiles();  // the run ends
  EXPECT_EQ(Open(kOpenAppend, "reports/third.txt"), 0);
  APP_SetLogSink(previous);
  g_FileLogLines = nullptr;

  EXPECT_EQ(firstRun, std::vector<std::string>{"Script file " + folder_ + "/reports/first.txt cannot be written"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Script file " + folder_ + "/reports/third.txt cannot be written");
  EXPECT_EQ(Contents("fine.txt"), (Bytes{'k'}));
}

TEST_F(FileFunctionsTest, StaleClosedAndForgedHandlesNameNoFile) {
  Write("in.bin", {1, 2, 3, 4, 5, 6, 7, 8});
  const int32_t first = Open(kOpenWrite, "out.bin");
  CallEngineVoid(kClose, first);
  // The slot is reused by the next open, under a new generation.
  const int32_t reader = Open(kOpenRead, "in.bin");
  ASSERT_NE(reader, 0);
  EXPECT_NE(reader, first);

  const int32_t bad[] = {first, 0, -1, reader + 1, reader ^ 0x100, 0x7FFFFFFF, reader & 0x7F};
  for (int32_t handle : bad) {
    CallEngineVoid(kPutC, handle, int32_t{'x'});
    CallEngineVoid(kPutI, handle, 1);
    EXPECT_EQ(CallEngine<int32_t>(kGetI, handle), 0) << handle;
    EXPECT_EQ(CallEngine<int32_t>(kGetC, handle), -1) << handle;
    CallEngineVoid(kClose, handle);
  }
  EXPECT_TRUE(Contents("out.bin").empty());
  EXPECT_EQ(Contents("in.bin").size(), 8u);
  // The real reader was neither closed nor moved by the forged calls.
  EXPECT_EQ(CallEngine<int32_t>(kGetC, reader), 1);

  // At most 64 files are open at once.
  std::vector<int32_t> handles{reader};
  for (int i = 1; i < 64; ++i) handles.push_back(Open(kOpenRead, "in.bin"));
  for (int32_t h : handles) EXPECT_NE(h, 0);
  EXPECT_EQ(Open(kOpenRead, "in.bin"), 0);
  CallEngineVoid(kClose, handles[10]);
  EXPECT_NE(Open(kOpenRead, "in.bin"), 0);
}

TEST_F(FileFunctionsTest, PathsStayInsideTheDataAndExecutableFolders) {
  std::filesystem::create_directory(folder_ + "/sub");
  Write("sub/inside.bin", {9});
  const std::string outside = folder_ + "_outside";
  struct Case {
    std::string path;
    bool opens;
  };
  const Case cases[] = {
      {"sub/inside.bin", true},
      {"sub\\inside.bin", true},
      {folder_ + "/sub/inside.bin", true},
      {"sub/../sub/inside.bin", false},
      {"../" + std::filesystem::path(folder_).filename().string() + "/sub/inside.bin", false},
      {outside + "/x.bin", false},
      {folder_ + "/../etc/passwd", false},
      {"/etc/passwd", false},
      {"", false},
      {std::string(300, 'a'), false},
  };
  for (const Case& c : cases) {
    const int32_t h = Open(kOpenRead, c.path);
    EXPECT_EQ(h != 0, c.opens) << c.path;
    CallEngineVoid(kClose, h);
  }
  // Writes and folders obey the same rule.
  EXPECT_EQ(Open(kOpenWrite, outside), 0);
  EXPECT_FALSE(std::filesystem::exists(outside));
  CallEngineVoid(kCreateDir, Text("made"));
  CallEngineVoid(kCreateDir, Text("../madeoutside"));
  EXPECT_TRUE(std::filesystem::is_directory(folder_ + "/made"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder_).parent_path() / "madeoutside"));

  // Without a data folder a relative path names nothing.
  bigs_.path.clear();
  EXPECT_EQ(Open(kOpenRead, "sub/inside.bin"), 0);
}

TEST_F(FileFunctionsTest, ExePathIsOneBufferWithATrailingSlash) {
  const Word first = CallEngine<Word>(kGetExePath);
  const Word second = CallEngine<Word>(kGetExePath);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(first, second);
  const std::string text = static_cast<const char*>(script::FromWord(first));
  EXPECT_EQ(text, std::string(APP_GetExeFolder()) + "/");
}

TEST_F(FileFunctionsTest, VazIzirReadsWordsOfTheOpenedResource) {
  // Before any open, and for a key without data, nothing is read.
  EXPECT_EQ(CallEngine<int32_t>(kVzGetI), 0);
  EXPECT_EQ(CallEngine<float>(kVzGetF), 0.0f);
  EXPECT_EQ(CallEngine<int32_t>(kVzOpenRead, uint32_t{0x77}), 0);

  bigs_.Add(0x10, {0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0x01});
  bigs_.Add(0x20, {0x05, 0x00, 0x00, 0x00});
  EXPECT_EQ(CallEngine<int32_t>(kVzOpenRead, uint32_t{0x10}), 1);
  EXPECT_EQ(CallEngine<int32_t>(kVzGetI), -2);
  EXPECT_EQ(CallEngine<float>(kVzGetF), 1.0f);
  EXPECT_EQ(CallEngine<int32_t>(kVzGetI), 0);  // one byte left
  // A second open replaces (and releases) the first stream.
  EXPECT_EQ(CallEngine<int32_t>(kVzOpenRead, uint32_t{0x20}), 1);
  EXPECT_EQ(bigs_.OpenCount(), 1);
  EXPECT_EQ(CallEngine<int32_t>(kVzGetI), 5);
  EXPECT_EQ(CallEngine<uint32_t>(kVzOpenWrite, 1, 2), 0u);
  scriptlib::CloseScriptFiles();
  EXPECT_EQ(bigs_.OpenCount(), 0);
}

TEST_F(FileFunctionsTest, BrowsingAnswersNothingFound) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {2100, 0xFFFFFFFF}, {2101, 0xFFFFFFFF}, {2102, 0}, {2103, 0xFFFFFFFF}, {2104, 0}, {2105, 0},
      {2106, 0},          {2107, 0},          {2108, 0xFFFFFFFF}, {2109, 0}, {2110, 0},
  };
  for (const auto& [number, answer] : cases) EXPECT_EQ(CallEngine<uint32_t>(number, 42), answer) << number;
}

}  // namespace
