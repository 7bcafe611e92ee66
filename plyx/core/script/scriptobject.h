#pragma once
// Script objects: an insertion-ordered slot array with a hash index from 16
// slots on, a last-hit cache and cached __proto__ and __resolve slots;
// accessors, watches, integer elements, the event mask, the native part of
// built-in classes, and value counts with pins (the collector reclaims
// cycles, collector.cpp).
#include <cstddef>
#include <cstdint>
#include <new>

#include "plyx/core/port/portlayer.h"
#include "plyx/core/script/scriptvalue.h"

namespace plyx {

struct ScriptAtom;
class ScriptObject;

// A native call: what a native handler receives.
struct NativeCall {
  PlayerCore* player = nullptr;
  ScriptObject* self = nullptr;
  ScriptObject* function = nullptr;
  ScriptValue* args = nullptr;
  int32_t argCount = 0;
  ScriptValue* result = nullptr;
  // Set for a construction with new or through super(); a constructor
  // that clears self makes the construction yield undefined.
  uint8_t construct = 0;
  // Scratch for handlers, zero at entry.
  uintptr_t scratch[2] = {0, 0};
  uint8_t scratchByte = 0;
};

struct PropertySlot {
  static constexpr uint32_t kDontEnum = 0x1;
  static constexpr uint32_t kDontDelete = 0x2;
  static constexpr uint32_t kReadOnly = 0x4;
  static constexpr uint32_t kBindingDirty = 0x8;
  static constexpr uint32_t kNoWatch = 0x10;
  static constexpr uint32_t kForce = 0x40;  // a definition request, never stored
  static constexpr uint32_t kHidden = 0x80;
  static constexpr uint32_t kNotOwn = 0x100;
  static constexpr uint32_t kNoInheritedSetter = 0x200;
  static constexpr uint32_t kNoProtoLink = 0x400;
  static constexpr uint32_t kBindingRegistered = 0x800;
  static constexpr uint32_t kNoGetter = 0x1000;
  static constexpr uint32_t kNoSetter = 0x2000;
  static constexpr uint32_t kSkipFirstSet = 0x10000;
  static constexpr uint32_t kDefinitionMask = 0x3FFFFF;
  static constexpr uint32_t kReentryShift = 24;
  static constexpr uint32_t kReentryMask = 0x0F000000;
  static constexpr uint32_t kWriteShift = 28;
  static constexpr uint32_t kReentryLimit = 15;

  struct Accessors {
    ScriptValue getter;
    ScriptValue setter;
  };

  ScriptValue value;
  ScriptAtom* name = nullptr;
  Accessors* accessors = nullptr;
  uint32_t flags = 0;

  uint32_t Reentry() const { return (flags & kReentryMask) >> kReentryShift; }
  void RaiseReentry() { flags += 1u << kReentryShift; }
  void LowerReentry() { flags -= 1u << kReentryShift; }
  uint32_t WriteCount() const { return flags >> kWriteShift; }
};

// Chained hash table keyed by pointer: the slot index of objects and the
// watch tables.
class SlotIndex {
 public:
  struct Node {
    Node* next;
    const void* key;
    void* value;
  };

  // Null when out of memory.
  static SlotIndex* Create(MemContext* context, uint32_t size);
  static void Destroy(SlotIndex* index);
  void* Find(const void* key) const;
  // Replaces the value of an existing key. False when out of memory.
  bool Insert(const void* key, void* value);
  // The removed value, or null.
  void* Remove(const void* key);
  uint32_t BucketCount() const { return bucketCount_; }
  uint32_t Count() const { return count_; }
  template <typename Fn>
  void ForEach(Fn&& fn) const {
    for (uint32_t b = 0; b < bucketCount_; ++b)
      for (Node* n = buckets_[b]; n; n = n->next) fn(n->key, n->value);
  }

 private:
  uint32_t BucketOf(const void* key, uint32_t buckets) const {
    return static_cast<uint32_t>(((reinterpret_cast<uintptr_t>(key) / 4) * 19991u) & (buckets - 1));
  }
  void Rehash(uint32_t buckets);

  MemContext* context_ = nullptr;
  Node** buckets_ = nullptr;
  uint32_t bucketCount_ = 0;
  uint32_t count_ = 0;
};

struct WatchRecord {
  MemContext* context;
  ScriptAtom* name;
  ScriptValue callback;
  ScriptValue userData;
};

using NativeDestructor = void (*)(ScriptObject* object, uintptr_t userData);

// A record a native class attaches to an object's native part.
struct NativeAttachment {
  MemContext* context;
  uintptr_t words[2];
};

struct NativePart {
  NativeHandler handler = nullptr;
  NativeDestructor destructor = nullptr;
  SlotIndex* watches = nullptr;
  char* textKey = nullptr;
  SpriteReference* spriteRef = nullptr;
  char* symbolName = nullptr;
  void* listRecord = nullptr;
  ScriptValue* interfaces = nullptr;
  uint32_t interfaceCount = 0;
  ScriptValue associated;
  uintptr_t userData = 0;
  uint16_t ownPins = 0;
  NativeAttachment* attachment = nullptr;

  // Everything cleared, the value undefined.
  void Init() { new (this) NativePart(); }  // on fresh memory
  // Frees the name text and the attachment and clears the value.
  void Release();
  void DropAttachment();
  // Replaces the name text with a copy (null: none); false when out of
  // memory (the old text stays).
  bool SetText(MemContext* context, const char* text);
  bool CreateAttachment(MemContext* context, uintptr_t first, uintptr_t second);
  void SetObject(ScriptObject* object) { associated.SetObject(object); }
  // The object of the value: a clip's own script object for a clip
  // reference, the object of an object value, else null.
  ScriptObject* GetObject() const;
};

// Event handler names with a bit in the mask.
int32_t EventNameIndex(const char* name);

class ScriptObject {
 public:
  // Class kinds of built-in constructors.
  static constexpr uint8_t kClassArray = 7;
  static constexpr uint8_t kClassDate = 8;
  static constexpr uint8_t kOnList = 0x80;
  static constexpr uint8_t kHasAccessors = 0x1;
  static constexpr uint8_t kCandidate = 0x8;
  // The script side of a display object: the display object holds it, so
  // values do not count it.
  static constexpr uint8_t kDisplayPart = 0x40;

  ScriptObject(PlayerCore* player, NativePart* sharedNative);
  virtual ~ScriptObject() = default;
  ScriptObject(const ScriptObject&) = delete;
  ScriptObject& operator=(const ScriptObject&) = delete;

  // Runs the destructor callback, clears the members, detaches the sprite
  // reference and frees the object (not for embedded objects).
  virtual void Destroy();
  virtual DisplayObject* GetDisplayObject() const { return nullptr; }
  virtual const class ScriptFunction* AsFunction() const { return nullptr; }
  virtual bool IsCallable() const { return native_->handler != nullptr; }

  PlayerCore* Player() const { return player_; }
  uint8_t ClassKind() const { return classByte_ & 0x7F; }
  void SetClassKind(uint8_t kind) { classByte_ = static_cast<uint8_t>((classByte_ & kOnList) | (kind & 0x7F)); }
  uint32_t EventMask() const { return eventMask_; }
  int32_t RefCount() const { return refCount_; }
  uint16_t PinCount() const { return pins_; }
  uint32_t SlotCount() const { return slotCount_; }
  PropertySlot* SlotAt(uint32_t i) const { return i < slotCount_ ? slots_[i] : nullptr; }
  bool HasHashIndex() const { return index_ != nullptr; }
  const NativePart* Native() const { return native_; }

  void AddRef() {
    if (!(stateByte_ & kDisplayPart)) ++refCount_;
  }
  void Release();
  void Pin();
  void Unpin();

  PropertySlot* FindSlot(const ScriptAtom* name);
  PropertySlot* FindSlotByAtom(const ScriptAtom* name) { return FindSlot(name); }
  PropertySlot* FindMember(const char* name);
  PropertySlot* FindSlotByName(const char* name) { return FindMember(name); }
  PropertySlot* DefineByAtom(ScriptAtom* name, ScriptValue& value, bool update, uint32_t flags, bool move);
  // What DefineByAtom does with a value for an own data slot of this
  // object that nothing else takes part in storing: no watch on the
  // object, no array length to keep, a writable slot without accessors
  // and without a first set to skip. False (nothing done) otherwise.
  bool StoreIntoSlot(PropertySlot* slot, ScriptValue& value, bool move);
  // The same store of a number, written over the slot's own number cell
  // when the number needs one and the slot has one.
  bool StoreNumberIntoSlot(PropertySlot* slot, double number);
  PropertySlot* SetMember(const char* name, ScriptValue& value, bool update, uint32_t flags, bool move);
  PropertySlot* SetMemberWithFlags(const char* name, ScriptValue& value, uint32_t flags) {
    return SetMember(name, value, true, flags, false);
  }
  bool SetMemberNumber(const char* name, double number, bool update, uint32_t flags);
  bool SetMemberBool(const char* name, bool flag, bool update, uint32_t flags);
  bool SetMemberString(const char* name, const char* utf8, bool update);
  bool DeleteMember(const ScriptAtom* name, ScriptValue* out = nullptr);
  bool DeleteMemberByName(const char* name);
  bool GetElement(int32_t index, ScriptValue* out);
  bool SetElement(int32_t index, ScriptValue& value, bool move);
  void SetLength(double length, bool create);
  double GetLength();
  bool SetProto(const ScriptValue& proto, uint32_t flags);
  ScriptObject* GetProto() const;
  bool AddProperty(const char* name, const ScriptValue& getter, const ScriptValue& setter);
  bool AddProperty(ScriptAtom* atom, const ScriptValue& getter, const ScriptValue& setter);
  // Native getter and setter functions over one handler, told apart by
  // their user data.
  bool AddNativeProperty(const char* name, NativeHandler handler, uintptr_t getterData, uintptr_t setterData);
  // Moves every element up (n > 0) or down (n < 0) by |n| places; an Array
  // then has length + n (never below 0).
  void ShiftElements(int32_t n);
  bool Watch(ScriptAtom* name, const ScriptValue& callback, const ScriptValue& userData);
  bool Unwatch(const ScriptAtom* name);
  void ClearMembers();

  // Insertion-order cursor.
  struct MemberIterator {
    const ScriptObject* object;
    uint32_t index;
    PropertySlot* Current() const { return object->SlotAt(index); }
    PropertySlot* Next() { return object->SlotAt(++index); }
  };
  MemberIterator GetMemberIterator() const { return MemberIterator{this, 0}; }

  bool EnsureNativePart();
  void SetNativeHandler(NativeHandler handler);
  void SetNativeData(uintptr_t data);
  void SetNativeObject(const ScriptValue& value);
  void SetNativeDestructor(NativeDestructor destructor);
  // Replaces the interface list (the values are copied); false when out of
  // memory.
  bool SetInterfaceList(const ScriptValue* values, uint32_t count);
  bool SetSymbolName(const char* name);
  // The object's sprite reference, made on first use with the display
  // object's own count; null without a display part or memory.
  SpriteReference* EnsureSpriteReference();

  // Collector state.
  bool IsCandidate() const { return (stateByte_ & kCandidate) != 0; }
  // True when a read of a name the object lacks ends with it: it has no
  // prototype slot and no __resolve slot.
  bool EndsLookups() const { return !protoSlot_ && !resolveSlot_; }
  bool OnList() const { return (classByte_ & kOnList) != 0; }

 protected:
  // Everything Destroy does but freeing the memory.
  void Teardown();
  void MarkDisplayPart() { stateByte_ |= kDisplayPart; }

 private:
  friend class PlayerCore;
  friend class ObjectList;

  // Whether StoreIntoSlot may store into the slot; when it may, the
  // store's marks (the write count, own, the event mask) are made.
  bool MarkPlainStore(PropertySlot* slot);
  bool AppendSlot(PropertySlot* slot);
  void RemoveSlotAt(uint32_t i);
  PropertySlot* FindInheritedSetter(const ScriptAtom* name);
  void CallWatch(PropertySlot* slot, ScriptValue& value, bool isNew);
  void ReleaseSlot(PropertySlot* slot);
  MemContext* Context() const;

  NativePart* native_;
  uint32_t slotCapacity_ = 0;
  uint32_t slotCount_ = 0;
  PropertySlot** slots_ = nullptr;
  PlayerCore* player_;
  PropertySlot* lastHit_ = nullptr;
  PropertySlot* resolveSlot_ = nullptr;
  PropertySlot* protoSlot_ = nullptr;
  SlotIndex* index_ = nullptr;
  int32_t refCount_ = 0;
  uint16_t pins_ = 0;
  uint8_t classByte_ = 0;
  uint8_t stateByte_ = 0;
  uint32_t eventMask_ = 0;
  ScriptObject* prev_ = nullptr;
  ScriptObject* next_ = nullptr;
};

// The function form: code in a movie's data or a private copy (run by the
// interpreter), or a native handler.
class ScriptFunction : public ScriptObject {
 public:
  // Code forms.
  static constexpr uint8_t kDefineFunction = 1;
  static constexpr uint8_t kDefineFunction2 = 2;

  using ScriptObject::ScriptObject;
  ~ScriptFunction() override;
  bool IsCallable() const override { return ScriptObject::IsCallable() || code_ != nullptr; }
  const ScriptFunction* AsFunction() const override { return this; }
  // The code from the parameter count on, in the movie's bytes.
  void SetCode(const uint8_t* code, uint32_t length, uint8_t form) {
    DropOwnedCode();
    code_ = code;
    codeLength_ = length;
    form_ = form;
    headerState_ = 0;
    inPlace_ = 0;
    leaf_ = 0;
    DropLeafSteps();
    DropCache();
  }
  // SetCode of rewritten code the function holds a count of (taken over).
  void SetSharedCode(struct SharedCode* code, uint8_t form);
  // The fixed part of the code's header, read on the first call: counts,
  // flags and where the parameters and the body lie (the body cut to the
  // code). Null when the header does not fit the code.
  struct Header {
    // Up to this many parameters that all go into registers are kept
    // with their register numbers, so calls need not parse them again.
    static constexpr uint32_t kKeptParams = 8;
    uint32_t paramCount, registerCount, flags;
    uint32_t paramStart, bodyStart, bodySize;
    bool paramsKept;
    uint8_t paramRegisters[kKeptParams];
  };
  const Header* ReadHeader() const { return headerState_ == 1 ? &header_ : ReadNewHeader(); }
  const uint8_t* Code() const { return code_; }
  uint32_t CodeLength() const { return codeLength_; }
  uint8_t Form() const { return form_; }
  // The scope chain, clip and constant pool of the place of definition;
  // the function owns it (the previous one is destroyed).
  void SetClosure(struct FunctionClosure* closure);
  const struct FunctionClosure* Closure() const { return closure_; }
  void DropClosure();
  // The decoded actions of the body with one more count for the caller's
  // frame, made on the second call; null before that or when out of
  // memory (the frame then decodes as it goes).
  struct ActionCache* TakeCache(MemContext* context, uint32_t bodyLength) const;
  // The table TakeCache hands out now (null before the second call).
  const struct ActionCache* Cache() const { return cache_; }
  void DropCache();
  // Whether the body can run without a call record or activation object,
  // as the interpreter found it on the first call: 0 not looked at yet, 1
  // it can, 2 it cannot.
  uint8_t InPlace() const { return inPlace_; }
  void SetInPlace(uint8_t state) const { inPlace_ = state; }
  // Whether the body is a numeric leaf the caller may evaluate without a
  // frame, as the interpreter found it on the first call at a call site:
  // 0 not looked at yet, 1 it is not, else 2 more than the actions a call
  // of it runs.
  uint8_t Leaf() const { return leaf_; }
  void SetLeaf(uint8_t state) const { leaf_ = state; }
  // The leaf's actions decoded into the steps the interpreter evaluates
  // (a block the function frees with its code), set with the state above.
  const struct LeafSteps* Steps() const { return steps_; }
  void SetSteps(struct LeafSteps* steps) const;

 private:
  const Header* ReadNewHeader() const;
  void DropOwnedCode();
  void DropLeafSteps() const;

  struct FunctionClosure* closure_ = nullptr;
  mutable struct ActionCache* cache_ = nullptr;
  mutable uint8_t calls_ = 0;
  const uint8_t* code_ = nullptr;
  struct SharedCode* ownedCode_ = nullptr;
  uint32_t codeLength_ = 0;
  uint8_t inLoadedMovie_ = 1;
  uint8_t form_ = 0;
  mutable uint8_t headerState_ = 0;  // 0 not read, 1 read, 2 does not fit
  mutable uint8_t inPlace_ = 0;
  mutable uint8_t leaf_ = 0;
  mutable struct LeafSteps* steps_ = nullptr;
  mutable Header header_{};
};

// The script side of a display object, embedded in it: its memory belongs
// to the display object.
class DisplayScriptObject final : public ScriptObject {
 public:
  DisplayScriptObject(PlayerCore* player, NativePart* sharedNative, DisplayObject* display)
      : ScriptObject(player, sharedNative), display_(display) {
    if (display) MarkDisplayPart();
  }
  DisplayObject* GetDisplayObject() const override { return display_; }
  void Destroy() override { Teardown(); }

 private:
  DisplayObject* display_;
};

}  // namespace plyx
