// The request context shared by the engine thread (transport callbacks and
// state changes) and a waiting thread that reads it: every read sees a
// whole value, and an error state never shows without its error.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qelservices/core/http/httprequestcontext.h"

namespace qelservices {
namespace {

TEST(HttpRequestContextRace, WaiterReadsWhileTheEngineThreadWritesTheResponse) {
  SmartPointer<HttpRequestContext> context(new HttpRequestContext(9, HttpRequestData()));
  context->setToProcessing();
  std::atomic<bool> done{false};
  int errorsWithoutCode = 0;
  uint32_t lastCount = 0;
  int countWentBack = 0;

  std::thread engine([&] {
    for (int i = 0; i < 2000; ++i) {
      context->setStatusCode(200);
      context->addResponseHeaderLine(String::format("X-Line-%d: %d", i % 16, i));
      context->bytesReceived().fetch_add(1, std::memory_order_relaxed);
      context->setToPaused();
      context->setToResuming();
    }
    context->setToError(ErrorDetails(82, "Http request failed : test"));
    context->setComplete();
    done.store(true, std::memory_order_release);
  });
  std::thread waiter([&] {
    while (!context->isComplete()) {
      const HttpResponse response = context->getResponse();
      (void)response.m_headers.count();
      const uint32_t count = context->bytesReceived().load(std::memory_order_relaxed);
      countWentBack += count < lastCount;
      lastCount = count;
      if (context->getState() == HttpRequestState::Error && context->getError().m_code != 82) ++errorsWithoutCode;
    }
  });
  engine.join();
  waiter.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(errorsWithoutCode, 0);
  EXPECT_EQ(countWentBack, 0);
  EXPECT_EQ(context->getResponse().m_headers.count(), 16u);
  EXPECT_EQ(context->bytesReceived().load(), 2000u);
}

}  // namespace
}  // namespace qelservices
