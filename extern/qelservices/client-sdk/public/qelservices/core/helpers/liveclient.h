#pragma once
// The services of the initialised client that every part of it reaches:
// the log and the server clock. The instances manager attaches them when
// the client starts and detaches them when it ends; while nothing is
// attached the client is not initialised (no log line is built and a failed
// check runs the failure handler at once).
namespace qelservices {

class EventLog;
class ClockServer;

namespace liveclient {

void attach(EventLog* log, ClockServer* serverClock);
void detach();
bool isInitialized();
EventLog* getLog();
ClockServer* getServerClock();

}  // namespace liveclient
}  // namespace qelservices
