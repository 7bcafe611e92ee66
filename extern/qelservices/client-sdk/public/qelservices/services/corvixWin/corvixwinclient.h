#pragma once
// The launcher actions of the player: what the player can complete in the
// game, with values, completion and images, from the profile's actions
// resource.
#include <cstdint>
#include <vector>

#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/tasks/jobmanager.h"
#include "qelservices/core/tasks/jobsequence.h"
#include "qelservices/services/http/httpclient.h"

namespace qelservices {

class Facade;

inline constexpr int32_t kCorvixWinErrorInvalidParameters = 1281;

struct ActionImage {
  String m_type;
  // The movie base URL followed by the entry's "url".
  String m_url;
};

struct ActionInfo {
  String m_id;
  String m_name;
  String m_description;
  int32_t m_value = 0;
  bool m_completed = false;
  std::vector<ActionImage, ContainerAllocator<ActionImage>> m_images;
};

using ActionInfoList = std::vector<ActionInfo, ContainerAllocator<ActionInfo>>;

// Reads one element of the "actions" array; false, with an Error line
// listing what is missing, without an id, name, description or value.
bool parseActionInfo(ActionInfo& action, const Json& object, const String& movieBaseUrl);

class CorvixWinClient : public RootObject {
 public:
  explicit CorvixWinClient(Facade& facade);
  CorvixWinClient(const CorvixWinClient&) = delete;
  CorvixWinClient& operator=(const CorvixWinClient&) = delete;

  // The actions of the player in the space (the configured one when the
  // text is empty). Fails at once with 258 without a valid session.
  AsyncResult<ActionInfoList> requestActions(const String& spaceId);

 private:
  Facade& m_facade;
  JobManager m_jobManager{5};
};

// GET "<actions URL>?age=21&spaceId=...&limit=100&locale=..." with the
// query values percent-encoded and the profile id put into the path only
// when it is a well-formed GUID.
class JobRequestActions : public JobSequence<ActionInfoList> {
 public:
  JobRequestActions(const AsyncResult<ActionInfoList>& result, Facade& facade, const String& spaceId);

 private:
  void requestActions();
  void onHttpResponse();
  // Empty when the request cannot be made (the reason logged); error 258
  // without a session.
  String buildUrl(ErrorDetails& error);

  Facade& m_facade;
  String m_spaceId;
  HttpResponseResult m_call;
};

}  // namespace qelservices
