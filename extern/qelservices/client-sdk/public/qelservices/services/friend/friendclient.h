#pragma once
// The facade's client of the friends service. The game asks nothing of
// that service: the client has no operation, and the facade only destroys
// one its slot holds.
#include "qelservices/core/tasks/jobmanager.h"

namespace qelservices {

class FriendClient : public RootObject {
 public:
  FriendClient();
  // Cancels the jobs still running.
  ~FriendClient();
  FriendClient(const FriendClient&) = delete;
  FriendClient& operator=(const FriendClient&) = delete;

 private:
  JobManager m_jobManager{1};
};

}  // namespace qelservices
