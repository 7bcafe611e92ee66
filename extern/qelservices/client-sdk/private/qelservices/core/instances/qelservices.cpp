/*
 * Starts and stops the one shared InstancesManager and passes application id and locale requests
 * on to it. initialize checks the configuration first and creates the manager only when the id,
 * build id and environment are accepted. The getters return an empty string when there is no
 * manager, and setLocaleCode then does nothing.
 */
#include "qelservices/core/instances/qelservices.h"

#include "qelservices/core/JSON/json.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/types/guid.h"

namespace qelservices::QelServices {

namespace {

bool hasForbiddenCharacter(const String& text) {
  for (const char* c = kForbiddenBuildIdCharacters; *c != '\0'; ++c) {
    if (text.find(String(c, 1)) >= 0) return true;
  }
  return false;
}

}  // namespace

uint32_t initialize(const GameConfig& gameConfig, const SystemConfig& systemConfig) {
  if (!Guid::isValid(gameConfig.m_applicationId, true)) return Initialize_InvalidApplicationId;
  if (hasForbiddenCharacter(gameConfig.m_applicationBuildId)) return Initialize_InvalidBuildId;
  // 15 is the last value accepted and 16 the first refused.
  if (gameConfig.m_environment >= 16) return Initialize_InvalidEnvironment;
  check(InstancesManager::getInstanceNoCheck() == nullptr, "InstancesManager::getInstanceNoCheck() == NULL",
        "QelServices doesn't support incremental initialize/uninitialize pattern.");
  InstancesManager::createOrReference(gameConfig, systemConfig);
  return Initialize_Success;
}

uint32_t uninitialize() {
  const uint32_t result = InstancesManager::releaseInstance();
  // The JSON hooks stay in place as long as releaseInstance returns something other than 0.
  if (result == 0) resetJsonMemoryHooks();
  return result;
}

bool uninitializeBounded(uint32_t maxCalls, UninitializeWaiter& waiter) {
  for (uint32_t call = 0; call < maxCalls; ++call) {
    // Waits fall between attempts: with maxCalls 3 and no success there are three calls and two
    // waits. With maxCalls 0 the result is false and nothing is released.
    if (call > 0) waiter.wait();
    if (uninitialize() == 0) return true;
  }
  return false;
}

String getApplicationId() {
  InstancesManager* manager = InstancesManager::getInstance();
  return manager ? manager->getApplicationId() : String();
}

String getLocaleCode() {
  InstancesManager* manager = InstancesManager::getInstance();
  return manager ? manager->getLocaleCode() : String();
}

void setLocaleCode(const String& code) {
  if (InstancesManager* manager = InstancesManager::getInstanceNoCheck()) manager->setLocaleCode(code);
}

}  // namespace qelservices::QelServices
