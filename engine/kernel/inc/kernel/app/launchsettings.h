#pragma once
// What the program that starts the engine hands to its start-up: settings
// of the components the registry makes, which only that program knows (a
// test's services host, where the logs of library threads go). Start-up
// gives each component its part once the component is made, through the
// component's interface; nothing keeps them process-wide.
#include "kernel/services/qelservices.h"

namespace trace {
class ChannelLog;
}

namespace app {

struct LaunchSettings {
  // Where the online services component connects.
  tarskutils::QelServicesConnection m_Services;
  // The log that libraries writing from threads of their own (the online
  // services' client, the sound library) write to; null: their lines are
  // dropped. Owned by the program; it must outlive the run.
  trace::ChannelLog* mp_ChannelLog = nullptr;
  // The graphics device keeps the logs of its calls and draws, for a test
  // that reads them; off for the game, whose device then pays for no log.
  bool mb_RecordDeviceCalls = false;
};

}  // namespace app
