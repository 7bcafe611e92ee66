#include "win32/com.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace win32;

// The first initialisation of a thread answers S_OK, nested ones S_FALSE,
// and every thread counts for itself.
TEST(ComApartment, FirstInitialisationPerThreadIsOkNestedOnesAreFalse) {
  ASSERT_EQ(CoGetInitializeCount(), 0u);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_SPEED_OVER_MEMORY | COINIT_DISABLE_OLE1DDE), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  HRESULT other = E_FAIL;
  DWORD otherCount = 99;
  std::thread([&] {
    other = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoUninitialize();
    otherCount = CoGetInitializeCount();
  }).join();
  EXPECT_EQ(other, S_OK);
  EXPECT_EQ(otherCount, 0u);
  EXPECT_EQ(CoGetInitializeCount(), 2u);
  CoUninitialize();
  CoUninitialize();
  CoUninitialize();  // one too many: ignored
  EXPECT_EQ(CoGetInitializeCount(), 0u);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
}

}  // namespace
