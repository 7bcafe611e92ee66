/*
 * Checks how script objects store and find properties in a live player: slot order, hash index,
 * flags, event bits, accessors, watches, prototypes, arrays and the native part. Holders keep the
 * objects alive while the tests work on the plain pointers taken from them. Most callbacks go
 * through one native handler, which writes what it was called with into a CallLog that the
 * function object points to. Texts and interned names are given back by hand, because the fixture
 * checks the heap.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/core/script/scriptstring.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/playerfixture.h"
#include "testsupport/plyx/recordingport.h"

namespace plyx {
namespace {

using testsupport::Counts;
using testsupport::HeldValue;

// What a native handler of these tests records; reached through the
// function object's user data.
struct CallLog {
  int calls = 0;
  std::vector<std::vector<std::string>> args;  // each call's arguments as text
  std::string assignName;                     // the setter assigns this name on this
  // The number used is args[2], which for a watch is the new value. With fewer than three
  // arguments the handler returns "got" instead.
  bool returnFirstArgPlusOne = false;
  // Tested before returnFirstArgPlusOne, so it wins when both are set; the result is then left
  // untouched.
  bool returnNothing = false;
};

// Serves as getter, setter and watch alike. It counts and records the call before it assigns
// anything, so the log is already complete if the assignment leads back into this handler. The
// user data must point to a CallLog that is still alive.
void RecordingHandler(NativeCall& call, uint32_t) {
  CallLog* log = reinterpret_cast<CallLog*>(call.function->Native()->userData);
  ++log->calls;
  std::vector<std::string> texts;
  for (int32_t i = 0; i < call.argCount; ++i) {
    // The caller owns the returned text and frees it; a null text is logged as an empty string.
    char* t = call.player->ValueToText(call.args[i]);
    texts.push_back(t ? t : "");
    PlyxMem::FreeEntry(t);
  }
  log->args.push_back(texts);
  // A getter call has no arguments and so assigns nothing. For a setter, args[0] is the value
  // being assigned, and it is written back to the same object through the normal assignment path.
  if (!log->assignName.empty() && call.argCount > 0) {
    ScriptValue v;
    v.Assign(call.player->Context(), call.args[0]);
    call.self->SetMember(log->assignName.c_str(), v, false, 0, true);
    v.Clear();
  }
  if (log->returnNothing) return;
  if (log->returnFirstArgPlusOne && call.argCount > 2)
    call.result->SetNumber(call.player->Context(), call.args[2].GetNumber() + 1);
  else
    call.result->SetChars(call.player->Context(), "got");
}


class ScriptObjectTest : public testsupport::PlayerFixture {
 protected:

  // The holder owns the reference; the returned pointer is good only while the holder keeps the
  // object.
  ScriptObject* NewObject(ScriptValue* holder) {
    EXPECT_TRUE(player->SetNewObject(holder, false));
    return holder->GetObject();
  }
  // Makes a function object whose native handler finds its log through the user data. Only the
  // address is stored, so the log has to outlive the last call.
  ScriptObject* NewFunction(ScriptValue* holder, CallLog* log) {
    EXPECT_TRUE(player->SetNewObject(holder, true));
    ScriptObject* f = holder->GetObject();
    f->SetNativeHandler(&RecordingHandler);
    f->SetNativeData(reinterpret_cast<uintptr_t>(log));
    return f;
  }
  // Returns false when the definition is refused, as for a read-only property or when memory runs
  // out.
  bool SetNumber(ScriptObject* o, const char* name, double n, uint32_t flags = 0) {
    return o->SetMemberNumber(name, n, false, flags);
  }
  // Reads through the player, so prototypes are searched and getters run, whereas FindMember sees
  // only the object's own slots. A missing member or a value that is not a number gives -999,
  // which tests should therefore not store.
  double Read(ScriptObject* o, const char* name) {
    ScriptValue v;
    const bool ok = player->GetMemberByName(o, name, &v);
    const double n = ok && v.IsNumber() ? v.GetNumber() : -999;
    v.Clear();
    return n;
  }
  std::vector<std::string> Names(ScriptObject* o) {
    std::vector<std::string> names;
    auto it = o->GetMemberIterator();
    for (PropertySlot* s = it.Current(); s; s = it.Next()) names.push_back(s->name->Chars());
    return names;
  }
};

TEST_F(ScriptObjectTest, EnumerationKeepsDefinitionOrder) {
  HeldValue h;
  ScriptObject* o = NewObject(&h);
  // The names are out of alphabetical order, so an enumeration that sorted them would fail here.
  for (const char* n : {"b", "a", "c", "d"}) ASSERT_TRUE(SetNumber(o, n, 1));
  EXPECT_EQ(Names(o), (std::vector<std::string>{"b", "a", "c", "d"}));
  ASSERT_TRUE(o->DeleteMemberByName("a"));
  EXPECT_EQ(Names(o), (std::vector<std::string>{"b", "c", "d"}));
  ASSERT_TRUE(SetNumber(o, "c", 5));  // redefinition keeps the place
  ASSERT_TRUE(SetNumber(o, "a", 2));  // a deleted name comes back at the end
  EXPECT_EQ(Names(o), (std::vector<std::string>{"b", "c", "d", "a"}));
  EXPECT_EQ(Read(o, "c"), 5);
}

TEST_F(ScriptObjectTest, TheSixteenthPropertyBuildsTheHashIndexWithEqualLookups) {
  HeldValue h;
  ScriptObject* o = NewObject(&h);
  // Fifteen properties are the most an object holds here without an index; the next definition
  // builds it.
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(SetNumber(o, ("p" + std::to_string(i)).c_str(), i));
  EXPECT_FALSE(o->HasHashIndex());
  // The slot addresses are kept to show that the index leads to the same slots and that building
  // it moves none of them.
  std::vector<PropertySlot*> before;
  for (int i = 0; i < 15; ++i) before.push_back(o->FindMember(("p" + std::to_string(i)).c_str()));
  EXPECT_EQ(o->FindMember("p15"), nullptr);
  ASSERT_TRUE(SetNumber(o, "p15", 15));
  EXPECT_TRUE(o->HasHashIndex());
  for (int i = 0; i < 15; ++i) EXPECT_EQ(o->FindMember(("p" + std::to_string(i)).c_str()), before[i]) << i;
  EXPECT_EQ(Read(o, "p15"), 15);
  EXPECT_EQ(o->FindMember("missing"), nullptr);
  ASSERT_TRUE(o->DeleteMemberByName("p3"));
  EXPECT_EQ(o->FindMember("p3"), nullptr) << "a deleted slot leaves the index";
  // The neighbour is read to show that removing one entry leaves the others reachable.
  EXPECT_EQ(Read(o, "p4"), 4);
}

TEST_F(ScriptObjectTest, OutOfMemoryWhileDefiningLeavesTheObjectAsItWas) {
  // Fail each allocation of the sixteenth definition in turn (the slot,
  // the slot array, the index and its nodes) until one succeeds.
  bool indexFailed = false;
  // skip is the number of allocations let through before one fails. Each round needs a new object
  // with fifteen properties, since only the sixteenth definition builds the index. The loop ends
  // once skip exceeds the allocations the definition makes, so the failure is never reached.
  for (int skip = 0;; ++skip) {
    HeldValue h;
    ScriptObject* o = NewObject(&h);
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(SetNumber(o, ("p" + std::to_string(i)).c_str(), i));
    testsupport::FailNextHeapAllocs(1, skip);
    const bool defined = SetNumber(o, "p15", 15);
    // In the successful round the failure is still pending and would hit a later allocation, so it
    // is switched off before the checks.
    testsupport::FailNextHeapAllocs(0);
    if (defined) {
      EXPECT_TRUE(o->HasHashIndex());
      EXPECT_EQ(Read(o, "p15"), 15);
      break;
    }
    // Rounds 0 and 1 fail the slot and the slot array; from 2 on the failure falls in the index.
    if (skip >= 2) indexFailed = true;
    EXPECT_EQ(o->SlotCount(), 15u) << skip;
    EXPECT_FALSE(o->HasHashIndex()) << skip;
    EXPECT_EQ(o->FindMember("p15"), nullptr) << skip;
    for (int i = 0; i < 15; ++i) EXPECT_EQ(Read(o, ("p" + std::to_string(i)).c_str()), i) << skip;
    // Keeps the loop from running forever if the definition never succeeds.
    ASSERT_LT(skip, 64);
  }
  EXPECT_TRUE(indexFailed) << "the index's own allocations were among those failed";
}

TEST_F(ScriptObjectTest, ReadOnlyAndDontDelete) {
  HeldValue h;
  ScriptObject* o = NewObject(&h);
  ASSERT_TRUE(SetNumber(o, "fixed", 1, PropertySlot::kReadOnly | PropertySlot::kDontDelete));
  EXPECT_FALSE(SetNumber(o, "fixed", 2));
  EXPECT_EQ(Read(o, "fixed"), 1);
  // The force flag lifts the read-only rule for this one write. The refused deletion below shows
  // that the property's own flags outlast it.
  EXPECT_TRUE(SetNumber(o, "fixed", 3, PropertySlot::kForce));
  EXPECT_EQ(Read(o, "fixed"), 3);
  EXPECT_FALSE(o->DeleteMemberByName("fixed"));
  EXPECT_EQ(Read(o, "fixed"), 3);
  EXPECT_FALSE(o->DeleteMemberByName("absent"));
  EXPECT_EQ(o->FindMember("fixed")->flags & PropertySlot::kForce, 0u) << "the force bit is never stored";
}

// The leading "on" must be lower case, while the rest matches in either case: onENTERFRAME counts
// but OnEnterFrame does not. The whole name has to match, so onLoadInit and onEnterFrames set
// nothing although they begin with an event's name.
TEST_F(ScriptObjectTest, EventNamesSetAndClearTheirMaskBits) {
  struct Case {
    const char* name;
    // The bit's position in the mask, or -1 for a name that is no event, since 0 is a real
    // position. onConstruct at 18 gives 1 << 18 = 0x40000.
    int32_t bit;
  } cases[] = {{"onEnterFrame", 1}, {"onENTERFRAME", 1}, {"ONENTERFRAME", -1}, {"OnEnterFrame", -1},
               {"onload", 0},       {"onConstruct", 18}, {"onChanged", -1},    {"onLoadInit", -1},
               {"onEnterFrames", -1}};
  for (const Case& c : cases) {
    HeldValue h;
    ScriptObject* o = NewObject(&h);
    ASSERT_TRUE(SetNumber(o, c.name, 1));
    EXPECT_EQ(o->EventMask(), c.bit < 0 ? 0u : 1u << c.bit) << c.name;
    ASSERT_TRUE(o->DeleteMemberByName(c.name));
    EXPECT_EQ(o->EventMask(), 0u) << c.name;
  }
}

// Assigning 42 runs the setter, which assigns x again on the same object. That inner assignment
// must bypass the setter and write the slot, or the two would call each other without end.
TEST_F(ScriptObjectTest, ASetterAssigningItsOwnPropertyRunsOnceAndStoresThePlainValue) {
  HeldValue oh, gh, sh;
  ScriptObject* o = NewObject(&oh);
  CallLog getterLog, setterLog;
  NewFunction(&gh, &getterLog);
  setterLog.assignName = "x";
  NewFunction(&sh, &setterLog);
  ASSERT_TRUE(o->AddProperty("x", gh, sh));
  ASSERT_TRUE(SetNumber(o, "x", 42));
  EXPECT_EQ(setterLog.calls, 1);
  EXPECT_EQ(setterLog.args[0], (std::vector<std::string>{"42"}));
  // The inner assignment stored the plain value; reading goes through the
  // getter.
  EXPECT_EQ(o->FindMember("x")->value.GetNumber(), 42);
  ScriptValue read;
  ASSERT_TRUE(player->GetMemberByName(o, "x", &read));
  // The getter's log has no return option set, so it answers "got" while the slot underneath still
  // holds 42.
  EXPECT_STREQ(read.GetChars(), "got");
  EXPECT_EQ(getterLog.calls, 1);
  read.Clear();
  // The reentry count is back at 0: the next assignment runs the setter again.
  ASSERT_TRUE(SetNumber(o, "x", 7));
  EXPECT_EQ(setterLog.calls, 2);
  // A setter that is not callable is refused.
  ScriptValue notCallable;
  notCallable.SetInteger(ctx, 3);
  EXPECT_FALSE(o->AddProperty("y", gh, notCallable));
  // An empty property name is refused even with callable accessors.
  EXPECT_FALSE(o->AddProperty("", gh, sh));
}

TEST_F(ScriptObjectTest, AWatchSeesNameOldNewAndUserDataAndItsResultIsStored) {
  HeldValue oh, wh;
  ScriptObject* o = NewObject(&oh);
  CallLog log;
  log.returnFirstArgPlusOne = true;
  NewFunction(&wh, &log);
  ASSERT_TRUE(SetNumber(o, "w", 1));
  // InternAtom hands out a reference, which is released at the end of the test.
  ScriptAtom* name = player->InternAtom("w");
  ScriptValue user;
  user.SetChars(ctx, "tag");
  ASSERT_TRUE(o->Watch(name, wh, user));
  // The handler gets "w", the old 1, the new 10 and the user value. It returns args[2] + 1 = 11,
  // and this replaces the assigned 10.
  ASSERT_TRUE(SetNumber(o, "w", 10));
  ASSERT_EQ(log.calls, 1);
  EXPECT_EQ(log.args[0], (std::vector<std::string>{"w", "1", "10", "tag"}));
  EXPECT_EQ(Read(o, "w"), 11) << "the watch's return value is stored";

  log.returnFirstArgPlusOne = false;
  log.returnNothing = true;
  ASSERT_TRUE(SetNumber(o, "w", 5));
  EXPECT_TRUE(o->FindMember("w")->value.IsUndefined()) << "a watch returning nothing stores undefined";

  EXPECT_TRUE(o->Unwatch(name));
  // The first call removed the watch, so there is nothing left to remove.
  EXPECT_FALSE(o->Unwatch(name));
  ASSERT_TRUE(SetNumber(o, "w", 6));
  EXPECT_EQ(log.calls, 2);
  EXPECT_EQ(Read(o, "w"), 6);
  // A fresh value is undefined and so cannot be called.
  ScriptValue notCallable;
  EXPECT_FALSE(o->Watch(name, notCallable, user));

  // A new own slot reports the inherited value as the old one.
  HeldValue ph;
  ScriptObject* proto = NewObject(&ph);
  ASSERT_TRUE(SetNumber(proto, "inherited", 3));
  ASSERT_TRUE(o->SetProto(ph, 0));
  ScriptAtom* inherited = player->InternAtom("inherited");
  // With both return options off the handler returns "got", so that text rather than 4 is what the
  // watch hands back for the new slot.
  log.returnNothing = false;
  ASSERT_TRUE(o->Watch(inherited, wh, user));
  ASSERT_TRUE(SetNumber(o, "inherited", 4));
  ASSERT_EQ(log.calls, 3);
  EXPECT_EQ(log.args[2], (std::vector<std::string>{"inherited", "3", "4", "tag"}));
  EXPECT_EQ(Read(proto, "inherited"), 3) << "the prototype keeps its value";
  user.Clear();
  ScriptAtomRef::Release(inherited);
  ScriptAtomRef::Release(name);
}

// An assignment looks for a setter along the prototype chain before it makes an own slot. The
// handler stores nothing here, so an own "size" could only come from the assignment itself.
TEST_F(ScriptObjectTest, AnInheritedAddPropertySetterRunsWithoutAnOwnSlot) {
  HeldValue ph, oh, gh, sh;
  ScriptObject* proto = NewObject(&ph);
  ScriptObject* o = NewObject(&oh);
  CallLog getterLog, setterLog;
  NewFunction(&gh, &getterLog);
  NewFunction(&sh, &setterLog);
  ASSERT_TRUE(proto->AddProperty("size", gh, sh));
  ASSERT_TRUE(o->SetProto(ph, 0));
  EXPECT_EQ(o->GetProto(), proto);
  ScriptValue five;
  five.SetInteger(ctx, 5);
  // The result is not null although o gains no slot, so it tells success, not that o now owns the
  // property.
  ASSERT_NE(o->SetMember("size", five, false, 0, false), nullptr);
  five.Clear();
  EXPECT_EQ(setterLog.calls, 1);
  EXPECT_EQ(setterLog.args[0], (std::vector<std::string>{"5"}));
  EXPECT_EQ(o->FindMember("size"), nullptr) << "no own slot";
  // Without the prototype's accessors, the assignment makes an own slot.
  ASSERT_TRUE(SetNumber(o, "other", 1));
  EXPECT_NE(o->FindMember("other"), nullptr);
}

TEST_F(ScriptObjectTest, ArrayLengthAndElements) {
  HeldValue ah;
  ASSERT_TRUE(player->SetNewArray(&ah));
  ScriptObject* a = ah.GetObject();
  EXPECT_EQ(a->GetLength(), 0);
  for (int i = 0; i < 5; ++i) {
    ScriptValue v;
    v.SetInteger(ctx, i * 10);
    ASSERT_TRUE(a->SetElement(i, v, true));
  }
  EXPECT_EQ(a->GetLength(), 5);
  // Shortening the array deletes the elements past the new end, here 2, 3 and 4.
  a->SetLength(2, false);
  EXPECT_EQ(a->GetLength(), 2);
  ScriptValue out;
  for (int i = 2; i < 5; ++i) {
    // Elements are ordinary members named by their index in decimal, so FindMember can check them.
    EXPECT_EQ(a->FindMember(std::to_string(i).c_str()), nullptr) << i;
  }
  EXPECT_TRUE(a->GetElement(1, &out));
  EXPECT_EQ(out.GetNumber(), 10);
  EXPECT_FALSE(a->GetElement(2, &out));
  // A failed read resets the output; otherwise the 10 read just before would still be there.
  EXPECT_TRUE(out.IsUndefined());
  EXPECT_FALSE(a->GetElement(-1, &out));

  a->SetLength(3, false);
  ScriptValue v;
  v.SetInteger(ctx, 70);
  // Writing past the end sets the length to the index plus one, so 7 gives 8.
  ASSERT_TRUE(a->SetElement(7, v, true));
  EXPECT_EQ(a->GetLength(), 8);
  EXPECT_TRUE(a->GetElement(7, &out));
  EXPECT_EQ(out.GetNumber(), 70);
  out.Clear();

  // A huge drop deletes only what exists.
  a->SetLength(2e9, false);
  // Visiting each index from 2000000000 down would stall the test, so the work has to depend on
  // the elements present.
  a->SetLength(0, false);
  EXPECT_EQ(a->GetLength(), 0);
  EXPECT_EQ(a->FindMember("7"), nullptr);
  EXPECT_EQ(a->FindMember("0"), nullptr);
}

TEST_F(ScriptObjectTest, APrototypeChainLongerThan256StopsTheLookupAndAbortsScripts) {
  std::vector<HeldValue> chain(300);
  ScriptObject* last = nullptr;
  // Each object gets the one made before it as its prototype. The vector has its full size from
  // the start, so the holders do not move.
  for (ScriptValue& v : chain) {
    ScriptObject* o = NewObject(&v);
    if (last) {
      ScriptValue link;
      link.ConstructFromObject(last);
      ASSERT_TRUE(o->SetProto(link, 0));
      link.Clear();
    }
    last = o;
  }
  // chain[0] is the deepest prototype; 299 links lead there from the last.
  ASSERT_TRUE(SetNumber(chain[0].GetObject(), "deep", 1));
  // From chain[299] to chain[100] the lookup visits 200 objects, counting both ends. This read has
  // to come before the one for "deep", because that one aborts the player's scripts.
  ASSERT_TRUE(SetNumber(chain[100].GetObject(), "near", 2));
  EXPECT_EQ(Read(last, "near"), 2) << "200 links are within the limit";
  EXPECT_FALSE(player->ScriptsAborted());
  ScriptValue out;
  EXPECT_FALSE(player->GetMemberByName(last, "deep", &out));
  EXPECT_TRUE(player->ScriptsAborted());
  EXPECT_FALSE(player->PushSlot()) << "an aborted player runs no more script work";
}

}  // namespace
}  // namespace plyx

namespace plyx {
namespace {

TEST_F(ScriptObjectTest, TheNativePartHoldsTextAttachmentAndAssociatedObject) {
  HeldValue oh, otherHolder;
  ScriptObject* o = NewObject(&oh);
  ScriptObject* other = NewObject(&otherHolder);
  EXPECT_EQ(o->Native(), player->SharedNativePart()) << "objects start on the shared empty part";
  // The shared part serves many objects and must not be written to, so the object gets a part of
  // its own first. Native() returns a const pointer, and the cast below relies on this step.
  ASSERT_TRUE(o->EnsureNativePart());
  NativePart* part = const_cast<NativePart*>(o->Native());
  ASSERT_NE(part, player->SharedNativePart());
  ASSERT_TRUE(part->SetText(ctx, "Symbol"));
  EXPECT_STREQ(part->symbolName, "Symbol");
  ASSERT_TRUE(part->CreateAttachment(ctx, 1, 2));
  ASSERT_TRUE(part->CreateAttachment(ctx, 3, 4));  // replaces, freeing the first
  EXPECT_EQ(part->attachment->words[0], 3u);
  part->SetObject(other);
  EXPECT_EQ(part->GetObject(), other);
  // One reference belongs to otherHolder and one to the native part.
  EXPECT_EQ(other->RefCount(), 2);
  part->DropAttachment();
  EXPECT_EQ(part->attachment, nullptr);
  EXPECT_STREQ(part->symbolName, "Symbol") << "dropping the attachment keeps the text";
  ASSERT_TRUE(part->CreateAttachment(ctx, 5, 6));
  // Gives up the text, the attachment and the associated object, but the part stays with its
  // object and is filled again below.
  part->Release();
  EXPECT_EQ(part->symbolName, nullptr);
  EXPECT_EQ(part->attachment, nullptr);
  EXPECT_TRUE(part->associated.IsUndefined());
  EXPECT_EQ(other->RefCount(), 1);
  // What the object still holds when it goes is freed with it (the heap
  // check of the fixture).
  ASSERT_TRUE(part->SetText(ctx, "again"));
  ASSERT_TRUE(part->CreateAttachment(ctx, 7, 8));
  part->SetObject(other);
}

}  // namespace
}  // namespace plyx

namespace plyx {
namespace {

TEST_F(ScriptObjectTest, ShiftingElementsMovesThemAndAdjustsTheLength) {
  // The returned pointer is borrowed from the holder, which must stay alive while the array is
  // used.
  auto makeArray = [&](HeldValue* holder, std::initializer_list<int> values) {
    EXPECT_TRUE(player->SetNewArray(holder));
    int i = 0;
    for (int v : values) {
      ScriptValue x;
      x.SetInteger(ctx, v);
      EXPECT_TRUE(holder->GetObject()->SetElement(i++, x, true));
    }
    return holder->GetObject();
  };
  // Lists the elements in index order with "_" for an index that has no member, so a gap cannot be
  // mistaken for a stored 0.
  auto elements = [&](ScriptObject* a) {
    std::string out;
    for (int i = 0; i < static_cast<int>(a->GetLength()); ++i) {
      ScriptValue v;
      out += a->GetElement(i, &v) ? std::to_string(v.ToInt()) : "_";
      out += ' ';
      v.Clear();
    }
    return out;
  };
  HeldValue up, down, far;
  ScriptObject* a = makeArray(&up, {1, 2, 3});
  // The length grows from 3 to 5, and indexes 0 and 1 are left without members.
  a->ShiftElements(2);
  EXPECT_EQ(elements(a), "_ _ 1 2 3 ");
  ScriptObject* b = makeArray(&down, {1, 2, 3, 4});
  // The first element falls off and the others move down one. The old last slot, "3", must be
  // deleted as well, not just hidden by the shorter length.
  b->ShiftElements(-1);
  EXPECT_EQ(elements(b), "2 3 4 ");
  EXPECT_EQ(b->FindMember("3"), nullptr);
  ScriptObject* c = makeArray(&far, {1, 2});
  // 2 - 5 would be -3, so the length is held at 0.
  c->ShiftElements(-5);
  EXPECT_EQ(c->GetLength(), 0) << "never below 0";
}

TEST_F(ScriptObjectTest, NativePropertiesShareOneHandlerToldApartByData) {
  HeldValue oh;
  ScriptObject* o = NewObject(&oh);
  // Static, so that the lambda can use it without a capture and still convert to a plain function
  // pointer. It outlives the test body and is therefore cleared before and after use.
  static std::vector<uint32_t> seen;
  seen.clear();
  auto handler = [](NativeCall& call, uint32_t data) {
    seen.push_back(data);
    call.result->SetInteger(call.player->Context(), static_cast<int32_t>(data));
  };
  // The getter is called with data 1 and the setter with 2. The handler returns its data, so the
  // read gives 1 and the log shows 1 and then 2.
  ASSERT_TRUE(o->AddNativeProperty("scaleMode", handler, 1, 2));
  EXPECT_EQ(Read(o, "scaleMode"), 1);
  ASSERT_TRUE(SetNumber(o, "scaleMode", 9));
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));
  ScriptValue out;
  EXPECT_TRUE(player->GetMemberByName(o, "scaleMode", &out, 4)) << "native getters pass option 4";
  out.Clear();
  seen.clear();
}

}  // namespace
}  // namespace plyx
