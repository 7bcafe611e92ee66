#pragma once
// The launcher actions' error handler: one code of its own.
#include "qelservices/core/errors/resterrorhandler.h"

namespace qelservices {

class CorvixWinErrorHandler : public RestErrorHandler {
 public:
  // Default code 1280, outcome at Error, category CorvixWin.
  CorvixWinErrorHandler() : RestErrorHandler(1280, LogLevel_Error, LogCategory_CorvixWin) {}

 protected:
  // A 400 with server code 1000 is an invalid parameter (1281).
  void handleErrorImpl(RestServerFault& fault) override;
};

}  // namespace qelservices
