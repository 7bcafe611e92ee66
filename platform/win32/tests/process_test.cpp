/*
 * Checks the process, processor and version calls of the win32 layer on the live host, with bounds
 * where the host decides the value and exact results elsewhere.
 */
#include "win32/process.h"

#include <gtest/gtest.h>

#include <cstring>

#include "win32/file.h"
#include "win32/processor.h"
#include "win32/version.h"

namespace {

TEST(Process, DrivesEnvironmentStackAndTime) {
  // The drive list is the file layer's: "C:\" by default, then each mapped
  // letter in order, and a path built from a listed root opens.
  char drives[16];
  EXPECT_EQ(win32::GetLogicalDriveStringsA(4, drives), 5u);  // too small: the size needed
  // On success the final null of the list is not counted: "C:\" with its own null gives 4, where
  // the failed call asked for 5.
  ASSERT_EQ(win32::GetLogicalDriveStringsA(sizeof drives, drives), 4u);
  EXPECT_EQ(std::memcmp(drives, "C:\\\0\0", 5), 0);
  EXPECT_NE(win32::GetFileAttributesA(drives), win32::INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(win32::SetDriveRoot('e', "/tmp"));
  ASSERT_EQ(win32::GetLogicalDriveStringsA(sizeof drives, drives), 8u);
  EXPECT_EQ(std::memcmp(drives, "C:\\\0E:\\\0\0", 9), 0);
  ASSERT_TRUE(win32::SetDriveRoot('E', nullptr));
  EXPECT_EQ(win32::GetLogicalDriveStringsA(sizeof drives, drives), 4u);

  EXPECT_EQ(win32::GetEnvironmentVariableA("TARSK_SURELY_UNSET_VARIABLE", drives, sizeof drives), 0u);
  char value[4096];
  const win32::DWORD n = win32::GetEnvironmentVariableA("PATH", value, sizeof value);
  // PATH may be unset or too long for the buffer; only in between is n the length of the text.
  if (n > 0 && n < sizeof value) {
    EXPECT_EQ(std::strlen(value), n);
  }

  win32::ULONG_PTR low = 0, high = 0;
  win32::GetCurrentThreadStackLimits(&low, &high);
  // A local lives on the running thread's stack, so its address must fall between the two limits.
  const auto here = reinterpret_cast<win32::ULONG_PTR>(&low);
  EXPECT_LT(low, here);
  EXPECT_GT(high, here);

  win32::SYSTEMTIME t{};
  win32::GetLocalTime(&t);
  EXPECT_GE(t.wYear, 2020);
  EXPECT_GE(t.wMonth, 1);
  EXPECT_LE(t.wMonth, 12);
  EXPECT_GT(win32::GetCalendarTime(), 1577836800);  // after 2020
  EXPECT_NE(win32::GetModuleHandleA(nullptr), nullptr);
}

TEST(Processor, CpuidAndCount) {
  win32::CpuidRegisters r{};
  ASSERT_TRUE(win32::Cpuid(0, &r));
  EXPECT_GE(r.eax, 1u);
  EXPECT_FALSE(win32::Cpuid(0x7FFFFFFFu, &r));  // beyond the basic range
  // r still held the nonzero eax of the first call, so 0 shows that a refused leaf clears it.
  EXPECT_EQ(r.eax, 0u);
  EXPECT_GE(win32::GetLogicalProcessorCount(), 1u);
}

TEST(Version, LibraryWithoutResource) {
  // Starts nonzero so that the 0 below proves the call wrote it.
  win32::DWORD handle = 7;
  EXPECT_EQ(win32::GetFileVersionInfoSizeA("libc.so.6", &handle), 0u);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(win32::GetFileVersionInfoSizeA("no-such-file.dll", &handle), 0u);
  char block[64] = {};
  void* out = nullptr;
  win32::UINT length = 0;
  EXPECT_FALSE(win32::VerQueryValueA(block, "\\", &out, &length));  // no signature
}

}  // namespace
