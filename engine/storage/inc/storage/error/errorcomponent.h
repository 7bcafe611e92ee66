#pragma once
// The error component: a queue of user-visible error records shown one at a
// time, highest priority first, through a display sequence advanced once per
// frame; and per-thread stacks of error handlers. No display exists on this
// platform: the component stays disabled and records stay queued until a
// display attaches (SetEnabled and the display operations).
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kernel/services/storage.h"

namespace error {

class Implementation : public Interface {
 public:
  Implementation();
  ~Implementation() override;

  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Interface>(this, id); }

  void Init() override {}
  void Update() override;
  void BeginUpdate() override {}
  void Interrupt() override;
  bool Push(const Record& record) override;
  bool Show(const Record&) override { return true; }
  void Draw(uint32_t) override {}
  void Hide() override {}
  int32_t GetCurrentCode() override;
  int32_t GetChoice() override { return m_LastChoice; }
  bool IsCapturingInput(int32_t) override { return false; }
  void SetDefaultOnShow(Record::Callback callback) override { m_pDefaultOnShow = callback; }
  void SetDefaultOnHide(Record::Callback callback) override { m_pDefaultOnHide = callback; }
  Record::Callback GetDefaultOnShow() override { return m_pDefaultOnShow; }
  Record::Callback GetDefaultOnHide() override { return m_pDefaultOnHide; }
  bool PushHandler(Handler* handler) override;
  bool PopHandler(Handler* handler) override;
  int32_t RaiseOnThread(uint32_t a, uint32_t b) override;
  void StopRaising() override;
  int32_t PollChoice() override { return 0; }
  bool HasHigherPriority() override;

  // A display that attaches enables the sequence.
  void SetEnabled(bool enabled) { m_Enabled = enabled; }
  int32_t GetDisplayState() const { return m_DisplayState; }
  size_t GetQueuedCount();

 private:
  struct BoundHandler {
    Handler* m_pHandler;
    int32_t m_State;  // 1 polled, 0 no longer polled
  };
  std::vector<BoundHandler>& ThreadHandlers(uint32_t threadId);
  static bool CanShow(const Record& record) { return !record.m_pCanShow || record.m_pCanShow(record.m_pUserData); }

  std::unordered_map<uint32_t, std::vector<BoundHandler>> m_Handlers{8};
  std::mutex m_HandlerMutex;
  std::atomic<bool> m_Stop{false};
  bool m_Enabled = false;
  int32_t m_DisplayState = 0;
  int32_t m_LastChoice = 0;
  std::mutex m_QueueMutex;
  std::vector<Record> m_Queue;
  Record m_Current;
  // Pause and resume the world's object application.
  Record::Callback m_pDefaultOnShow;
  Record::Callback m_pDefaultOnHide;
};

extern com::ClassDescriptor g_ImplementationDescriptor;

}  // namespace error
