// The test launcher's ticket hand-over: one ticket of visible ASCII over a
// pipe, nothing else, and the pipe closed whatever it held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "corvix/corvix.h"
#include "corvix/standin.h"
#include "corvix/ticketpipe.h"

namespace {

// The read end of a pipe that holds the bytes, its write end closed.
int PipeHolding(const std::string& bytes) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  const ssize_t written = ::write(ends[1], bytes.data(), bytes.size());
  ::close(ends[1]);
  if (written != static_cast<ssize_t>(bytes.size())) {
    ::close(ends[0]);
    return -1;
  }
  return ends[0];
}

bool IsClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

TEST(TicketPipeTest, TakesOneTicketOfVisibleAsciiAndClosesThePipe) {
  const std::string longest(corvix::standin::kLauncherTicketMax, 'k');
  struct Case {
    const char* m_Name;
    std::string m_Bytes;
    bool m_Taken;
    std::string m_Ticket;
  } cases[] = {
      {"plain", "T-0123abc", true, "T-0123abc"},
      {"with its line break", "T-0123abc\n", true, "T-0123abc"},
      {"the longest", longest + "\n", true, longest},
      {"empty", "", false, ""},
      {"a line break only", "\n", false, ""},
      {"two line breaks", "abc\n\n", false, ""},
      {"one byte too long", longest + "k", false, ""},
      {"far too long", std::string(5000, 'k'), false, ""},
      {"a blank inside", "abc def", false, ""},
      {"a second line", "abc\ndef", false, ""},
      {"a carriage return", "abc\r\n", false, ""},
      {"a control byte", std::string("ab\x01", 3), false, ""},
      {"a NUL byte", std::string("ab\0cd", 5), false, ""},
      {"a byte above ASCII", "ab\xc3\xa9", false, ""},
  };
  for (const Case& c : cases) {
    const int fd = PipeHolding(c.m_Bytes);
    ASSERT_GE(fd, 0) << c.m_Name;
    std::string ticket = "left over";
    std::string error;
    EXPECT_EQ(corvix::standin::ReadLauncherTicket(fd, &ticket, &error), c.m_Taken) << c.m_Name << ": " << error;
    EXPECT_EQ(ticket, c.m_Ticket) << c.m_Name;
    EXPECT_TRUE(IsClosed(fd)) << c.m_Name;
    if (!c.m_Taken) {
      EXPECT_FALSE(error.empty()) << c.m_Name;
      // The reason never repeats what the pipe held.
      if (c.m_Bytes.size() > 3) {
        EXPECT_EQ(error.find(c.m_Bytes.substr(0, 3)), std::string::npos) << c.m_Name;
      }
    }
  }
}

TEST(TicketPipeTest, AHandedOverTicketIsTheLauncherUsersAndOnlyAPipeIsTaken) {
  corvix::standin::Reset();
  EXPECT_EQ(corvix::CORVIX_USER_GetTicketUtf8(), nullptr);

  // Not descriptor numbers the starter could have passed.
  std::string error;
  for (const char* text : {"", "x", "3x", "-4", "2", "0", "1024", "99999999999999999999"}) {
    EXPECT_FALSE(corvix::standin::AttachLauncherTicketPipe(text, &error)) << text;
    EXPECT_EQ(error, "\"" + std::string(text) + "\": not a descriptor number from 3 to 1023");
  }
  // A descriptor that is not a pipe (a file the process opened itself) is
  // neither read nor closed.
  char path[] = "/tmp/ticketpipe-XXXXXX";
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  ::unlink(path);
  ASSERT_EQ(::write(file, "T-file", 6), 6);
  EXPECT_FALSE(corvix::standin::AttachLauncherTicketPipe(std::to_string(file).c_str(), &error));
  EXPECT_EQ(error, std::to_string(file) + ": not an open pipe");
  EXPECT_FALSE(IsClosed(file));
  ::close(file);
  EXPECT_FALSE(corvix::HasLauncherClient());

  // A pipe whose ticket is refused says which descriptor and why.
  const int refused = PipeHolding("two words\n");
  ASSERT_GE(refused, 3);
  EXPECT_FALSE(corvix::standin::AttachLauncherTicketPipe(std::to_string(refused).c_str(), &error));
  EXPECT_EQ(error, std::to_string(refused) + ": the ticket holds a byte that is not visible ASCII at offset 3");
  EXPECT_TRUE(IsClosed(refused));
  EXPECT_FALSE(corvix::HasLauncherClient());

  const int fd = PipeHolding("T-handed-over\n");
  ASSERT_GE(fd, 3);
  EXPECT_TRUE(corvix::standin::AttachLauncherTicketPipe(std::to_string(fd).c_str(), &error)) << error;
  EXPECT_TRUE(IsClosed(fd));
  EXPECT_TRUE(corvix::CORVIX_USER_IsConnected());
  EXPECT_FALSE(corvix::CORVIX_USER_IsInOfflineMode());
  ASSERT_NE(corvix::CORVIX_USER_GetTicketUtf8(), nullptr);
  EXPECT_STREQ(corvix::CORVIX_USER_GetTicketUtf8(), "T-handed-over");
  corvix::standin::Reset();
}

}  // namespace
