/*
 * Gives callers one interface to dialog data, addressed in two ways. A text list with an entry id
 * reaches the entries of a dialog, either directly or through an iterator that the caller owns and
 * passes to each step. A resource key reaches a single text record with its text, duration, sound
 * and other values. The two meet where an entry's text keys are collected into an array, since
 * those keys are what the record getters take. The position of a walk lives in the iterator and
 * not in the component.
 */
#pragma once
// The dialog facade ("ZoRNs::DialogSDK_Implementation"): languages, a walk
// over the entries of a text list's dialog file by local key, the texts
// and values of dialog entries, and the texts and values of text records.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"
#include "kernel/container/dynamicarray.h"
#include "kernel/services/dialog.h"

namespace ZoRNs {

// A fresh iterator stands nowhere: its file key is invalid and both pointers are null. Begin has
// to succeed before NextLine or MoveTo has a position to work from. The struct has no destructor,
// so letting it go out of scope releases nothing.
struct DialogIterator {
  uint32_t mu32_Current = 0;  // the item key (entry id) of the position
  big::Key m_FileKey = big::InvalidKey;
  const DialogFile* mp_File = nullptr;
  const DialogEntry* mp_Entry = nullptr;
  // The default, -1, is also what MoveToLine passes when no particular alternative is asked for; 0
  // would be an ordinary index.
  int32_t mi32_Alternative = -1;
};

class DialogSDK_Interface : public com::Component {
 public:
  virtual void SetVoiceLanguage(int32_t language) = 0;                                            // 3
  virtual void* GetSoundLibrary() = 0;                                                            // 4
  virtual void SetTextLanguage(int32_t language) = 0;                                             // 5
  virtual int32_t GetTextLanguage() = 0;                                                          // 6
  virtual void SetLanguages(int32_t language) = 0;                                                // 7
  // Check the result before reading mp_Entry, which is null in a fresh iterator.
  // GetDialogFileCount takes the same list and tells how many dialog files it has.
  virtual bool Begin(const DialogTextList* list, uint32_t rank, DialogIterator* it) = 0;          // 8
  virtual uint32_t GetDialogFileCount(const DialogTextList* list) = 0;                            // 9
  virtual bool NextLine(DialogIterator* it) = 0;                                                  // 10
  virtual bool MoveTo(DialogIterator* it, uint32_t localKey, int32_t alternative) = 0;            // 11
  virtual bool MoveToLine(DialogIterator* it, uint32_t localKey) = 0;                             // 12
  // The bridge from entries to records: the keys placed in out have the type that operations 17 to
  // 25 take, so a caller can go on from here to the text or duration of each one.
  virtual uint32_t GetTextList(const DialogTextList* list, uint32_t id, DynamicArray<big::Key>* out) = 0;  // 13
  virtual int32_t GetCategory(const DialogTextList* list, uint32_t id) = 0;                       // 14
  virtual int32_t GetUser0(const DialogTextList* list, uint32_t id) = 0;                          // 15
  virtual int32_t GetUser1(const DialogTextList* list, uint32_t id) = 0;                          // 16
  virtual float GetDuration(big::Key key) = 0;                                                    // 17
  virtual uint32_t GetTextLength(big::Key key) = 0;                                               // 18
  virtual const char16_t* GetText(big::Key key) = 0;                                              // 19
  virtual uint32_t GetOutput(big::Key key) = 0;                                                   // 20
  virtual void* GetLinked(big::Key key) = 0;                                                      // 21
  virtual void* GetLinked2(big::Key key) = 0;                                                     // 22
  virtual big::Key GetSound(big::Key key) = 0;                                                    // 23
  virtual int32_t GetSubtitle(big::Key key) = 0;                                                  // 24
  virtual int32_t GetWord(big::Key key) = 0;                                                      // 25
};

class DialogSDK_Implementation final : public DialogSDK_Interface {
 public:
  uint32_t GetKind() const override { return 3; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<DialogSDK_Interface>(this, id); }
  void SetVoiceLanguage(int32_t language) override;
  void* GetSoundLibrary() override;
  void SetTextLanguage(int32_t language) override;
  int32_t GetTextLanguage() override;
  void SetLanguages(int32_t language) override;
  bool Begin(const DialogTextList* list, uint32_t rank, DialogIterator* it) override;
  uint32_t GetDialogFileCount(const DialogTextList* list) override;
  bool NextLine(DialogIterator* it) override;
  bool MoveTo(DialogIterator* it, uint32_t localKey, int32_t alternative) override;
  // Shares MoveTo's search, so a change there applies to both. MoveToLine(it, 7) is exactly
  // MoveTo(it, 7, -1).
  bool MoveToLine(DialogIterator* it, uint32_t localKey) override { return MoveTo(it, localKey, -1); }
  uint32_t GetTextList(const DialogTextList* list, uint32_t id, DynamicArray<big::Key>* out) override;
  // The last argument picks the value: 0 for the category, 1 and 2 for the two user values. All
  // three getters go through EntryValue, so a list or id without an entry is handled in one place
  // for them.
  int32_t GetCategory(const DialogTextList* list, uint32_t id) override { return EntryValue(list, id, 0); }
  int32_t GetUser0(const DialogTextList* list, uint32_t id) override { return EntryValue(list, id, 1); }
  int32_t GetUser1(const DialogTextList* list, uint32_t id) override { return EntryValue(list, id, 2); }
  float GetDuration(big::Key key) override;
  uint32_t GetTextLength(big::Key key) override;
  const char16_t* GetText(big::Key key) override;
  uint32_t GetOutput(big::Key key) override;
  void* GetLinked(big::Key key) override;
  // Gives the same answer as GetLinked for every key; the two operations differ only in their slot
  // in the interface.
  void* GetLinked2(big::Key key) override { return GetLinked(key); }
  big::Key GetSound(big::Key key) override;
  int32_t GetSubtitle(big::Key key) override;
  int32_t GetWord(big::Key key) override;

 private:
  // Static, so it can use only its arguments and no component state. The numbers passed as which
  // are fixed by the three getters above and must change together with them.
  static int32_t EntryValue(const DialogTextList* list, uint32_t id, uint32_t which);
};
extern com::ClassDescriptor g_DialogSDK_ImplementationDescriptor;

}  // namespace ZoRNs
