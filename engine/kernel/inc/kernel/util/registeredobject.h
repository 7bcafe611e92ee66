#pragma once
// The base of objects that register for per-frame updates with the user
// manager: on destruction it unregisters itself when the manager exists.
#include "kernel/hooks/hookuser.h"

class RegisteredObject : public HookUser {
 public:
  RegisteredObject() = default;
  RegisteredObject(const RegisteredObject&) = delete;
  RegisteredObject& operator=(const RegisteredObject&) = delete;
  ~RegisteredObject() override;
};
