#pragma once
// The event service's error handler: its own server codes first.
#include "qelservices/core/errors/resterrorhandler.h"

namespace qelservices {

class EventErrorHandler : public MappedErrorHandler {
 public:
  // Default code 2816, outcome at Error, category Event.
  EventErrorHandler() : MappedErrorHandler(2816, LogLevel_Error, LogCategory_Event) {}

 protected:
  void initialize() override;
  void handleErrorImpl(RestServerFault& fault) override;
};

}  // namespace qelservices
