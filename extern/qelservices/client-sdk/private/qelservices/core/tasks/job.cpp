/*
 * Holds a job's name and state and checks each state change against a fixed table. setState is the
 * one place here that changes the state, and it logs the step together with a dump of the job.
 */
#include "qelservices/core/tasks/job.h"

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/log/log.h"

namespace qelservices {

Job::Job(const String& name) : m_name(name) {}

const char* Job::getStateName(int32_t state) {
  switch (state) {
    case Initial:
      return "Initial";
    case Waiting:
      return "Waiting";
    case Ready:
      return "Ready";
    case Running:
      return "Running";
    case Complete:
      return "Complete";
    default:
      check(false, "false", "Invalid job state");
      return "Unknown";
  }
}

// A new job has to pass through Ready before it can run. Waiting may be entered again from
// Waiting, so a job can extend its wait, and nothing leads out of Complete, which falls to the
// default case.
bool Job::isLegalTransition(int32_t from, int32_t to) {
  switch (from) {
    case Initial:
      return to == Waiting || to == Ready;
    case Waiting:
      return to == Waiting || to == Ready;
    case Ready:
      return to == Waiting || to == Running || to == Complete;
    case Running:
      return to == Waiting || to == Complete;
    default:
      return false;
  }
}

void Job::setState(int32_t state) {
  if (!isLegalTransition(m_state, state)) {
    logLine(LogLevel_Error, LogCategory_Job, [&](LogStream& s) {
      s << "Illegal transition from " << getStateName(m_state) << " to " << getStateName(state);
    });
    check(false, "false", "Illegal job state transition");
  }
  // Logged before m_state changes, so the dump still shows the old state next to the name of the
  // new one.
  logLine(LogLevel_Debug, LogCategory_Job,
          [&](LogStream& s) { s << "Transitioning to " << getStateName(state) << ": " << getDump().view(); });
  m_state = static_cast<State>(state);
}

String Job::getDump() const {
  return String::format(
      "\n>>>> Job [BEGIN] <<<<\n\n---- State [BEGIN] ----\n%s\n---- State [END] ----\n"
      "\n---- Execution Count [BEGIN] ----\n%u\n---- Execution Count [END] ----\n\n>>>> Job [END] <<<<\n",
      getStateName(m_state), m_executionCount);
}

void Job::print() {
  logLine(LogLevel_Debug, LogCategory_Job, [&](LogStream& s) { s << getDump().view(); });
}

}  // namespace qelservices
