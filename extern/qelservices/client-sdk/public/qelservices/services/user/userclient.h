#pragma once
// The user service of a facade: it repairs the player's account in the
// background after a login whose session reports missing required
// information. The repair reads the player's own user information,
// compares it with what the platform knows (the country and language of
// the user's locale), sends what is missing or malformed, extends the
// session and checks that the issue is gone.
#include <cstdint>
#include <memory>

#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/tasks/jobmanager.h"
#include "qelservices/core/tasks/jobsequence.h"
#include "qelservices/services/http/httpclient.h"
#include "qelservices/services/user/userinfo.h"

namespace qelservices {

class Facade;

inline constexpr int32_t kUserErrorNoSession = 0x102;
inline constexpr int32_t kUserErrorNoUser = 0x103;
inline constexpr int32_t kUserErrorRepairFailed = 0xA00;

// What the platform knows of the user; the date of birth, age and age
// group stay unset on this platform.
struct UserInfoPlatform {
  String m_country;
  String m_language;
  Date m_dateOfBirth;
  int32_t m_age = 0;
  int32_t m_ageGroup = 0;
};

// The user's locale: the country of its international dialling number and
// the language of its primary language number; each empty when the
// repair's tables do not know it (an unknown language is not guessed).
UserInfoPlatform readPlatformUserInfo();

// The changes that repair the user's date of birth, country and language
// from the platform's information; false when there is nothing to send.
bool buildUserInfoUpdate(const UserInfoOwn& user, const UserInfoPlatform& platform, UserInfoUpdate& update);

class UserClient : public RootObject {
 public:
  explicit UserClient(Facade& facade);
  ~UserClient();
  UserClient(const UserClient&) = delete;
  UserClient& operator=(const UserClient&) = delete;

  // Starts a repair unless one runs.
  void tryFixAccountIssues();
  AsyncResultBase getLastRepairResult() const;
  Facade& getFacade() { return m_facade; }

 private:
  Facade& m_facade;
  mutable CriticalSection m_lock{"UserClient::m_lock"};
  AsyncResultBase m_lastRepair;
  std::unique_ptr<JobManager> m_jobManager;
};

// GET of the player's own user; the answer read into the result's value.
class JobRequestOwnUserInfo : public JobSequence<UserInfoOwn> {
 public:
  JobRequestOwnUserInfo(const AsyncResult<UserInfoOwn>& result, Facade& facade);

 private:
  void sendRequest();
  void onHttpResponse();

  Facade& m_facade;
  HttpResponseResult m_call;
};

// PUT of the changes to the player's own user.
class JobUpdateUser : public JobSequence<NoValue> {
 public:
  JobUpdateUser(const AsyncResult<NoValue>& result, Facade& facade, const UserInfoUpdate& update);

 private:
  void sendRequest();
  void onHttpResponse();

  Facade& m_facade;
  UserInfoUpdate m_update;
  HttpResponseResult m_call;
};

// The repair; every failure ends it with 0xA00 (2 when the repair itself
// is switched off).
class JobFixAccountIssues : public JobSequence<NoValue> {
 public:
  JobFixAccountIssues(const AsyncResult<NoValue>& result, Facade& facade);
  ~JobFixAccountIssues() override;

 private:
  void getUserInfo();
  void getUserInfoPlatform();
  void updateAccount();
  void extendSession();
  void reportOutcome();
  void fail();

  Facade& m_facade;
  bool m_issuesFound = false;
  std::unique_ptr<JobManager> m_jobManager;
  AsyncResult<UserInfoOwn> m_userInfoResult;
  AsyncResult<UserInfoPlatform> m_platformResult;
  AsyncResult<NoValue> m_updateResult;
  AsyncResult<NoValue> m_extendResult;
  std::unique_ptr<JobManager> m_extendJobManager;
};

}  // namespace qelservices
