#pragma once
// What every event queue of the process shares: the one "game.start"
// event, the sequence counter that numbers events across queues and the
// game session id fixed by the first send request. The instances manager
// makes it at initialisation and destroys it first at shutdown.
#include <atomic>
#include <cstdint>

#include "qelservices/core/JSON/json.h"
#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/services/event/types/eventinfo.h"

namespace qelservices {

class EventGameInstance : public RootObject {
 public:
  // Computes the machine id, then makes the game start.
  EventGameInstance(const String& buildVersion, const String& gameVersion, const Json& obj);
  // With a machine id already known (no adapter lookup).
  EventGameInstance(const String& machineId, const String& buildVersion, const String& gameVersion, const Json& obj);
  EventGameInstance(const EventGameInstance&) = delete;
  EventGameInstance& operator=(const EventGameInstance&) = delete;

  const String& getMachineId() const { return m_machineId; }
  // The game start, once; null afterwards.
  EventInfoPtr takeGameStart();
  bool holdsGameStart() const;

  // True for exactly one caller: the first to ask.
  bool claimGameStartPush() { return m_gameStartPushed.fetch_add(1, std::memory_order_acq_rel) == 0; }
  // The next sequence number (the first is 1; the game start keeps 0).
  int32_t nextSequenceNumber() { return m_sequence.fetch_add(1, std::memory_order_acq_rel) + 1; }

  String getGameSessionId() const;
  // Sets the id when none is set yet; returns the id in force.
  String fixGameSessionId(const String& playerSessionId);

 private:
  String m_machineId;
  mutable CriticalSection m_lock{"EventGameInstance::m_lock"};
  EventInfoPtr m_gameStart;
  std::atomic<int32_t> m_gameStartPushed{0};
  std::atomic<int32_t> m_sequence{0};
  String m_gameSessionId;
};

}  // namespace qelservices
