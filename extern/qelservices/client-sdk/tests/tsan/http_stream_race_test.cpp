// A streamed download shared by the engine thread (the transfer writing
// into the stream entity and the streaming component's passes) and the
// application's thread, which reuses each buffer as soon as it is
// released: every byte arrives once and in order, and the stream ends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qelservices/core/http/httpentityio.h"
#include "qelservices/core/http/httpstreamingcomponent.h"

namespace qelservices {
namespace {

TEST(HttpStreamRace, AnApplicationRequeuesReleasedBuffersWhileTheEngineStreams) {
  constexpr uint32_t kTotal = 20000;
  constexpr uint32_t kBufferSize = 1000;
  std::string body(kTotal, '\0');
  for (uint32_t i = 0; i < kTotal; ++i) body[i] = static_cast<char>('A' + (i * 13) % 26);

  SmartPointer<HttpStreamContext> stream(new HttpStreamContext);
  const auto listener = stream->getNotificationQueue()->registerListener();
  std::vector<std::vector<char>> buffers(3, std::vector<char>(kBufferSize));
  for (auto& buffer : buffers) ASSERT_TRUE(stream->addBuffer(buffer.data(), kBufferSize));

  HttpRequestData data;
  data.m_isStreaming = true;
  data.m_streamContext = stream;
  SmartPointer<HttpRequestContext> context(new HttpRequestContext(5, data));
  HttpEngineComponentManager manager;
  manager.addComponent(HttpEngineComponentPtr(new HttpStreamingComponent));

  std::atomic<bool> engineDone{false};
  std::atomic<int> passes{0};
  std::thread engine([&] {
    manager.bindRequest(context);
    context->setToProcessing();
    context->setStatusCode(200);
    context->addResponseHeaderLine(String::format("Content-Length: %u", kTotal));
    HttpEntityWriter writer(context->getResponseBody(), &context->bytesReceived());
    // Bounded: a stream that never ends fails the test instead of hanging.
    for (int pass = 0; pass < 5000000 && manager.isRequestBusy(context); ++pass) {
      const HttpRequestState state = context->getState();
      if (state != HttpRequestState::Paused && writer.getPosition() < kTotal) {
        const uint32_t left = kTotal - writer.getPosition();
        const uint32_t piece = left < 333 ? left : 333;
        // No room: the transport pauses, as the real one does.
        if (writer.write(body.data() + writer.getPosition(), piece) == 0 && state == HttpRequestState::Processing)
          context->setToPaused();
      }
      manager.processRequest(context);
      passes.fetch_add(1, std::memory_order_relaxed);
    }
    manager.completeRequest(context);
    engineDone.store(true, std::memory_order_release);
  });

  std::string received;
  int sizeNotices = 0;
  uint32_t queuedSpace = 3 * kBufferSize;
  while (!engineDone.load(std::memory_order_acquire)) {
    const auto next = listener->popNotification();
    if (!next) {
      std::this_thread::yield();
      continue;
    }
    const HttpStreamNotification& notice = next->m_value;
    if (notice.m_type == HttpStreamNotification::StreamSizeAvailable) {
      ++sizeNotices;
      EXPECT_EQ(stream->getTotalSize(), kTotal);
    }
    if (notice.m_type != HttpStreamNotification::BufferReleased) continue;
    received.append(static_cast<const char*>(notice.m_buffer), notice.m_size);
    // The same memory goes straight back while space is still needed.
    if (queuedSpace < kTotal && stream->addBuffer(notice.m_buffer, kBufferSize)) queuedSpace += kBufferSize;
  }
  engine.join();
  EXPECT_GT(passes.load(), 0);
  EXPECT_EQ(sizeNotices, 1);
  EXPECT_TRUE(stream->isDone());
  EXPECT_EQ(manager.getBindingCount(), 0u);
  ASSERT_EQ(received.size(), body.size());
  EXPECT_TRUE(received == body) << "bytes arrive once and in order";
}

}  // namespace
}  // namespace qelservices
