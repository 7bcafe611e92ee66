// Object and array handles, argument lists and calls with an argument array.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptvalue.h"
#include "plyx/host/hosttime.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/objecthandle.h"
#include "plyx/host/playercoreapi.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/runtime/plyxmem.h"
#include "tools/plyxauthoring/avmtext.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "tools/plyxauthoring/swfwriter.h"
#include "win32/system.h"

namespace {

using namespace plyx;

// Two players, each with a one-frame movie; scripts run on their level-0
// roots and leave what tests read in global variables.
class HostScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bytes are kept in a member because some tests load them a second time to make the
    // current movie, and the objects in it, go away.
    movie = authoring::SwfWriter("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1)
                .ShowFrame().End().Finish();
    for (PlyxApiPlayerImpl** p : {&a, &b}) {
      *p = new PlyxApiPlayerImpl(nullptr);
      ASSERT_GE((*p)->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
    }
  }
  // The value handles kept by the fixture are still alive at this point and outlive their players,
  // so they must account for no live block by then.
  void TearDown() override {
    delete a;
    delete b;
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0) << "every block comes back";
  }
  static HostPlayer* Core(PlyxApiPlayerImpl* p) { return p->Movie()->Core()->Player(); }
  // Assembles the text, queues it on the level-0 root and executes it at once, so a test can read
  // the globals right after. A failed ASSERT in here leaves only this helper, and the calling test
  // goes on.
  void Run(PlyxApiPlayerImpl* p, const std::string& text) {
    std::vector<uint8_t> code;
    std::string error;
    ASSERT_TRUE(authoring::AssembleText(text, &code, nullptr, &error)) << error;
    // The queue is given a pointer to the bytes, and a function defined by one script may be
    // called long after it ran, so the code is kept until the fixture goes. Growing the outer
    // vector moves the inner ones without moving their bytes, so earlier pointers stay good.
    blocks.push_back(code);
    ASSERT_TRUE(Core(p)->QueueActions(Core(p)->FindLevelRoot(0), blocks.back().data(),
                                      static_cast<int32_t>(blocks.back().size())));
    ASSERT_TRUE(Core(p)->ExecuteActions(false));
  }
  // A handle of the global variable's value.
  PlyxValueHandle* Global(PlyxApiPlayerImpl* p, const char* name) {
    ScriptValue v;
    Core(p)->GetMemberByName(GetGlobalObject(Core(p), false), name, &v);
    // The handle is built before the local value is cleared, as it is given that value's address.
    // The fixture owns the handle, so the returned pointer stays good for the whole test, even
    // when the vector grows.
    handles.emplace_back(new PlyxValueHandle(p, &v));
    v.Clear();
    return handles.back().get();
  }
  std::string Text(PlyxApiPlayerImpl* p, const char* name) {
    ScriptValue v;
    Core(p)->GetMemberByName(GetGlobalObject(Core(p), false), name, &v);
    // The text is a block of the player's heap. It is copied and then given back with FreeEntry;
    // without that the block count in TearDown would not reach 0. A null text reads as "?".
    char* t = Core(p)->ValueToString(v);
    std::string s = t ? t : "?";
    if (t) PlyxMem::FreeEntry(t);
    v.Clear();
    return s;
  }
  // An object handle of a global variable, through an object that holds it.
  ObjectHandle GlobalObject(PlyxApiPlayerImpl* p, const char* name) {
    // The value is stored under its own name and read back with a typed read, which gives an
    // object handle. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value. If a step fails, the answer is an empty handle.
    ObjectHandle holder = ObjectHandle::Create(p), out;
    EXPECT_EQ(holder.SetValue(name, *Global(p, name)), 0);
    EXPECT_EQ(holder.GetObject(name, &out), 0);
    return out;
  }

  // Declared first and so destroyed last, after the code blocks and the handles below.
  testsupport::ScopedPlyxMemHost mem{0};
  PlyxApiPlayerImpl* a = nullptr;
  PlyxApiPlayerImpl* b = nullptr;
  std::vector<uint8_t> movie;
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<std::unique_ptr<PlyxValueHandle>> handles;
};

// _global.src = {n: 2.5, s: "5", t: true, o: {x: 1}, arr: [1, 2], fake: [1, 2] with length "3"}
constexpr char kSource[] =
    "push \"_global\"\nGetVariable\npush \"src\"\n"
    "push \"n\"\npush 2.5\npush \"s\"\npush \"5\"\npush \"t\"\npush true\n"
    "push \"o\"\npush \"x\"\npush 1\npush 1\nInitObject\n"
    "push \"arr\"\npush 2\npush 1\npush 2\nInitArray\n"
    "push \"fake\"\npush 2\npush 1\npush 2\nInitArray\n"
    "push 6\nInitObject\nSetMember\n"
    "push \"_global\"\nGetVariable\npush \"src\"\nGetMember\npush \"fake\"\nGetMember\n"
    "push \"length\"\npush \"3\"\nSetMember\n";

TEST_F(HostScripts, TypedReadsNeverConvert) {
  Run(a, kSource);
  ObjectHandle src = GlobalObject(a, "src");
  ASSERT_FALSE(src.Empty());
  double n = 0;
  bool flag = false;
  PlyxWideString text(a->Memory());
  EXPECT_EQ(src.GetNumber("n", &n), 0);
  EXPECT_EQ(n, 2.5);
  EXPECT_EQ(src.GetBoolean("t", &flag), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(src.GetString("s", &text), 0);
  EXPECT_EQ(std::u16string(text.CStr()), u"5");
  // Released before the cases run, because they use the same string again for a read that must be
  // refused.
  text.Release();
  struct Case {
    const char* what;
    int32_t got, expected;
  };
  ObjectHandle plain;
  ArrayHandle array, fake, wrong;
  // The reads run while this list is built, from top to bottom, so the order of the entries
  // matters: array and fake are filled by their own entries before the later ones ask for a length
  // or an element.
  const std::vector<Case> cases = {
      {"a text holding 5 is no number", src.GetNumber("s", &n), PlyxResult::kWrongType},
      {"missing", src.GetNumber("none", &n), PlyxResult::kAbsent},
      {"a number is no boolean", src.GetBoolean("n", &flag), PlyxResult::kWrongType},
      {"a number is no text", src.GetString("n", &text), PlyxResult::kWrongType},
      {"an array is no plain object", src.GetObject("arr", &plain), PlyxResult::kWrongType},
      {"a plain object is no array", src.GetArray("o", &wrong), PlyxResult::kWrongType},
      {"a number is no object", src.GetObject("n", &plain), PlyxResult::kWrongType},
      {"plain object", src.GetObject("o", &plain), 0},
      {"array", src.GetArray("arr", &array), 0},
      {"array with a text length", src.GetArray("fake", &fake), 0},
      {"its length", array.GetLength(), 2},
      {"a length that is text", fake.GetLength(), PlyxResult::kFailed},
      {"element", array.GetNumber(1, &n), 0},
      {"past the end", array.GetNumber(2, &n), PlyxResult::kAbsent},
      {"negative index", array.GetNumber(-1, &n), PlyxResult::kAbsent},
      {"an empty handle", ObjectHandle().GetNumber("n", &n), PlyxResult::kGone},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_TRUE(wrong.Empty()) << "a refused read leaves the handle alone";
  // Two refused reads and one good one went into this handle, and x = 1 shows that it holds the
  // object o.
  EXPECT_EQ(plain.GetNumber("x", &n), 0);
  EXPECT_EQ(n, 1);
  // Reading a member into the handle it is read through.
  EXPECT_EQ(src.GetObject("o", &src), 0);
  // The handle now holds o, so x is found. A read that let go of the old object before fetching
  // the member would have had nothing left to read from.
  EXPECT_EQ(src.GetNumber("x", &n), 0);
}

// A class reads its arguments through handles built from their value
// handles: only an object of the kind asked is held.
TEST_F(HostScripts, HandlesFromArgumentValues) {
  Run(a, kSource);
  PlyxValueHandle* src = Global(a, "src");
  ObjectHandle holder;
  ASSERT_EQ(holder.SetValue("src", *src), PlyxResult::kGone) << "an empty handle stores nothing";
  holder = ObjectHandle::Create(a);
  ASSERT_EQ(holder.SetValue("src", *src), 0);
  ObjectHandle viaMember;
  ASSERT_EQ(holder.GetObject("src", &viaMember), 0);
  ArrayHandle arr;
  ASSERT_EQ(viaMember.GetArray("arr", &arr), 0);
  PlyxValueHandle arrValue(a, nullptr), number(a, nullptr);
  ASSERT_EQ(viaMember.GetValue("arr", &arrValue), 0);
  ASSERT_EQ(number.SetNumber(3), 0);

  struct Case {
    const char* what;
    bool array;
    PlyxValueHandle* value;
    int32_t expected;
  };
  const Case cases[] = {
      {"plain object as object", false, src, 0},
      {"array as array", true, &arrValue, 0},
      {"array as object", false, &arrValue, PlyxResult::kWrongType},
      {"plain object as array", true, src, PlyxResult::kWrongType},
      {"number as object", false, &number, PlyxResult::kWrongType},
      {"number as array", true, &number, PlyxResult::kWrongType},
  };
  double n = 0;
  for (const Case& c : cases) {
    // Starts at 99, which no case expects, so a call that never writes its answer fails the check.
    int32_t code = 99;
    if (c.array) {
      ArrayHandle h = ArrayHandle::FromValue(*c.value, &code);
      EXPECT_EQ(code, c.expected) << c.what;
      // The two answers have to agree: the handle holds something exactly when the code is 0.
      EXPECT_EQ(h.Empty(), c.expected != 0) << c.what;
      if (code == 0) {
        EXPECT_EQ(h.GetLength(), 2) << c.what;
      }
    } else {
      ObjectHandle h = ObjectHandle::FromValue(*c.value, &code);
      EXPECT_EQ(code, c.expected) << c.what;
      EXPECT_EQ(h.Empty(), c.expected != 0) << c.what;
      if (code == 0) {
        EXPECT_EQ(h.GetNumber("n", &n), 0) << c.what;
        EXPECT_EQ(n, 2.5);
      }
    }
  }
  // The handle shares the value's object: a write shows through both.
  ObjectHandle fromArg = ObjectHandle::FromValue(*src);
  PlyxValueHandle seven(a, nullptr);
  // The member n was 2.5 until now, so reading 7 through the other handle can only come from this
  // write.
  ASSERT_EQ(seven.SetNumber(7), 0);
  ASSERT_EQ(fromArg.SetValue("n", seven), 0);
  EXPECT_EQ(viaMember.GetNumber("n", &n), 0);
  EXPECT_EQ(n, 7);
  // A value of a movie that went gives an empty handle.
  ASSERT_GE(a->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
  // The value handle itself still exists in the fixture; only the object behind it went with the
  // old movie. The code starts at 0, so the call has to write the refusal.
  int32_t code = 0;
  EXPECT_TRUE(ObjectHandle::FromValue(*src, &code).Empty());
  EXPECT_EQ(code, PlyxResult::kGone);
}

TEST_F(HostScripts, WritesStayWithinTheirPlayer) {
  ObjectHandle target = ObjectHandle::Create(b);
  PlyxValueHandle fromA(a, nullptr), fromB(b, nullptr);
  ASSERT_EQ(fromA.SetNumber(7), 0);
  ASSERT_EQ(fromB.SetNumber(8), 0);
  ObjectHandle objectOfA = ObjectHandle::Create(a);
  // Both refused writes come before the good one, so that the absent reads below can prove that
  // nothing was stored.
  EXPECT_EQ(target.SetValue("v", fromA), PlyxResult::kOtherPlayer);
  EXPECT_EQ(target.SetObject("o", objectOfA), PlyxResult::kOtherPlayer);
  PlyxValueHandle out(b, nullptr), outOfA(a, nullptr);
  EXPECT_EQ(target.GetValue("v", &out), PlyxResult::kAbsent) << "nothing stored";
  EXPECT_EQ(target.GetValue("o", &out), PlyxResult::kAbsent);
  EXPECT_EQ(target.SetValue("v", fromB), 0);
  // The owner of the destination is checked too: v belongs to one player and the handle that would
  // receive it to the other.
  EXPECT_EQ(target.GetValue("v", &outOfA), PlyxResult::kOtherPlayer) << "no value is written across";
  double n = 0;
  EXPECT_EQ(target.GetValue("v", &out), 0);
  EXPECT_EQ(out.GetNumber(&n), 0);
  EXPECT_EQ(n, 8);
  ArrayHandle list = ArrayHandle::Create(b);
  PlyxValueHandle objectValue(b, nullptr);
  EXPECT_EQ(target.GetValue("missing", &objectValue), PlyxResult::kAbsent);
  // Storing a proper object at index 0 would make the array one element long, so the length of 0
  // checked below shows that a refused write does not grow it.
  EXPECT_EQ(list.SetObject(0, fromB), PlyxResult::kFailed) << "a number is no object";
  EXPECT_EQ(list.SetObject(0, fromA), PlyxResult::kOtherPlayer);
  EXPECT_EQ(list.GetLength(), 0);

  // Copies share the object; the handle of a gone movie answers -34.
  ObjectHandle copy = target;
  EXPECT_EQ(copy.GetNumber("v", &n), 0);
  // Loading again ends the movie that target, copy and list belong to. The handles live on as C++
  // objects and have to answer with an error.
  EXPECT_EQ(b->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false) >= 0, true);
  EXPECT_EQ(copy.GetNumber("v", &n), PlyxResult::kGone);
  EXPECT_EQ(target.SetValue("v", fromB), PlyxResult::kGone);
  ArrayHandle gone = list;
  EXPECT_TRUE(gone.Empty()) << "a copy of a gone handle holds nothing";
}

TEST_F(HostScripts, MembersInTableOrderAndHiddenOnes) {
  // o = {a: 1, h: 2, c: 3} with h hidden, and g read through a getter.
  Run(a,
      "function \"getG\" gEnd\npush 42\nReturn\ngEnd:\n"
      "push \"_global\"\nGetVariable\npush \"o\"\npush \"a\"\npush 1\npush \"h\"\npush 2\npush \"c\"\npush 3\n"
      "push 3\nInitObject\nSetMember\n"
      "push 1\npush \"h\"\npush \"_global\"\nGetVariable\npush \"o\"\nGetMember\npush 3\npush \"ASSetPropFlags\"\n"
      "CallFunction\nPop\n"
      "push null\npush \"getG\"\nGetVariable\npush \"g\"\npush 3\npush \"_global\"\nGetVariable\npush \"o\"\n"
      "GetMember\npush \"addProperty\"\nCallMethod\nPop\n");
  // The script hid h by setting its flag 1 through ASSetPropFlags. It made g with addProperty,
  // which got getG as the getter and null as the setter.
  ObjectHandle o = GlobalObject(a, "o");
  PlyxByteString name(a->Memory());
  PlyxValueHandle value(a, nullptr);
  // Hidden members are counted as well, so this is the bound for the index and not the number of
  // readable members: here 5, of which 3 can be read.
  const int32_t count = o.MemberCount();
  ASSERT_GT(count, 0);
  std::string seen;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t r = o.GetMemberAt(static_cast<uint32_t>(i), &name, &value);
    // A hidden member is refused with a different code than the end of the table. A walk has to
    // step over it; stopping at the first refusal would end at index 0 here.
    if (r == PlyxResult::kWrongType) {
      seen += "[hidden]";
      continue;
    }
    ASSERT_EQ(r, 0) << i;
    double n = 0;
    value.GetNumber(&n);
    seen += std::string(name.CStr()) + "=" + std::to_string(static_cast<int>(n)) + " ";
  }
  EXPECT_EQ(o.GetMemberAt(static_cast<uint32_t>(count), &name, &value), PlyxResult::kAbsent) << "the end";
  // One string serves all the reads above, so it is released once, after the last of them.
  name.Release();
  // The hidden prototype link first, then the members as InitObject
  // defined them (the last pushed first), then the getter's value.
  EXPECT_EQ(seen, "[hidden]c=3 [hidden]a=1 g=42 ");
  // A handle whose movie is gone has no members to count.
  ASSERT_GE(a->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
  // The count and the error share one signed number, so a caller has to rule out a negative answer
  // before using it as a loop bound.
  EXPECT_EQ(o.MemberCount(), PlyxResult::kGone);
}

TEST_F(HostScripts, CallsTakeTheArraysElementsInOrder) {
  // record(p, q) keeps p.v + "," + q.v.
  Run(a,
      "push \"_global\"\nGetVariable\npush \"record\"\nfunction \"\" rec_end \"p\" \"q\"\n"
      "  push \"_global\"\n  GetVariable\n  push \"got\"\n"
      "  push \"p\"\n  GetVariable\n  push \"v\"\n  GetMember\n  push \",\"\n  Add2\n"
      "  push \"q\"\n  GetVariable\n  push \"v\"\n  GetMember\n  Add2\n  SetMember\n"
      "rec_end:\nSetMember\n");
  PlyxValueHandle* record = Global(a, "record");
  ArrayHandle args = ArrayHandle::Create(a);
  // Element i becomes an object whose v is 10 + i. The recorded text then shows that both
  // arguments arrive and in which order: swapped, it would read 11,10.
  for (int i = 0; i < 2; ++i) {
    ObjectHandle arg = ObjectHandle::Create(a);
    PlyxValueHandle v(a, nullptr), held(a, nullptr);
    ASSERT_EQ(v.SetNumber(10 + i), 0);
    ASSERT_EQ(arg.SetValue("v", v), 0);
    // The element is stored through a value handle holding the object.
    ObjectHandle box = ObjectHandle::Create(a);
    ASSERT_EQ(box.SetObject("x", arg), 0);
    ASSERT_EQ(box.GetValue("x", &held), 0);
    ASSERT_EQ(args.SetObject(i, held), 0);
  }
  EXPECT_EQ(args.GetLength(), 2);
  EXPECT_EQ(CallWithArgumentArray(*record, args), 0);
  EXPECT_EQ(Text(a, "got"), "10,11");

  // Refusals call nothing.
  Run(a, "push \"_global\"\nGetVariable\npush \"got\"\npush \"none\"\nSetMember\n");
  // The array is made without elements and its length is then written as 100000000, so the length
  // says nothing about what is stored. The call has to notice the missing elements and refuse.
  Run(a, "push \"_global\"\nGetVariable\npush \"gap\"\npush 0\nInitArray\nSetMember\n"
         "push \"_global\"\nGetVariable\npush \"gap\"\nGetMember\npush \"length\"\npush 100000000\nSetMember\n");
  ObjectHandle holder = ObjectHandle::Create(a);
  ASSERT_EQ(holder.SetValue("gap", *Global(a, "gap")), 0);
  ArrayHandle gap;
  ASSERT_EQ(holder.GetArray("gap", &gap), 0);
  EXPECT_EQ(gap.GetLength(), 100000000);
  ArrayHandle ofB = ArrayHandle::Create(b);
  PlyxValueHandle notAFunction(a, nullptr);
  ASSERT_EQ(notAFunction.SetNumber(1), 0);
  EXPECT_EQ(CallWithArgumentArray(*record, gap), PlyxResult::kFailed) << "elements missing";
  EXPECT_EQ(CallWithArgumentArray(*record, ofB), PlyxResult::kFailed) << "another player's array";
  EXPECT_EQ(CallWithArgumentArray(notAFunction, args), PlyxResult::kFailed);
  // The variable was set to this text before the refusals, so a call of record would have
  // overwritten it.
  EXPECT_EQ(Text(a, "got"), "none");

  // Argument lists hold undefined values of their player.
  ArgumentList list(a, 2);
  ASSERT_TRUE(list.Valid());
  int32_t type = -1;
  EXPECT_EQ(list.At(1)->GetType(&type), 0);
  EXPECT_EQ(type, 0);
  PlyxValueHandle two(a, nullptr), three(b, nullptr);
  ASSERT_EQ(two.SetNumber(2), 0);
  EXPECT_EQ(list.Set(1, two), 0);
  // Index 2 is the first one past a list of two. A value of another player gets the same kAbsent
  // here, where an object handle answers kOtherPlayer.
  EXPECT_EQ(list.Set(2, two), PlyxResult::kAbsent);
  EXPECT_EQ(list.Set(0, three), PlyxResult::kAbsent);
  double n = 0;
  // Neither refused write touched element 1, which still holds the 2 stored before them.
  EXPECT_EQ(list.At(1)->GetNumber(&n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(list.At(2), nullptr);
}

// Dates in a player ask its host object, which reads the platform's clock
// and zone (fixed here for the test).
// A clip's _plyxDPSId is the game host's: it keeps a copy of the text,
// reads it back and lets it go when the clip replaces or drops it or goes.
TEST_F(HostScripts, ClipIdentifiersAreKeptByTheMovie) {
  // Calls _root.createEmptyMovieClip("m", 1). The arguments are pushed last first, followed by
  // their count, the object and the method name.
  Run(a, "push 1\npush \"m\"\npush 2\npush \"_root\"\nGetVariable\npush \"createEmptyMovieClip\"\n"
         "CallMethod\nPop\n");
  // All steps run on the same clip, and each starts from what the one before it left, so the order
  // matters: the number and the empty text can only show a release because a text is held just
  // before them. A replacement keeps the count at 1, as the old copy goes when the new one comes.
  const struct {
    const char* what;
    const char* value;
    const char* reads;
    uint32_t held;
  } steps[] = {
      {"a name", "\"id\xC3\xA9\"", "id\xC3\xA9", 1},
      {"another name replaces it", "\"two\"", "two", 1},
      {"a number only releases", "5", "undefined", 0},
      {"a name again", "\"three\"", "three", 1},
      {"an empty text only releases", "\"\"", "undefined", 0},
      {"kept once more", "\"four\"", "four", 1},
  };
  // Copies the clip's member into the global r, because Text reads only global variables.
  const std::string read =
      "push \"_global\"\nGetVariable\npush \"r\"\npush \"m\"\nGetVariable\npush \"_plyxDPSId\"\nGetMember\n"
      "SetMember\n";
  for (const auto& step : steps) {
    // The value goes into the script as source text, which is why the names bring their own quotes
    // and the number has none.
    Run(a, std::string("push \"m\"\nGetVariable\npush \"_plyxDPSId\"\npush ") + step.value + "\nSetMember\n" + read);
    EXPECT_EQ(Text(a, "r"), step.reads) << step.what;
    EXPECT_EQ(a->Movie()->HostObjectCount(), step.held) << step.what;
  }
  EXPECT_EQ(b->Movie()->HostObjectCount(), 0u) << "another player's movie keeps none";
  Run(a, "push 0\npush \"m\"\nGetVariable\npush \"removeMovieClip\"\nCallMethod\nPop\n");
  EXPECT_EQ(a->Movie()->HostObjectCount(), 0u) << "released with the clip";
  // One more left on a clip when the movie goes: freed with it (the heap
  // check of the fixture fails otherwise).
  Run(a, "push 1\npush \"n\"\npush 2\npush \"_root\"\nGetVariable\npush \"createEmptyMovieClip\"\n"
         "CallMethod\nPop\npush \"n\"\nGetVariable\npush \"_plyxDPSId\"\npush \"last\"\nSetMember\n");
  EXPECT_EQ(a->Movie()->HostObjectCount(), 1u);
}

TEST_F(HostScripts, DatesReadThePlatformsClockAndZone) {
  int64_t before = 0, local = 0;
  ASSERT_EQ(PlyxHostTime::Now(&before), 0);
  // The fixed zone is 150 minutes behind UTC. A script's getTimezoneOffset counts the other way
  // round, which is why the zone read below is a positive 150.
  win32::SetLocalTimeOffsetForTesting(-150);
  const int64_t utc = 946684800123;  // 2000-01-01 00:00:00.123 UTC
  const int32_t converted = PlyxHostTime::ToLocal(&utc, &local);
  // This many milliseconds reach about 285000 years past 1970.
  const int64_t outside = 9000000000000000;
  // Uses the same output variable as the good conversion, so the later check of local also shows
  // that a refused call leaves it alone.
  const int32_t refused = PlyxHostTime::ToLocal(&outside, &local);
  // The first push of 0 is the argument count of getTimezoneOffset, left on the stack while new
  // Date(2000, 0, 1) takes the three numbers above it. The second part stores the result of new
  // Date().getTime() in the same way.
  Run(a,
      "push \"_global\"\nGetVariable\npush \"zone\"\n"
      "push 0\npush 1\npush 0\npush 2000\npush 3\npush \"Date\"\nNewObject\n"
      "push \"getTimezoneOffset\"\nCallMethod\nSetMember\n"
      "push \"_global\"\nGetVariable\npush \"now\"\n"
      "push 0\npush 0\npush \"Date\"\nNewObject\npush \"getTime\"\nCallMethod\nSetMember\n");
  // The answers obtained under the fixed zone are kept in variables and checked only once it is
  // cleared, so a failed check cannot leave the zone set for later tests.
  win32::ClearLocalTimeOffsetForTesting();
  EXPECT_EQ(converted, 0);
  // One minute is 60000 milliseconds, so local time is 9000000 less than UTC.
  EXPECT_EQ(local, utc - 150 * 60000);
  EXPECT_EQ(refused, -1) << "past the year 30827";
  EXPECT_EQ(Text(a, "zone"), "150");
  int64_t after = 0;
  ASSERT_EQ(PlyxHostTime::Now(&after), 0);
  // The script's reading has to fall between the two taken around it, so this part needs no fixed
  // clock. Millisecond counts of this size fit a double exactly.
  const double now = std::stod(Text(a, "now"));
  EXPECT_GE(now, static_cast<double>(before));
  EXPECT_LE(now, static_cast<double>(after));
}

}  // namespace
