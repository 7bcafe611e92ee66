#pragma once
// The streaming thread's error handler: registered with the error service
// for the streaming thread while it exists, it resolves errors of kind 1
// (answer 2) and keeps being polled for the others (answer 1).
#include <cstdint>

#include "kernel/services/storage.h"

namespace slib {

class StreamErrorHandler final : public error::Handler {
 public:
  StreamErrorHandler() = default;
  // Clears the settings-ready flag; the base unregisters the handler.
  ~StreamErrorHandler() override;
  int32_t Handle(uint32_t kind, uint32_t detail) override;
};

}  // namespace slib
