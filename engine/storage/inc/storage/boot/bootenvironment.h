#pragma once
// bootEnvironment::Implementation: owns the boot sequence and the boot lock
// that the engine frame holds around its work while the sequence runs, and
// answers a few questions about the application.
#include <cstdint>
#include <string>

#include "kernel/services/storage.h"
#include "win32/types.h"

namespace bootEnvironment {

class BootSequence;

class Implementation : public Interface {
 public:
  Implementation() = default;
  ~Implementation() override;
  Implementation(const Implementation&) = delete;
  Implementation& operator=(const Implementation&) = delete;

  uint32_t GetKind() const override { return 8; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Interface>(this, id); }
  void SetRegion(int32_t code) override { mi32_Region = code; }
  int32_t GetRegion() override { return mi32_Region == -1 ? 1 : mi32_Region; }
  // Creates the boot lock and the sequence, which starts its thread.
  void StartBootSequence() override;
  // True without a sequence or once it reached its end step.
  bool IsBootSequenceDone() override;

  bool IsAvailable() const { return true; }
  int32_t GetEnvironmentCode() const { return 3; }
  void SetApplicationWord(int32_t word) { mi32_ApplicationWord = word; }
  // 1 while the word holds -1.
  int32_t GetApplicationWord() const { return mi32_ApplicationWord == -1 ? 1 : mi32_ApplicationWord; }
  // Posts the close request to the game window.
  void RequestQuit();
  // The application's language (the shell's answer).
  int32_t GetLanguage() const;
  // The release build stamp, "Mmm dd yyyy hh:mm:ss".
  std::string GetBuildStamp();
  // The frame's side.
  void EndBootSequence() override;
  void Lock() override;
  void Unlock() override;
  bool AllowsLoading() override;
  BootSequence* GetSequence() const { return mp_Sequence; }
  // A sequence made elsewhere (a test's, not started): owned from now on.
  void AdoptSequence(BootSequence* sequence);

 private:
  std::string m_BuildStamp;
  win32::HANDLE mh_BootLock = nullptr;
  BootSequence* mp_Sequence = nullptr;
  int32_t mi32_ApplicationWord = -1;
  int32_t mi32_Region = -1;
};

extern com::ClassDescriptor g_ImplementationDescriptor;

}  // namespace bootEnvironment
