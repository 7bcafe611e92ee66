/*
 * Checks how a logger answers misuse: wrong calls return false or 0 or leave the value as it was,
 * most of them with an assertion report, while a write cut short under the lock sets the Overflow
 * error.
 */
#include "tollix/logging/genericlogger.h"

#include <gtest/gtest.h>

#include <string>

#include "core1a_support.h"
#include "tollix/core/error.h"
#include "tollix/logging/genericloggermanager.h"

namespace {

using Tollix::GenericLogger;

class LoggerChecksTest : public core1a::LibraryTest {};

TEST_F(LoggerChecksTest, MisuseIsReportedAndShortWritesAreOverflow) {
  Tollix::GenericLoggerManager& manager = TOLLIX_GOBJ(GenericLoggerManager);
  const uint32_t before = manager.GetLoggerCount();
  {
    GenericLogger noBuffer;
    EXPECT_EQ(manager.GetLoggerCount(), before + 1);
    // The constructor has already registered the logger, so a second attempt is refused and the
    // count stays at one more than before.
    EXPECT_FALSE(manager.Register(&noBuffer));  // already registered
    {
      GenericLogger::ScopedWriteLock lock(noBuffer);
      EXPECT_EQ(noBuffer.WriteString("x"), 0u);
    }
    EXPECT_TRUE(core1a::Reported("Please use a buffer in the constructor or call SetBuffer afterwards."));

    const std::string tooLong(300, 'p');
    noBuffer.SetFileName(tooLong.c_str());
    EXPECT_TRUE(core1a::Reported("TOLLIX_CFG_FILENAME_MAXLENGTH value too small for path set\n"));
    EXPECT_STREQ(noBuffer.GetFileName(), "");

    const void* parts[] = {"abc"};
    const uint32_t sizes[] = {3};
    EXPECT_FALSE(noBuffer.WriteParts(parts, sizes, 1));  // without the write lock
    EXPECT_TRUE(core1a::Reported("m_IsLockedForWriting"));

    // Under the lock a piece that is not written whole is an overflow.
    GenericLogger::ScopedWriteLock lock(noBuffer);
    EXPECT_FALSE(noBuffer.WriteParts(parts, sizes, 1));
    EXPECT_EQ(TOLLIX_GOBJ(Error).Get(), Tollix::Error::Overflow);
    // With no pieces there is nothing to cut short, so this succeeds even without a buffer.
    EXPECT_TRUE(noBuffer.WriteParts(parts, sizes, 0));
  }
  // Leaving the block destroyed the logger, which took itself off the manager's list.
  EXPECT_EQ(manager.GetLoggerCount(), before);
}

}  // namespace
