#pragma once
// The services of the initialised client that every part of it reaches:
// the log, the server clock and the scheduler. The instances manager
// attaches them when the client starts and detaches them when it ends;
// while nothing is attached the client is not initialised (no log line is
// built and a failed check runs the failure handler at once).
namespace qelservices {

class EventLog;
class ClockServer;
class Scheduler;

namespace liveclient {

void attach(EventLog* log, ClockServer* serverClock);
// Detaching also forgets the scheduler.
void detach();
// Where started calls queue their jobs; null: the calls are registered but
// no job is queued.
void attachScheduler(Scheduler* scheduler);
Scheduler* getScheduler();
bool isInitialized();
EventLog* getLog();
ClockServer* getServerClock();

}  // namespace liveclient
}  // namespace qelservices
