/*
 * Holds a batch of events as finished JSON texts with the two session ids, and moves it between
 * three forms. Building one from the queue fixes the event texts, toJson makes the body for the
 * service, and toUnsentFormat writes a tagged text that fromUnsentFormat reads back. The tagged
 * text is a run of fields closed by an end tag, so several requests can stand one after another.
 */
#include "qelservices/services/event/eventrequest.h"

#include <string_view>

#include "qelservices/core/JSON/jsonwriter.h"
#include "qelservices/core/chrono/clockserver.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/helpers/liveclient.h"
#include "qelservices/core/log/log.h"
#include "qelservices/services/event/eventconfiginfo.h"

namespace qelservices {

namespace {

constexpr std::string_view kTagGameSession = "QS\tGSID\t";
constexpr std::string_view kTagPlayerSession = "QS\tPSID\t";
constexpr std::string_view kTagName = "QS\tETAG\t";
constexpr std::string_view kTagJson = "QS\tJSON\t";
constexpr std::string_view kTagDelimiter = "QS\tDLIM\r";
constexpr std::string_view kTagEnd = "QS\tREND\r";

void appendField(StdString& out, std::string_view tag, const String& value) {
  out.append(tag);
  out.append(value.view());
  out.append(kTagDelimiter);
}

// The value from the position up to the next delimiter; false (position
// at the end) when no delimiter follows.
bool readValue(std::string_view text, size_t& position, String& value) {
  const size_t end = text.find(kTagDelimiter, position);
  if (end == std::string_view::npos) {
    position = text.size();
    return false;
  }
  value = String(text.data() + position, end - position);
  position = end + kTagDelimiter.size();
  return true;
}

}  // namespace

EventRequest::EventRequest(EventInfoList& events, const String& gameSessionId, const String& playerSessionId)
    : m_gameSessionId(gameSessionId), m_playerSessionId(playerSessionId) {
  ClockServer* clock = liveclient::getServerClock();
  const bool synchronised = clock != nullptr && clock->isSynchronized();
  // One shift for the whole batch moves local times onto the server's clock and leaves the gaps
  // between events alone: a server 5 seconds ahead moves each event by 5 seconds. Without a
  // synchronised clock nothing moves.
  const int64_t shift = synchronised ? static_cast<int64_t>(clock->now()) - EventInfo::nowUtcNs() : 0;
  for (EventInfoPtr& event : events) {
    if (!event) continue;
    event->m_createdNs += shift;
    // The text is made once here, so later changes to the event no longer reach the request.
    const Entry entry{event->getConfigName(), event->toJsonText()};
    verify(m_events.emplace(event->m_seqId, entry).second, "m_events.insert(eventRequestInfo).second");
  }
  events.clear();
}

String EventRequest::toJson(const EventConfigInfo& config, const String& userId, const String& spaceId) const {
  StdString list;
  size_t written = 0;
  for (const auto& [key, entry] : m_events) {
    // Events are checked again because the configuration may have arrived after they were pushed.
    // If none passes, the result is an empty string.
    if (!config.isEventAllowed(entry.m_name)) continue;
    if (written++ != 0) list.push_back(',');
    list.append(entry.m_json.view());
  }
  if (written == 0) return String();
  logLine(LogLevel_Debug, LogCategory_Event,
          [&](LogStream& s) { s << "Preparing " << written << " events to be sent to the service."; });
  // The ids go through the writer, escaped; the events are texts of our
  // own printer or restored texts that parsed as objects.
  JsonWriter info;
  if (m_offline) info["offline"] = true;
  info["userId"] = userId;
  info["gameSessionId"] = m_gameSessionId;
  info["playerSessionId"] = m_playerSessionId;
  info["spaceId"] = spaceId;
  StdString body = "{\"info\":";
  body.append(info.renderText().view());
  body.append(",\"events\":[");
  body.append(list);
  body.append("]}");
  return String(body);
}

String EventRequest::toUnsentFormat() const {
  if (m_events.empty()) return String();
  logLine(LogLevel_Debug, LogCategory_Event, [&](LogStream& s) {
    s << "Preparing " << m_events.size() << " events to be popped to EventRequest format.";
  });
  StdString out;
  appendField(out, kTagGameSession, m_gameSessionId);
  appendField(out, kTagPlayerSession, m_playerSessionId);
  // No filter applies here, so events that the present configuration would refuse are kept in the
  // text.
  for (const auto& [key, entry] : m_events) {
    appendField(out, kTagName, entry.m_name);
    appendField(out, kTagJson, entry.m_json);
  }
  out.append(kTagEnd);
  return String(out);
}

// Reads one request from position on and leaves position behind its end tag, so a caller can loop
// over a text of several. Each pass of the loop moves position forward, which guarantees that such
// a caller finishes, even on foreign text.
EventRequestPtr EventRequest::fromUnsentFormat(const String& unsentText, size_t& position) {
  const std::string_view text = unsentText.view();
  EventRequestPtr request(new EventRequest);
  if (!request) {
    position = text.size();
    return request;
  }
  request->m_offline = true;
  int32_t counter = 0;
  bool haveName = false;
  String name;
  size_t dropped = 0;
  while (position < text.size()) {
    const std::string_view rest = text.substr(position);
    String value;
    if (rest.starts_with(kTagEnd)) {
      position += kTagEnd.size();
      break;
    }
    if (rest.starts_with(kTagGameSession)) {
      position += kTagGameSession.size();
      if (readValue(text, position, value)) request->m_gameSessionId = value;
    } else if (rest.starts_with(kTagPlayerSession)) {
      position += kTagPlayerSession.size();
      if (readValue(text, position, value)) request->m_playerSessionId = value;
    } else if (rest.starts_with(kTagName)) {
      position += kTagName.size();
      haveName = readValue(text, position, name);
    } else if (rest.starts_with(kTagJson)) {
      position += kTagJson.size();
      // A text cut off inside an event leaves position at the end, and the events read so far are
      // kept.
      if (!readValue(text, position, value)) break;
      // Only a JSON object that follows its name is an event; it is kept
      // as this client prints it, so the body carries no foreign text.
      const Json parsed = Json::parseWithOpts(value, true);
      if (haveName && parsed.getType() == JsonType_Object) {
        request->m_events.emplace(counter++, Entry{name, parsed.renderText()});
      } else {
        ++dropped;
      }
      // A name serves one JSON field; a second one without its own name is dropped and counted.
      haveName = false;
    } else {
      ++position;
    }
  }
  if (dropped != 0)
    logLine(LogLevel_Warning, LogCategory_Event,
            [&](LogStream& s) { s << "Dropping " << dropped << " unreadable unsent events."; });
  // position has moved on all the same, so null means nothing to restore here, not the end of the
  // text.
  if (request->m_events.empty()) return EventRequestPtr();
  return request;
}

}  // namespace qelservices
