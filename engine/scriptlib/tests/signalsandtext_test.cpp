// Callbacks and signals called from scripts, the on-screen text functions
// as they reach the renderer's text slots, and the photo functions.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "corelibrarytestsupport.h"
#include "engine/kernel/tests/servicestubs.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/text/hashname.h"
#include "kernel/services/renderer/screen.h"
#include "script/comchannels.h"
#include "script/interpreter.h"
#include "script/modifier_ai.h"
#include "world/gao.h"
#include "script/photoalbum.h"
#include "script/scripttask.h"
#include "testsupport/scriptdata/assembler.h"
#include "world/globalcallback.h"
#include "world/worldmanager.h"

namespace {

// tasks_test.cpp uses 9640 for its own procedure, so the two suites' procedures carry different
// ids.
constexpr uint32_t kSignalProbeId = AIFunctionId(9641, kAINoOwner);

// Each test's fixture owns a new one, so counts start at 0 but add up within a test: an unchanged
// count after a call means the handler did not run.
struct SignalProbe {
  uint32_t calls = 0;
  uint32_t callbackType = 0;
  int32_t seenInt = 0;
};
// The handler is a plain function with no argument for test state, so it reaches the probe through
// this pointer. It is dereferenced unchecked, so signals may run only between SetUp and TearDown.
SignalProbe* g_pSignalProbe = nullptr;

// The procedure of the test signals: records the callback key in progress
// and writes into the stock it was given.
AIResult SignalProbeHandler(AICell* instruction) {
  // Peek leaves the stock on the stack; the handler works on it in place.
  auto* stock = static_cast<Stock*>(AIStack::Peek());
  ++g_pSignalProbe->calls;
  g_pSignalProbe->callbackType = AIContext::Get()->mu32_CallbackType;
  // The call is counted even when there is no stock; only the exchange of values needs one.
  if (stock != nullptr) {
    // Slot 4 is read and slot 0 written, so a test can check both directions: 9 put in by the
    // caller, 77 found there afterwards.
    g_pSignalProbe->seenInt = stock->mai32_Int[4];
    stock->mai32_Int[0] = 77;
  }
  return AINext(instruction, 1);
}

// Fetches a function's plain implementation by number, to be called with ordinary C++ arguments
// instead of through the script stacks. T is a function type, such as int64_t(Stock*), and must
// match the implementation exactly: the cast checks nothing.
template <class T>
T* SignalEntry(uint32_t number) {
  const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(number)));
  return reinterpret_cast<T*>(record->mp_Implementation);
}

// A renderer whose text slots are a map of strings: enough to see what the
// text functions ask of the renderer's store.
class TextRendererDouble final : public ksvc::RoleStub<ksvc::ScreenStubOf, renderer::ScreenInterface> {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }

  // Index -1 asks for a new slot, and no other index is accepted. The slot number is the count of
  // lines held, so the first two calls answer 0 and 1, and a third answers -1 while both are in
  // use.
  int32_t TextSetLine(int32_t index, const uint16_t* text, const float position[3], float lifetime, uint32_t group,
                      uint32_t viewport) override {
    if (index != -1 || lines.size() >= 2) return -1;
    const auto slot = static_cast<int32_t>(lines.size());
    lines[slot] = Narrow(text);
    // Only the second coordinate is kept, which is why a position of {0.1, 0.2, 0} is checked
    // against 0.2.
    lastPosition = position[1];
    lastLifetime = lifetime;
    lastGroup = group;
    lastViewport = viewport;
    return slot;
  }
  // A negative position appends. Other positions count from 20000, so 20000 inserts at the front
  // and 20003 after three characters; a smaller non-negative one would wrap to a huge offset. An
  // unknown slot is ignored.
  void TextInsert(int32_t index, int32_t position, const uint16_t* text) override {
    auto found = lines.find(index);
    if (found == lines.end()) return;
    std::string& line = found->second;
    line.insert(position < 0 ? line.size() : static_cast<size_t>(position - 20000), Narrow(text));
  }
  void TextFreeLine(int32_t index) override { lines.erase(index); }
  // Answers 3 when the bank changes and 0 when it is already current. Only the address is
  // compared, never what it points to, so a test may pass any pointer.
  int32_t TextSetBank(const renderer::MaterialListHandle* list) override {
    // Must be worked out before the assignment below, or each call would look like a repeat.
    const bool same = list == bank;
    bank = list;
    return same ? 0 : 3;
  }
  // Flattens the call into one vector of floats so a test can compare it in a single step. The
  // start point and the last argument are not recorded.
  int32_t TextAddSegment(const float*, const float* end, float width, uint32_t colour, uint32_t font, uint32_t glyph,
                         float lifetime, uint32_t group, uint32_t) override {
    segment = {end[0], width, static_cast<float>(colour), static_cast<float>(font), static_cast<float>(glyph),
               lifetime, static_cast<float>(group)};
    return 0;
  }
  // Cuts each 16-bit unit down to a char, which is enough for the ASCII texts used here. A null
  // pointer gives an empty string.
  static std::string Narrow(const uint16_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
    return out;
  }

  std::map<int32_t, std::string> lines;
  float lastPosition = 0.0f, lastLifetime = 0.0f;
  uint32_t lastGroup = 0, lastViewport = 0;
  std::vector<float> segment;
  const void* bank = nullptr;
};

class SignalsAndTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corelibtest::RegisterLibrary(&library_);
    g_pSignalProbe = &probe_;
    procedure_ = corelibtest::MakeTestProcedure(kSignalProbeId, SignalProbeHandler, &body_);
    ASSERT_NE(procedure_, nullptr);
    // One block holds the signal with its stock directly behind it, so the same address can be
    // passed as a signal or as a trigger.
    signal_ = static_cast<AISignal*>(mem::GetAllocator()->Alloc(sizeof(AISignal) + sizeof(Stock)));
    ASSERT_NE(signal_, nullptr);
    std::memset(signal_, 0, sizeof(AISignal) + sizeof(Stock));
    signal_->mw_Procedure = script::ToWord(procedure_);
    stock_ = reinterpret_cast<Stock*>(signal_ + 1);
    // The nothrow form returns null on failure, which lets the assertion below report it.
    instance_ = new (std::nothrow) Modifier_SCR;
    ASSERT_NE(instance_, nullptr);
    // Tests install a renderer that lives on their own stack, so the earlier one is remembered
    // here and put back in TearDown.
    previousRenderer_ = renderer::g_pScreen.GetComponent();
  }
  void TearDown() override {
    // By now a test's local renderer has been destroyed, so the global must stop pointing at it
    // before anything else is torn down.
    renderer::g_pScreen.Set(previousRenderer_);
    // The instance goes before the procedure, because callbacks still on it hold signals that name
    // that procedure.
    delete instance_;
    mem::GetAllocator()->Free(signal_);
    mem::GetAllocator()->Free(procedure_);
    g_pSignalProbe = nullptr;
    corelibtest::UnregisterLibrary();
  }
  // Makes instance_ the running instance of the context. Functions that register something take
  // their owner from there, so tests call this again before such calls.
  void Home() { AIContext::Get()->BeginInstance(instance_); }

  scriptlib::CoreLibrary library_;
  scriptdata::Assembler body_;
  AIProcedure* procedure_ = nullptr;
  AISignal* signal_ = nullptr;  // followed by a stock: together a trigger
  Stock* stock_ = nullptr;
  Modifier_SCR* instance_ = nullptr;
  SignalProbe probe_;
  com::Component* previousRenderer_ = nullptr;
};

TEST_F(SignalsAndTextTest, CallbacksRunTheirSignalUnderTheirKeyUntilDeleted) {
  Home();
  // The returned node is the handle that the deletion further down needs.
  auto* node = SignalEntry<ModifierCallback*(uint32_t, const AISignal*)>(7112)(0x50000, signal_);
  ASSERT_NE(node, nullptr);
  auto call = SignalEntry<int64_t(Modifier*, uint32_t, Stock*)>(7142);
  stock_->mai32_Int[4] = 9;
  Home();
  call(instance_, 0x50000, stock_);
  EXPECT_EQ(probe_.calls, 1u);
  EXPECT_EQ(probe_.callbackType, 0x50000u);
  EXPECT_EQ(probe_.seenInt, 9);
  EXPECT_EQ(stock_->mai32_Int[0], 77);  // the stock was passed on, not copied
  // The handler saw 0x50000 while it ran; once the call has returned, the key is back to 0.
  EXPECT_EQ(SignalEntry<int64_t()>(7198)(), 0);  // no callback in progress now
  // No callback is registered under this key, so the count stays at 1.
  call(instance_, 0x60000, stock_);
  EXPECT_EQ(probe_.calls, 1u);
  // Deleted: not called again; its signal copy goes with the node.
  Home();
  SignalEntry<int64_t(script::Word)>(7113)(script::ToWord(node));
  call(instance_, 0x50000, stock_);
  EXPECT_EQ(probe_.calls, 1u);
  EXPECT_FALSE(instance_->HasCallbacks());

  // Signals and triggers called directly; cleared ones are invalid.
  EXPECT_EQ(SignalEntry<int64_t(const AISignal*, Stock*)>(7143)(signal_, stock_), 0);
  EXPECT_EQ(probe_.calls, 2u);
  // Only one address is passed: the function finds the stock behind the signal, as SetUp laid them
  // out.
  SignalEntry<int64_t(void*)>(7134)(signal_);
  EXPECT_EQ(probe_.calls, 3u);
  EXPECT_EQ(SignalEntry<int64_t(const AISignal*)>(7170)(signal_), 1);
  EXPECT_EQ(SignalEntry<int64_t(const void*)>(7135)(signal_), 1);
  SignalEntry<int64_t(AISignal*)>(7171)(signal_);
  EXPECT_EQ(SignalEntry<int64_t(const AISignal*)>(7170)(signal_), 0);
  // The instance's native binding has no native object: -2.
  Home();
  EXPECT_EQ(SignalEntry<int64_t(int32_t, Stock*)>(7199)(1, stock_), -2);
}

// A native model whose "Open" operation answers the stock's first integer
// plus the instance's number; the other model has no operations.
class NativeOperationInstance final : public script::NativeScriptInstance {
 public:
  explicit NativeOperationInstance(int32_t number) : mi32_Number(number) {}
  int32_t GetId() const override { return mi32_Number; }
  int32_t mi32_Number;
};

// Adds 1000 unless the whole stock was passed, so the expected 15 (5 from the stock, 10 from the
// instance) also proves the size; a wrong size would give 1015.
int32_t NativeOperationOpen(script::NativeScriptInstance* instance, const uint8_t* arguments, uint32_t size) {
  int32_t first = 0;
  // The size is checked before reading, and memcpy makes no demand on the alignment of the
  // argument bytes.
  if (size >= 4) std::memcpy(&first, arguments, 4);
  return first + instance->GetId() + (size == sizeof(Stock) ? 0 : 1000);
}

class NativeOperationModel final : public script::NativeScriptModel {
 public:
  explicit NativeOperationModel(bool opens) : mb_Opens(opens) {}
  // The two numbers tell the models apart: with 5 in the stock, an answer from the wrong instance
  // would be 25 instead of 15.
  script::NativeScriptInstance* CreateInstance() override { return new NativeOperationInstance(mb_Opens ? 10 : 20); }
  void DestroyInstance(script::NativeScriptInstance* instance) override { delete instance; }
  script::NativeOperation FindOperation(uint32_t id) override {
    // Operations are looked up by the hash of their name; null means the model does not have that
    // one.
    return mb_Opens && id == HashName("Open", 32) ? &NativeOperationOpen : nullptr;
  }
  bool mb_Opens;
};

TEST_F(SignalsAndTextTest, NativeOperationsRunOnTheFirstNativeModifierThatHasThem) {
  // Declared before the modifiers so that they are destroyed after them: locals go in reverse
  // order.
  NativeOperationModel closed(false), open(true);
  Gao object;
  script::Modifier_AI first, second;
  first.Bind(&closed);
  second.Bind(&open);
  ASSERT_TRUE(first.CreateInstance());
  ASSERT_TRUE(second.CreateInstance());
  // The modifier without operations is attached first; an answer of 15 can only come from the
  // second.
  object.AddModifier(&first);
  object.AddModifier(&second);
  auto call = SignalEntry<int64_t(script::Word, Stock*)>(7173);
  auto* name = static_cast<char*>(mem::GetAllocator()->Alloc(16));
  ASSERT_NE(name, nullptr);
  stock_->mai32_Int[0] = 5;
  // The cases are a known name, an unknown name and no object at all; both failures answer -1. The
  // first entry spells out the tuple type and the others take it over.
  for (const auto& [text, onObject, expected] :
       {std::tuple{"Open", true, int64_t{15}}, {"Shut", true, int64_t{-1}}, {"Open", false, int64_t{-1}}}) {
    std::strcpy(name, text);
    Home();
    // Set after Home() and on each turn, since the call puts the current object back to the home
    // object.
    AIContext::Get()->mp_CurrentObject = onObject ? &object : nullptr;
    EXPECT_EQ(call(script::ToWord(name), stock_), expected) << text << onObject;
    EXPECT_EQ(AIContext::Get()->mp_CurrentObject, AIContext::Get()->mp_HomeObject);  // the prefix is spent
  }
  mem::GetAllocator()->Free(name);
  // The modifiers are destroyed before the object, so they must be detached while all three still
  // exist.
  object.RemoveModifier(&second);
  object.RemoveModifier(&first);
}

TEST_F(SignalsAndTextTest, GlobalCallbacksTakeBucketsZeroToSixtyThree) {
  WorldManager world;
  auto add = SignalEntry<GlobalCallback*(int32_t, uint32_t, const AISignal*)>(7147);
  // -1 and 64 lie just outside the accepted range, 1000 far outside; 63 below is the last bucket
  // that works.
  for (int32_t bucket : {-1, 64, 1000}) {
    Home();
    EXPECT_EQ(add(bucket, GlobalCallbackKind::kPerView, signal_), nullptr) << bucket;
  }
  Home();
  GlobalCallback* record = add(63, GlobalCallbackKind::kPerView, signal_);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->mp_Owner, instance_);
  // The call names only the kind, not the bucket, and still reaches the callback in bucket 63.
  SignalEntry<int64_t(uint32_t, Stock*)>(7172)(GlobalCallbackKind::kPerView, stock_);
  EXPECT_EQ(probe_.calls, 1u);
  EXPECT_EQ(probe_.callbackType, GlobalCallbackKind::kPerView);
  // The record serves as its own handle; after this the same call leaves the count at 1.
  SignalEntry<int64_t(script::Word)>(7149)(script::ToWord(record));
  SignalEntry<int64_t(uint32_t, Stock*)>(7172)(GlobalCallbackKind::kPerView, stock_);
  EXPECT_EQ(probe_.calls, 1u);
}

TEST_F(SignalsAndTextTest, TextFunctionsFormatIntoTheRenderersSlots) {
  const std::u16string text = u"Score ";
  // Room for six characters and the terminating zero, two bytes each: 14 bytes.
  auto* wide = static_cast<uint16_t*>(mem::GetAllocator()->Alloc((text.size() + 1) * 2));
  ASSERT_NE(wide, nullptr);
  std::memcpy(wide, text.c_str(), (text.size() + 1) * 2);
  const mth::Vector3 position{0.1f, 0.2f, 0.0f};
  auto display = SignalEntry<int64_t(const uint16_t*, const mth::Vector3*, float, int32_t)>(6093);

  // Without a renderer there is no slot.
  renderer::g_pScreen.Set(nullptr);
  EXPECT_EQ(display(wide, &position, 2.0f, 3), -1);

  TextRendererDouble r;
  renderer::g_pScreen.Set(&r);
  ASSERT_EQ(renderer::g_pScreen.Get(), &r);
  const int32_t slot = static_cast<int32_t>(display(wide, &position, 2.0f, 3));
  ASSERT_EQ(slot, 0);
  EXPECT_EQ(r.lastGroup, 3u);
  EXPECT_FLOAT_EQ(r.lastLifetime, 2.0f);
  EXPECT_FLOAT_EQ(r.lastPosition, 0.2f);
  // The line grows piece by piece: "Score ", then "-42", then 255 as hexadecimal "FF", then 1.5
  // with two decimals as "1.50". A precision of -1 gives the usual six decimals, "1.500000".
  SignalEntry<int64_t(int32_t, int32_t, int32_t)>(6074)(slot, -1, -42);
  SignalEntry<int64_t(int32_t, int32_t, int32_t)>(6075)(slot, -1, 255);
  auto insFloat = SignalEntry<int64_t(int32_t, int32_t, float, int32_t)>(6076);
  insFloat(slot, -1, 1.5f, 2);
  insFloat(slot, -1, 1.5f, -1);
  insFloat(slot, -1, 1.5f, 100000);  // a huge precision still fits the number buffer
  const mth::Vector3 v{1.0f, -2.0f, 0.5f};
  SignalEntry<int64_t(int32_t, int32_t, const mth::Vector3*)>(6077)(slot, -1, &v);
  // Position 20000 is the front of the line, so the "NULL" written for a missing object ends up
  // before "Score ".
  SignalEntry<int64_t(int32_t, int32_t, const Gao*)>(6078)(slot, 20000, nullptr);
  SignalEntry<int64_t(int32_t, int32_t, uint32_t)>(6086)(slot, -1, 5);
  // Copied, because the slot is freed before the test ends.
  const std::string line = r.lines[slot];
  // These 35 characters end six decimals into the number with the huge precision. More digits
  // could follow, so the length limit below is what bounds it.
  EXPECT_EQ(line.substr(0, 35), "NULLScore -42FF1.501.5000001.500000");
  EXPECT_NE(line.find("(1.000, -2.000, 0.500)<Not Engine Available>"), std::string::npos) << line;
  EXPECT_LT(line.size(), 200u);
  SignalEntry<int64_t(int32_t)>(6083)(slot);
  EXPECT_TRUE(r.lines.empty());
  // Segments: the arguments go through in order.
  const mth::Vector3 a{0, 0, 0}, b{0.5f, 0, 0};
  // The arguments all differ, so two swapped ones would show. The final 8 arrives as the
  // renderer's group.
  EXPECT_EQ(SignalEntry<int64_t(const mth::Vector3*, const mth::Vector3*, float, int32_t, int32_t, int32_t, float,
                                int32_t)>(6091)(&a, &b, 3.0f, 4, 5, 6, 7.0f, 8),
            0);
  EXPECT_EQ(r.segment, (std::vector<float>{0.5f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f}));
  mem::GetAllocator()->Free(wide);
}

TEST_F(SignalsAndTextTest, PhotoFunctionsEditTheAlbum) {
  ASSERT_NE(PhotoAlbum::Get(), nullptr);  // made with the value types
  const uint8_t bytes[4] = {1, 2, 3, 4};
  // The photos differ in data size, 4 and 2 bytes, which is how the test tells later whose photo
  // sits at 6.
  ASSERT_TRUE(PhotoAlbum::AddPhoto(2, 32, 32, 4, bytes));
  ASSERT_TRUE(PhotoAlbum::AddPhoto(6, 32, 32, 2, bytes));
  auto move = SignalEntry<int64_t(int32_t, int32_t)>(8407);
  auto exist = SignalEntry<int64_t(int32_t)>(8404);
  auto next = SignalEntry<int64_t(int32_t)>(8411);
  move(6, 2);  // 6 replaced by 2's photo
  EXPECT_EQ(exist(2), 0);
  EXPECT_EQ(PhotoAlbum::FindPhoto(6)->DataSize(), 4u);
  move(9, 4);  // no source: nothing
  EXPECT_EQ(exist(9), 0);
  // The search starts behind the given index, so -1 covers the whole album; -1 as the answer means
  // nothing is left.
  EXPECT_EQ(next(-1), 6);
  EXPECT_EQ(next(6), -1);
  EXPECT_EQ(SignalEntry<void*(int32_t)>(8410)(0), PhotoAlbum::Holder());
  EXPECT_EQ(SignalEntry<void*(int32_t)>(8410)(1), nullptr);
  // Called with 5, this removes the photo at 6. The one from 2 was moved there, so neither photo
  // added by this test remains.
  SignalEntry<int64_t(int32_t)>(8403)(5);
  EXPECT_EQ(exist(6), 0);
}

}  // namespace

namespace {

// The wrappers take their arguments from the stacks in the order compiled
// calls push them.
class WrapperOrderTest : public SignalsAndTextTest {
 protected:
  // The size of T decides how many bytes are pushed, so callers spell out types such as int32_t{3}
  // or script::Word{0} to match what the wrapper pops.
  template <class T>
  void Push(const T& value) {
    ASSERT_NE(AIStack::PushValue(&value, sizeof(T)), nullptr);
  }
  // A variable the function writes: in the running code's locals.
  template <class T>
  T* PushVariable(uint32_t offset) {
    // Callers choose the offsets and must keep their variables from overlapping; the test below
    // uses 0 and 16.
    auto* variable = reinterpret_cast<T*>(AIInterpreter::GetLocals() + offset);
    std::memset(static_cast<void*>(variable), 0, sizeof(T));
    // ASSERT_TRUE would not compile here, since it can only return from a void function.
    EXPECT_TRUE(AIStack::PushReference(variable, sizeof(T)));
    return variable;
  }
  // Runs the wrapper, which takes its arguments from the stacks, so they must have been pushed
  // first to last. A normal finish answers the next cell; there are two cells so that this address
  // lies inside the array.
  void Call(uint32_t number) {
    const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(number)));
    AICell cells[2] = {};
    EXPECT_EQ(record->mp_Wrapper(cells), AINext(cells, 1)) << number;
  }
};

TEST_F(WrapperOrderTest, ArgumentsArePoppedInCallOrder) {
  Home();
  ComLinkId* emitterId = PushVariable<ComLinkId>(0);
  Push(int32_t{3});
  Push(int32_t{55});
  Call(7800);  // SCR_ComEmitter (id, channel, param)
  // The wrapper wrote the id through the pushed reference, so it can be read straight from the
  // local.
  ComEntry* emitter = ComChannels::Resolve(emitterId);
  ASSERT_NE(emitter, nullptr);
  EXPECT_EQ(emitter->mp_Owner, instance_);
  EXPECT_EQ(emitter->mi32_Param, 55);
  EXPECT_EQ(emitterId->mu16_Channel, 3u);

  Home();
  Push(script::ToWord(instance_));
  ComLinkId* receiverId = PushVariable<ComLinkId>(16);
  Push(int32_t{3});
  Push(int32_t{4});
  Push(2.5f);
  Push(int32_t{66});
  Call(7807);  // SCR_ComReceiverTo (emitter, id, channel, max, period, param)
  ComEntry* receiver = ComChannels::Resolve(receiverId);
  ASSERT_NE(receiver, nullptr);
  EXPECT_EQ(receiver->mp_Target, instance_);
  EXPECT_EQ(receiver->mu16_MaxCandidates, 4u);
  EXPECT_FLOAT_EQ(receiver->mf_Period, 2.5f);
  EXPECT_EQ(receiver->mi32_Param, 66);
  // The entries name instance_ as owner or target, and TearDown deletes it, so the channels are
  // emptied first.
  ComChannels::Reset();

  Home();
  // Two zero words: no mother and no concurrent task.
  Push(script::Word{0});
  Push(script::Word{0});
  Push(int32_t{7});
  // The wrapper expects the signal, and the stock after it, by value on the stack, whole
  // structures rather than pointers.
  Push(*signal_);
  Stock stock{};
  stock.mai32_Int[4] = 12;
  Push(stock);
  Push(1.5f);
  Push(uint32_t{0});
  Call(7850);  // SCR_TaskAdd (mother, concurrent, command, signal, stock, period, flags)
  // The result is left on the stack as a word and must be popped, or it would lie among the
  // arguments of later calls.
  ScriptTask* task = ScriptTask::FromWord(corelibtest::PopStackValue<script::Word>());
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->mi32_Command, 7);
  EXPECT_FLOAT_EQ(task->mf_Period, 1.5f);
  EXPECT_EQ(task->m_Stock.mai32_Int[4], 12);
  EXPECT_EQ(task->m_Signal.mw_Procedure, signal_->mw_Procedure);

  Push(int32_t{-1});
  Push(int32_t{5});
  Push(int32_t{40});
  Push(int32_t{8});
  Call(8401);  // PHOTO_SetRect (x, y, width, height)
  EXPECT_EQ(PhotoAlbum::Get()->mi32_RectX, -1);
  EXPECT_EQ(PhotoAlbum::Get()->mi32_RectY, 5);
  EXPECT_EQ(PhotoAlbum::Get()->mi32_RectWidth, 40);
  // The height of 8 comes out as 32, while the width of 40 is kept as given.
  EXPECT_EQ(PhotoAlbum::Get()->mi32_RectHeight, 32);

  TextRendererDouble r;
  renderer::g_pScreen.Set(&r);
  // Fills slot 0 directly, so the insertion can be tested without displaying a line first.
  r.lines[0] = "x";
  Push(int32_t{0});
  Push(int32_t{-1});
  Push(2.25f);
  Push(int32_t{1});
  Call(6076);  // STR_InsFloat (slot, position, value, decimals)
  // 2.25 is exact in binary and lies halfway between 2.2 and 2.3; the tie goes to the even digit.
  EXPECT_EQ(r.lines[0], "x2.2");

  // The text bank reaches the renderer; the current one again answers 0.
  for (const int32_t expected : {3, 0}) {
    Push(script::ToWord(signal_));
    Call(6060);  // STR_MaterialSet (text bank)
    EXPECT_EQ(corelibtest::PopStackValue<int32_t>(), expected);
    EXPECT_EQ(r.bank, signal_);
  }
}

}  // namespace
