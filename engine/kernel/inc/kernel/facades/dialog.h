#pragma once
// The dialog facade ("ZoRNs::DialogSDK_Implementation"): languages, the
// walk over a dialog table's entries, lines and parts, and the texts and
// words of dialog resources.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"
#include "kernel/services/dialog.h"

namespace ZoRNs {

struct DialogIterator {
  big::Key m_Current = big::InvalidKey;
  big::Key m_EntryKey = big::InvalidKey;
  uint32_t mu32_LineCount = 0;
  int32_t mi32_Line = 0;
  int32_t mi32_Part = -1;  // -1: the whole line
  const dialog::Entry* mp_Entry = nullptr;
  const dialog::Line* mp_Line = nullptr;
  const dialog::Part* mp_Part = nullptr;
  const dialog::Table* mp_Table = nullptr;
};

class DialogSDK_Interface : public com::Component {
 public:
  virtual void SetVoiceLanguage(int32_t language) = 0;                                       // 3
  virtual void* GetSoundLibrary() = 0;                                                       // 4
  virtual void SetTextLanguage(int32_t language) = 0;                                        // 5
  virtual int32_t GetTextLanguage() = 0;                                                     // 6
  virtual void SetLanguages(int32_t language) = 0;                                           // 7
  virtual bool Begin(const dialog::Table* table, uint32_t index, DialogIterator* it) = 0;    // 8
  virtual uint32_t GetPartCount(const DialogIterator* it) = 0;                               // 9
  virtual bool NextLine(DialogIterator* it) = 0;                                             // 10
  virtual bool MoveTo(DialogIterator* it, int32_t line, int32_t part) = 0;                   // 11
  virtual bool MoveToLine(DialogIterator* it, int32_t line) = 0;                             // 12
  virtual uint32_t FillText(const DialogIterator* it, void* textObject) = 0;                 // 13
  virtual int32_t GetSpeaker(const DialogIterator* it) = 0;                                  // 14
  virtual int32_t GetAttribute0(const DialogIterator* it) = 0;                               // 15
  virtual int32_t GetAttribute1(const DialogIterator* it) = 0;                               // 16
  virtual float GetDuration(big::Key key) = 0;                                               // 17
  virtual uint32_t GetTextLength(big::Key key) = 0;                                          // 18
  virtual const char16_t* GetText(big::Key key) = 0;                                         // 19
  virtual uint32_t GetOutput(big::Key key) = 0;                                              // 20
  virtual void* GetLinked(big::Key key) = 0;                                                 // 21
  virtual void* GetLinked2(big::Key key) = 0;                                                // 22
  virtual int32_t GetVoiceWord(big::Key key) = 0;                                            // 23
  virtual int32_t GetWord0(big::Key key) = 0;                                                // 24
  virtual int32_t GetWord1(big::Key key) = 0;                                                // 25
};

class DialogSDK_Implementation final : public DialogSDK_Interface {
 public:
  uint32_t GetKind() const override { return 3; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void SetVoiceLanguage(int32_t language) override;
  void* GetSoundLibrary() override;
  void SetTextLanguage(int32_t language) override;
  int32_t GetTextLanguage() override;
  void SetLanguages(int32_t language) override;
  bool Begin(const dialog::Table* table, uint32_t index, DialogIterator* it) override;
  uint32_t GetPartCount(const DialogIterator* it) override;
  bool NextLine(DialogIterator* it) override;
  bool MoveTo(DialogIterator* it, int32_t line, int32_t part) override;
  bool MoveToLine(DialogIterator* it, int32_t line) override { return MoveTo(it, line, -1); }
  uint32_t FillText(const DialogIterator* it, void* textObject) override;
  int32_t GetSpeaker(const DialogIterator* it) override;
  int32_t GetAttribute0(const DialogIterator* it) override;
  int32_t GetAttribute1(const DialogIterator* it) override;
  float GetDuration(big::Key key) override;
  uint32_t GetTextLength(big::Key key) override;
  const char16_t* GetText(big::Key key) override;
  uint32_t GetOutput(big::Key key) override;
  void* GetLinked(big::Key key) override;
  void* GetLinked2(big::Key key) override { return GetLinked(key); }
  int32_t GetVoiceWord(big::Key key) override;
  int32_t GetWord0(big::Key key) override;
  int32_t GetWord1(big::Key key) override;
};
extern com::ClassDescriptor g_DialogSDK_ImplementationDescriptor;

}  // namespace ZoRNs
