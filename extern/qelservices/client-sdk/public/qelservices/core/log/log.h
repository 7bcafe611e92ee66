#pragma once
// The client's log: levels and categories with their names, the line
// filter, the prefix formatter and the event log that hands finished lines
// to its output. Lines are filtered at the call site before any text is
// built:
//
//   logLine(LogLevel_Warning, LogCategory_Core, [&](LogStream& s) { s << "count " << n; });
//
// A line reads "(14h05m09s) [QelServices - Warning| Core]: text" and ends
// with exactly one line end.
#include <atomic>
#include <cstdint>
#include <source_location>

#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/memory/rootobject.h"
#include "qelservices/core/types/string.h"

namespace trace {
class ChannelLog;
}

namespace qelservices {

enum LogLevel : int32_t {
  LogLevel_Begin = 0,
  LogLevel_Debug = 1,
  LogLevel_Info = 2,
  LogLevel_Warning = 3,
  LogLevel_Error = 4,
  LogLevel_Always = 5,
  LogLevel_End = 6,
};

enum LogCategory : int32_t {
  LogCategory_Begin = 0,
  LogCategory_Core = 0,
  LogCategory_HttpEngine = 1,
  LogCategory_Event = 2,
  LogCategory_Job = 3,
  LogCategory_Task = 4,
  LogCategory_Scheduler = 5,
  LogCategory_Test = 6,
  LogCategory_Authentication = 7,
  LogCategory_Configuration = 8,
  LogCategory_Entity = 9,
  LogCategory_Friend = 10,
  LogCategory_Localization = 11,
  LogCategory_Profile = 12,
  LogCategory_SocialFeed = 13,
  LogCategory_CorvixWin = 14,
  LogCategory_User = 15,
  LogCategory_Websocket = 16,
  LogCategory_Http = 17,
  LogCategory_Connection = 18,
  LogCategory_Messaging = 19,
  LogCategory_News = 20,
  LogCategory_SecondaryStore = 21,
  LogCategory_Notification = 22,
  LogCategory_Async = 23,
  LogCategory_UserContent = 24,
  LogCategory_End = 25,
};

// Names as lines write them; the empty text for any other value.
const char* getLogLevelName(int32_t level);
const char* getLogCategoryName(int32_t category);

// Receives finished lines.
class LogOutput : public RootObject {
 public:
  virtual ~LogOutput() = default;
  virtual void write(const String& line, LogLevel level, const String& source, int32_t sourceLine) = 0;
};

// The client's output: the engine's channel log, on the client's channel,
// with the severities 1 (Debug, Info), 2 (Warning), 4 (Error, Always), 0
// otherwise, and the one-byte forms of the line and the source path.
class EngineLogOutput : public LogOutput {
 public:
  // The engine log the lines go to; null drops them.
  explicit EngineLogOutput(trace::ChannelLog* channelLog = nullptr) : m_channelLog(channelLog) {}
  static uint32_t severityOf(LogLevel level);
  void write(const String& line, LogLevel level, const String& source, int32_t sourceLine) override;
  trace::ChannelLog* getChannelLog() const { return m_channelLog; }

 private:
  trace::ChannelLog* m_channelLog;
};

// Where the prefix reads the local time of day (replaceable for tests).
class LocalTimeSource {
 public:
  virtual ~LocalTimeSource() = default;
  virtual void getLocalTimeOfDay(int& hour, int& minute, int& second) = 0;
};

class LogFormatter : public RootObject {
 public:
  enum Flags : uint32_t {
    Flag_LineNumber = 1,
    Flag_ThreadId = 2,
    Flag_LocalTime = 4,
  };

  StdString getPrefix();

  uint32_t m_flags = Flag_LocalTime;
  // Atomic: lines are written from several threads.
  std::atomic<uint32_t> m_lineNumber{0};
  // Null: the platform's local time.
  LocalTimeSource* m_timeSource = nullptr;
};

class EventLog : public RootObject {
 public:
  // The output is the engine's channel log given (null: lines dropped).
  explicit EventLog(trace::ChannelLog* channelLog = nullptr);
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Checks the category, makes the text one line (unless raw) and hands
  // the prefixed line to the output.
  void log(LogLevel level, LogCategory category, const String& text, const String& source, int32_t sourceLine);

  bool isEnabled(LogLevel level, LogCategory category) const;

  // Takes ownership; null leaves the log without output. Safe while other
  // threads log: the old output is deleted once no line is being written
  // to it.
  void setOutput(LogOutput* output);
  LogFormatter& getFormatter() { return *m_formatter; }
  // The engine log the client was given, whatever its output now.
  trace::ChannelLog* getChannelLog() const { return m_channelLog; }

  uint32_t m_categoryMask = 0xFFFFFFFFu;
  // Atomic: a host (or test) may change it while the client's threads log.
  std::atomic<int32_t> m_minimumLevel{LogLevel_Warning};
  bool m_raw = false;

 private:
  trace::ChannelLog* m_channelLog = nullptr;
  LogOutput* m_output = nullptr;
  LogFormatter* m_formatter = nullptr;
  // Held while a line is written and while the output is replaced.
  CriticalSection m_outputLock{"EventLog::m_outputLock"};
};

// True when the client is initialised and its log takes lines of this
// level and category (Warning and above ignore the category mask).
bool isLogEnabled(LogLevel level, LogCategory category);

// A message stream: hexadecimal numbers carry "0x", booleans are words.
class LogStream : public StdStringStream {
 public:
  LogStream();
};

// Builds "[QelServices - <level>| <category>]: " + text + "\n" and hands it
// to the live log. The builder runs only when the line passes the filter.
void writeLogLine(LogLevel level, LogCategory category, LogStream& stream, const std::source_location& where);
void beginLogLine(LogLevel level, LogCategory category, LogStream& stream);

template <class Build>
void logLine(LogLevel level, LogCategory category, Build&& build,
             const std::source_location& where = std::source_location::current()) {
  if (!isLogEnabled(level, category)) return;
  LogStream stream;
  beginLogLine(level, category, stream);
  build(stream);
  writeLogLine(level, category, stream, where);
}

inline void logText(LogLevel level, LogCategory category, const char* text,
                    const std::source_location& where = std::source_location::current()) {
  logLine(level, category, [text](LogStream& s) { s << text; }, where);
}

}  // namespace qelservices
