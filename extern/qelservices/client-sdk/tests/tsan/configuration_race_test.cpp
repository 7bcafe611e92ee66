// The configuration in force, read by service threads while the worker
// installs fetched documents: every reader sees one complete document.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qelservices/services/configuration/configurationhelper.h"

namespace qelservices {
namespace {

TEST(ConfigurationRace, ReadersSeeWholeDocumentsWhileFetchesReplaceThem) {
  ConfigurationStore store;
  std::atomic<bool> done{false};
  int torn = 0;
  std::thread reader([&] {
    while (!done.load(std::memory_order_acquire)) {
      const std::shared_ptr<const ConfigInfo> document = store.getDocument();
      // Each installed document holds two entries with the same value.
      const auto a = document->m_platformConfigs.find(String("a"));
      const auto b = document->m_platformConfigs.find(String("b"));
      const bool hasA = a != document->m_platformConfigs.end();
      const bool hasB = b != document->m_platformConfigs.end();
      if (hasA != hasB || (hasA && !(a->second == b->second))) ++torn;
      (void)store.getFeatureSwitches().isEnabled(5);
    }
  });
  for (int i = 0; i < 300; ++i) {
    ConfigInfo document;
    const String value = String::format("%d", i);
    document.m_platformConfigs[String("a")] = value;
    document.m_platformConfigs[String("b")] = value;
    document.m_featuresSwitches[String("Event")] = i % 2 == 0;
    store.install(document);
  }
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_TRUE(store.isReady());
}

}  // namespace
}  // namespace qelservices
