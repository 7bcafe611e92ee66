#pragma once
// The renderer's command lists and frame mutex as the code below the frame
// reaches them, through the render context (RenderContext::GetCommands);
// null while the context belongs to no renderer. The renderer implements
// it: a visual queues its changes for the render thread here, cancels
// what it queued as it goes, and holds the frame mutex while it edits what
// a frame reads.
struct DeferredCall;
class DeferredCallTarget;

namespace zev {

class RenderCommands {
 public:
  // Appends a command to the list the calling thread's view submission
  // picks; false when the lists do not exist yet or the record is
  // malformed.
  virtual bool PushCommand(const DeferredCall* record) = 0;
  // Strikes the target's pending commands out of every list.
  virtual void CancelCommands(DeferredCallTarget* target) = 0;
  // The frame mutex (recursive per thread).
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual bool IsLockedByCurrentThread() const = 0;

 protected:
  ~RenderCommands() = default;
};

}  // namespace zev
