// The event queue where the game thread meets the client's worker: the
// game pushes events (and opens and closes contexts) while the worker
// reads a configuration, sets the player-start data, flags new player
// starts and takes and gives back requests. No event is lost or numbered
// twice.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "qelservices/core/JSON/json.h"
#include "qelservices/services/event/eventgameinstance.h"
#include "qelservices/services/event/eventqueue.h"

namespace qelservices {
namespace {

TEST(EventQueueRace, GamePushesWhileTheWorkerConfiguresAndDrainsTheQueue) {
  EventGameInstance game(String("0123456789ab"), String("b"), String("g"), Json(String("{}")));
  SmartPointer<EventQueue> queue(new EventQueue(game));
  queue->pushNewPlayerStart();
  constexpr int kPushes = 3000;
  std::atomic<bool> done{false};
  std::thread gameThread([&] {
    for (int i = 0; i < kPushes; ++i) {
      if (i % 100 == 0) queue->pushEvent(EventInfoContextStart("level", "one", Json()));
      queue->pushEvent(EventInfoPlayerAchievement(i, Json()));
      if (i % 100 == 50) queue->pushEvent(EventInfoContextStop("level", "one", Json()));
    }
    done.store(true, std::memory_order_release);
  });

  std::vector<EventRequestPtr> taken;
  int round = 0;
  auto drain = [&] {
    while (EventRequestPtr request = queue->popRequest(String("bbbbbbbb-cccc-dddd-eeee-ffffffffffff"))) {
      // Every other request fails once and comes back.
      if (++round % 2 == 0) {
        queue->pushRequest(request);
        continue;
      }
      taken.push_back(request);
    }
  };
  while (!done.load(std::memory_order_acquire)) {
    queue->getEventConfig().parse(Json(String(R"({"config":{"sendPeriodSeconds":7,"tags":[]}})")));
    PopulationList populations(1);
    populations[0].m_subject = "s";
    populations[0].m_name = "n";
    queue->setPlayerStartData(populations, Json(String(R"({"k":1})")));
    (void)queue->getEventConfig().getSendPeriodSeconds();
    drain();
  }
  gameThread.join();
  drain();
  drain();

  std::set<int32_t> seqIds;
  size_t achievements = 0, entries = 0;
  for (const EventRequestPtr& request : taken)
    for (const auto& [key, entry] : request->getEvents()) {
      EXPECT_TRUE(seqIds.insert(key).second) << key;
      ++entries;
      achievements += entry.m_name == "player.achievement";
    }
  EXPECT_EQ(achievements, static_cast<size_t>(kPushes));
  EXPECT_EQ(entries, seqIds.size());
  EXPECT_EQ(queue->getPendingRequestCount(), 0u);
}

}  // namespace
}  // namespace qelservices
