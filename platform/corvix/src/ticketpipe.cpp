// The test launcher's hand-over of the user's ticket (ticketpipe.h).
#include "corvix/ticketpipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "corvix/standin.h"

namespace corvix::standin {

bool ReadLauncherTicket(int fd, std::string* ticket, std::string* error) {
  ticket->clear();
  // One byte more than a ticket and its line break may hold tells a pipe
  // that carries too much.
  char buffer[kLauncherTicketMax + 2];
  size_t filled = 0;
  bool failed = false;
  while (filled < sizeof(buffer)) {
    const ssize_t n = ::read(fd, buffer + filled, sizeof(buffer) - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  ::close(fd);
  const std::string tooLong = "holds more than a ticket of " + std::to_string(kLauncherTicketMax) + " bytes";
  if (failed) {
    *error = "cannot be read";
    return false;
  }
  if (filled == sizeof(buffer)) {
    *error = tooLong;
    return false;
  }
  if (filled > 0 && buffer[filled - 1] == '\n') --filled;
  if (filled == 0) {
    *error = "holds no ticket";
    return false;
  }
  if (filled > kLauncherTicketMax) {
    *error = tooLong;
    return false;
  }
  for (size_t i = 0; i < filled; ++i) {
    const auto c = static_cast<unsigned char>(buffer[i]);
    if (c <= 0x20 || c >= 0x7f) {
      *error = "the ticket holds a byte that is not visible ASCII at offset " + std::to_string(i);
      return false;
    }
  }
  ticket->assign(buffer, filled);
  return true;
}

bool AttachLauncherTicketPipe(const char* descriptor, std::string* error) {
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(descriptor, &end, 10);
  if (errno != 0 || end == descriptor || *end != 0 || fd < 3 || fd > 1023) {
    *error = "\"" + std::string(descriptor) + "\": not a descriptor number from 3 to 1023";
    return false;
  }
  // Only a pipe: a number that names none of the starter's descriptors
  // may name one the process opened itself, which must not be taken.
  struct stat info {};
  if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISFIFO(info.st_mode)) {
    *error = std::to_string(fd) + ": not an open pipe";
    return false;
  }
  std::string ticket;
  std::string reason;
  if (!ReadLauncherTicket(static_cast<int>(fd), &ticket, &reason)) {
    *error = std::to_string(fd) + ": " + reason;
    return false;
  }
  SetLauncherRunning(true);
  SetUser(true, false);
  SetTicket(ticket.c_str());
  return true;
}

}  // namespace corvix::standin
