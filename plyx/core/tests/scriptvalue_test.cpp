/*
 * Checks script values, strings, atoms and the pointer array against a live player, looking at
 * allocations and reference counts as closely as at results. Several tests take a snapshot of the
 * counters from Counts(), do one operation and compare, so nothing else that allocates may slip in
 * between. Values and strings work through the fixture's ctx, while atoms come from the player's
 * table, and a test must release the references it gets by interning. The tests of failed growth
 * arm one failing allocation right before the call under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/core/script/scriptstring.h"
#include "plyx/core/script/scriptvalue.h"
#include "plyx/host/runtime/plyxmem.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/playerfixture.h"
#include "testsupport/plyx/recordingport.h"

namespace plyx {
namespace {

using testsupport::Counts;

class ScriptValueTest : public testsupport::PlayerFixture {
 protected:
};

TEST_F(ScriptValueTest, NumbersStoreInlineOnlyForSmallNonNegativeIntegers) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double number;
    // True when the number should live in the value word itself, without a heap cell. The limit is
    // 2^28 - 1 = 268435455, so 268435456 already needs a cell, as do negatives, fractions, NaN and
    // the infinities.
    bool inlineWord;
  } cases[] = {{0, true},          {7, true},          {268435455, true}, {268435456, false}, {-1, false},
               {0.5, false},       {std::nan(""), false}, {inf, false},    {-inf, false},      {-0.0, true}};
  for (const Case& c : cases) {
    ScriptValue v;
    const int64_t before = Counts().heapAllocs;
    v.SetNumber(ctx, c.number);
    EXPECT_EQ(v.GetKind(), c.inlineWord ? ScriptValue::kInteger : ScriptValue::kNumber) << c.number;
    EXPECT_EQ(Counts().heapAllocs - before, c.inlineWord ? 0 : 1) << c.number;
    EXPECT_EQ(v.GetType() <= ScriptValue::kNumber, true);
    // NaN never equals itself, so it cannot go through the equality check used for the other
    // numbers.
    if (std::isnan(c.number))
      EXPECT_TRUE(std::isnan(v.GetNumber()));
    else
      EXPECT_EQ(v.GetNumber(), c.number);
    // Both 0 and -0.0 reach this branch, because they compare equal. Only the sign bit can show
    // that the minus was dropped.
    if (c.number == 0) {
      EXPECT_FALSE(std::signbit(v.GetNumber())) << "-0 is stored as the integer 0";
    }
    v.Clear();
    EXPECT_EQ(v.word, ScriptValue::kUndefined);
  }
  ScriptValue n;
  // An integer setter still needs a number cell for -5, since only non-negative integers are held
  // inline; ToInt must bring the same integer back.
  n.SetInteger(ctx, -5);
  EXPECT_EQ(n.GetKind(), ScriptValue::kNumber);
  EXPECT_EQ(n.GetNumber(), -5.0);
  EXPECT_EQ(n.ToInt(), -5);
  n.SetInteger(ctx, 268435455);
  EXPECT_EQ(n.GetKind(), ScriptValue::kInteger);
  n.Clear();
}

TEST_F(ScriptValueTest, InlineIntegersAndSpecialsAllocateNothing) {
  const int64_t before = Counts().heapAllocs;
  ScriptValue a, b;
  for (int32_t i : {0, 1, 1000, 268435455}) {
    a.SetInteger(ctx, i);
    b.Assign(ctx, a);
    // The update writes the number b already holds, so it goes from inline to inline and must not
    // create a cell.
    b.UpdateNumber(ctx, i);
  }
  a.SetBoolean(true);
  EXPECT_EQ(a.word, ScriptValue::kTrue);
  b.Assign(ctx, a);
  a.SetBoolean(false);
  EXPECT_EQ(a.word, ScriptValue::kFalse);
  a.SetNull();
  EXPECT_EQ(a.GetType(), ScriptValue::kTypeNull);
  a.Clear();
  b.Clear();
  EXPECT_EQ(Counts().heapAllocs, before);
}

TEST_F(ScriptValueTest, UpdateNumberReusesTheCellAndFreesItWhenTheResultFitsInline) {
  ScriptValue v;
  v.SetNumber(ctx, 0.25);
  // Taken once the cell for 0.25 exists, so the comparison below sees only what UpdateNumber
  // allocates.
  const int64_t allocs = Counts().heapAllocs;
  v.UpdateNumber(ctx, 1.5);
  EXPECT_EQ(Counts().heapAllocs, allocs) << "the cell is written in place";
  EXPECT_EQ(v.GetNumber(), 1.5);
  const int64_t frees = Counts().heapFrees;
  // 3 fits in the word, so the cell has to be given back at this point. If it were merely dropped,
  // the free count would not move and the cell would leak.
  v.UpdateNumber(ctx, 3);
  EXPECT_EQ(v.GetKind(), ScriptValue::kInteger);
  EXPECT_EQ(Counts().heapFrees, frees + 1);
}

TEST_F(ScriptValueTest, ClearingSpecialsAndKindFiveReleasesNothing) {
  const int64_t frees = Counts().heapFrees;
  for (uintptr_t w : {ScriptValue::kTrue, ScriptValue::kNull, ScriptValue::kFalse, uintptr_t{5}, uintptr_t{0x10005}}) {
    ScriptValue v;
    // The word is written directly, past the setters. 0x10005 has the same low bits as 5 but more
    // bits set above them, and Clear must not take those for a pointer to release.
    v.word = w;
    v.Clear();
    EXPECT_EQ(v.word, ScriptValue::kUndefined);
  }
  EXPECT_EQ(Counts().heapFrees, frees);
  // A kind-5 word copies as undefined.
  ScriptValue five, copy;
  five.word = 0x10005;
  // Starting from true shows that Assign really writes undefined, rather than leaving a fresh
  // value as it was.
  copy.SetBoolean(true);
  copy.Assign(ctx, five);
  EXPECT_EQ(copy.word, ScriptValue::kUndefined);
}

TEST_F(ScriptValueTest, DisplayObjectsAreHeldThroughOneSharedSpriteReference) {
  // The test only compares this address. The alignment keeps its low three bits zero.
  alignas(8) static char displayStandIn[8];
  DisplayScriptObject clip(player, player->SharedNativePart(), reinterpret_cast<DisplayObject*>(displayStandIn));
  ScriptValue a, b;
  a.SetObject(&clip);
  ASSERT_EQ(a.GetKind(), ScriptValue::kSpriteRef);
  // This pointer is borrowed and adds no count. It may be read only while the clip or one of the
  // values still holds the reference, so nothing reads it after the last Clear.
  SpriteReference* ref = static_cast<SpriteReference*>(a.Payload());
  EXPECT_EQ(ref->refCount, 2) << "the display object's own count and the value's";
  b.SetObject(&clip);
  EXPECT_EQ(b.Payload(), ref);
  EXPECT_EQ(ref->refCount, 3);
  EXPECT_EQ(a.GetSprite(), &clip);
  EXPECT_EQ(a.GetDisplayObject(), reinterpret_cast<DisplayObject*>(displayStandIn));
  EXPECT_EQ(a.GetObject(), nullptr) << "a clip is never held as kind 6";
  b.Clear();
  EXPECT_EQ(ref->refCount, 2);
  // The display object goes: values keep the reference, which no longer
  // resolves.
  clip.Destroy();
  // The display object's own count is gone and a still holds one: 2 - 1 = 1.
  EXPECT_EQ(ref->refCount, 1);
  EXPECT_EQ(a.GetSprite(), nullptr);
  a.Clear();
  // A null object pointer gives undefined, not the script value null.
  a.SetObject(nullptr);
  EXPECT_EQ(a.word, ScriptValue::kUndefined);
}

TEST_F(ScriptValueTest, NamedValuesKeepTheirNamesAsSpecified) {
  ScriptAtom* destName = player->InternAtom("_level0:dest");
  ScriptAtom* srcName = player->InternAtom("_level0:src");
  ScriptValue dest, src;
  dest.SetInteger(ctx, 1);
  ASSERT_TRUE(dest.SetName(ctx, destName));
  src.SetChars(ctx, "text");
  ASSERT_TRUE(src.SetName(ctx, srcName));

  ScriptValue copy;
  copy.Assign(ctx, src);
  EXPECT_EQ(copy.GetName(), srcName) << "a copy of a named value is named alike";
  EXPECT_STREQ(copy.GetChars(), "text");

  // AssignInto replaces only the content, unlike Assign above, which brings the source's name
  // along.
  dest.AssignInto(ctx, src);
  EXPECT_EQ(dest.GetName(), destName) << "the destination keeps its name";
  EXPECT_STREQ(dest.GetChars(), "text");
  EXPECT_EQ(dest.GetType(), ScriptValue::kString);

  ScriptValue plain;
  plain.SetInteger(ctx, 9);
  // Move empties the source, so plain needs no Clear at the end, and like AssignInto it leaves the
  // destination's name alone.
  dest.Move(plain);
  EXPECT_EQ(dest.GetName(), destName);
  EXPECT_EQ(dest.GetNumber(), 9.0);
  EXPECT_EQ(plain.word, ScriptValue::kUndefined);

  // Taking the name away leaves the bare 9 in the word, so the kind is the inline integer again.
  ASSERT_TRUE(dest.SetName(ctx, nullptr));
  EXPECT_EQ(dest.GetKind(), ScriptValue::kInteger);
  for (ScriptValue* v : {&dest, &src, &copy}) v->Clear();
  // These give back the references that InternAtom handed to the test.
  ScriptAtomRef::Release(destName);
  ScriptAtomRef::Release(srcName);
}

TEST_F(ScriptValueTest, AssigningAValueOnlyItsDestinationKeepsAliveIsSafe) {
  ScriptValue holder;
  ASSERT_TRUE(player->SetNewObject(&holder, false));
  ScriptObject* outer = holder.GetObject();
  ScriptValue inner;
  ASSERT_TRUE(player->SetNewObject(&inner, false));
  ASSERT_NE(outer->SetMember("child", inner, false, 0, false), nullptr);
  inner.Clear();
  // The only reference to the child lives in the object held by holder.
  const ScriptValue& child = outer->FindMember("child")->value;
  // The source lies inside the object that this assignment releases. Assign has to take its count
  // on the child before dropping the old content; the other way round, outer would go first and
  // take the member slot and the child with it.
  holder.Assign(ctx, child);
  EXPECT_EQ(holder.GetType(), ScriptValue::kObject);
  // One count means holder alone keeps the child now: the member's count went with outer, and none
  // was left over.
  EXPECT_EQ(holder.GetObject()->RefCount(), 1);
  holder.Clear();
}

// --- strings ------------------------------------------------------------------------

TEST_F(ScriptValueTest, StringComparisonOrdersEmptyFirstThenBytes) {
  struct Case {
    const char* a;
    const char* b;
    // Compare must return exactly -1, 0 or 1. The last case needs bytes compared as unsigned: 0xC3
    // is above 'z' (0x7A), but as a signed char it would be negative and sort first.
    int32_t expected;
  } cases[] = {{"", "a", -1}, {"a", "", 1}, {"", "", 0}, {"ab", "abc", -1}, {"b", "abc", 1},
               {"abc", "abc", 0}, {"\xc3\xa9", "z", 1}};
  for (const Case& c : cases) {
    ScriptStringHandle a(ctx), b(ctx);
    ASSERT_TRUE(a.FromUtf8(c.a));
    ASSERT_TRUE(b.FromUtf8(c.b));
    EXPECT_EQ(a.Compare(b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(a.Equals(b), c.expected == 0);
  }
}

TEST_F(ScriptValueTest, LengthCountsUtf16Units) {
  struct Case {
    // The literals are split because a hex escape takes in every hex digit that follows, so
    // "\xa9bc" would not end after a9.
    const char* text;
    // The two-byte character counts as one unit and the four-byte one as two, so "a" plus the
    // latter gives 1 + 2 = 3.
    uint32_t units;
  } cases[] = {{"abc", 3}, {"a\xc3\xa9" "bc", 4}, {"a\xf0\x9f\x98\x80", 3}, {"", 0}};
  for (const Case& c : cases) {
    ScriptStringHandle s(ctx);
    ASSERT_TRUE(s.FromUtf8(c.text));
    EXPECT_EQ(s.Length(), c.units) << c.text;
  }
  ScriptStringHandle ascii(ctx);
  ASSERT_TRUE(ascii.FromUtf8("abc"));
  ascii.Length();
  EXPECT_EQ(ascii.Record()->wide, nullptr) << "ASCII text needs no UTF-16 copy for its length";
}

TEST_F(ScriptValueTest, SubstringAndCharCodeAtBounds) {
  ScriptStringHandle s(ctx);
  ASSERT_TRUE(s.FromUtf8("hello"));
  ScriptStringHandle out(ctx);
  // The arguments are a start and an exclusive end, in UTF-16 units, where -1 as the end means the
  // end of the text. Out-of-range values are clamped: a start of -3 becomes 0 and an end of 99
  // becomes 5.
  ASSERT_TRUE(s.Substring(2, -1, &out));
  EXPECT_STREQ(out.Chars(), "llo");
  ASSERT_TRUE(s.Substring(-3, 2, &out));
  EXPECT_STREQ(out.Chars(), "he");
  ASSERT_TRUE(s.Substring(5, -1, &out));
  EXPECT_TRUE(out.IsEmpty());
  ASSERT_TRUE(s.Substring(1, 99, &out));
  EXPECT_STREQ(out.Chars(), "ello");
  EXPECT_TRUE(std::isnan(s.CharCodeAt(-1)));
  EXPECT_TRUE(std::isnan(s.CharCodeAt(5)));
  EXPECT_EQ(s.CharCodeAt(1), 'e');
  ScriptStringHandle none(ctx);
  // Index 0 of an empty string gives 0, although index 5 of "hello", which is also just past the
  // end, gives NaN.
  EXPECT_EQ(none.CharCodeAt(0), 0.0) << "a null record behaves as the empty string";

  // A character outside the Basic Multilingual Plane is two units and
  // survives a cut around it.
  ScriptStringHandle emoji(ctx);
  ASSERT_TRUE(emoji.FromUtf8("a\xf0\x9f\x98\x80" "b"));
  ASSERT_TRUE(emoji.Substring(1, 3, &out));
  EXPECT_STREQ(out.Chars(), "\xf0\x9f\x98\x80");
  // The character is U+1F600. Less 0x10000 that is 0xF600; its upper ten bits, 0x3D, give 0xD83D
  // and its lower ten, 0x200, give 0xDE00.
  EXPECT_EQ(emoji.CharCodeAt(1), 0xD83D);
  EXPECT_EQ(emoji.CharCodeAt(2), 0xDE00);

  ScriptStringHandle other(ctx);
  ASSERT_TRUE(other.FromUtf8("ell"));
  EXPECT_TRUE(s.RangeEquals(1, 4, other));
  EXPECT_FALSE(s.RangeEquals(1, -1, other));
}

TEST_F(ScriptValueTest, CaseConversionCopiesOnWriteAndRebuildsTheUtf16Copy) {
  ScriptStringHandle s(ctx);
  ASSERT_TRUE(s.FromUtf8("abc"));
  EXPECT_EQ(s.CharCodeAt(0), 'a');  // builds the UTF-16 copy
  ASSERT_NE(s.Record()->wide, nullptr);
  ScriptStringHandle shared(ctx);
  shared.Assign(s);
  ASSERT_TRUE(s.ToUpper());
  EXPECT_NE(s.Record(), shared.Record()) << "a shared record is copied first";
  EXPECT_STREQ(shared.Chars(), "abc");
  EXPECT_STREQ(s.Chars(), "ABC");
  EXPECT_EQ(s.Record()->wide, nullptr) << "the stale UTF-16 copy is dropped";
  EXPECT_EQ(s.Length(), 3u);
  // The UTF-16 copy is built anew from "ABC"; one kept from before the conversion would still
  // answer 'a'.
  EXPECT_EQ(s.CharCodeAt(0), 'A');

  ScriptStringHandle accented(ctx);
  ASSERT_TRUE(accented.FromUtf8("\xc3\xa9t\xc3\xa9"));
  ASSERT_TRUE(accented.ToUpper());
  EXPECT_STREQ(accented.Chars(), "\xc3\x89T\xc3\x89");
  EXPECT_EQ(accented.CharCodeAt(0), 0xC9);
}

TEST_F(ScriptValueTest, ConcatAndAppend) {
  ScriptStringHandle a(ctx), b(ctx), empty(ctx), out(ctx);
  ASSERT_TRUE(a.FromUtf8("foo"));
  ASSERT_TRUE(b.FromUtf8("bar"));
  ASSERT_TRUE(a.Concat(b, &out));
  EXPECT_STREQ(out.Chars(), "foobar");
  ASSERT_TRUE(empty.Concat(b, &out));
  EXPECT_EQ(out.Record(), b.Record()) << "an empty side gives the other";
  ASSERT_TRUE(a.Append(b));
  EXPECT_STREQ(a.Chars(), "foobar");
}

// --- atoms --------------------------------------------------------------------------

TEST_F(ScriptValueTest, IntegerNames) {
  struct Case {
    const char* text;
    bool integer;
    int32_t value;
  } cases[] = {{"0", true, 0},   {"7", true, 7},   {"-12", true, -12}, {"2147483647", true, 2147483647},
               {"-0", false, 0}, {"-", false, 0},  {"007", false, 0},  {"1a", false, 0},
               {"", false, 0},   {"a1", false, 0}};
  for (const Case& c : cases) {
    // 99 is none of the expected values, so a call that reports an integer without storing it is
    // noticed.
    int32_t value = 99;
    EXPECT_EQ(IsIntegerName(c.text, &value), c.integer) << '"' << c.text << '"';
    if (c.integer) {
      EXPECT_EQ(value, c.value);
    }
    ScriptAtom* atom = player->InternAtom(c.text);
    ASSERT_NE(atom, nullptr);
    // Only text that the number would print back counts as an integer. "007" would come back as
    // "7" and "-0" as "0", so they stay text atoms, and the check below gets their spelling
    // unchanged.
    EXPECT_EQ(atom->IsInteger(), c.integer) << c.text;
    EXPECT_STREQ(ScriptAtomRef::GetChars(atom), c.text);
    ScriptAtomRef::Release(atom);
  }
  // Integer atoms are found by value without formatting.
  ScriptAtom* byText = player->InternAtom("-12");
  ScriptAtom* byValue = player->InternInteger(-12);
  EXPECT_EQ(byText, byValue);
  // The smallest int32_t has no positive counterpart, so formatting by negating it in 32 bits
  // would overflow.
  ScriptAtom* most = player->InternInteger(std::numeric_limits<int32_t>::min());
  EXPECT_STREQ(most->Chars(), "-2147483648");
  for (ScriptAtom* a : {byText, byValue, most}) ScriptAtomRef::Release(a);
}

TEST_F(ScriptValueTest, InterningCountsReferencesInStepsOfEight) {
  ScriptAtom* a = player->InternAtom("a.b");
  ScriptAtom* b = player->InternAtom("a.b");
  ASSERT_EQ(a, b);
  // Each reference adds 8, leaving the low three bits for flags: two references make 16, with the
  // dotted flag set beside them.
  EXPECT_EQ(a->countWord, 16u | ScriptAtom::kDotted);
  ScriptAtom* slash = player->InternAtom("/x/y");
  EXPECT_EQ(slash->Flags(), ScriptAtom::kSlashPath);
  const uint32_t count = player->Atoms()->Count();
  ScriptAtomRef::Release(a);
  EXPECT_EQ(player->Atoms()->Count(), count);
  const int64_t frees = Counts().heapFrees;
  ScriptAtomRef::Release(b);
  EXPECT_EQ(player->Atoms()->Count(), count - 1) << "the last release frees the atom";
  EXPECT_GT(Counts().heapFrees, frees);
  ScriptAtomRef::Release(slash);
}

TEST_F(ScriptValueTest, TheAtomTableGrowsAt413AndKeepsItsAtomsWhenGrowthFails) {
  AtomTable* table = player->Atoms();
  ASSERT_EQ(table->Capacity(), 413u);
  std::vector<ScriptAtom*> held;
  // The loop runs on the table's count, not on a fixed number, because atoms interned before the
  // test may already take up part of the 413.
  for (int i = 0; table->Count() < 413; ++i) held.push_back(player->InternAtom(("name" + std::to_string(i)).c_str()));
  ASSERT_EQ(table->Capacity(), 413u);

  // The growth fails: the old table stays in use and every atom is found.
  testsupport::FailNextHeapAllocs(1);
  ScriptAtom* extra = player->InternAtom("one more");
  // A non-null atom means the single failure fell on the growth, so growth is tried before the
  // atom's own allocation. The table now holds one atom more than its capacity of 413.
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(table->Capacity(), 413u);
  for (size_t i = 0; i < held.size(); ++i) {
    ScriptAtom* again = player->InternAtom(("name" + std::to_string(i)).c_str());
    EXPECT_EQ(again, held[i]);
    ScriptAtomRef::Release(again);
  }
  // Brings the count back to 413, so that the next new name triggers growth again, this time with
  // the heap working.
  ScriptAtomRef::Release(extra);

  ASSERT_EQ(table->Count(), 413u);
  ScriptAtom* next = player->InternAtom("the 414th");
  // The new capacity is 2 * 413 + 1 = 827.
  EXPECT_EQ(table->Capacity(), 827u);
  for (size_t i = 0; i < held.size(); ++i) {
    ScriptAtom* again = player->InternAtom(("name" + std::to_string(i)).c_str());
    EXPECT_EQ(again, held[i]) << "every atom survives the rehash";
    ScriptAtomRef::Release(again);
  }
  ScriptAtomRef::Release(next);
  for (ScriptAtom* a : held) ScriptAtomRef::Release(a);
}

TEST_F(ScriptValueTest, PointerArrayGrowsBy2nPlus4AndKeepsItsItemsWhenGrowthFails) {
  PointerArray array;
  array.context = ctx;
  int items[40];
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(array.Push(&items[i]));
  EXPECT_EQ(array.capacity, 16u);
  testsupport::FailNextHeapAllocs(1);
  EXPECT_FALSE(array.Push(&items[16]));
  // The failed push leaves the count and the items as they were, so the same push can simply be
  // tried again.
  EXPECT_EQ(array.count, 16u);
  ASSERT_TRUE(array.Push(&items[16]));
  // 2 * 16 + 4 = 36.
  EXPECT_EQ(array.capacity, 36u);
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(array.items[i], &items[i]);
  // The high-water mark follows the largest count reached, and the refused push did not raise it.
  EXPECT_EQ(array.highWater, 17u);
  array.Free();
}

}  // namespace
}  // namespace plyx
