#pragma once
// Test runs only: the launcher's part in a login. A real launcher starts
// the game and its library hands the game the signed-in user's ticket; in
// a test, the process that starts the game writes a ticket into a pipe and
// names its descriptor, and the game installs the stand-in launcher
// (standin.h) with a connected user holding that ticket.
#include <cstddef>
#include <string>

namespace corvix::standin {

// The longest ticket taken, and the most a pipe may carry.
inline constexpr size_t kLauncherTicketMax = 1024;

// Reads the whole of the descriptor (at most kLauncherTicketMax bytes and
// one line break) and closes it. The ticket is one word of visible ASCII;
// anything else is refused with the reason in *error, which never holds
// the ticket.
bool ReadLauncherTicket(int fd, std::string* ticket, std::string* error);

// The descriptor whose decimal number the text gives (3 to 1023) must be
// an open pipe; it is read and closed as above, and on success the
// stand-in launcher runs with a connected user holding the ticket. A
// descriptor that is not a pipe is neither read nor closed. On failure,
// *error holds the descriptor and the reason, as "3: not an open pipe"
// (a text that is not a number comes back quoted).
bool AttachLauncherTicketPipe(const char* descriptor, std::string* error);

}  // namespace corvix::standin
