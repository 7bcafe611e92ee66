#pragma once
// The renderer's command lists as the code below the frame posts to them,
// reached through the render context (RenderContext::GetCommands): a record
// appended runs on the render thread before the views of the frame it lands
// in are drawn. A visual that queued records cancels them as it goes, and
// holds the renderer's frame mutex while it edits what a frame reads. The
// renderer implements it.
struct DeferredCall;
class DeferredCallTarget;

namespace zev {

class CommandSink {
 public:
  // Appends the record to the list the renderer posts to now; false when
  // the lists do not exist yet or the record is malformed.
  virtual bool PushCommand(const DeferredCall* record) = 0;
  // Strikes the target's pending records out of every list.
  virtual void CancelCommands(DeferredCallTarget* target) = 0;
  // The frame mutex (recursive per thread).
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual bool IsLockedByCurrentThread() const = 0;

 protected:
  ~CommandSink() = default;
};

}  // namespace zev
