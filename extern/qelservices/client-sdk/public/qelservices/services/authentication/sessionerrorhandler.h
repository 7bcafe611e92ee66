#pragma once
// The identity service's error handlers: the identity codes every identity
// call shares, and the session calls' own codes on top of them.
#include "qelservices/core/errors/resterrorhandler.h"

namespace qelservices {

class IdentityErrorHandler : public MappedErrorHandler {
 public:
  // Identity handlers need at least this many map entries.
  static constexpr size_t NumberOfErrorCodes = 12;
  using MappedErrorHandler::MappedErrorHandler;

 protected:
  // Fills the map, then checks it holds enough entries ("Error codes map
  // is missing some values."); handling goes on with what is there.
  void initialize() override;
  void handleErrorImpl(RestServerFault& fault) override;
  virtual void fillErrorCodes() = 0;
};

class SessionErrorHandler : public IdentityErrorHandler {
 public:
  // Default code 256, outcome at Error, category Authentication.
  SessionErrorHandler() : IdentityErrorHandler(256, LogLevel_Error, LogCategory_Authentication) {}

 protected:
  void handleErrorImpl(RestServerFault& fault) override;
  void fillErrorCodes() override;
};

}  // namespace qelservices
