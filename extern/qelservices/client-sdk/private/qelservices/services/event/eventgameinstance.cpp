/*
 * Keeps what event queues share: the machine id, the one game.start event and the game session id.
 * takeGameStart hands the event over and keeps null, so a second call gets nothing; m_lock guards
 * the hand-over.
 */
#include "qelservices/services/event/eventgameinstance.h"

#include "qelservices/services/event/helpers/machineid.h"

namespace qelservices {

EventGameInstance::EventGameInstance(const String& buildVersion, const String& gameVersion, const Json& obj)
    : EventGameInstance(computeMachineId(), buildVersion, gameVersion, obj) {}

EventGameInstance::EventGameInstance(const String& machineId, const String& buildVersion, const String& gameVersion,
                                     const Json& obj)
    : m_machineId(machineId), m_gameStart(new EventInfoGameStart(machineId, buildVersion, gameVersion, obj)) {}

EventInfoPtr EventGameInstance::takeGameStart() {
  ScopedLock guard(m_lock);
  EventInfoPtr gameStart = m_gameStart;
  m_gameStart = nullptr;
  return gameStart;
}

bool EventGameInstance::holdsGameStart() const {
  ScopedLock guard(m_lock);
  return m_gameStart.get() != nullptr;
}

String EventGameInstance::getGameSessionId() const {
  ScopedLock guard(m_lock);
  return m_gameSessionId;
}

String EventGameInstance::fixGameSessionId(const String& playerSessionId) {
  ScopedLock guard(m_lock);
  // The first non-empty player session id becomes the game session id; later players get that same
  // one back.
  if (m_gameSessionId.isEmpty()) m_gameSessionId = playerSessionId;
  return m_gameSessionId;
}

}  // namespace qelservices
