#pragma once
// Functions of the first kind keep their parameters and locals on an
// activation object found by name. When nothing can see that object (no
// inner function, no with block, no name computed on the stack, no delete
// or enumeration by name, no this, arguments or super, no target change),
// the same function runs as a function of the second kind whose
// parameters and locals live in registers: every local read and write is
// resolved once, here, and the code is rewritten to use its register.
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

struct ScriptValue;

// Rewritten code shared by the functions defined from the same code: a
// count of its holders, then size bytes of code.
struct SharedCode {
  uint32_t refs;
  uint32_t size;
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
  void Retain() { ++refs; }
  void Release();
};

// The code of a first-kind function (from its parameter count on: the
// header, then the body) as second-kind code with its parameters and
// locals in registers, with one count; names of the pushes are read from
// the constant pool (values, count). Null when the function's activation
// could be observed, the code does not decode cleanly, the result would
// not fit the format, or memory runs out; the caller then keeps the code
// as it is.
SharedCode* RegisterLocals(MemContext* context, const uint8_t* code, uint32_t length, const ScriptValue* pool,
                           uint32_t poolCount);

}  // namespace plyx
