#pragma once
// Dialog files read from written bytes, a text list over them, and the
// dialog engine's state and the shared random state restored after a test.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kernel/math/tables.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/dialog/txdwriter.h"
#include "ui/dialogengine.h"

namespace uitest {

// Reads a written file; null (and a test failure when expected to load)
// when it is refused.
inline std::unique_ptr<DialogFile> ReadTxd(const testsupport::TxdFile& spec, big::Key key, bool expectLoaded = true) {
  std::vector<uint8_t> bytes = testsupport::WriteTxd(spec);
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, spec.bigEndian);
  auto file = std::make_unique<DialogFile>(key);
  const bool loaded = file->Read(reader, static_cast<uint32_t>(bytes.size()));
  if (expectLoaded) {
    EXPECT_TRUE(loaded) << "version " << spec.version;
  }
  return loaded ? std::move(file) : nullptr;
}

inline testsupport::TxdEntry Entry(uint32_t id, uint32_t flags, std::vector<uint32_t> children = {}) {
  testsupport::TxdEntry e;
  e.id = id;
  e.localKey = id + 1000;
  e.flags = flags;
  e.children = std::move(children);
  e.texts[0] = 0x7000 + id;
  return e;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_RandomState = mth::FastRandom::GetState();
    mth::FastRandom::SetState(42);
    DialogEngine::Get().Init();
  }
  void TearDown() override {
    m_List.m_Files.clear();
    m_Files.clear();
    DialogEngine::Get().Shutdown();
    mth::FastRandom::SetState(m_RandomState);
  }
  // Adds a file to the text list (resolved by Resolve).
  DialogFile* Add(const testsupport::TxdFile& spec, big::Key key) {
    m_Files.push_back(ReadTxd(spec, key));
    m_List.m_Files.push_back(m_Files.back().get());
    return m_Files.back().get();
  }
  void Resolve() { dialogs::ResolveTextList(m_List); }
  DialogValue Value(uint32_t id) const {
    auto it = m_List.m_Ids.m_FileKeys.find(id);
    return DialogValue{id, it == m_List.m_Ids.m_FileKeys.end() ? big::InvalidKey : it->second};
  }
  std::vector<uint32_t> List(DialogContext* context, int32_t category = -1, uint32_t max = 16) {
    std::vector<DialogValue> out(max);
    const uint32_t n = dialogs::GetValidableList(&m_List, context, category, out.data(), max);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < n; ++i) ids.push_back(out[i].mu32_Id);
    return ids;
  }

  std::vector<std::unique_ptr<DialogFile>> m_Files;
  DialogTextList m_List;
  uint32_t m_RandomState = 0;
};

}  // namespace uitest
