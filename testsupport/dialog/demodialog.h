#pragma once
// The demo's dialog: one ".txd" file (version 10) with a root whose
// children follow in sequence, an entry whose texts come from its
// alternatives and a global entry, and its ".txi" text entries in two
// languages (0 and 2). Written for the demo data and for the tests that
// load it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/dialog/txdwriter.h"

namespace testsupport {

struct DemoDialogKeys {
  uint32_t m_Dialog = 0;
  uint32_t m_FirstText = 0;  // four consecutive text keys from here
};

// Entry ids of the demo dialog.
inline constexpr uint32_t kDemoDialogRoot = 0x100;
inline constexpr uint32_t kDemoDialogGreeting = 0x101;
inline constexpr uint32_t kDemoDialogFarewell = 0x102;
inline constexpr uint32_t kDemoDialogVariants = 0x103;
inline constexpr uint32_t kDemoDialogGlobal = 0x104;

// The texts, by text index (0 to 3) and language (0 or 2).
inline const char16_t* DemoDialogText(uint32_t index, uint32_t language) {
  static const char16_t* const kTexts[4][2] = {{u"Hello there", u"Bonjour"},
                                               {u"Goodbye", u"Au revoir"},
                                               {u"Maybe", u"Peut-etre"},
                                               {u"Anyone?", u"Quelqu'un ?"}};
  return kTexts[index % 4][language == 2 ? 1 : 0];
}

inline TxdFile DemoDialogFile(const DemoDialogKeys& keys) {
  TxdFile f;
  f.version = 10;
  auto entry = [&](uint32_t id, uint32_t localKey, uint32_t flags, int32_t text) {
    TxdEntry e;
    e.id = id;
    e.localKey = localKey;
    e.flags = flags;
    if (text >= 0) e.texts[0] = keys.m_FirstText + static_cast<uint32_t>(text);
    return e;
  };
  // 0x4 enabled by default, 0x10 sequential children, 0x800 sticky,
  // 0x1000 texts from an alternative, 0x1 global, 0x2000 hidden.
  TxdEntry root = entry(kDemoDialogRoot, 1, 0x4 | 0x10 | 0x800, -1);
  root.children = {kDemoDialogGreeting, kDemoDialogFarewell};
  TxdEntry greeting = entry(kDemoDialogGreeting, 2, 0x4, 0);
  TxdEntry farewell = entry(kDemoDialogFarewell, 3, 0x4, 1);
  TxdEntry variants = entry(kDemoDialogVariants, 4, 0x4 | 0x1000 | 0x10, -1);
  variants.alternatives = {kDemoDialogGreeting, kDemoDialogFarewell};
  TxdEntry global = entry(kDemoDialogGlobal, 5, 0x4 | 0x1, 3);
  f.entries = {root, greeting, farewell, variants, global};
  return f;
}

// A ".txi" text entry (file version 2) with texts for languages 0 to 2
// (language 1 empty), no sounds, and in every language slot the two
// further (dialog resource) keys given, none by default.
inline std::vector<uint8_t> DemoTextEntryFile(const std::u16string& language0, const std::u16string& language2,
                                              uint32_t furtherKey2 = 0, uint32_t furtherKey3 = 0) {
  ResourceFileWriter w(TypeKey("TXT"), 2);
  auto wide = [&w](const std::u16string& s) {
    w.U32(static_cast<uint32_t>((s.size() + 1) * 2));
    for (char16_t c : s) w.U16(static_cast<uint16_t>(c));
    w.U16(0);
  };
  const uint8_t languages = 3;
  w.Bytes(&languages, 1);
  w.U32(0).U32(0xFFFFFFFFu).U32(0);
  wide(u"demo");
  const uint8_t flags = 0, pairs = 0;
  w.Bytes(&flags, 1).Bytes(&pairs, 1);
  for (const std::u16string* text : {&language0, static_cast<const std::u16string*>(nullptr), &language2}) {
    wide(text ? *text : u"");
    w.U32(0).U32(furtherKey2).U32(furtherKey3);
  }
  return w.Build();
}

// Every file of the demo dialog by key: the dialog and its four texts.
inline std::vector<std::pair<uint32_t, std::vector<uint8_t>>> DemoDialogFiles(const DemoDialogKeys& keys) {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> files;
  files.emplace_back(keys.m_Dialog, WriteTxd(DemoDialogFile(keys)));
  for (uint32_t i = 0; i < 4; ++i)
    files.emplace_back(keys.m_FirstText + i, DemoTextEntryFile(DemoDialogText(i, 0), DemoDialogText(i, 2)));
  return files;
}

// The demo menu's texts: a dialog file whose one entry is filed under the
// hash of its key (each UTF-16 unit added to the running hash times 65599,
// as movies' keys are looked up), with its text in languages 0 and 2.
inline constexpr char16_t kDemoMenuTitleKey[] = u"MENU_TITLE";
inline constexpr char16_t kDemoMenuTitle[] = u"MORVAN";

inline uint32_t DemoTextKeyHash(const std::u16string& key) {
  uint32_t h = 0;
  for (char16_t unit : key) h = h * 65599u + unit;
  return h;
}

inline std::vector<std::pair<uint32_t, std::vector<uint8_t>>> DemoMenuTextFiles(const DemoDialogKeys& keys) {
  TxdFile f;
  f.version = 10;
  TxdEntry title;
  title.id = DemoTextKeyHash(kDemoMenuTitleKey);
  title.localKey = 1;
  title.flags = 0x4;  // enabled by default
  title.texts[0] = keys.m_FirstText;
  f.entries = {title};
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> files;
  files.emplace_back(keys.m_Dialog, WriteTxd(f));
  files.emplace_back(keys.m_FirstText, DemoTextEntryFile(kDemoMenuTitle, kDemoMenuTitle));
  return files;
}

// The text-list modifier of the demo: a stored modifier of type "TXT"
// (old common header), naming the dialog file as its one bank.
inline std::vector<uint8_t> DemoTextListFile(uint32_t dialogKey, uint16_t id) {
  ResourceFileWriter w(TypeKey("TXT"), 2);
  w.U32(0x5).U16(0).U16(0);  // flags; the old header form without kind and id
  w.U32(id).U32(0).U32(1);   // id, first bank reference, bank count
  w.AddRef(dialogKey);
  return w.Build();
}

}  // namespace testsupport
