#pragma once
// URL requests and transfers. Scripts and actions queue load requests on
// the player; the frame cycle starts them, a started request with a target
// becomes a transfer that the host performs through the port, and the host
// reports its progress back as transfer events naming the transfer by its
// serial. The transfer manager lists the transfers of every player of one
// memory context; it takes no lock, so those players must never be driven
// by two threads at once (one thread after another is fine: the game
// advances a movie on whichever job worker takes its frame).
#include <atomic>
#include <cstdint>

#include "plyx/core/script/scriptvalue.h"

namespace plyx {

class PlayerCore;
class ScriptObject;
class SpriteInstance;
struct MovieContext;
class TransferManager;

// The record of one MovieClipLoader load: the target path (or level name),
// the level number (-1 for a clip), the loader object (counted) and the
// marks of the reported start and completion.
struct LoaderRecord {
  char* target = nullptr;
  int32_t level = -1;
  ScriptObject* loader = nullptr;
  bool started = false;
  bool completed = false;

  static LoaderRecord* Create(PlayerCore* player, ScriptObject* loader, const char* target, int32_t level);
  static void Destroy(LoaderRecord* record);
};

// A queued URL request. Every text is owned; the target value is a level
// number, a clip path (string) or a script object.
struct LoadRequest {
  static constexpr uint32_t kHasTarget = 0x1;   // the target value names where the load goes
  static constexpr uint32_t kVariables = 0x2;   // load variables (plain data), not a movie
  static constexpr uint32_t kSendOnly = 0x20;   // dispatched to the host without a target
  static constexpr uint32_t kTargetClip = 0x40;
  static constexpr uint32_t kIntoObject = 0x80;
  static constexpr uint32_t kLibrary = 0x100;
  static constexpr uint32_t kReplace = 0x800;
  // Methods.
  static constexpr int32_t kMethodNone = 0;
  static constexpr int32_t kMethodGet = 1;
  static constexpr int32_t kMethodPost = 2;

  LoadRequest* next = nullptr;
  char* url = nullptr;
  char* window = nullptr;       // a browser window name, or null
  char* postData = nullptr;
  int32_t postLength = 0;
  char* headers = nullptr;      // header text (content type first), or null
  int32_t method = kMethodNone;
  uint32_t flags = 0;
  MovieContext* context = nullptr;  // counted
  ScriptValue caller;               // the requesting clip (a clip reference)
  ScriptValue target;               // level number, clip path or script object
  LoaderRecord* loader = nullptr;
  // The input context at the time the request was queued.
  uint16_t inputKind = 0;
  uint32_t inputCount = 0;

  // A new empty request of the player's memory holding the player's
  // current input context; null when out of memory.
  static LoadRequest* Create(PlayerCore* player);
  static void Destroy(LoadRequest* request);
};

// Whether a movie can be loaded in the clip's place: it has a parent
// clip and is no level.
bool CanHoldLoadedRoot(SpriteInstance* clip);
// A new root that shows a loaded movie in the clip's place (the clip goes),
// marked with the load's sequence; null when the clip cannot hold one or
// memory runs out.
SpriteInstance* PlaceRootForClip(PlayerCore* player, SpriteInstance* clip, uint32_t sequence);

// What the host is handed to open a transfer.
struct TransferOpen {
  const char* url = nullptr;
  const char* headers = nullptr;
  const char* postData = nullptr;
  int32_t postLength = 0;
  int32_t method = 0;
  uint32_t flags = 0;
};

// One started request.
class Transfer {
 public:
  // Data formats of the received bytes.
  static constexpr int32_t kFormatUnknown = 0;
  static constexpr int32_t kFormatBody = 1;   // a movie, or the body for a script object
  static constexpr int32_t kFormatPlain = 2;  // variables into a level or clip
  static constexpr int32_t kPlainFirstSize = 16384;
  static constexpr int32_t kBlockSize = 8192;

  // Registers a new transfer for the request's data (the request keeps its
  // parts); null when out of memory.
  static Transfer* Create(PlayerCore* player, TransferManager* manager, const LoadRequest& request,
                          const char* resolvedUrl, uint32_t sequence);
  static void Destroy(Transfer* transfer);

  uint32_t Serial() const { return serial_; }
  PlayerCore* Owner() const { return player_; }
  bool Finished() const { return finished_; }
  bool StartReported() const { return startReported_; }
  uint32_t Flags() const { return flags_; }
  const char* Url() const { return url_; }
  SpriteInstance* Target() const { return target_; }
  int32_t HttpStatus() const { return httpStatus_; }
  void SetHttpStatus(int32_t status) { httpStatus_ = status; }
  LoaderRecord* Loader() const { return loader_; }
  // Takes the loader record over.
  void AdoptLoader(LoaderRecord* record) {
    LoaderRecord::Destroy(loader_);
    loader_ = record;
  }
  bool LoaderFlag() const { return loader_ != nullptr; }
  int32_t BytesReceived() const { return received_; }
  int32_t BytesExpected() const { return expected_; }
  int32_t DataFormat() const { return format_; }

  // The stored target value: a level number, a clip path or an object.
  const ScriptValue& TargetValue() const { return targetValue_; }
  // Whether the target value is a number converting to level 0.
  bool TargetIsLevel0() const;

  // The host events.
  void Started();
  void DataArrived(const uint8_t* bytes, int32_t count);
  void Completed();
  void Failed();
  // Drops the transfer's link to a sprite that goes away; a transfer that
  // loses its target ends without reporting.
  void ForgetSprite(const SpriteInstance* sprite);
  // Ends the transfer as failed when it has not finished.
  void Cancel();

 private:
  friend class TransferManager;
  Transfer() = default;
  ~Transfer() = default;
  // Creates the target of a movie load; false when the transfer is dropped.
  bool CreateTarget();
  bool ReceiveMovie(const uint8_t* bytes, int32_t count);
  bool ReceiveData(const uint8_t* bytes, int32_t count);
  bool Grow(int32_t needed, bool doubling);
  void Progress();
  void Deliver(bool success);
  void DeliverToObject(bool success);
  void DeliverVariables(bool success);
  void RaiseLoaderEvent(const char* name, const ScriptValue* args, uint32_t count);
  // The HTTP status the host reported (none: nothing) as onHttpStatus to
  // the loader's listeners or the LoadVars/XML object.
  void RaiseHttpStatus();
  bool LoaderTarget(ScriptValue* out);
  void PublishBytes(bool total, int32_t n);
  void Finish();
  void ReleaseData();

  TransferManager* manager_ = nullptr;
  Transfer* next_ = nullptr;
  uint32_t serial_ = 0;
  PlayerCore* player_ = nullptr;
  MovieContext* context_ = nullptr;  // counted
  bool finished_ = false;
  bool targetGone_ = false;
  bool startReported_ = false;
  bool completeReported_ = false;
  char* url_ = nullptr;
  uint32_t flags_ = 0;
  uint32_t sequence_ = 0;
  ScriptValue targetValue_;
  SpriteInstance* target_ = nullptr;  // a movie root receiving the load
  int32_t httpStatus_ = 0;
  LoaderRecord* loader_ = nullptr;
  // Received bytes: the header bytes until the format is known, then the
  // body of a script-object target or the plain data.
  int32_t format_ = kFormatUnknown;
  uint8_t* buffer_ = nullptr;
  int32_t capacity_ = 0;
  int32_t received_ = 0;
  int32_t expected_ = -1;
  uint8_t* movie_ = nullptr;  // the movie buffer handed to the target root
  int32_t movieCapacity_ = 0;
};

// Calls the object's "onData" with the text (null: undefined) and runs
// the actions the call queued; CallObjectMethod does so for any method.
void CallOnData(PlayerCore* player, ScriptObject* object, const char* text);
void CallObjectMethod(PlayerCore* player, ScriptObject* object, const char* name, ScriptValue* args, int32_t count);

class TransferManager {
 public:
  static constexpr uint32_t kMaxActive = 35;

  TransferManager() = default;
  ~TransferManager();
  TransferManager(const TransferManager&) = delete;
  TransferManager& operator=(const TransferManager&) = delete;

  uint32_t Count() const { return count_; }
  uint32_t CountActive();
  // The unfinished transfer with that serial; null when finished or gone.
  Transfer* FindUnfinished(uint32_t serial);
  Transfer* FindFinished(uint32_t serial);
  bool IsRegistered(const Transfer* transfer);
  // Ends every unfinished transfer loading into the sprite.
  void CancelSprite(const SpriteInstance* sprite);
  // Ends and deletes every transfer of the player.
  void CancelPlayer(PlayerCore* player);
  void DeleteFinished();
  // Every unfinished transfer whose target is not level 0 fails.
  void FailNonLevel0Transfers();
  // Whether a newer movie load into the same level or clip was issued
  // while this one waited.
  bool NewerLoadIssued(const Transfer* transfer);

 private:
  friend class Transfer;
  // Marks the manager in use for one walk; a walk while another thread's
  // is under way is a caller's fault, caught in debug builds.
  class Walk;
  void Register(Transfer* transfer);
  void Unregister(Transfer* transfer);

  Transfer* head_ = nullptr;
  uint32_t count_ = 0;
  uint32_t serialCounter_ = 0;
  std::atomic<bool> walking_{false};
};

}  // namespace plyx
