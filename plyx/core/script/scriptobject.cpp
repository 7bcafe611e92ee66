/*
 * Implements the members of script objects: named slots kept in insertion order, with an index by
 * name once there are sixteen. Writes go through DefineByAtom, which tries a plain store first and
 * otherwise handles array length, inherited setters, watches and accessors in that order. Rare
 * native data sits in a NativePart that objects share until EnsureNativePart gives one its own.
 * Destroy runs the native destructor, clears the members and then frees the object. Watches and
 * setters call back into script, so state is detached or copied before such calls.
 */
#include "plyx/core/script/scriptobject.h"
#include "plyx/core/script/interpreter.h"

#include <cmath>
#include <cstring>
#include <new>

#include "plyx/classes/text/textutil.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/localregisters.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/core/script/scriptstring.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

const char* const kEventNames[26] = {
    "onLoad",      "onEnterFrame",     "onUnload",     "onMouseMove",   "onMouseDown",    "onMouseUp",
    "onKeyDown",   "onKeyUp",          "onData",       "onInitialize",  "onPress",        "onRelease",
    "onReleaseOutside", "onRollOver",  "onRollOut",    "onDragOver",    "onDragOut",      "",
    "onConstruct", "onChanged",        "onScroller",   "onLoadStart",   "onLoadComplete", "onLoadError",
    "onLoadProgress", "onLoadInit"};

bool IsCallableValue(const ScriptValue& v) {
  const ScriptObject* o = v.GetObject();
  return o && o->IsCallable();
}

}  // namespace

// The index doubles as a bit number in eventMask_. "onload" gives 0 and "onConstruct" 18, while
// "OnLoad" gives -1 because of its capital O. Only entries 0 to 18 are searched, and no name maps
// to 17.
int32_t EventNameIndex(const char* name) {
  // Only names that begin with the lower-case "on" count; the rest of the
  // name compares without case.
  if (!name || name[0] != 'o' || name[1] != 'n') return -1;
  for (int32_t i = 0; i <= 18; ++i) {
    if (i == 17) continue;
    if (PlyxStr::CompareNoCase(name, kEventNames[i]) == 0) return i;
  }
  return -1;
}

// --- native part -------------------------------------------------------------------

void NativePart::DropAttachment() {
  if (attachment) PlyxMem::FreeEntry(attachment);
  attachment = nullptr;
}

void NativePart::Release() {
  if (symbolName) PlyxMem::FreeEntry(symbolName);
  symbolName = nullptr;
  DropAttachment();
  associated.Clear();
}

// The copy is made before the old name is freed, so a failed allocation keeps the old name and
// passing the current symbolName works too. Null text removes the name.
bool NativePart::SetText(MemContext* context, const char* text) {
  char* copy = nullptr;
  if (text) {
    copy = PlyxStr::Duplicate(context, text);
    if (!copy) return false;
  }
  if (symbolName) PlyxMem::FreeEntry(symbolName);
  symbolName = copy;
  return true;
}

// The new block is obtained first, so on failure the previous attachment stays in place.
bool NativePart::CreateAttachment(MemContext* context, uintptr_t first, uintptr_t second) {
  void* block = MemContext::Alloc(context, sizeof(NativeAttachment));
  if (!block) return false;
  DropAttachment();
  attachment = new (block) NativeAttachment{context, {first, second}};
  return true;
}

// An associated plain object wins; only without one is the value asked for a sprite.
ScriptObject* NativePart::GetObject() const {
  if (ScriptObject* o = associated.GetObject()) return o;
  return associated.GetSprite();
}

// --- slot index ---------------------------------------------------------------------

SlotIndex* SlotIndex::Create(MemContext* context, uint32_t size) {
  // Sizes are rounded up to a power of two, so 16 stays 16 and 17 becomes 32. Rehash doubles,
  // which keeps the count a power of two.
  uint32_t buckets = 1;
  while (buckets < size) buckets <<= 1;
  void* block = MemContext::Alloc(context, sizeof(SlotIndex));
  if (!block) return nullptr;
  Node** array = static_cast<Node**>(MemContext::Alloc(context, buckets * sizeof(Node*)));
  if (!array) {
    PlyxMem::FreeEntry(block);
    return nullptr;
  }
  std::memset(array, 0, buckets * sizeof(Node*));
  SlotIndex* index = new (block) SlotIndex();
  index->context_ = context;
  index->buckets_ = array;
  index->bucketCount_ = buckets;
  return index;
}

// Frees the nodes and buckets but not the values they point to. An owner of the values, such as
// the watch list, must release them before this call.
void SlotIndex::Destroy(SlotIndex* index) {
  if (!index) return;
  for (uint32_t b = 0; b < index->bucketCount_; ++b) {
    for (Node* n = index->buckets_[b]; n;) {
      Node* next = n->next;
      PlyxMem::FreeEntry(n);
      n = next;
    }
  }
  PlyxMem::FreeEntry(index->buckets_);
  index->~SlotIndex();
  PlyxMem::FreeEntry(index);
}

void* SlotIndex::Find(const void* key) const {
  for (Node* n = buckets_[BucketOf(key, bucketCount_)]; n; n = n->next)
    if (n->key == key) return n->value;
  return nullptr;
}

// An existing key gets the new value and the old pointer is simply overwritten, so a caller that
// owns it must fetch it with Find beforehand, as Watch does.
bool SlotIndex::Insert(const void* key, void* value) {
  const uint32_t b = BucketOf(key, bucketCount_);
  for (Node* n = buckets_[b]; n; n = n->next) {
    if (n->key == key) {
      n->value = value;
      return true;
    }
  }
  Node* node = static_cast<Node*>(MemContext::Alloc(context_, sizeof(Node)));
  if (!node) return false;
  *node = Node{buckets_[b], key, value};
  buckets_[b] = node;
  if (++count_ >= bucketCount_) Rehash(bucketCount_ * 2);
  return true;
}

// Hands the stored value back so that the caller can free it; null means the key was not there.
void* SlotIndex::Remove(const void* key) {
  for (Node** link = &buckets_[BucketOf(key, bucketCount_)]; *link; link = &(*link)->next) {
    if ((*link)->key == key) {
      Node* dead = *link;
      void* value = dead->value;
      *link = dead->next;
      PlyxMem::FreeEntry(dead);
      --count_;
      return value;
    }
  }
  return nullptr;
}

void SlotIndex::Rehash(uint32_t buckets) {
  Node** fresh = static_cast<Node**>(MemContext::Alloc(context_, buckets * sizeof(Node*)));
  if (!fresh) return;  // keeps the table
  std::memset(fresh, 0, buckets * sizeof(Node*));
  for (uint32_t b = 0; b < bucketCount_; ++b) {
    for (Node* n = buckets_[b]; n;) {
      Node* next = n->next;
      const uint32_t nb = BucketOf(n->key, buckets);
      n->next = fresh[nb];
      fresh[nb] = n;
      n = next;
    }
  }
  PlyxMem::FreeEntry(buckets_);
  buckets_ = fresh;
  bucketCount_ = buckets;
}

// --- lifetime -----------------------------------------------------------------------

ScriptObject::ScriptObject(PlayerCore* player, NativePart* sharedNative) : native_(sharedNative), player_(player) {}

MemContext* ScriptObject::Context() const { return player_ ? player_->Context() : nullptr; }

// Candidates and display parts ignore the count here altogether. For the others, reaching zero
// destroys the object only if nothing pins it; otherwise the final Unpin does it.
void ScriptObject::Release() {
  if (stateByte_ & (kCandidate | kDisplayPart)) return;
  if (--refCount_ > 0 || pins_ > 0) return;
  Destroy();
}

void ScriptObject::Pin() { ++pins_; }

void ScriptObject::Unpin() {
  // An Unpin without a matching Pin is ignored, so the counter cannot wrap below zero.
  if (pins_ == 0) return;
  if (--pins_ == 0 && refCount_ <= 0 && !(stateByte_ & (kCandidate | kDisplayPart))) Destroy();
}

// Separates the object from everything it holds without freeing its own memory. ClearMembers has
// to run while the native part is still there, because the watches and interfaces hang on it.
void ScriptObject::Teardown() {
  if (native_->destructor) {
    NativeDestructor destructor = native_->destructor;
    // The pointer is cleared before the call so that the destructor does not run a second time if
    // teardown is reached again from inside it.
    native_->destructor = nullptr;
    destructor(this, native_->userData);
  }
  ClearMembers();
  if (native_ != player_->SharedNativePart()) {
    if (SpriteReference* ref = native_->spriteRef) {
      native_->spriteRef = nullptr;
      // Holders of the sprite reference may outlive this object. Its object pointer is cleared
      // before our own count is given up, so they find null instead of a freed object.
      ref->object = nullptr;
      ref->Release();
    }
    if (native_->textKey) PlyxMem::FreeEntry(native_->textKey);
    native_->Release();
    native_->~NativePart();
    PlyxMem::FreeEntry(native_);
    // Pointing back at the shared part keeps native_ valid for whatever still reads it, and lets a
    // repeated teardown skip this block.
    native_ = player_->SharedNativePart();
  }
  if (classByte_ & kOnList) player_->Objects().Remove(this);
}

void ScriptObject::Destroy() {
  Teardown();
  this->~ScriptObject();
  PlyxMem::FreeEntry(this);
}

// The slot must already be out of the object's array, index and cached pointers, because this
// frees it along with its value, its accessors and its reference to the name.
void ScriptObject::ReleaseSlot(PropertySlot* slot) {
  slot->value.Clear();
  if (slot->accessors) {
    slot->accessors->getter.Clear();
    slot->accessors->setter.Clear();
    PlyxMem::FreeEntry(slot->accessors);
  }
  ScriptAtomRef::Release(slot->name);
  slot->~PropertySlot();
  PlyxMem::FreeEntry(slot);
}

ScriptFunction::~ScriptFunction() {
  DropOwnedCode();
  DropLeafSteps();
}

// The function takes ownership of the steps and frees them with PlyxMem::FreeEntry, either in its
// destructor or when they are replaced.
void ScriptFunction::SetSteps(LeafSteps* steps) const {
  DropLeafSteps();
  steps_ = steps;
}

void ScriptFunction::DropLeafSteps() const {
  if (steps_) PlyxMem::FreeEntry(steps_);
  steps_ = nullptr;
}

// No reference is added here, yet DropOwnedCode releases one, so the caller hands over a reference
// of its own.
void ScriptFunction::SetSharedCode(SharedCode* code, uint8_t form) {
  SetCode(code->Bytes(), code->size, form);
  ownedCode_ = code;
}

void ScriptFunction::DropOwnedCode() {
  if (ownedCode_) ownedCode_->Release();
  ownedCode_ = nullptr;
}

void ScriptFunction::SetClosure(FunctionClosure* closure) {
  DropClosure();
  closure_ = closure;
}

void ScriptFunction::DropClosure() {
  FunctionClosure* closure = closure_;
  // The member is emptied before Destroy, since destroying the closure can release objects that
  // lead back to this function.
  closure_ = nullptr;
  if (closure) closure->Destroy();
}

// Empties the object but leaves it usable. Besides the slots it releases the closure, and for an
// object with its own native part also the watches, symbol name, interface list and associated
// value.
void ScriptObject::ClearMembers() {
  // A function's closure goes with its members (it can hold this object).
  if (const ScriptFunction* fn = AsFunction()) {
    const_cast<ScriptFunction*>(fn)->DropClosure();
    const_cast<ScriptFunction*>(fn)->DropCache();
  }
  // Detach everything first: releasing a value can reach this object again.
  PropertySlot** slots = slots_;
  const uint32_t count = slotCount_;
  if (player_) player_->MembersChanged();
  slots_ = nullptr;
  slotCount_ = slotCapacity_ = 0;
  // These three point into the slots about to be freed, so they are reset before the first release
  // can run other code.
  lastHit_ = resolveSlot_ = protoSlot_ = nullptr;
  SlotIndex::Destroy(index_);
  index_ = nullptr;
  eventMask_ = 0;
  for (uint32_t i = 0; i < count; ++i) ReleaseSlot(slots[i]);
  if (slots) PlyxMem::FreeEntry(slots);
  // The shared part belongs to many objects, so nothing on it may be released from here.
  if (native_ == player_->SharedNativePart()) return;
  if (SlotIndex* watches = native_->watches) {
    native_->watches = nullptr;
    // Each record owns its callback, its user data and a reference to the name. They are released
    // here because SlotIndex::Destroy frees only its nodes.
    watches->ForEach([](const void*, void* value) {
      WatchRecord* w = static_cast<WatchRecord*>(value);
      w->callback.Clear();
      w->userData.Clear();
      ScriptAtomRef::Release(w->name);
      PlyxMem::FreeEntry(w);
    });
    SlotIndex::Destroy(watches);
  }
  if (native_->symbolName) PlyxMem::FreeEntry(native_->symbolName);
  native_->symbolName = nullptr;
  ValueArray::Release(native_->interfaces, native_->interfaceCount);
  native_->interfaces = nullptr;
  native_->interfaceCount = 0;
  native_->associated.Clear();
}

// --- native part --------------------------------------------------------------------

bool ScriptObject::EnsureNativePart() {
  if (native_ != player_->SharedNativePart()) return true;
  void* block = MemContext::Alloc(Context(), sizeof(NativePart));
  if (!block) return false;
  native_ = new (block) NativePart();
  return true;
}

void ScriptObject::SetNativeHandler(NativeHandler handler) {
  // An unchanged value returns early, so setting a default does not cost the object a native part.
  // A failed allocation is silent here; a caller that has to know reads the handler back, as
  // AddNativeProperty does.
  if (native_->handler != handler && EnsureNativePart()) native_->handler = handler;
}

void ScriptObject::SetNativeData(uintptr_t data) {
  if (native_->userData != data && EnsureNativePart()) native_->userData = data;
}

void ScriptObject::SetNativeObject(const ScriptValue& value) {
  if (native_->associated.word != value.word && EnsureNativePart()) native_->associated.Assign(Context(), value);
}

void ScriptObject::SetNativeDestructor(NativeDestructor destructor) {
  if (native_->destructor != destructor && EnsureNativePart()) native_->destructor = destructor;
}

// The list is copied in full before the old one is replaced, so running out of memory leaves the
// old list. A count of zero installs an empty list.
bool ScriptObject::SetInterfaceList(const ScriptValue* values, uint32_t count) {
  if (!EnsureNativePart()) return false;
  ScriptValue* copy = nullptr;
  if (count) {
    copy = static_cast<ScriptValue*>(MemContext::Alloc(Context(), count * sizeof(ScriptValue)));
    if (!copy) return false;
    for (uint32_t i = 0; i < count; ++i) {
      new (&copy[i]) ScriptValue();
      copy[i].Assign(Context(), values[i]);
    }
  }
  ValueArray::Replace(&native_->interfaces, &native_->interfaceCount, copy, count);
  return true;
}

bool ScriptObject::SetSymbolName(const char* name) {
  // Clearing a name that was never set needs no native part.
  if (!name && !native_->symbolName) return true;
  return EnsureNativePart() && native_->SetText(Context(), name);
}

// Creates the reference once and returns the same one afterwards. The result is null for anything
// but a display object. Teardown clears the link and gives up the count set here.
SpriteReference* ScriptObject::EnsureSpriteReference() {
  if (!GetDisplayObject()) return nullptr;
  if (native_->spriteRef) return native_->spriteRef;
  if (!EnsureNativePart()) return nullptr;
  SpriteReference* ref = SpriteReference::Create(player_, Context(), this, false);
  if (!ref) return nullptr;
  ref->refCount = 1;  // the display object's own count
  native_->spriteRef = ref;
  return ref;
}

// --- slots --------------------------------------------------------------------------

PropertySlot* ScriptObject::FindSlot(const ScriptAtom* name) {
  if (lastHit_ && lastHit_->name == name) return lastHit_;
  PropertySlot* found = nullptr;
  if (index_) {
    found = static_cast<PropertySlot*>(index_->Find(name));
  } else {
    for (PropertySlot* const* p = slots_; p != slots_ + slotCount_; ++p) {
      if ((*p)->name == name) {
        found = *p;
        break;
      }
    }
  }
  lastHit_ = found;
  return found;
}

PropertySlot* ScriptObject::FindMember(const char* name) {
  ScriptAtom* atom = player_->InternAtom(name);
  if (!atom) return nullptr;
  PropertySlot* slot = FindSlot(atom);
  // The slot holds its own reference to the name, so dropping this one cannot invalidate the
  // returned slot.
  ScriptAtomRef::Release(atom);
  return slot;
}

// Adds the slot to the array and the index together. Capacity goes one by one up to 8, then 12,
// 18, 27. On failure the slot count is unchanged and the slot still belongs to the caller; at most
// the array has been enlarged.
bool ScriptObject::AppendSlot(PropertySlot* slot) {
  if (slotCount_ == slotCapacity_) {
    // Grown by half again (one at a time made filling large arrays
    // quadratic); small objects still take one slot at a time.
    const uint32_t capacity = slotCount_ < 8 ? slotCount_ + 1 : slotCount_ + slotCount_ / 2;
    PropertySlot** grown = static_cast<PropertySlot**>(MemContext::Alloc(Context(), capacity * sizeof(PropertySlot*)));
    if (!grown) return false;
    if (slotCount_) std::memcpy(grown, slots_, slotCount_ * sizeof(PropertySlot*));
    if (slots_) PlyxMem::FreeEntry(slots_);
    slots_ = grown;
    slotCapacity_ = capacity;
  }
  if (index_) {
    if (!index_->Insert(slot->name, slot)) return false;
  } else if (slotCount_ + 1 > 15) {
    // The sixteenth slot triggers the index. It is filled with the new slot and all earlier ones
    // before it is installed, because FindSlot trusts index_ alone once it is set.
    SlotIndex* index = SlotIndex::Create(Context(), slotCount_ + 1);
    if (!index) return false;
    bool ok = index->Insert(slot->name, slot);
    for (uint32_t i = 0; ok && i < slotCount_; ++i) ok = index->Insert(slots_[i]->name, slots_[i]);
    if (!ok) {
      SlotIndex::Destroy(index);
      return false;
    }
    index_ = index;
  }
  slots_[slotCount_++] = slot;
  if (player_) player_->MembersChanged();
  return true;
}

// Only detaches the slot; the caller still owns it and frees it with ReleaseSlot. The later slots
// move down one place, which keeps the order. An existing index stays even when fewer than sixteen
// slots remain.
void ScriptObject::RemoveSlotAt(uint32_t i) {
  PropertySlot* slot = slots_[i];
  std::memmove(&slots_[i], &slots_[i + 1], (slotCount_ - i - 1) * sizeof(PropertySlot*));
  --slotCount_;
  if (player_) player_->MembersChanged();
  if (index_) index_->Remove(slot->name);
  if (lastHit_ == slot) lastHit_ = nullptr;
  if (resolveSlot_ == slot) resolveSlot_ = nullptr;
  if (protoSlot_ == slot) protoSlot_ = nullptr;
}

// Walks the prototypes, not the object itself, and returns the first accessor slot of that name.
// The slot belongs to a prototype, so the caller must not store a value into it.
PropertySlot* ScriptObject::FindInheritedSetter(const ScriptAtom* name) {
  uint32_t steps = 0;
  for (ScriptObject* p = GetProto(); p; p = p->GetProto()) {
    // A cyclic chain would never end, so passing the limit stops the scripts.
    if (++steps > PlayerCore::kMaxProtoChain) {
      player_->AbortScripts();
      return nullptr;
    }
    // AddProperty sets this bit, which lets objects without accessors be passed without a lookup.
    if (!(p->stateByte_ & kHasAccessors)) continue;
    PropertySlot* s = p->FindSlot(name);
    if (s && s->accessors) return s;
  }
  return nullptr;
}

// Runs the watch of a slot, if there is one, and replaces value with what the callback returns.
// Each running call raises the slot's re-entry count, so a callback that assigns the watched name
// again is stopped at kReentryLimit.
void ScriptObject::CallWatch(PropertySlot* slot, ScriptValue& value, bool isNew) {
  SlotIndex* watches = native_->watches;
  if (!watches || (slot->flags & PropertySlot::kNoWatch) || slot->Reentry() >= PropertySlot::kReentryLimit) return;
  WatchRecord* watch = static_cast<WatchRecord*>(watches->Find(slot->name));
  if (!watch || !IsCallableValue(watch->callback)) return;
  MemContext* context = Context();
  // (name, old value, new value, user data)
  ScriptValue args[4];
  args[0].SetChars(context, slot->name->Chars());
  const ScriptValue* old = &slot->value;
  // A freshly made slot holds nothing yet, so the callback is given the value the script could see
  // until now, which is the nearest one on the prototype chain.
  if (isNew && slot->value.IsUndefined()) {
    uint32_t steps = 0;
    for (ScriptObject* p = GetProto(); p; p = p->GetProto()) {
      if (++steps > PlayerCore::kMaxProtoChain) {
        player_->AbortScripts();
        break;
      }
      if (PropertySlot* s = p->FindSlot(slot->name)) {
        old = &s->value;
        break;
      }
    }
  }
  args[1].Assign(context, *old);
  args[2].Assign(context, value);
  args[3].Assign(context, watch->userData);
  ScriptValue callback;
  // The callback may remove or replace its own watch and so free the record. The call therefore
  // works from copies of the function and the user data.
  callback.Assign(context, watch->callback);
  ScriptValue result;
  slot->RaiseReentry();
  player_->CallFunction(callback, this, args, 4, &result);
  slot->LowerReentry();
  value.Clear();
  value.word = result.word;  // what the watch returned is stored (undefined when nothing)
  // The result's word now belongs to value. Resetting it keeps a single owner.
  result.word = ScriptValue::kUndefined;
  for (ScriptValue& a : args) a.Clear();
  callback.Clear();
}

// Decides whether a store may skip the full path of DefineByAtom and, if so, does the bookkeeping.
// Watches, accessors and the read-only or skip flags need the full path, and so do arrays, whose
// length may change. When it returns false nothing has been modified.
bool ScriptObject::MarkPlainStore(PropertySlot* slot) {
  if (native_->watches || ClassKind() == kClassArray || slot->accessors ||
      (slot->flags & (PropertySlot::kReadOnly | PropertySlot::kSkipFirstSet)))
    return false;
  // The write counter takes the top four bits of the flags and wraps, so 15 is followed by 0.
  const uint32_t writes = (slot->WriteCount() + 1) & 15;
  slot->flags = (slot->flags & 0x0FFFFFFFu & ~PropertySlot::kNotOwn) | (writes << PropertySlot::kWriteShift);
  const int32_t event = EventNameIndex(slot->name->Chars());
  if (event >= 0) eventMask_ |= 1u << event;
  return true;
}

// On false the value is untouched even with move set, so the caller can carry on with it.
bool ScriptObject::StoreIntoSlot(PropertySlot* slot, ScriptValue& value, bool move) {
  if (!MarkPlainStore(slot)) return false;
  if (move)
    slot->value.Move(value);
  else
    slot->value.AssignInto(Context(), value);
  // A moved value is consumed.
  if (move) value.Clear();
  return true;
}

// Stores a number and reuses the slot's existing number cell where possible, which spares an
// allocation for repeated fractional or negative results.
bool ScriptObject::StoreNumberIntoSlot(PropertySlot* slot, double number) {
  if (slot->value.GetKind() == ScriptValue::kNamed || !MarkPlainStore(slot)) return false;
  // Number cells are never shared: the slot's own takes the new number.
  const uintptr_t w = slot->value.word;
  // Whole numbers from 0 to kMaxInline fit in the word itself: 3 is inline, while 3.5 and -1 need
  // a cell. NaN fails the range tests, which also come before the cast so that it only sees
  // numbers in range.
  const bool inlineable = number >= 0.0 && number <= static_cast<double>(ScriptValue::kMaxInline) &&
                          static_cast<double>(static_cast<int32_t>(number)) == number;
  // The low three bits are the tag and the rest is the cell's address, so a word below 8 carries
  // no cell to write to.
  if (!inlineable && (w & 7) == ScriptValue::kNumber && w >= 8)
    *reinterpret_cast<double*>(w & ~uintptr_t{7}) = number;
  else
    slot->value.SetNumber(Context(), number);
  return true;
}

// The central assignment. A non-null result means the write was dealt with, not that the value was
// stored: a setter may have taken it, or the skip flag dropped it. On null the value stays with
// the caller even when move is set, which is why SetMemberNumber clears its own afterwards.
PropertySlot* ScriptObject::DefineByAtom(ScriptAtom* name, ScriptValue& value, bool update, uint32_t flags, bool move) {
  (void)update;  // bound text fields read the binding marks; none exist without them
  if (!name || !name->Chars() || !*name->Chars() || !player_) return nullptr;
  // An own data slot that takes a plain store needs nothing below.
  if (PropertySlot* own = FindSlot(name); own && StoreIntoSlot(own, value, move)) return own;
  ScriptAtom* lengthAtom = player_->WellKnownAtom(PlayerCore::kAtomLength);
  if (ClassKind() == kClassArray) {
    // Storing at or past the end extends the array first: index 5 with length 3 sets the length to
    // 6. Both calls pass create as false, because SetLength itself comes here to create the length
    // slot and would otherwise recurse.
    if (name->IsInteger() && name->IntegerValue() >= 0 && name->IntegerValue() >= GetLength())
      SetLength(static_cast<double>(name->IntegerValue()) + 1.0, false);
    else if (name == lengthAtom && value.IsNumber())
      SetLength(value.GetNumber(), false);
  }
  // Looked up again because SetLength can delete elements and run a watch.
  PropertySlot* slot = FindSlot(name);
  bool inherited = false;
  bool isNew = false;
  if (!slot) {
    if (!(flags & PropertySlot::kNoInheritedSetter)) {
      slot = FindInheritedSetter(name);
      inherited = slot != nullptr;
    }
    if (!slot) {
      void* block = MemContext::Alloc(Context(), sizeof(PropertySlot));
      if (!block) return nullptr;
      slot = new (block) PropertySlot();
      // The slot keeps its own reference to the name, and ReleaseSlot gives it back.
      slot->name = ScriptAtomRef::AddRef(name);
      // kForce describes this one call and is not kept on the slot.
      slot->flags = flags & PropertySlot::kDefinitionMask & ~PropertySlot::kForce;
      if (!AppendSlot(slot)) {
        ScriptAtomRef::Release(slot->name);
        PlyxMem::FreeEntry(slot);
        return nullptr;
      }
      isNew = true;
      const char* chars = name->Chars();
      if (chars[0] == '_') {
        // These two slots are remembered so that later uses, such as GetProto, need no lookup by
        // name.
        if (std::strcmp(chars, "__resolve") == 0) resolveSlot_ = slot;
        if (name == player_->WellKnownAtom(PlayerCore::kAtomProto)) protoSlot_ = slot;
      }
    }
  } else if ((slot->flags & PropertySlot::kReadOnly) && !(flags & PropertySlot::kForce)) {
    return nullptr;
  }
  bool swallow = false;
  if ((slot->flags & PropertySlot::kSkipFirstSet) && !(flags & PropertySlot::kSkipFirstSet)) {
    // The flag swallows one assignment: it is cleared here and the value is dropped, while the
    // next write is stored as usual. A call that carries the flag itself is not swallowed.
    slot->flags &= ~PropertySlot::kSkipFirstSet;
    swallow = true;
  }
  const uint32_t writes = (slot->WriteCount() + 1) & 15;
  slot->flags = (slot->flags & 0x0FFFFFFFu) | (writes << PropertySlot::kWriteShift);

  MemContext* context = Context();
  ScriptValue watched;
  ScriptValue* source = &value;
  bool moveSource = move;
  if (native_->watches) {
    // The watch works on a copy, so the caller's value is not altered by what the callback
    // returns. The copy is local and can be moved into the slot.
    watched.Assign(context, swallow ? slot->value : value);
    CallWatch(slot, watched, isNew);
    source = &watched;
    moveSource = true;
  }
  bool setterRan = false;
  // A setter does not run again while it runs on the same slot: an
  // assignment to its own property from inside stores the plain value.
  if (slot->accessors && !(slot->flags & PropertySlot::kNoSetter) && slot->Reentry() == 0 && !swallow) {
    ScriptValue setter;
    // The setter is held by a local copy, since the running function may redefine the property and
    // release the stored one.
    setter.Assign(context, slot->accessors->setter);
    if (IsCallableValue(setter)) {
      ScriptValue arg;
      arg.Assign(context, *source);
      ScriptValue result;
      slot->RaiseReentry();
      player_->CallFunction(setter, this, &arg, 1, &result);
      slot->LowerReentry();
      result.Clear();
      arg.Clear();
      setterRan = true;
    }
    setter.Clear();
  }
  // An own accessor without a callable setter still takes the value into its slot. An inherited
  // one takes nothing, as storing there would change the prototype for all its heirs.
  if (!inherited && !setterRan && !swallow) {
    if (moveSource)
      slot->value.Move(*source);
    else
      slot->value.AssignInto(context, *source);
    slot->flags &= ~PropertySlot::kNotOwn;
  }
  watched.Clear();
  // A moved value is consumed whether or not it was stored.
  if (move) value.Clear();
  if (!inherited) {
    const int32_t event = EventNameIndex(name->Chars());
    if (event >= 0) eventMask_ |= 1u << event;
  }
  return slot;
}

PropertySlot* ScriptObject::SetMember(const char* name, ScriptValue& value, bool update, uint32_t flags, bool move) {
  ScriptAtom* atom = player_->InternAtom(name);
  if (!atom) return nullptr;
  PropertySlot* slot = DefineByAtom(atom, value, update, flags, move);
  ScriptAtomRef::Release(atom);
  return slot;
}

bool ScriptObject::SetMemberNumber(const char* name, double number, bool update, uint32_t flags) {
  ScriptValue v;
  v.SetNumber(Context(), number);
  const bool ok = SetMember(name, v, update, flags, true) != nullptr;
  // After a successful store this has nothing left to free; after a failed one it releases the
  // number.
  v.Clear();
  return ok;
}

bool ScriptObject::SetMemberBool(const char* name, bool flag, bool update, uint32_t flags) {
  ScriptValue v;
  v.SetBoolean(flag);
  return SetMember(name, v, update, flags, true) != nullptr;
}

bool ScriptObject::SetMemberString(const char* name, const char* utf8, bool update) {
  ScriptValue v;
  v.SetChars(Context(), utf8);
  const bool ok = SetMember(name, v, update, 0, true) != nullptr;
  v.Clear();
  return ok;
}

// Removes an own member and, if asked, moves its value to out instead of releasing it. Returns
// false for a missing or undeletable member, and out is then left alone.
bool ScriptObject::DeleteMember(const ScriptAtom* name, ScriptValue* out) {
  PropertySlot* slot = name ? FindSlot(name) : nullptr;
  if (!slot || (slot->flags & PropertySlot::kDontDelete)) return false;
  for (uint32_t i = 0; i < slotCount_; ++i) {
    if (slots_[i] == slot) {
      RemoveSlotAt(i);
      break;
    }
  }
  // Read before ReleaseSlot, because name can be the slot's own name, as in the slot walk of
  // SetLength, and may be freed with it.
  const int32_t event = EventNameIndex(name->Chars());
  if (event >= 0) eventMask_ &= ~(1u << event);
  if (out) {
    out->Clear();
    out->word = slot->value.word;
    // Ownership has passed to out; without this reset ReleaseSlot would release the value as well.
    slot->value.word = ScriptValue::kUndefined;
  }
  ReleaseSlot(slot);
  return true;
}

bool ScriptObject::DeleteMemberByName(const char* name) {
  ScriptAtom* atom = player_->InternAtom(name);
  if (!atom) return false;
  const bool ok = DeleteMember(atom);
  ScriptAtomRef::Release(atom);
  return ok;
}

// --- elements and length ------------------------------------------------------------

double ScriptObject::GetLength() {
  PropertySlot* slot = FindSlot(player_->WellKnownAtom(PlayerCore::kAtomLength));
  return slot && slot->value.IsNumber() ? slot->value.GetNumber() : 0.0;
}

// Clears out first, so it never keeps an old value. A hole inside the length returns false, just
// like an index outside it. The slot's value is read directly, without running a getter.
bool ScriptObject::GetElement(int32_t index, ScriptValue* out) {
  out->Clear();
  if (index < 0 || static_cast<double>(index) >= GetLength()) return false;
  ScriptAtom* atom = player_->InternInteger(index);
  if (!atom) return false;
  PropertySlot* slot = FindSlot(atom);
  ScriptAtomRef::Release(atom);
  if (!slot) return false;
  out->Assign(Context(), slot->value);
  return true;
}

bool ScriptObject::SetElement(int32_t index, ScriptValue& value, bool move) {
  ScriptAtom* atom = player_->InternInteger(index);
  if (!atom) return false;
  // A plain element is overwritten where it is (removing it first moved
  // every later slot: sorting a large array was quadratic).
  PropertySlot* existing = FindSlot(atom);
  // An element with definition flags or accessors is removed first so that the new one starts as a
  // plain slot. If it is protected from deletion, DefineByAtom decides what happens to the write.
  if (!existing || (existing->flags & PropertySlot::kDefinitionMask) != 0 || existing->accessors) DeleteMember(atom);
  const bool ok = DefineByAtom(atom, value, false, 0, move) != nullptr;
  ScriptAtomRef::Release(atom);
  return ok;
}

// Sets the length and, on arrays, deletes the elements that fall off. Without a length slot and
// without create it does nothing. The watch on length runs first and can change the new value; a
// result that is no number is stored as it is, while trimming uses the requested length.
void ScriptObject::SetLength(double length, bool create) {
  ScriptAtom* lengthAtom = player_->WellKnownAtom(PlayerCore::kAtomLength);
  MemContext* context = Context();
  PropertySlot* slot = FindSlot(lengthAtom);
  if (!slot) {
    if (!create) return;
    ScriptValue v;
    v.SetNumber(context, length);
    DefineByAtom(lengthAtom, v, false, PropertySlot::kDontEnum | PropertySlot::kDontDelete | PropertySlot::kForce, true);
    v.Clear();
    slot = FindSlot(lengthAtom);
    if (!slot) return;
  }
  const double old = slot->value.IsNumber() ? slot->value.GetNumber() : 0.0;
  ScriptValue next;
  next.SetNumber(context, length);
  CallWatch(slot, next, false);
  const double target = next.IsNumber() ? next.GetNumber() : length;
  if (target != old && ClassKind() == kClassArray && old > 0.0) {
    // A fractional length is rounded down for trimming, so 2.5 deletes from index 2 on.
    const double from = target > 0.0 ? std::floor(target) : 0.0;
    // Picks the cheaper way. From length 10 to 7 with 11 slots, only indexes 7, 8 and 9 are tried.
    // From a billion to 0 with 4 slots, the slots are walked instead. When the length grows the
    // difference is negative and the loop does not run.
    if (old - from <= static_cast<double>(slotCount_)) {
      // Indexes past the integer range name no element.
      for (double i = from; i < old && i <= 2147483647.0; i += 1.0) {
        ScriptAtom* atom = player_->InternInteger(static_cast<int32_t>(i));
        if (atom) {
          DeleteMember(atom);
          ScriptAtomRef::Release(atom);
        }
      }
    } else {
      // A huge drop: walk the slots instead of every index in the range.
      for (uint32_t i = 0; i < slotCount_;) {
        const ScriptAtom* n = slots_[i]->name;
        // Undeletable slots have to be skipped here: DeleteMember would refuse them and the walk
        // would stay on the same place forever.
        if (n->IsInteger() && n->IntegerValue() >= from && n->IntegerValue() < old &&
            !(slots_[i]->flags & PropertySlot::kDontDelete)) {
          // The next slot moves into this place, so i advances only when a slot is kept.
          DeleteMember(n);
        } else {
          ++i;
        }
      }
    }
  }
  // The watch and the deletions may have changed the slots, so the earlier pointer is not reused.
  // The value goes in directly, because going through DefineByAtom would call SetLength again.
  slot = FindSlot(lengthAtom);
  if (slot) slot->value.Move(next);
  next.Clear();
}

// --- prototype, accessors, watches --------------------------------------------------

bool ScriptObject::SetProto(const ScriptValue& proto, uint32_t flags) {
  ScriptValue v;
  v.Assign(Context(), proto);
  PropertySlot* slot = DefineByAtom(player_->WellKnownAtom(PlayerCore::kAtomProto), v, false,
                                    flags | PropertySlot::kDontEnum | PropertySlot::kDontDelete | PropertySlot::kForce,
                                    true);
  v.Clear();
  if (slot) protoSlot_ = slot;
  return slot != nullptr;
}

ScriptObject* ScriptObject::GetProto() const {
  // With kNoProtoLink set the member exists but does not act as a link, so the chain ends here.
  if (!protoSlot_ || (protoSlot_->flags & PropertySlot::kNoProtoLink)) return nullptr;
  return protoSlot_->value.GetObject();
}

bool ScriptObject::AddProperty(const char* name, const ScriptValue& getter, const ScriptValue& setter) {
  if (!name || !*name) return false;
  ScriptAtom* atom = player_->InternAtom(name);
  if (!atom) return false;
  const bool ok = AddProperty(atom, getter, setter);
  ScriptAtomRef::Release(atom);
  return ok;
}

// Turns a member into an accessor property, creating it if needed. The getter must be callable;
// the setter may also be null or of the kSpecial type, which leaves the property without one. An
// existing value stays in the slot.
bool ScriptObject::AddProperty(ScriptAtom* atom, const ScriptValue& getter, const ScriptValue& setter) {
  if (!atom || !IsCallableValue(getter)) return false;
  const uint32_t setterType = setter.GetType();
  if (!IsCallableValue(setter) && setterType != ScriptValue::kTypeNull && setterType != ScriptValue::kSpecial)
    return false;
  PropertySlot* slot = FindSlot(atom);
  if (!slot) {
    // kNoInheritedSetter makes sure a slot is created on this object instead of a prototype's
    // setter being found and run.
    ScriptValue undefined;
    slot = DefineByAtom(atom, undefined, false, PropertySlot::kNoInheritedSetter, false);
  }
  if (!slot) return false;
  if (!slot->accessors) {
    void* block = MemContext::Alloc(Context(), sizeof(PropertySlot::Accessors));
    if (!block) return false;
    slot->accessors = new (block) PropertySlot::Accessors();
    if (player_) player_->MembersChanged();
  }
  slot->accessors->getter.Assign(Context(), getter);
  slot->accessors->setter.Clear();
  if (IsCallableValue(setter)) slot->accessors->setter.Assign(Context(), setter);
  // Without this bit FindInheritedSetter would pass over this object.
  stateByte_ |= kHasAccessors;
  return true;
}

bool ScriptObject::AddNativeProperty(const char* name, NativeHandler handler, uintptr_t getterData,
                                     uintptr_t setterData) {
  ScriptValue getter, setter;
  // One handler serves both functions, and only the data word tells a read from a write.
  bool ok = player_->SetNewObject(&getter, true) && player_->SetNewObject(&setter, true);
  if (ok) {
    getter.GetObject()->SetNativeHandler(handler);
    getter.GetObject()->SetNativeData(getterData);
    setter.GetObject()->SetNativeHandler(handler);
    setter.GetObject()->SetNativeData(setterData);
    // SetNativeHandler reports no failure, so the handlers are read back to catch an allocation
    // that did not succeed.
    ok = getter.GetObject()->Native()->handler && setter.GetObject()->Native()->handler &&
         AddProperty(name, getter, setter);
  }
  getter.Clear();
  setter.Clear();
  return ok;
}

// Moves the elements by n places, up or down, and on arrays adjusts the length by n.
void ScriptObject::ShiftElements(int32_t n) {
  const double length = GetLength();
  if (n == 0 || !(length > 0)) return;  // NaN included
  const int32_t count = length > 2147483647.0 ? 2147483647 : static_cast<int32_t>(length);
  auto moveElement = [&](int32_t from, int32_t to) {
    ScriptAtom* fromAtom = player_->InternInteger(from);
    ScriptAtom* toAtom = player_->InternInteger(to);
    if (fromAtom && toAtom) {
      ScriptValue v;
      // Holes move too: if the source has no element, the target is deleted instead of keeping its
      // old one.
      if (DeleteMember(fromAtom, &v)) {
        DeleteMember(toAtom);
        DefineByAtom(toAtom, v, false, 0, true);
      } else {
        DeleteMember(toAtom);
      }
      v.Clear();
    }
    ScriptAtomRef::Release(fromAtom);
    ScriptAtomRef::Release(toAtom);
  };
  if (n > 0) {
    // Moving up starts at the top so that no source is overwritten before it was read. With 3
    // elements and n = 2 the moves are 2 to 4, 1 to 3, 0 to 2. Moving down runs the other way for
    // the same reason.
    for (int32_t i = count - 1; i >= 0; --i) moveElement(i, i + n);
  } else {
    for (int32_t i = -n; i < count; ++i) moveElement(i, i + n);
  }
  if (ClassKind() == kClassArray) {
    const double next = length + n;
    // For a negative n this also trims leftovers: with 3 elements and n = -2 only 2 moves to 0,
    // and the new length 1 deletes index 1.
    SetLength(next < 0 ? 0 : next, false);
  }
}

bool ScriptObject::Watch(ScriptAtom* name, const ScriptValue& callback, const ScriptValue& userData) {
  if (!name || !name->Chars() || !*name->Chars() || !IsCallableValue(callback)) return false;
  // The watch list must hang on a private native part, or it would apply to all objects using the
  // shared one.
  if (!EnsureNativePart()) return false;
  MemContext* context = Context();
  if (!native_->watches) {
    native_->watches = SlotIndex::Create(context, 8);
    if (!native_->watches) return false;
  }
  void* block = MemContext::Alloc(context, sizeof(WatchRecord));
  if (!block) return false;
  // The record's reference keeps the atom alive, and with it the pointer that serves as key in the
  // list.
  WatchRecord* record = new (block) WatchRecord{context, ScriptAtomRef::AddRef(name), ScriptValue(), ScriptValue()};
  record->callback.Assign(context, callback);
  record->userData.Assign(context, userData);
  // Fetched before Insert overwrites the entry and freed only after it succeeded, so a failed
  // insert leaves the earlier watch working.
  WatchRecord* previous = static_cast<WatchRecord*>(native_->watches->Find(name));
  if (!native_->watches->Insert(name, record)) {
    record->callback.Clear();
    record->userData.Clear();
    ScriptAtomRef::Release(record->name);
    PlyxMem::FreeEntry(record);
    return false;
  }
  if (previous) {
    previous->callback.Clear();
    previous->userData.Clear();
    ScriptAtomRef::Release(previous->name);
    PlyxMem::FreeEntry(previous);
  }
  return true;
}

// Returns false if the name was not watched. The emptied list is kept, so later writes still take
// the full path of DefineByAtom.
bool ScriptObject::Unwatch(const ScriptAtom* name) {
  if (!native_->watches || !name) return false;
  WatchRecord* record = static_cast<WatchRecord*>(native_->watches->Remove(name));
  if (!record) return false;
  record->callback.Clear();
  record->userData.Clear();
  ScriptAtomRef::Release(record->name);
  PlyxMem::FreeEntry(record);
  return true;
}

}  // namespace plyx
