// Parameters and locals of first-kind functions moved into registers.
//
// One pass over the body follows the stack in the order of the actions,
// so that each name a by-name action pops is known as the Push value that
// put it there. At a forward target the stacks of the ways there merge
// (a place where they differ holds no known value); a loop's head, an
// action of unknown effect or ways of different depths lose track of the
// stack. A value the pass lost track of, or that two actions could pop,
// stays as written. A local's read becomes a Push of its register (when
// the name is the last value of the Push just before it), a write or
// definition a StoreRegister and Pop (its name no longer pushed), and a
// declaration nothing. Any name the pass cannot pin down keeps the
// function as it is.
#include "plyx/core/script/localregisters.h"

#include <cstring>
#include <new>

#include "plyx/core/script/actioncontext.h"
#include "plyx/core/script/scriptvalue.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

uint32_t LocalsU16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }

// One action of the body.
struct LocalsAction {
  uint32_t at = 0;
  uint32_t next = 0;
  const uint8_t* body = nullptr;
  uint32_t length = 0;
  uint8_t code = 0;
  // What the rewrite makes of it: kept, gone, or a store into reg.
  uint8_t rewrite = 0;
  uint8_t reg = 0;
};
enum LocalsChange : uint8_t { kLocalsKeep, kLocalsRemove, kLocalsStore };

// One value of a Push.
struct LocalsValue {
  uint32_t action = 0;
  uint32_t offset = 0;  // in the Push's body, at its type byte
  uint32_t size = 0;    // with the type byte
  const char* name = nullptr;  // a string's text, else null
  int32_t number = 0;
  bool isNumber = false;
  bool crossed = false;  // on the stack where the pass lost track of it
  bool popped = false;
  uint8_t use = 0;       // kept, read from reg, or no longer pushed
  uint8_t reg = 0;
};
enum LocalsUse : uint8_t { kLocalsAsWritten, kLocalsRegister, kLocalsDropped };

// A by-name action and the value that gave its name (-1: none known).
enum LocalsUseKind : uint8_t { kLocalsRead, kLocalsWrite, kLocalsDefine, kLocalsDeclare, kLocalsCallName };
struct LocalsNameUse {
  uint32_t action;
  int32_t value;
  uint8_t kind;
  bool adjacent;  // the last value of the Push just before the action
};

struct LocalsLocal {
  const char* name;
  uint32_t firstDefinition;  // action index; params: 0 with param set
  bool param;
};

// The stack's effect of an action with a fixed one: pops, pushes; pops
// 0xFF for an action the pass does not follow (it ends the run) and 0xFE
// for one that makes the function's activation observable.
struct LocalsEffect {
  uint8_t pops, pushes;
};
constexpr uint8_t kLocalsUnknown = 0xFF;
constexpr uint8_t kLocalsObservable = 0xFE;

LocalsEffect EffectOf(uint8_t code) {
  switch (code) {
    case 0x04: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x28:
    case 0x81: case 0x83: case 0x8C:
      return {0, 0};
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x11:
    case 0x13: case 0x21: case 0x22: case 0x29: case 0x2B: case 0x3A: case 0x3F: case 0x47:
    case 0x48: case 0x49: case 0x4E: case 0x54: case 0x60: case 0x61: case 0x62: case 0x63:
    case 0x64: case 0x65: case 0x66: case 0x67: case 0x68:
      return {2, 1};
    case 0x12: case 0x14: case 0x18: case 0x30: case 0x31: case 0x32: case 0x33: case 0x36:
    case 0x37: case 0x44: case 0x45: case 0x4A: case 0x4B: case 0x50: case 0x51:
      return {1, 1};
    case 0x15: case 0x35:
      return {3, 1};
    case 0x17: case 0x25: case 0x26: case 0x9E: case 0x9F:
      return {1, 0};
    case 0x23: case 0x24: case 0x4F:
      return {3, 0};
    case 0x34:
      return {0, 1};
    case 0x69: case 0x9A:
      return {2, 0};
    // Registers (a first-kind body shares the four global ones), a new
    // pool, skipped actions, target changes, inner functions, handlers,
    // with blocks, deletion and enumeration by name.
    case 0x87: case 0x88: case 0x8A: case 0x8D: case 0x8B: case 0x20: case 0x8E: case 0x9B:
    case 0x8F: case 0x94: case 0x3B: case 0x46:
      return {kLocalsObservable, 0};
    default:
      return {kLocalsUnknown, 0};
  }
}

// Names the activation object holds of its own.
bool IsActivationName(const char* name) {
  return std::strcmp(name, "this") == 0 || std::strcmp(name, "arguments") == 0 || std::strcmp(name, "super") == 0;
}

// Scratch arrays of the pass, from the context.
template <typename T>
T* LocalsArray(MemContext* context, uint32_t count) {
  void* block = MemContext::Alloc(context, (count ? count : 1) * sizeof(T));
  if (!block) return nullptr;
  T* items = static_cast<T*>(block);
  for (uint32_t i = 0; i < count; ++i) new (&items[i]) T();
  return items;
}

class LocalsPass {
 public:
  LocalsPass(MemContext* context, const uint8_t* code, uint32_t length, const ScriptValue* pool, uint32_t poolCount)
      : context_(context), code_(code), length_(length), pool_(pool), poolCount_(poolCount) {}
  ~LocalsPass() {
    for (void* p : {static_cast<void*>(actions_), static_cast<void*>(values_), static_cast<void*>(stack_),
                    static_cast<void*>(uses_), static_cast<void*>(locals_), static_cast<void*>(indexAt_),
                    static_cast<void*>(targets_), static_cast<void*>(newAt_), static_cast<void*>(snapshots_),
                    static_cast<void*>(snapBuffer_)})
      if (p) PlyxMem::FreeEntry(p);
  }

  SharedCode* Run() {
    if (!ReadHeader() || !ReadActions() || !FollowStack() || !ChooseLocals()) return nullptr;
    const uint32_t need = Emit(nullptr);
    if (need == 0) return nullptr;
    void* block = MemContext::Alloc(context_, sizeof(SharedCode) + need);
    if (!block) return nullptr;
    SharedCode* out = new (block) SharedCode{1, need};
    if (Emit(out->Bytes()) != need) {
      PlyxMem::FreeEntry(block);
      return nullptr;
    }
    return out;
  }

 private:
  bool ReadHeader() {
    if (length_ < 2) return false;
    paramCount_ = LocalsU16(code_);
    uint32_t at = 2;
    paramAt_ = at;
    for (uint32_t i = 0; i < paramCount_; ++i) {
      const void* end = at < length_ ? std::memchr(code_ + at, 0, length_ - at) : nullptr;
      if (!end) return false;
      at = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - code_) + 1;
    }
    if (at + 2 > length_) return false;
    bodySize_ = LocalsU16(code_ + at);
    at += 2;
    if (bodySize_ > length_ - at) bodySize_ = length_ - at;
    body_ = code_ + at;
    return bodySize_ > 0;
  }

  bool ReadActions() {
    actions_ = LocalsArray<LocalsAction>(context_, bodySize_);
    indexAt_ = LocalsArray<int32_t>(context_, bodySize_ + 1);
    targets_ = LocalsArray<uint8_t>(context_, bodySize_ + 1);
    if (!actions_ || !indexAt_ || !targets_) return false;
    for (uint32_t i = 0; i <= bodySize_; ++i) indexAt_[i] = -1;
    uint32_t pushValues = 0;
    for (uint32_t at = 0; at < bodySize_;) {
      LocalsAction& a = actions_[actionCount_];
      a.at = at;
      a.code = body_[at];
      if (a.code == 0) return false;  // an end inside the body
      if (a.code < 0x80) {
        a.next = at + 1;
      } else {
        if (bodySize_ - at < 3) return false;
        a.length = LocalsU16(body_ + at + 1);
        if (a.length > bodySize_ - at - 3) return false;
        a.body = body_ + at + 3;
        a.next = at + 3 + a.length;
        if (a.code == 0x96) pushValues += a.length;  // at most one value a byte
      }
      indexAt_[at] = static_cast<int32_t>(actionCount_++);
      at = a.next;
    }
    indexAt_[bodySize_] = static_cast<int32_t>(actionCount_);
    // Every jump and branch lands where an action starts, or at the end;
    // a target any jump reaches backwards (a loop's head) is marked 2.
    for (uint32_t i = 0; i < actionCount_; ++i) {
      const LocalsAction& a = actions_[i];
      if (a.code != 0x99 && a.code != 0x9D) continue;
      if (a.length < 2) return false;
      const int64_t target = static_cast<int64_t>(a.next) + static_cast<int16_t>(LocalsU16(a.body));
      if (target < 0 || target > static_cast<int64_t>(bodySize_) || indexAt_[target] < 0) return false;
      if (target <= a.at)
        targets_[target] = 2;
      else if (targets_[target] == 0)
        targets_[target] = 1;
    }
    snapshots_ = LocalsArray<Snapshot>(context_, bodySize_ + 1);
    // Room for the stacks carried to targets (no more than a few values
    // deep in compiled code); written before they are read.
    snapRoom_ = bodySize_ + 16 < kSnapshotRoom ? bodySize_ + 16 : kSnapshotRoom;
    snapBuffer_ = static_cast<int32_t*>(MemContext::Alloc(context_, snapRoom_ * sizeof(int32_t)));
    if (!snapshots_ || !snapBuffer_) return false;
    values_ = LocalsArray<LocalsValue>(context_, pushValues);
    stackCapacity_ = pushValues + actionCount_ + 1;
    stack_ = static_cast<int32_t*>(MemContext::Alloc(context_, stackCapacity_ * sizeof(int32_t)));
    uses_ = LocalsArray<LocalsNameUse>(context_, actionCount_);
    return values_ && stack_ && uses_;
  }

  // The stack of the straight run: value indexes, -1 for values of no
  // known Push.
  void Push(int32_t value) {
    if (depth_ == stackCapacity_) EndRun();
    stack_[depth_++] = value;
  }
  // A value popped on two paths (two actions take it) stays as written.
  int32_t Pop() {
    if (!depth_) return -1;
    const int32_t v = stack_[--depth_];
    if (v >= 0) {
      if (values_[v].popped) values_[v].crossed = true;
      values_[v].popped = true;
    }
    return v;
  }
  void Cross(const int32_t* entries, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
      if (entries[i] >= 0) values_[entries[i]].crossed = true;
  }
  // Two ways' stacks of one depth become one: a place where they hold
  // different values holds no known value, and both stay as written.
  void Merge(int32_t* kept, const int32_t* other, uint32_t depth) {
    for (uint32_t i = 0; i < depth; ++i) {
      if (kept[i] == other[i]) continue;
      if (kept[i] >= 0) values_[kept[i]].crossed = true;
      if (other[i] >= 0) values_[other[i]].crossed = true;
      kept[i] = -1;
    }
  }
  // The stack a forward jump or branch takes to its target, merged with
  // the ways there before it; ways of different depths, or a stack that
  // does not fit the kept room, make the target lose track of them all.
  void Carry(uint32_t target) {
    Snapshot& snap = snapshots_[target];
    if (!snap.taken) {
      snap.taken = true;
      if (depth_ > snapRoom_ - snapUsed_) {
        snap.conflict = true;
        Cross(stack_, depth_);
        return;
      }
      snap.start = snapUsed_;
      snap.depth = depth_;
      std::memcpy(snapBuffer_ + snapUsed_, stack_, depth_ * sizeof(int32_t));
      snapUsed_ += depth_;
      return;
    }
    if (!snap.conflict && snap.depth == depth_) {
      Merge(snapBuffer_ + snap.start, stack_, depth_);
      return;
    }
    if (!snap.conflict) Cross(snapBuffer_ + snap.start, snap.depth);
    snap.conflict = true;
    Cross(stack_, depth_);
  }
  // The stack at a target: what every way there brings, else none known.
  void Arrive(uint32_t at) {
    const bool backward = targets_[at] == 2;
    Snapshot& snap = snapshots_[at];
    if (!backward && snap.taken && !snap.conflict && (!live_ || snap.depth == depth_)) {
      if (live_) Merge(stack_, snapBuffer_ + snap.start, depth_);
      else std::memcpy(stack_, snapBuffer_ + snap.start, snap.depth * sizeof(int32_t));
      depth_ = snap.depth;
      live_ = true;
      return;
    }
    if (snap.taken && !snap.conflict) Cross(snapBuffer_ + snap.start, snap.depth);
    if (live_) EndRun();
    depth_ = 0;
    live_ = true;
  }
  // The pass loses track of the stack: what it holds may be popped
  // elsewhere.
  void EndRun() {
    Cross(stack_, depth_);
    depth_ = 0;
  }
  void Use(uint32_t action, int32_t value, uint8_t kind, bool adjacent) {
    uses_[useCount_++] = LocalsNameUse{action, value, kind, adjacent};
  }

  bool ReadPush(uint32_t index) {
    static constexpr uint8_t kSizes[10] = {0, 4, 0, 0, 1, 1, 8, 4, 1, 2};
    const LocalsAction& a = actions_[index];
    for (uint32_t at = 0; at < a.length;) {
      const uint8_t type = a.body[at];
      // Register values read the four global registers in a first-kind body.
      if (type > 9 || type == 4) return false;
      LocalsValue& v = values_[valueCount_];
      v.action = index;
      v.offset = at;
      if (type == 0) {
        const void* end = std::memchr(a.body + at + 1, 0, a.length - at - 1);
        if (!end) return false;
        const uint32_t next = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - a.body) + 1;
        v.name = reinterpret_cast<const char*>(a.body + at + 1);
        v.size = next - at;
      } else {
        if (a.length - at - 1 < kSizes[type]) return false;
        v.size = 1u + kSizes[type];
        if (type == 8 || type == 9) {
          const uint32_t k = type == 8 ? a.body[at + 1] : LocalsU16(a.body + at + 1);
          if (k < poolCount_ && pool_[k].Inner().GetKind() == ScriptValue::kString)
            v.name = pool_[k].Inner().GetChars();
        } else if (type == 7) {
          const uint8_t* p = a.body + at + 1;
          v.number = static_cast<int32_t>(LocalsU16(p) | (LocalsU16(p + 2) << 16));
          v.isNumber = true;
        }
      }
      at += v.size;
      Push(static_cast<int32_t>(valueCount_++));
    }
    return true;
  }

  // A count popped from the stack: false when no Push gave it.
  bool PopCount(uint32_t* count) {
    const int32_t v = Pop();
    if (v < 0 || !values_[v].isNumber || values_[v].number < 0) return false;
    *count = static_cast<uint32_t>(values_[v].number);
    return true;
  }
  void PopMany(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) Pop();
  }
  // A count, that many values (each of perItem), and the one result.
  void PopCounted(uint32_t perItem) {
    uint32_t n = 0;
    if (PopCount(&n))
      PopMany(n * perItem);
    else
      EndRun();
    Push(-1);
  }

  bool FollowStack() {
    for (uint32_t i = 0; i < actionCount_; ++i) {
      const LocalsAction& a = actions_[i];
      if (targets_[a.at]) {
        Arrive(a.at);
      } else if (!live_) {
        depth_ = 0;  // code no way reaches in order
        live_ = true;
      }
      const bool afterPush = i > 0 && actions_[i - 1].code == 0x96 && !targets_[a.at];
      auto topIsLastPushed = [&] {
        return afterPush && depth_ > 0 && stack_[depth_ - 1] >= 0 &&
               values_[stack_[depth_ - 1]].action == i - 1 &&
               (stack_[depth_ - 1] + 1 == static_cast<int32_t>(valueCount_));
      };
      switch (a.code) {
        case 0x96:
          if (!ReadPush(i)) return false;
          break;
        case 0x99:    // Jump: nothing falls through
        case 0x9D: {  // If
          if (a.code == 0x9D) Pop();
          const uint32_t target = TargetOf(a);
          if (targets_[target] == 2)
            Cross(stack_, depth_);  // a loop's head knows no values
          else
            Carry(target);
          if (a.code == 0x99) {
            depth_ = 0;
            live_ = false;
          }
          break;
        }
        case 0x3E:  // Return
        case 0x2A:  // Throw
          Pop();
          EndRun();
          live_ = false;
          break;
        case 0x1C: {  // GetVariable
          const bool adjacent = topIsLastPushed();
          Use(i, Pop(), kLocalsRead, adjacent);
          Push(-1);
          break;
        }
        case 0x1D:  // SetVariable
        case 0x3C:  // DefineLocal
          Pop();
          Use(i, Pop(), a.code == 0x1D ? kLocalsWrite : kLocalsDefine, false);
          break;
        case 0x41:  // DefineLocal2
          Use(i, Pop(), kLocalsDeclare, false);
          break;
        case 0x4C: {  // PushDuplicate: the copy is of no known Push
          const int32_t v = Pop();
          Push(v);
          Push(-1);
          if (v >= 0) values_[v].crossed = true;  // two pops may now take it
          break;
        }
        case 0x4D:  // StackSwap
          PopMany(2);
          Push(-1);
          Push(-1);
          break;
        case 0x3D:  // CallFunction
        case 0x40:  // NewObject
          Use(i, Pop(), kLocalsCallName, false);
          PopCounted(1);
          break;
        case 0x52:  // CallMethod
        case 0x53:  // NewMethod
          PopMany(2);
          PopCounted(1);
          break;
        case 0x42:  // InitArray
        case 0x43:  // InitObject
          PopCounted(a.code == 0x43 ? 2 : 1);
          break;
        default: {
          const LocalsEffect e = EffectOf(a.code);
          if (e.pops == kLocalsObservable) return false;
          if (e.pops == kLocalsUnknown) {
            EndRun();
            break;
          }
          PopMany(e.pops);
          for (uint32_t k = 0; k < e.pushes; ++k) Push(-1);
          break;
        }
      }
    }
    return true;
  }

  uint32_t TargetOf(const LocalsAction& a) const {
    return static_cast<uint32_t>(static_cast<int64_t>(a.next) + static_cast<int16_t>(LocalsU16(a.body)));
  }

  int32_t FindLocal(const char* name) const {
    for (uint32_t i = 0; i < localCount_; ++i)
      if (std::strcmp(locals_[i].name, name) == 0) return static_cast<int32_t>(i);
    return -1;
  }
  // Whether any part of a path names a local or the activation's own.
  bool PathTouchesLocals(const char* name) const {
    char part[256];
    const char* p = name;
    while (true) {
      const char* end = std::strpbrk(p, ".:/");
      const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
      if (n >= sizeof part) return true;
      std::memcpy(part, p, n);
      part[n] = 0;
      if (IsActivationName(part) || FindLocal(part) >= 0) return true;
      if (!end) return false;
      p = end + 1;
    }
  }

  bool ChooseLocals() {
    locals_ = LocalsArray<LocalsLocal>(context_, paramCount_ + useCount_);
    if (!locals_) return false;
    const char* param = reinterpret_cast<const char*>(code_ + paramAt_);
    for (uint32_t i = 0; i < paramCount_; ++i) {
      if (FindLocal(param) < 0) locals_[localCount_++] = LocalsLocal{param, 0, true};
      param += std::strlen(param) + 1;
    }
    // A local declared with a computed or dotted name: its object can be read by name.
    for (uint32_t u = 0; u < useCount_; ++u) {
      const LocalsNameUse& use = uses_[u];
      if (use.kind != kLocalsDefine && use.kind != kLocalsDeclare) continue;
      const char* name = use.value >= 0 ? values_[use.value].name : nullptr;
      if (!name || !*name || std::strpbrk(name, ".:/") || IsActivationName(name)) return false;
      const int32_t k = FindLocal(name);
      if (k < 0)
        locals_[localCount_++] = LocalsLocal{name, use.action, false};
      else if (!locals_[k].param && use.action < locals_[k].firstDefinition)
        locals_[k].firstDefinition = use.action;
    }
    if (localCount_ + 1 > 255) return false;
    for (uint32_t u = 0; u < useCount_; ++u) {
      const LocalsNameUse& use = uses_[u];
      const char* name = use.value >= 0 ? values_[use.value].name : nullptr;
      if (!name) return false;  // a name computed on the stack
      if (std::strpbrk(name, ".:/")) {
        if (PathTouchesLocals(name)) return false;
        continue;
      }
      if (IsActivationName(name)) return false;
      const int32_t k = FindLocal(name);
      if (k < 0) continue;
      const LocalsLocal& local = locals_[k];
      // Before its first definition the name is found further out.
      if (!local.param && use.action < local.firstDefinition) return false;
      LocalsValue& v = values_[use.value];
      LocalsAction& a = actions_[use.action];
      const uint8_t reg = static_cast<uint8_t>(k + 1);
      switch (use.kind) {
        case kLocalsCallName:
          return false;
        case kLocalsRead:
          if (!use.adjacent) return false;
          v.use = kLocalsRegister;
          v.reg = reg;
          a.rewrite = kLocalsRemove;
          break;
        case kLocalsWrite:
        case kLocalsDefine:
          v.use = kLocalsDropped;
          a.rewrite = kLocalsStore;
          a.reg = reg;
          break;
        default:  // a declaration: the register is there already
          v.use = kLocalsDropped;
          a.rewrite = kLocalsRemove;
          break;
      }
    }
    for (uint32_t i = 0; i < valueCount_; ++i)
      if (values_[i].use != kLocalsAsWritten && values_[i].crossed) return false;
    // Code after a local's first definition is reached only through it:
    // no jump from before it lands past it.
    for (uint32_t k = 0; k < localCount_; ++k) {
      if (locals_[k].param) continue;
      const uint32_t d = locals_[k].firstDefinition;
      for (uint32_t i = 0; i < d; ++i) {
        const LocalsAction& a = actions_[i];
        if (a.code != 0x99 && a.code != 0x9D) continue;
        const int64_t target = static_cast<int64_t>(a.next) + static_cast<int16_t>(LocalsU16(a.body));
        if (target > static_cast<int64_t>(actions_[d].at)) return false;
      }
    }
    return true;
  }

  // Writes the second-kind code into out (null: only measures it); its
  // size, or 0 when it does not fit the format.
  uint32_t Emit(uint8_t* out) {
    uint32_t n = 0;
    auto byte = [&](uint32_t b) {
      if (out) out[n] = static_cast<uint8_t>(b);
      ++n;
    };
    auto bytes = [&](const uint8_t* p, uint32_t count) {
      if (out) std::memcpy(out + n, p, count);
      n += count;
    };
    auto u16 = [&](uint32_t v) {
      byte(v & 0xFF);
      byte(v >> 8);
    };
    // The header: parameters in their registers, no this, arguments or super.
    u16(paramCount_);
    byte(localCount_ + 1);
    u16(ActionContext::kSuppressThis | ActionContext::kSuppressArguments | ActionContext::kSuppressSuper);
    const char* param = reinterpret_cast<const char*>(code_ + paramAt_);
    for (uint32_t i = 0; i < paramCount_; ++i) {
      const size_t size = std::strlen(param) + 1;
      byte(static_cast<uint32_t>(FindLocal(param) + 1));
      bytes(reinterpret_cast<const uint8_t*>(param), static_cast<uint32_t>(size));
      param += size;
    }
    const uint32_t sizeAt = n;
    u16(0);
    const uint32_t bodyAt = n;
    // Where each action starts in the new body, for the jumps.
    uint32_t v = 0;
    // The Push just written, while nothing else follows it and no jump
    // lands after it: the next Push's values join it (one Push of the
    // operands is what the register runs decode).
    uint32_t openPush = 0;
    bool pushOpen = false;
    for (uint32_t i = 0; i < actionCount_; ++i) {
      LocalsAction& a = actions_[i];
      const uint32_t start = n - bodyAt;
      if (out) newAt(i) = start;
      if (targets_[a.at]) pushOpen = false;
      switch (a.code) {
        case 0x96: {
          uint32_t kept = 0;
          const uint32_t first = v;
          for (; v < valueCount_ && values_[v].action == i; ++v)
            kept += values_[v].use == kLocalsDropped ? 0 : values_[v].use == kLocalsRegister ? 2 : values_[v].size;
          if (kept == 0) break;
          const uint32_t joined = pushOpen ? openLength_ + kept : 0;
          if (pushOpen && joined <= 0xFFFF) {
            if (out) {
              out[openPush + 1] = static_cast<uint8_t>(joined & 0xFF);
              out[openPush + 2] = static_cast<uint8_t>(joined >> 8);
            }
            openLength_ = joined;
          } else {
            openPush = n;
            openLength_ = kept;
            pushOpen = true;
            byte(0x96);
            u16(kept);
          }
          for (uint32_t k = first; k < v; ++k) {
            const LocalsValue& value = values_[k];
            if (value.use == kLocalsDropped) continue;
            if (value.use == kLocalsRegister) {
              byte(4);
              byte(value.reg);
              continue;
            }
            bytes(a.body + value.offset, value.size);
          }
          break;
        }
        default:
          if (a.rewrite == kLocalsRemove) break;
          pushOpen = false;
          if (a.rewrite == kLocalsStore) {
            byte(0x87);
            u16(1);
            byte(a.reg);
            byte(0x17);
            break;
          }
          bytes(body_ + a.at, a.next - a.at);
          break;
      }
    }
    const uint32_t bodySize = n - bodyAt;
    if (bodySize > 0xFFFF || bodySize == 0) return 0;
    if (!out) {
      newAt_ = LocalsArray<uint32_t>(context_, actionCount_ + 1);
      return newAt_ ? n : 0;
    }
    newAt(actionCount_) = bodySize;
    // The jumps' offsets, from the position after each jump.
    for (uint32_t i = 0; i < actionCount_; ++i) {
      const LocalsAction& a = actions_[i];
      if (a.code != 0x99 && a.code != 0x9D) continue;
      const int64_t target = static_cast<int64_t>(a.next) + static_cast<int16_t>(LocalsU16(a.body));
      const int64_t offset = static_cast<int64_t>(newAt(static_cast<uint32_t>(indexAt_[target]))) -
                             (static_cast<int64_t>(newAt(i)) + (a.next - a.at));
      if (offset < -32768 || offset > 32767) return 0;
      uint8_t* at = out + bodyAt + newAt(i) + 3;
      at[0] = static_cast<uint8_t>(offset & 0xFF);
      at[1] = static_cast<uint8_t>((offset >> 8) & 0xFF);
    }
    out[sizeAt] = static_cast<uint8_t>(bodySize & 0xFF);
    out[sizeAt + 1] = static_cast<uint8_t>(bodySize >> 8);
    return n;
  }
  uint32_t& newAt(uint32_t i) { return newAt_[i]; }

  MemContext* context_;
  const uint8_t* code_;
  uint32_t length_;
  const ScriptValue* pool_;
  uint32_t poolCount_;
  uint32_t paramCount_ = 0;
  uint32_t paramAt_ = 0;
  const uint8_t* body_ = nullptr;
  uint32_t bodySize_ = 0;
  LocalsAction* actions_ = nullptr;
  uint32_t actionCount_ = 0;
  int32_t* indexAt_ = nullptr;
  uint8_t* targets_ = nullptr;
  LocalsValue* values_ = nullptr;
  uint32_t valueCount_ = 0;
  int32_t* stack_ = nullptr;
  uint32_t depth_ = 0;
  uint32_t stackCapacity_ = 0;
  LocalsNameUse* uses_ = nullptr;
  uint32_t useCount_ = 0;
  LocalsLocal* locals_ = nullptr;
  uint32_t localCount_ = 0;
  uint32_t* newAt_ = nullptr;
  uint32_t openLength_ = 0;
  // The stacks carried to forward targets, by position, in one buffer.
  struct Snapshot {
    uint32_t start = 0, depth = 0;
    bool taken = false, conflict = false;
  };
  static constexpr uint32_t kSnapshotRoom = 4096;
  Snapshot* snapshots_ = nullptr;
  int32_t* snapBuffer_ = nullptr;
  uint32_t snapRoom_ = 0, snapUsed_ = 0;
  bool live_ = true;  // the action in order is reached by the one before
};

}  // namespace

void SharedCode::Release() {
  if (--refs == 0) PlyxMem::FreeEntry(this);
}

SharedCode* RegisterLocals(MemContext* context, const uint8_t* code, uint32_t length, const ScriptValue* pool,
                           uint32_t poolCount) {
  LocalsPass pass(context, code, length, pool, poolCount);
  return pass.Run();
}

}  // namespace plyx
