#pragma once
// The local-user record of the PC platform, bound as
// "user::ManagerInterface": one local user, always present, with a one-byte
// state that start-up creates, each engine frame clears and shutdown
// deletes.
#include <cstdint>

#include "kernel/com/registry.h"

namespace user {

class ManagerInterface : public com::Component {
 public:
  virtual int32_t GetLocalUserIndex() = 0;                  // 3
  virtual bool IsUserPresent(int32_t user) = 0;             // 4
  virtual char16_t* GetUserName(char16_t* buffer) = 0;      // 5
  virtual char16_t* GetUserNickname(char16_t* buffer) = 0;  // 6
  virtual void RaiseState() = 0;                            // 7
};

class Manager final : public ManagerInterface {
 public:
  Manager() = default;
  // Frees the state record when still present.
  ~Manager() override;

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Manager, ManagerInterface>(this, id); }

  int32_t GetLocalUserIndex() override { return 0; }
  bool IsUserPresent(int32_t) override { return true; }
  char16_t* GetUserName(char16_t* buffer) override;
  char16_t* GetUserNickname(char16_t* buffer) override;
  // Sets the state byte to 1 (when the record exists).
  void RaiseState() override;

  // Start-up: the record with the byte 0. Engine frame: clears a set byte.
  // Shutdown: deletes the record.
  bool CreateState();
  void ClearStateIfSet();
  void DeleteState();
  const uint8_t* GetState() const { return m_pState; }

 private:
  uint8_t* m_pState = nullptr;
};

extern com::ClassDescriptor g_ManagerDescriptor;
extern com::InterfacePointer<Manager> g_pManager;

}  // namespace user
