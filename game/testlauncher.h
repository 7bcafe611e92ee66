#pragma once
// Test runs only: the launcher's part in a login. A real launcher starts
// the game and its library hands the game the signed-in user's ticket; in a
// test, the process that starts the game writes a ticket into a pipe whose
// descriptor MORVAN_LAUNCHER_TICKET_FD names, and the game installs the
// launcher library's in-process stand-in with a connected user holding
// that ticket. A game started without the variable installs nothing.
#include <string>

namespace morvan {

// The longest ticket taken, and the most a pipe may carry.
inline constexpr size_t kLauncherTicketMax = 1024;

// Reads the whole of the descriptor (at most kLauncherTicketMax bytes and
// one line break) and closes it. The ticket is one word of visible ASCII;
// anything else is refused with the reason in *error, which never holds
// the ticket.
bool ReadLauncherTicket(int fd, std::string* ticket, std::string* error);

// The descriptor named by the text (3 or above), read as above; on success
// the stand-in launcher runs with a connected user holding the ticket.
// False, with the reason on standard error, otherwise.
bool AttachTestLauncher(const char* descriptor);

}  // namespace morvan
