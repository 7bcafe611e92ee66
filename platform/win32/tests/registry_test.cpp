/*
 * Drives registry reads through a text file of sections and name=value lines that the tests write
 * themselves. SetUp points the layer at a path in a new folder without creating the file, Write
 * fills it, and Read opens the key, queries the value and closes the key. Tests replace the file
 * between reads and expect the new text from the next open.
 */
#include "win32/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "win32/error.h"

namespace {

// A registry file of the test's own in a fresh temporary folder; the user's
// file is never read.
class RegistryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/win32regXXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    folder_ = templ;
    file_ = folder_ + "/registry.ini";
    win32::SetRegistryFileOverride(file_.c_str());
  }
  void TearDown() override {
    win32::SetRegistryFileOverride(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  // Each call replaces the whole file, and the temporary stream closes at the end of the
  // statement, so the text is written out before the next Read.
  void Write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
  // The value's text, or "<absent>" when the key or value is missing.
  std::string Read(const char* key, const char* name) {
    win32::HKEY h = nullptr;
    if (win32::RegOpenKeyExA(win32::HKEY_LOCAL_MACHINE, key, 0, win32::KEY_READ, &h) != 0) return "<absent>";
    char buffer[255] = {};
    win32::DWORD size = sizeof(buffer);
    win32::DWORD type = 0;
    const auto status =
        win32::RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<uint8_t*>(buffer), &size);
    // Closed before the status is looked at, so a missing value leaves no key open.
    EXPECT_EQ(win32::RegCloseKey(h), 0);
    if (status != 0) return "<absent>";
    EXPECT_EQ(type, win32::REG_SZ);
    EXPECT_EQ(size, std::strlen(buffer) + 1);
    return buffer;
  }
  std::string folder_;
  std::string file_;
};

TEST_F(RegistryFileTest, MissingFileKeyOrValueReadsAbsent) {
  // Nothing has been written yet, so this read meets a missing file.
  EXPECT_EQ(Read("SOFTWARE\\Qelvara\\MORVAN", "Language"), "<absent>");
  Write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\nLanguage=French\n");
  EXPECT_EQ(Read("SOFTWARE\\Qelvara\\MORVAN", "Language"), "<absent>");
  Write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qelvara\\MORVAN]\nPath=C:\\Game\n");
  EXPECT_EQ(Read("SOFTWARE\\Qelvara\\MORVAN", "Language"), "<absent>");
  // The same key under the user's root is another key.
  Write("[HKEY_CURRENT_USER\\SOFTWARE\\Qelvara\\MORVAN]\nLanguage=French\n");
  EXPECT_EQ(Read("SOFTWARE\\Qelvara\\MORVAN", "Language"), "<absent>");
}

TEST_F(RegistryFileTest, NamesMatchWithoutCaseAndDataIsKeptAsWritten) {
  // The second section also carries a trailing backslash. Only the first '=' splits a line, so
  // "english = US" stays whole, without the carriage return.
  Write(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\nLanguage=German\r\n"
      "[hkey_local_machine\\software\\qelvara\\morvan\\]\r\nlanguage=english = US\r\nEmpty=\r\n");
  EXPECT_EQ(Read("SOFTWARE\\Qelvara\\MORVAN", "Language"), "english = US");
  EXPECT_EQ(Read("SOFTWARE\\Qelvara\\MORVAN", "Empty"), "");
  EXPECT_EQ(Read("SOFTWARE\\Other", "LANGUAGE"), "German");
}

TEST_F(RegistryFileTest, SmallBufferGetsMoreDataAndTheNeededSize) {
  Write("[HKEY_LOCAL_MACHINE\\K]\nV=abcdef\n");
  win32::HKEY h = nullptr;
  ASSERT_EQ(win32::RegOpenKeyExA(win32::HKEY_LOCAL_MACHINE, "K", 0, win32::KEY_READ, &h), 0);
  uint8_t small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  win32::DWORD size = sizeof(small);
  EXPECT_EQ(win32::RegQueryValueExA(h, "V", nullptr, nullptr, small, &size), static_cast<int>(win32::ERROR_MORE_DATA));
  // Six letters and the terminating null.
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(small[0], 0xEE);  // nothing written past the caller's buffer
  // A null buffer only asks for the size, so it succeeds even with size 0, where the short buffer
  // failed.
  size = 0;
  EXPECT_EQ(win32::RegQueryValueExA(h, "V", nullptr, nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(win32::RegCloseKey(h), 0);
}

TEST_F(RegistryFileTest, DamagedFilesReadWithoutHarm) {
  // Over-long lines, a line without '=', an unterminated section, binary
  // bytes and no final line end.
  std::string text = "[HKEY_LOCAL_MACHINE\\K]\n" + std::string(10000, 'x') + "=long\nnoequals\n=nameless\n[broken\n";
  // The explicit length 5 keeps the null byte and the "zz" behind it, which a plain literal would
  // lose.
  text += std::string("\x01\xff\x00zz", 5) + "\nV=ok";
  Write(text);
  EXPECT_EQ(Read("K", "V"), "<absent>");  // the unterminated section ended the key
  // With no broken section after it, the over-long line leaves the key current, and the last line
  // counts without a line end.
  Write("[HKEY_LOCAL_MACHINE\\K]\n" + std::string(10000, 'y') + "\nV=ok");
  EXPECT_EQ(Read("K", "V"), "ok");
}

}  // namespace
