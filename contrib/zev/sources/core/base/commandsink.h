#pragma once
// The renderer's command lists as the code below the frame posts to them,
// reached through the render context (RenderContext::GetCommands): a record
// appended runs on the render thread before the views of the frame it lands
// in are drawn. The renderer implements it.
struct DeferredCall;

namespace zev {

class CommandSink {
 public:
  // Appends the record to the list the renderer posts to now; false when
  // the lists do not exist yet or the record is malformed.
  virtual bool PushCommand(const DeferredCall* record) = 0;

 protected:
  ~CommandSink() = default;
};

}  // namespace zev
