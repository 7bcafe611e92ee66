// A text-list modifier read from its file, with its dialog files loaded
// and resolved through the bound dialog library, and walked through the
// dialog facade.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "dialogfixture.h"
#include "kernel/big/resourcetypetable.h"
#include "kernel/facades/dialog.h"
#include "testsupport/resource/resourcetestutil.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "testsupport/dialog/demodialog.h"
#include "ui/diallibrary.h"
#include "ui/dialogservices.h"
#include "ui/dialogtextresources.h"
#include "ui/movietext.h"
#include "ui/valuetypes.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"
#include "world/text.h"
#include "world/world.h"

namespace {

using testsupport::ResourceFileWriter;

// Loads a request at once and keeps the object under its key.
class ImmediatePreloader final : public restest::FakePreloader {
 public:
  void RequestLoad(big::Key key, void** out, loa::LoadCallback callback, uint32_t, uintptr_t, bool,
                   big::Key) override {
    auto it = m_Objects.find(key);
    if (it != m_Objects.end()) {
      AddRef(it->second);
      *out = it->second;
      return;
    }
    *out = callback ? callback(&key) : nullptr;
    if (*out) {
      m_Objects[key] = *out;
      Register(key, *out);
    }
  }
  void* GetObject(big::Key key) override {
    auto it = m_Objects.find(key);
    return it == m_Objects.end() ? nullptr : it->second;
  }
  bool Release(void* object) override {
    const bool last = FakePreloader::Release(object);
    if (last)
      for (auto it = m_Objects.begin(); it != m_Objects.end(); ++it)
        if (it->second == object) {
          m_Objects.erase(it);
          break;
        }
    return last;
  }
  std::map<big::Key, void*> m_Objects;
};

// Binds an implementation (or none) to an interface for the test's
// lifetime.
class ScopedSlot {
 public:
  ScopedSlot(const char* interfaceName, com::Component* component)
      : m_pSlot(com::InterfaceSlot::Find(interfaceName)), m_pPrevious(m_pSlot->GetComponent()) {
    m_pSlot->Set(component);
  }
  ~ScopedSlot() { m_pSlot->Set(m_pPrevious); }

 private:
  com::InterfaceSlot* m_pSlot;
  com::Component* m_pPrevious;
};

// A dialog library (or none).
class ScopedDialogServices : public ScopedSlot {
 public:
  explicit ScopedDialogServices(dialog::ServicesInterface* services)
      : ScopedSlot("dialog::ServicesInterface", services) {}
};

std::vector<uint8_t> TextListFile(std::initializer_list<big::Key> banks) {
  const ResourceTypeRow& row = ResourceTypeTable::GetRows()[ModifierKindRegistry::GetResourceType(8)];
  ResourceFileWriter w(row.mu32_Key, row.mu32_Version);
  // The old header form without kind and id: the body carries the id.
  w.U32(0x5).U16(0).U16(0);
  w.U32(0x77).U32(0).U32(static_cast<uint32_t>(banks.size()));
  for (big::Key k : banks) w.AddRef(k);
  return w.Build();
}

testsupport::TxdFile DemoDialog() {
  testsupport::TxdFile f;
  testsupport::TxdEntry root = uitest::Entry(1, 0x4 | 0x10, {2, 3});
  root.localKey = 10;
  testsupport::TxdEntry a = uitest::Entry(2, 0x4);
  a.localKey = 11;
  testsupport::TxdEntry b = uitest::Entry(3, 0x4 | 0x1000 | 0x10);
  b.localKey = 12;
  b.alternatives = {2};
  f.entries = {root, a, b};
  return f;
}

class TextListTest : public uitest::DialogTest {
 protected:
  Modifier_TXT* Read(big::Key key) {
    loa::Request request = {};
    request.m_Key = key;
    request.m_UserArgument = reinterpret_cast<uintptr_t>(&m_Owner);
    return static_cast<Modifier_TXT*>(Modifier_TXT::ReadFile(&request.m_Key));
  }
  restest::FakeFileSystem m_FileSystem;
  ImmediatePreloader m_Preloader;
  Gao m_Owner;
};

TEST_F(TextListTest, ALoadedTextListResolvesItsDialogFileAndTheFacadeWalksIt) {
  ui::DialogServices services;
  ScopedDialogServices bound(&services);
  ui::DialogTextResources resources;
  ScopedSlot resolving("world::TextResourceInterface", &resources);
  m_FileSystem.Add(0x800, TextListFile({0xD10}));
  m_FileSystem.Add(0xD10, testsupport::WriteTxd(DemoDialog()));
  Modifier_TXT* m = Read(0x800);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->m_Dialogs.m_Files.size(), 1u);
  ASSERT_NE(m->m_Dialogs.m_Files[0], nullptr);
  m->ResolveReferences();
  EXPECT_EQ(dialogs::FindById(&m->m_Dialogs, 2)->mu32_LocalKey, 11u);

  ZoRNs::DialogSDK_Implementation facade;
  ZoRNs::DialogIterator it;
  EXPECT_EQ(facade.GetDialogFileCount(&m->m_Dialogs), 1u);
  ASSERT_TRUE(facade.Begin(&m->m_Dialogs, 0, &it));
  std::vector<uint32_t> walked{it.mu32_Current};
  while (facade.NextLine(&it)) walked.push_back(it.mu32_Current);
  EXPECT_EQ(walked, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_TRUE(facade.MoveTo(&it, 12, 0));
  EXPECT_EQ(it.mu32_Current, 2u);  // the alternative's id
  EXPECT_FALSE(facade.MoveTo(&it, 12, 1));
  EXPECT_EQ(facade.GetUser0(&m->m_Dialogs, 404), -1);
  DynamicArray<big::Key> texts;
  EXPECT_EQ(facade.GetTextList(&m->m_Dialogs, 3, &texts), 1u);
  ASSERT_EQ(texts.GetCount(), 1u);
  EXPECT_EQ(texts[0], 0x7002u);

  // A context over the list and a walk through the root's sequence.
  DialogContext* context = DialogEngine::Get().CreateContext(&m->m_Dialogs, nullptr, 0);
  DialogValue listed[4];
  ASSERT_EQ(dialogs::GetValidableList(&m->m_Dialogs, context, -1, listed, 4), 3u);
  EXPECT_EQ(listed[0].m_FileKey, 0xD10u);
  EXPECT_EQ(DialogEngine::Get().GetContextCount(), 2u);
  DialogEngine::Get().SetState(2, 1);
  m->Unregister(true);  // its contexts go with it, and its file
  EXPECT_EQ(DialogEngine::Get().GetContextCount(), 1u);
  EXPECT_TRUE(m_Preloader.m_Objects.empty());
  // A text list's reset clears every context and the pick memory.
  Modifier_TXT prototype;
  prototype.Reset();
  EXPECT_EQ(DialogEngine::Get().GetContextCount(), 0u);
  EXPECT_EQ(DialogEngine::Get().GetState(2), -1);
}

TEST_F(TextListTest, WithoutTheDialogLibraryATextListHoldsNoDialogFiles) {
  ScopedDialogServices none(nullptr);
  ui::DialogTextResources resources;
  ScopedSlot resolving("world::TextResourceInterface", &resources);
  m_FileSystem.Add(0x800, TextListFile({0xD10}));
  m_FileSystem.Add(0xD10, testsupport::WriteTxd(DemoDialog()));
  Modifier_TXT* m = Read(0x800);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->m_Dialogs.m_Files.empty());
  m->ResolveReferences();
  ZoRNs::DialogSDK_Implementation facade;
  ZoRNs::DialogIterator it;
  EXPECT_FALSE(facade.Begin(&m->m_Dialogs, 0, &it));
  m->Unregister(true);
  EXPECT_TRUE(m_Preloader.m_Objects.empty());
}

}  // namespace

namespace {

TEST(DialogLibraryRegistration, TheTextListKindRegistersTheFunctionsAndTheScriptDataTypes) {
  ui::DialogServices services;
  ScopedDialogServices bound(&services);
  // The registries this test fills, restored however it ends.
  struct Registries {
    reflx::ClassRegistrator registrator;
    reflx::IdentifiableServices identifiable;
    reflx::ClassRegistratorInterface* savedRegistrator = reflx::g_pClassRegistrator.Get();
    reflx::IdentifiableServicesInterface* savedServices = reflx::g_pIdentifiableServices.Get();
    bool ownsFunctions = !AIFunctionRegistry::IsInitialised();
    Registries() {
      reflx::g_pClassRegistrator.Set(&registrator);
      reflx::g_pIdentifiableServices.Set(&identifiable);
      if (ownsFunctions) AIFunctionRegistry::Init();
    }
    ~Registries() {
      if (ownsFunctions) AIFunctionRegistry::Free();
      reflx::g_pClassRegistrator.Set(savedRegistrator);
      reflx::g_pIdentifiableServices.Set(savedServices);
    }
  } registries;
  reflx::ClassRegistrator& registrator = registries.registrator;
  reflx::IdentifiableServices& identifiable = registries.identifiable;
  ASSERT_TRUE(AIFunctionRegistry::IsInitialised());
  EXPECT_EQ(identifiable.GetScalarReader(52), nullptr);
  Modifier_TXT prototype;
  prototype.RegisterAILibrary();
  const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(0x71, 8)));
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->mpsz_Name, "DIAL_IsNull");
  EXPECT_EQ(record->mp_Implementation, reinterpret_cast<void*>(&DIAL_IsNull));
  const AIFunctionRecord* type = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(0x02, 8)));
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->mu32_Size, 8u);
  EXPECT_NE(identifiable.GetScalarReader(52), nullptr);
  EXPECT_TRUE(registrator.IsRegistered(data::Enum::kClassId));
}

}  // namespace

namespace {

// The interpreter's buffers and context, made for a test and freed after.
struct ScriptMemory {
  bool ready = AIInterpreter::InitBuffers() && AIContext::Create();
  ~ScriptMemory() {
    AIContext::Destroy();
    AIInterpreter::FreeBuffers();
  }
};

class DemoDialogTest : public TextListTest {
 protected:
  void SetUp() override {
    TextListTest::SetUp();
    m_SavedLanguage = languages::GetTextLanguage();
    for (auto& [key, bytes] : testsupport::DemoDialogFiles(m_Keys)) m_FileSystem.Add(key, bytes);
    m_FileSystem.Add(0x800, TextListFile({m_Keys.m_Dialog}));
  }
  void TearDown() override {
    languages::SetTextLanguage(m_SavedLanguage);
    TextListTest::TearDown();
  }
  testsupport::DemoDialogKeys m_Keys{0xD100, 0x7100};
  int32_t m_SavedLanguage = 0;
};

// The stored text modifier's bank is the demo's dialog file: loaded
// through the dialog library, it stays as read (no links, no visible
// entries, no texts) until the modifier resolves it through the text
// resources; the facade's walk then goes over its visible entries, and a
// duplicate shares the file with tables of its own.
TEST_F(DemoDialogTest, ALoadedTextListResolvesItsBankThroughTheTextResources) {
  ui::DialogServices services;
  ScopedDialogServices bound(&services);
  World world;
  m_Owner.mp_World = &world;
  ZoRNs::DialogSDK_Implementation facade;
  ZoRNs::DialogIterator it;
  Modifier_TXT* m = Read(0x800);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->m_Banks.empty()) << "the stored banks are dialog files, not keyed text resources";
  ASSERT_EQ(m->m_Dialogs.m_Files.size(), 1u);
  DialogFile* file = m->m_Dialogs.m_Files[0];
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetKey(), m_Keys.m_Dialog);
  {
    ScopedSlot unresolved("world::TextResourceInterface", nullptr);
    m->ResolveReferences();
    EXPECT_EQ(world.GetTextModifiers(), (std::vector<Modifier_TXT*>{m})) << "listed all the same";
    EXPECT_TRUE(file->m_Visible.empty());
    EXPECT_EQ(dialogs::FindById(&m->m_Dialogs, testsupport::kDemoDialogRoot), nullptr);
    EXPECT_FALSE(facade.Begin(&m->m_Dialogs, 0, &it));
    EXPECT_EQ(m_Preloader.m_Objects.size(), 1u) << "no text requested";
  }
  ui::DialogTextResources resources;
  ScopedSlot resolving("world::TextResourceInterface", &resources);
  m->ResolveReferences();
  const DialogEntry* root = dialogs::FindById(&m->m_Dialogs, testsupport::kDemoDialogRoot);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->m_Children.At(1), nullptr);
  EXPECT_EQ(root->m_Children.At(1)->mu32_Id, testsupport::kDemoDialogFarewell);
  EXPECT_EQ(m_Preloader.m_Objects.size(), 4u) << "the file and the three texts its entries name";
  ASSERT_TRUE(facade.Begin(&m->m_Dialogs, 0, &it));
  std::vector<uint32_t> walked{it.mu32_Current};
  while (facade.NextLine(&it)) walked.push_back(it.mu32_Current);
  const std::vector<uint32_t> visible = {testsupport::kDemoDialogRoot, testsupport::kDemoDialogGreeting,
                                         testsupport::kDemoDialogFarewell, testsupport::kDemoDialogVariants,
                                         testsupport::kDemoDialogGlobal};
  EXPECT_EQ(walked, visible);

  Gao other;
  auto* copy = static_cast<Modifier_TXT*>(m->Duplicate(&other, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->m_Dialogs.m_Files, m->m_Dialogs.m_Files);
  EXPECT_EQ(m_Preloader.GetRefCount(file), 2);
  EXPECT_EQ(dialogs::FindById(&copy->m_Dialogs, testsupport::kDemoDialogRoot), root);
  m->Unregister(true);
  EXPECT_EQ(dialogs::FindById(&copy->m_Dialogs, testsupport::kDemoDialogRoot), root) << "the copy keeps the file";
  copy->Unregister(true);
  EXPECT_TRUE(m_Preloader.m_Objects.empty());
  EXPECT_TRUE(world.GetTextModifiers().empty());
}

TEST_F(DemoDialogTest, TheDemoDialogListsValidatesAndReadsItsTextsInTheCurrentLanguage) {
  ui::DialogServices services;
  ScopedDialogServices bound(&services);
  ui::DialogTextResources resources;
  ScopedSlot resolving("world::TextResourceInterface", &resources);
  languages::SetTextLanguage(2);
  Modifier_TXT* m = Read(0x800);
  ASSERT_NE(m, nullptr);
  m->ResolveReferences();
  // The file's texts (those its entries name) were requested when it was
  // finalised.
  EXPECT_EQ(m_Preloader.m_Objects.size(), 4u);
  EXPECT_EQ(std::u16string(GetLocalizedText_wstr(m, 0, 2)), u"Bonjour");
  const big::Key anyone = m_Keys.m_FirstText + 3;
  EXPECT_EQ(std::u16string(TXT_cwstr(&anyone)), u"Quelqu'un ?");
  EXPECT_EQ(TXT_StrLenGet(&anyone), 11);

  const script::Word context = DIAL_CreateCtxt(m);
  ASSERT_NE(context, 0u);
  // Arrays outside the running script's memory are never written.
  DialogValue outside[8] = {};
  EXPECT_EQ(DIAL_GetValidableList(context, -1, outside, 8), 0);
  EXPECT_EQ(outside[0].mu32_Id, 0u);
  // The script's local variables hold the array here; only the elements
  // that lie in them are written.
  ScriptMemory scriptMemory;
  ASSERT_TRUE(scriptMemory.ready);
  auto* listed = reinterpret_cast<DialogValue*>(AIInterpreter::GetLocals());
  auto* lastSlot = reinterpret_cast<DialogValue*>(AIInterpreter::GetLocals() + AIInterpreter::kLocalBytes) - 2;
  lastSlot[0] = lastSlot[1] = DialogValue{0, 0};
  EXPECT_EQ(DIAL_GetValidableList(context, -1, lastSlot, 8), 2) << "two elements fit before the end";
  const int32_t n = DIAL_GetValidableList(context, -1, listed, 8);
  ASSERT_EQ(n, 6);
  // The global entry first (global table), then the file's visible entries.
  EXPECT_EQ(listed[0].mu32_Id, testsupport::kDemoDialogGlobal);
  EXPECT_EQ(listed[1].mu32_Id, testsupport::kDemoDialogRoot);
  EXPECT_EQ(listed[5].mu32_Id, testsupport::kDemoDialogGlobal);
  EXPECT_EQ(listed[1].m_FileKey, m_Keys.m_Dialog);
  DIAL_Validate(context, &listed[1]);
  ASSERT_EQ(DIAL_GetValidableList(context, -1, listed, 8), 1);
  EXPECT_EQ(listed[0].mu32_Id, testsupport::kDemoDialogFarewell);
  // The alternatives entry takes its texts from its alternatives in turn.
  auto* texts = reinterpret_cast<big::Key*>(AIInterpreter::GetLocals() + 1024);
  const DialogValue variants{testsupport::kDemoDialogVariants, m_Keys.m_Dialog};
  ASSERT_EQ(DIAL_TextListGet(m, &variants, texts), 1);
  EXPECT_EQ(texts[0], m_Keys.m_FirstText + 0);
  ASSERT_EQ(DIAL_TextListGet(m, &variants, texts), 1);
  EXPECT_EQ(texts[0], m_Keys.m_FirstText + 1);
  m->Unregister(true);
  EXPECT_TRUE(m_Preloader.m_Objects.empty()) << "the dialog file and its texts are released";
}

// Movies' keys are looked up by hash: the entry filed under a key's hash in
// the owner's text lists gives the key's text in the current language.
TEST_F(DemoDialogTest, AMovieKeyFindsTheEntryFiledUnderItsHash) {
  struct Sink final : Plyx::TextSink {
    void SetText(const std::u16string& t) override { text = t; }
    std::u16string text;
  };
  const testsupport::DemoDialogKeys menuKeys{0xD200, 0x7200};
  for (auto& [key, bytes] : testsupport::DemoMenuTextFiles(menuKeys)) m_FileSystem.Add(key, bytes);
  m_FileSystem.Add(0x801, TextListFile({menuKeys.m_Dialog}));
  // Texts keep the language current when they are read.
  languages::SetTextLanguage(2);
  ui::DialogServices services;
  ScopedDialogServices bound(&services);
  ui::DialogTextResources resources;
  ScopedSlot resolving("world::TextResourceInterface", &resources);
  Modifier_TXT* dialogs = Read(0x800);
  Modifier_TXT* menu = Read(0x801);
  ASSERT_NE(dialogs, nullptr);
  ASSERT_NE(menu, nullptr);
  dialogs->ResolveReferences();
  menu->ResolveReferences();
  m_Owner.AddModifier(dialogs);
  m_Owner.AddModifier(menu);
  Plyx::MovieTextTranslator translator;
  ASSERT_EQ(translator.SetOwner(&m_Owner), 1u);
  Sink sink;
  {
    ScopedDialogServices unbound(nullptr);
    EXPECT_EQ(translator.Translate(testsupport::kDemoMenuTitleKey, {}, sink), -1) << "no dialog library";
    EXPECT_EQ(sink.text, u"MENU_TITLE NOT FOUND");
  }
  EXPECT_EQ(translator.Translate(testsupport::kDemoMenuTitleKey, {}, sink), 0);
  EXPECT_EQ(sink.text, u"MORVAN");
  // Entries filed by id only answer a key whose hash is that id.
  EXPECT_EQ(translator.Translate(u"menu_title", {}, sink), -1);
  EXPECT_EQ(sink.text, u"menu_title NOT FOUND");
  EXPECT_EQ(Plyx::MovieTextTranslator::HashKey(testsupport::kDemoMenuTitleKey),
            testsupport::DemoTextKeyHash(testsupport::kDemoMenuTitleKey));
  m_Owner.RemoveModifier(menu);
  m_Owner.RemoveModifier(dialogs);
  menu->Unregister(true);
  dialogs->Unregister(true);
  EXPECT_TRUE(m_Preloader.m_Objects.empty());
}

// A text entry's language slots name dialog files by their two further
// keys: with the dialog library's half bound they load through the
// preloader (a key of another resource type loads nothing), and the text
// gives them back when it goes. A keyed text resource whose language slots
// hold dialog files resolves them as one bank and releases them with it.
TEST_F(DemoDialogTest, LanguageSlotsLoadDialogFilesAndKeyedBanksResolveThem) {
  ui::DialogTextResources resources;
  ScopedSlot bound("world::TextResourceInterface", &resources);
  languages::SetTextLanguage(0);
  // A dialog file's bytes filed under the text type: read as a dialog file
  // they would load.
  std::vector<uint8_t> disguised = testsupport::WriteTxd(testsupport::DemoDialogFile(m_Keys));
  const uint32_t textType = testsupport::TypeKey("TXT");
  std::memcpy(disguised.data() + 20, &textType, 4);
  const big::Key disguisedKey = 0x7300, entryKey = 0x7200;
  m_FileSystem.Add(disguisedKey, disguised);
  m_FileSystem.Add(entryKey, testsupport::DemoTextEntryFile(u"Look", u"Regarde", m_Keys.m_Dialog, disguisedKey));
  {
    std::unique_ptr<LocalisedText> text(static_cast<LocalisedText*>(LocalisedText::Load(&entryKey)));
    ASSERT_NE(text, nullptr);
    auto* file = static_cast<DialogFile*>(text->ma_Slots[0].mp_Resource2);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetKey(), m_Keys.m_Dialog);
    EXPECT_EQ(file->m_Entries.size(), 5u);
    for (uint32_t j = 0; j < 3; ++j) {
      EXPECT_EQ(text->ma_Slots[j].mp_Resource2, file) << "every language names the one file, slot " << j;
      EXPECT_EQ(text->ma_Slots[j].mp_Resource3, nullptr) << "a resource of another type, slot " << j;
    }
    EXPECT_EQ(m_Preloader.GetRefCount(file), 3);
    EXPECT_EQ(m_Preloader.m_Objects.count(disguisedKey), 0u);
  }
  EXPECT_TRUE(m_Preloader.m_Objects.empty()) << "the text gave its dialog files back";

  auto* bank = new KeyedTextResource;
  for (uint32_t language : {0u, 2u})
    m_Preloader.RequestLoad(m_Keys.m_Dialog, &bank->map_Handles[language], resources.GetDialogResourceLoader(), 0,
                            0, true, big::InvalidKey);
  auto* file = static_cast<DialogFile*>(bank->map_Handles[0]);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(bank->map_Handles[2], file);
  EXPECT_TRUE(file->m_Visible.empty()) << "not finalised before the bank resolves";
  resources.ResolveBank(bank);
  const DialogEntry* root = file->FindEntryByLocalKey(1);
  ASSERT_NE(root, nullptr);
  EXPECT_NE(root->mu32_Flags & DialogEntry::kResolved, 0u);
  ASSERT_NE(root->m_Children.At(1), nullptr);
  EXPECT_EQ(root->m_Children.At(1)->mu32_Id, testsupport::kDemoDialogFarewell);
  const DialogEntry* variants = file->FindEntryByLocalKey(4);
  ASSERT_NE(variants, nullptr);
  ASSERT_NE(variants->m_Alternatives.At(0), nullptr);
  EXPECT_EQ(variants->m_Alternatives.At(0)->mu32_Id, testsupport::kDemoDialogGreeting);
  EXPECT_EQ(DialogEngine::Get().GetGlobals().count(testsupport::kDemoDialogGlobal), 1u);
  EXPECT_EQ(m_Preloader.m_Objects.size(), 4u) << "the file and the three texts its entries name";
  KeyedResource_Release(bank);
  EXPECT_TRUE(m_Preloader.m_Objects.empty()) << "the bank's last reference releases its file and texts";
  EXPECT_EQ(DialogEngine::Get().GetGlobals().count(testsupport::kDemoDialogGlobal), 0u);
}

}  // namespace
