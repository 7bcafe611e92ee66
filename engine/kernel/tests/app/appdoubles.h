#pragma once
// Test doubles behind the services that start-up cannot run without, and
// doubles named like components of the shutdown order that record their
// deletion. Each double is a registered component: the shell binds it as
// it would bind the real one.
#include <string>
#include <vector>

#include "kernel/big/interface.h"
#include "kernel/services/renderer/types.h"
#include "kernel/services/script.h"
#include "kernel/services/sound.h"
#include "kernel/services/storage.h"
#include "kernel/services/world/types.h"

namespace apptest {

// What the doubles answer and what they saw.
struct Script {
  bool soundStarts = true;
  std::string soundError;
  bool loaderStarts = true;
  bool bigOpens = true;
  std::string bigFailure;  // what the refused Open names
  std::string bigPath;     // the folder the file system looked in
  bool rendererStarts = true;
  bool universeValid = true;
  int saveBusyAnswers = 0;  // IsBusy answers true this many times

  int frames = 0;
  std::vector<bool> quittingFrames;
  int saveQueries = 0;
  std::vector<std::string> calls;     // service calls, in order
  std::vector<std::string> deletions; // deleted components, in order
};
Script& Doubles();
void ResetDoubles();

}  // namespace apptest
