/*
 * Turns log calls into single lines and hands them to an output, by default one that writes to the
 * engine's trace channel. A caller fills a LogStream after beginLogLine and passes it to
 * writeLogLine, which sends the text to the client's EventLog; that adds the formatter's prefix
 * and writes under a lock. Level and category filtering is a separate question, answered by
 * isLogEnabled, and log itself does not repeat it.
 */
#include "qelservices/core/log/log.h"

#include <cstdio>
#include <ios>

#include "kernel/trace/channellog.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/helpers/liveclient.h"
#include "win32/process.h"
#include "win32/thread.h"

namespace qelservices {

namespace {

// Indexed by the level's value, so the order must follow the LogLevel enum.
constexpr const char* kLevelNames[] = {"LogLevelBegin", "Debug", "Info", "Warning", "Error", "Always", "LogLevelEnd"};

constexpr const char* kCategoryNames[] = {
    "Core",         "HttpEngine", "Event",   "Job",     "Task",           "Scheduler",    "Test",
    "Authentication", "Configuration", "Entity", "Friend", "Localization", "Profile",  "SocialFeed",
    "CorvixWin",    "User",       "Websocket", "Http",  "Connection",     "Messaging",    "News",
    "SecondaryStore", "Notification", "Async", "UserContent"};

}  // namespace

const char* getLogLevelName(int32_t level) {
  return level >= LogLevel_Begin && level <= LogLevel_End ? kLevelNames[level] : "";
}

const char* getLogCategoryName(int32_t category) {
  // The end value is excluded here, unlike for levels, because this table has no name for it.
  return category >= LogCategory_Begin && category < LogCategory_End ? kCategoryNames[category] : "";
}

uint32_t EngineLogOutput::severityOf(LogLevel level) {
  switch (level) {
    case LogLevel_Debug:
    case LogLevel_Info:
      return 1;
    case LogLevel_Warning:
      return 2;
    case LogLevel_Error:
    case LogLevel_Always:
      return 4;
    default:
      return 0;
  }
}

void EngineLogOutput::write(const String& line, LogLevel level, const String& source, int32_t sourceLine) {
  String narrowLine(line);
  String narrowSource(source);
  trace::WriteChannelLog(m_channelLog, kQelServicesChannel, severityOf(level), narrowLine.getNarrow(), narrowSource.getNarrow(),
                         static_cast<uint32_t>(sourceLine));
}

StdString LogFormatter::getPrefix() {
  StdString prefix = "(";
  char piece[32];
  if (m_flags & Flag_ThreadId) {
    std::snprintf(piece, sizeof(piece), "%x|", static_cast<unsigned>(win32::GetCurrentThreadId()));
    prefix += piece;
  }
  if (m_flags & Flag_LineNumber) {
    // fetch_add returns the value before the increase, so the stored number is the one the next
    // line will get.
    std::snprintf(piece, sizeof(piece), "#%d|", static_cast<int>(m_lineNumber.fetch_add(1)));
    prefix += piece;
  }
  if (m_flags & Flag_LocalTime) {
    int hour = 0, minute = 0, second = 0;
    if (m_timeSource) {
      m_timeSource->getLocalTimeOfDay(hour, minute, second);
    } else {
      win32::SYSTEMTIME now{};
      win32::GetLocalTime(&now);
      hour = now.wHour;
      minute = now.wMinute;
      second = now.wSecond;
    }
    std::snprintf(piece, sizeof(piece), "%02dh%02dm%02ds|", hour, minute, second);
    prefix += piece;
  }
  // Just the opening bracket means that no flag added a piece, and the line gets no prefix at all.
  if (prefix.size() == 1) return StdString();
  // Each piece ends in a bar, and the last bar becomes the bracket: "(1a2c|#7|" turns into
  // "(1a2c|#7) ".
  prefix.back() = ')';
  prefix += ' ';
  return prefix;
}

EventLog::EventLog(trace::ChannelLog* channelLog)
    : m_channelLog(channelLog), m_output(new EngineLogOutput(channelLog)), m_formatter(new LogFormatter) {}

EventLog::~EventLog() {
  delete m_output;
  delete m_formatter;
}

// Takes ownership of the output. The old one is deleted under the lock, so no other thread can be
// writing through it in log. With null, later lines are dropped.
void EventLog::setOutput(LogOutput* output) {
  ScopedLock guard(m_outputLock);
  delete m_output;
  m_output = output;
}

bool EventLog::isEnabled(LogLevel level, LogCategory category) const {
  if (level < m_minimumLevel) return false;
  // Warnings and above ignore the category mask. For lower levels the category picks a bit, so
  // category 3 tests mask value 8; the range check keeps the shift within 32 bits.
  if (level > LogLevel_Info) return true;
  return category >= 0 && category < 32 && (m_categoryMask & (1u << category)) != 0;
}

void EventLog::log(LogLevel level, LogCategory category, const String& text, const String& source,
                   int32_t sourceLine) {
  verify(static_cast<int32_t>(category) >= LogCategory_Begin && static_cast<int32_t>(category) < LogCategory_End,
         "static_cast<int32>(category) >= LogCategory::LogCategory_Begin && static_cast<int32>(category) < "
         "LogCategory::LogCategory_End");
  StdString text1(text.getUtf8(), text.getLength());
  if (!m_raw) {
    // Keeps one message on one line: "a\nb" is written as "a b" plus the newline added below. Raw
    // mode leaves the text as it came.
    for (char& c : text1)
      if (c == '\n') c = ' ';
    text1 += '\n';
  }
  ScopedLock guard(m_outputLock);
  if (!m_output) return;
  // The prefix is made under the lock so that line numbers rise in the order in which lines are
  // written.
  StdString line = m_formatter ? m_formatter->getPrefix() : StdString();
  line += text1;
  m_output->write(String(line), level, source, sourceLine);
}

bool isLogEnabled(LogLevel level, LogCategory category) {
  const EventLog* log = liveclient::getLog();
  return liveclient::isInitialized() && log && log->isEnabled(level, category);
}

LogStream::LogStream() { setf(std::ios::showbase | std::ios::boolalpha); }

void beginLogLine(LogLevel level, LogCategory category, LogStream& stream) {
  stream << "[QelServices - " << getLogLevelName(level) << "| " << getLogCategoryName(category) << "]: ";
}

void writeLogLine(LogLevel level, LogCategory category, LogStream& stream, const std::source_location& where) {
  // Ends the line in raw mode; otherwise log turns this newline into a space and adds its own.
  stream << '\n';
  if (EventLog* log = liveclient::getLog())
    log->log(level, category, String(stream.str()), String(where.file_name()), static_cast<int32_t>(where.line()));
}

}  // namespace qelservices
