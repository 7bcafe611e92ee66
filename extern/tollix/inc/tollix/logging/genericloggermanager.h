#pragma once
// The registered loggers, and the callbacks through which the log writer
// learns when loggers come and go. No lock: loggers register in their
// constructors and unregister in their destructors.
#include <cstdint>

#include "tollix/container/dlist.h"
#include "tollix/core/singleton.h"
#include "tollix/logging/genericlogger.h"

namespace Tollix {

class GenericLoggerManager {
 public:
  using Callback = CallbackRecord<void(GenericLogger* logger)>;

  GenericLoggerManager() = default;
  ~GenericLoggerManager();
  GenericLoggerManager(const GenericLoggerManager&) = delete;
  GenericLoggerManager& operator=(const GenericLoggerManager&) = delete;

  bool Register(GenericLogger* logger);
  void Unregister(GenericLogger* logger);
  // Library shutdown: every logger leaves.
  void UnregisterAll();
  // Called at once for every registered logger, then for each new one.
  void SetAddedCallback(const Callback& callback);
  void SetRemovedCallback(const Callback& callback);
  uint32_t GetLoggerCount() const { return m_Loggers.GetCount(); }

 private:
  DList<GenericLogger> m_Loggers;
  Callback m_Added;
  Callback m_Removed;
};

TOLLIX_SINGLETON_ACCESSOR(GenericLoggerManager)

}  // namespace Tollix
