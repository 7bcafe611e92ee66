#pragma once
// The services through which a player reaches its embedding besides the
// rendering host: the call handler, the sound service and the translator.
// Each player starts with the process-wide default objects; results are 0
// handled, -18 not handled (the defaults), other negative values failures.
#include <cstdint>

namespace plyx {

class PlyxApiPlayer;
struct PlyxRequestDescriptor;

inline constexpr int32_t kPlyxNotHandled = -18;

// Receives a UTF-16 text (terminated by 0); the caller owns it and reads
// the text after the call.
class PlyxTextSink {
 public:
  virtual ~PlyxTextSink() = default;
  virtual void SetText(const char16_t* text) = 0;
};

class PlyxService {
 public:
  virtual ~PlyxService() = default;
  // The player on whose behalf a call runs; null between calls.
  PlyxApiPlayer* currentPlayer = nullptr;
  // The movie's request behind the call (its input kind, word and data);
  // null between calls and for calls without one.
  const PlyxRequestDescriptor* currentRequest = nullptr;
};

// What the host learns of a movie's request: the request word, the kind of
// input that caused it (0-6, 7 for any other), and its data (256 marks a
// list, whose first item the pointer is).
struct PlyxRequestDescriptor {
  static constexpr uint32_t kListSize = 256;
  uint32_t request = 0;
  uint32_t kind = 7;
  uint32_t dataSize = 0;
  const void* data = nullptr;
  // The core's input code as the host's kind.
  static uint32_t KindOf(uint32_t coreCode);
};

class PlyxCallHandler : public PlyxService {
 public:
  virtual void OnCall(int32_t* result, void* movie, int32_t argc, const char16_t* const* args, PlyxTextSink* sink);
  virtual void OnQueryValue(int32_t* result, void* movie, const char16_t* name, const char16_t* argument,
                            PlyxTextSink* sink);
  // A call whose answer matters beyond its code: argc arguments, the first
  // the message, then one argument passed apart (null when none), and a
  // sink for a result text (null when none is wanted).
  virtual void OnMessage(int32_t* result, void* movie, int32_t argc, const char16_t* const* args,
                         const char16_t* last, PlyxTextSink* sink);
};

class PlyxSoundService : public PlyxService {
 public:
  virtual void Play(int32_t* result, void* sound, int32_t loopCount, double startSeconds);
};

class PlyxTranslator : public PlyxService {
 public:
  // The default writes "{PLYXLOC:<key>}" to the sink and ignores the
  // arguments.
  virtual void Translate(int32_t* result, const char16_t* key, int32_t argc, const char16_t* const* args,
                         PlyxTextSink* sink);
};

PlyxCallHandler* DefaultCallHandler();
PlyxSoundService* DefaultSoundService();
PlyxTranslator* DefaultTranslator();

}  // namespace plyx
