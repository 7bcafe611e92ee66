// Morvan: the process entry. Everything else lives in the libraries.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "inputscriptframe.h"
#include "kernel/app/entry.h"
#include "kernel/app/launchsettings.h"
#include "kernel/app/log.h"
#include "kernel/app/options.h"
#include "kernel/trace/channellog.h"
#include "corvix/ticketpipe.h"
#include "win32/process.h"

namespace {

// The first of the program's own static initialisers (the early start
// routine of the engine allocator runs before it): the single-instance
// guard, released at exit. MORVAN_INSTANCE_PREFIX, when set, goes before
// the guard's machine-wide names, so that a test run has names of its own
// and neither sees nor disturbs a running game.
struct InstanceGuardStart {
  InstanceGuardStart() {
    APP_SetInstanceNamePrefix(std::getenv("MORVAN_INSTANCE_PREFIX"));
    APP_CreateInstanceGuard(kInstanceMutexName);
  }
};
__attribute__((init_priority(102))) InstanceGuardStart g_InstanceGuardStart;

// The engine log goes nowhere unless MORVAN_LOG is set (to anything but
// empty): then each line goes to standard error, so that a run shows how
// far start-up came.
void LogToStandardError(const char* text) { std::fprintf(stderr, "log: %s\n", text); }

// The libraries that log from threads of their own (the online services'
// client) write to the channel log; with MORVAN_LOG its lines go to
// standard error too, one whole line at a time.
class ChannelLogToStandardError final : public trace::ChannelLogSink {
 public:
  void Write(uint32_t channel, uint32_t, const char* text, const char*, uint32_t) override {
    // Lines may come with their own line break.
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) --length;
    std::fprintf(stderr, "log: channel %08x: %.*s\n", channel, static_cast<int>(length), text);
  }
};

// A number from the environment (decimal, or hexadecimal after "0x"), or
// nothing when the variable is unset, empty, not wholly a number or out of
// [low, high].
bool ReadEnvironmentNumber(const char* name, unsigned long low, unsigned long high, unsigned long* out) {
  const char* text = std::getenv(name);
  if (!text || !text[0] || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 0);
  if (errno != 0 || *end != 0 || value < low || value > high) {
    std::fprintf(stderr, "morvan: %s=\"%s\" ignored (not a number in [%lu, %lu])\n", name, text, low, high);
    return false;
  }
  *out = value;
  return true;
}

// Run switches the fixed option text cannot give, for runs on the demo data
// and for tests: MORVAN_START_WORLD, the key of the world group loaded once
// start-up is done (the option "wog"); MORVAN_FRAME_LIMIT, the number of
// frames after which the game closes its window and ends (the option
// "LimitFrame"); MORVAN_RENDER, the render path (the option "render").
void ReadEnvironmentOptions() {
  unsigned long value = 0;
  if (ReadEnvironmentNumber("MORVAN_START_WORLD", 1, 0xFFFFFFFFul, &value))
    app::g_Options.m_StartWorldKey = static_cast<big::Key>(value);
  if (ReadEnvironmentNumber("MORVAN_FRAME_LIMIT", 1, 0x7FFFFFFFul, &value))
    app::g_Options.m_FrameLimit = static_cast<int32_t>(value);
  // MORVAN_RENDER=forward (or deferred, lightprepass) chooses the render
  // path as the option "render" does.
  if (const char* path = std::getenv("MORVAN_RENDER"); path && path[0]) {
    app::g_Options.m_RenderPath = APP_RenderPathFromWord(path, std::strlen(path));
    if (app::g_Options.m_RenderPath == -1)
      std::fprintf(stderr, "morvan: MORVAN_RENDER=\"%s\" ignored (forward, deferred or lightprepass)\n", path);
  }
  // MORVAN_FRAME_TIME=N: every frame steps the game by N sixtieths of a
  // second, however long it took (the option "forcedtframes"), so that a
  // test's run of N frames covers the same game time on any machine.
  if (ReadEnvironmentNumber("MORVAN_FRAME_TIME", 1, 60, &value))
    app::g_Options.m_ForcedFrameTime = static_cast<float>(value) * app::kFrameSixtieth;
  // MORVAN_CAPTURE_FRAME=N saves the image of frame N (counted from 1) as a
  // PNG file, MORVAN_CAPTURE_FILE (default "capture.png" in the working
  // folder), and the run goes on.
  if (ReadEnvironmentNumber("MORVAN_CAPTURE_FRAME", 1, 0x7FFFFFFFul, &value)) {
    app::g_Options.m_CaptureFrame = static_cast<int32_t>(value);
    const char* file = std::getenv("MORVAN_CAPTURE_FILE");
    if (file && file[0]) {
      if (std::strlen(file) < sizeof(app::g_Options.m_CaptureFile))
        std::memcpy(app::g_Options.m_CaptureFile, file, std::strlen(file) + 1);
      else
        std::fprintf(stderr, "morvan: MORVAN_CAPTURE_FILE ignored (longer than %zu bytes)\n",
                     sizeof(app::g_Options.m_CaptureFile) - 1);
    }
  }
  // MORVAN_CAPTURE_LAST=<file> saves the run's last frame as a PNG file
  // (the frame limit's, or one more frame once the window is closed).
  if (const char* file = std::getenv("MORVAN_CAPTURE_LAST"); file && file[0]) {
    if (std::strlen(file) < sizeof(app::g_Options.m_CaptureLastFile))
      std::memcpy(app::g_Options.m_CaptureLastFile, file, std::strlen(file) + 1);
    else
      std::fprintf(stderr, "morvan: MORVAN_CAPTURE_LAST ignored (longer than %zu bytes)\n",
                   sizeof(app::g_Options.m_CaptureLastFile) - 1);
  }
  // MORVAN_PROGRESS=N: a line on standard output every N seconds of game
  // time, with the frames so far and the frames a second since the last.
  if (ReadEnvironmentNumber("MORVAN_PROGRESS", 1, 3600, &value))
    app::g_Options.m_ProgressEvery = static_cast<float>(value);
}

// Where the online services are: MORVAN_SERVICES_HOST, the host (and port)
// the client's built-in service addresses name instead of the production
// host, and MORVAN_SERVICES_CA, a PEM file of the certificate authorities
// trusted for them instead of the system's store. Unset, the production
// services and the system's store; the certificates are checked either way.
void ReadServicesConnection(tarskutils::QelServicesConnection* connection) {
  auto take = [](const char* name, char* out, size_t capacity) {
    const char* text = std::getenv(name);
    if (!text || !text[0]) return;
    if (std::strlen(text) >= capacity) {
      std::fprintf(stderr, "morvan: %s ignored (longer than %zu bytes)\n", name, capacity - 1);
      return;
    }
    std::memcpy(out, text, std::strlen(text) + 1);
  };
  take("MORVAN_SERVICES_HOST", connection->m_ServicesHost, sizeof(connection->m_ServicesHost));
  take("MORVAN_SERVICES_CA", connection->m_CaBundlePath, sizeof(connection->m_CaBundlePath));
}

}  // namespace

int main() {
  // What start-up hands to the components it makes.
  app::LaunchSettings settings;
  const char* log = std::getenv("MORVAN_LOG");
  if (log && log[0]) {
    APP_SetLogSink(&LogToStandardError);
    // Never destroyed: threads may still write while the process ends.
    settings.mp_ChannelLog = new trace::ChannelLog(new ChannelLogToStandardError());
  }
  ReadEnvironmentOptions();
  ReadServicesConnection(&settings.m_Services);
  // MORVAN_LAUNCHER_TICKET_FD: a test's launcher hands the user's ticket
  // over a pipe (game/README.md); a hand-over that fails ends the run.
  const char* ticketPipe = std::getenv("MORVAN_LAUNCHER_TICKET_FD");
  if (ticketPipe && ticketPipe[0]) {
    std::string error;
    if (!corvix::standin::AttachLauncherTicketPipe(ticketPipe, &error)) {
      std::fprintf(stderr, "morvan: MORVAN_LAUNCHER_TICKET_FD=%s\n", error.c_str());
      return 2;
    }
  }
  // MORVAN_INPUT_SCRIPT: a test's timed pad and keyboard input, played in
  // the process (game/README.md); a script that cannot be read ends the run.
  const char* inputScript = std::getenv("MORVAN_INPUT_SCRIPT");
  if (inputScript && inputScript[0] && !morvan::RegisterInputScript(inputScript)) return 2;
  // The command line is not read: the game runs on its fixed option text.
  return APP_Run(win32::GetModuleHandleA(nullptr), settings);
}
