#pragma once
// A script value that lets go of what it holds when a test's scope ends,
// while the player still lives.
#include "plyx/core/script/scriptvalue.h"

namespace plyx::testsupport {

struct HeldValue : ScriptValue {
  ~HeldValue() { Clear(); }
};

}  // namespace plyx::testsupport
