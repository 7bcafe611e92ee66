// The input source that plays a test's input script into the input layer.
#include "inputscriptframe.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "input/inputscript.h"
#include "kernel/com/registry.h"
#include "kernel/input/engineinput.h"
#include "kernel/mem/new.h"

namespace morvan {

namespace {

// Feeds a prepared list of input events into the engine's input layer, one step per frame.
// RegisterInputScript reads the events from a path, moves them into a heap-allocated source and
// binds that source under the frame-source interface name. Each PlayFrame call then advances the
// source's own counter and hands the number to the player.
class InputScriptSource final : public EngineInput::FrameSourceInterface {
 public:
  explicit InputScriptSource(std::vector<input::testing::InputScriptEvent> events) : m_Player(std::move(events)) {}
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override {
    return com::AnswerFor<EngineInput::FrameSourceInterface>(this, id);
  }

  // The counter is raised before use, so the first call plays frame 1, not 0.
  void PlayFrame() override { m_Player.Play(++m_Frame); }

 private:
  input::testing::InputScriptPlayer m_Player;
  uint32_t m_Frame = 0;
};

// Made here with its script, never by name: no factory. The shell deletes
// it with the neighbour services.
com::ClassDescriptor g_InputScriptDescriptor{"morvan::InputScript", nullptr,
                                             static_cast<uint32_t>(sizeof(InputScriptSource)), nullptr, nullptr,
                                             nullptr};

// Defined outside the class because the descriptor takes sizeof the class, which must be complete
// first.
com::ClassDescriptor* InputScriptSource::GetClassDescriptor() const { return &g_InputScriptDescriptor; }

}  // namespace

// Returns false, with a message on stderr, when the script cannot be read or memory runs out; in
// both cases nothing has been linked or bound.
bool RegisterInputScript(const char* path) {
  std::vector<input::testing::InputScriptEvent> events;
  std::string error;
  if (!input::testing::ReadInputScript(path, &events, &error)) {
    std::fprintf(stderr, "morvan: MORVAN_INPUT_SCRIPT \"%s\": %s\n", path, error.c_str());
    return false;
  }
  InputScriptSource* source = mem::New<InputScriptSource>(std::move(events));
  if (!source) {
    std::fprintf(stderr, "morvan: MORVAN_INPUT_SCRIPT \"%s\": out of memory\n", path);
    return false;
  }
  com::LinkDescriptor(&g_InputScriptDescriptor);
  com::Bind(g_InputScriptDescriptor, source, "EngineInput::FrameSourceInterface");
  return true;
}

}  // namespace morvan
