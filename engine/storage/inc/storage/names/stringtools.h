#pragma once
// The name tools: validation of file and resource names, keys embedded in
// file names ("door^000000AB.tex"), extensions, path elements, lists,
// whole-word replacement and 64-bit name hashes. Stateless.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"

namespace Drive::StringTools {

// Validation codes.
enum NameValidation : int32_t {
  kNameNull = 0,
  kNameEmpty = 1,
  kNameTooLong = 2,
  kNameForbiddenCharacter = 3,
  kNameBlanks = 4,
  kNameEndsWithDot = 5,
  kNameValid = 6,
};

class Interface : public com::Component {
 public:
  virtual bool StartsWith(const std::string& text, const std::string& prefix) = 0;
  virtual bool EndsWith(const std::string& text, const std::string& suffix) = 0;
  virtual bool EndsWithNoCase(const std::string& text, const std::string& suffix) = 0;
  virtual void ReplaceWholeWord(std::string& text, const std::string& word, const std::string& replacement) = 0;
  virtual void Tokenize(const std::string& text, std::vector<std::string>& tokens, const std::string& delimiters) = 0;
  virtual void NormalizeWildcard(std::string& text) = 0;
  virtual int32_t ValidateName(const char* name) = 0;
  // Bounded copy: a message longer than the buffer is cut.
  virtual void GetValidationMessage(int32_t code, size_t size, char* buffer) = 0;
  // The dot of the extension, or null; see the implementation.
  virtual const char* FindExtension(const char* name, bool* isLink) = 0;
  virtual void FormatKeyedName(char* buffer, size_t size, const char* name, const big::Key* key) = 0;
  // Takes the key out of the name (changed in place); big::InvalidKey when
  // the name carries none.
  virtual big::Key* ParseKeyedName(big::Key* key, char* name) = 0;
  virtual big::Key* KeyFromPath(big::Key* key, const char* path) = 0;
  virtual bool HasKey(const char* name) = 0;
  // Copies the first element into buffer (bufferSize bytes, cut to fit).
  virtual const char* NextPathElement(char* buffer, size_t bufferSize, const char* path) = 0;
  virtual bool HasPathSeparator(const char* text) = 0;
  virtual uint64_t Hash64(const char* text) = 0;
  virtual uint64_t Hash64NoCase(const char* text) = 0;
};

}  // namespace Drive::StringTools

namespace StringTools {

class Implementation final : public Drive::StringTools::Interface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Drive::StringTools::Interface>(this, id); }

  bool StartsWith(const std::string& text, const std::string& prefix) override;
  bool EndsWith(const std::string& text, const std::string& suffix) override;
  bool EndsWithNoCase(const std::string& text, const std::string& suffix) override;
  void ReplaceWholeWord(std::string& text, const std::string& word, const std::string& replacement) override;
  void Tokenize(const std::string& text, std::vector<std::string>& tokens, const std::string& delimiters) override;
  void NormalizeWildcard(std::string& text) override;
  int32_t ValidateName(const char* name) override;
  void GetValidationMessage(int32_t code, size_t size, char* buffer) override;
  const char* FindExtension(const char* name, bool* isLink) override;
  void FormatKeyedName(char* buffer, size_t size, const char* name, const big::Key* key) override;
  big::Key* ParseKeyedName(big::Key* key, char* name) override;
  big::Key* KeyFromPath(big::Key* key, const char* path) override;
  bool HasKey(const char* name) override;
  const char* NextPathElement(char* buffer, size_t bufferSize, const char* path) override;
  bool HasPathSeparator(const char* text) override;
  uint64_t Hash64(const char* text) override;
  uint64_t Hash64NoCase(const char* text) override;
};

extern com::ClassDescriptor g_ImplementationDescriptor;

}  // namespace StringTools

namespace Drive::StringTools {
extern com::InterfacePointer<Interface> g_pInterface;
}
