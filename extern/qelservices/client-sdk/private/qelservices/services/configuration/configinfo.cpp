/*
 * Turns the JSON configuration answer into a ConfigInfo and seeds that object with built-in
 * gateway resources, so that URLs can be built before a fetch. readConfigurationAnswer parses the
 * body and passes the root to ConfigInfo::read, which walks the sections and fills one map or a
 * few fields for each it knows, with small helpers for the array elements. Values are written over
 * what the constructor put in place, so a section that is absent or has an unexpected type leaves
 * the earlier values standing. A bad element is skipped without failing the document; only a root
 * of the wrong shape does that.
 */
#include "qelservices/services/configuration/configinfo.h"

#include "qelservices/core/log/log.h"
#include "qelservices/services/http/httpclient.h"

namespace qelservices {

namespace {

void logConfig(LogLevel level, const char* text) { logText(level, LogCategory_Configuration, text); }

template <class Build>
void logConfigLine(LogLevel level, Build&& build) {
  logLine(level, LogCategory_Configuration, build);
}

// Anything but a JSON string, null and numbers included, becomes an empty String. A numeric "name"
// is therefore rejected exactly like a missing one, while platformConfig stores the empty value
// under its key.
String stringOf(const Json& item) { return item.getType() == JsonType_String ? item.getValueString() : String(); }

// Stores a resource when it reads and, for gateway resources, when its
// template uses https.
void readResources(const Json& array, TextMap<ConfigInfoResource>& into, bool gateway) {
  for (const Json& element : array.getItems()) {
    ConfigInfoResource resource;
    // read has already logged the missing members, so the loop just moves on and the remaining
    // elements still load.
    if (!resource.read(element)) continue;
    // The test sees the raw template, before {env} is replaced, so the scheme must be literal text
    // in the answer. A refused entry leaves a built-in resource with the same key untouched.
    if (gateway && !isSecureUrl(resource.m_url)) {
      logConfigLine(LogLevel_Error, [&](LogStream& s) {
        s << "Gateway resource '" << resource.m_name << "' refused: its URL does not use https";
      });
      continue;
    }
    // A repeated name keeps the last entry, and a gateway entry replaces the built-in one stored
    // under that key.
    into[resource.m_name] = resource;
  }
}

// name/url pairs of "legacyUrls" and "corvixServices".
template <class Store>
void readNamedUrls(const Json& array, const char* unusedLine, Store store) {
  for (const Json& element : array.getItems()) {
    // Declared inside the loop so that a member missing from this element reaches store as empty
    // instead of keeping the previous element's value.
    String name, url;
    for (const Json& member : element.getItems()) {
      const String key = member.getKeyName();
      if (key == "name")
        name = stringOf(member);
      else if (key == "url")
        url = stringOf(member);
      else
        logConfigLine(LogLevel_Info, [&](LogStream& s) { s << unusedLine << key; });
    }
    // Incomplete pairs are passed on too, because the callers differ in what is mandatory:
    // legacyUrls needs both parts, corvixServices only the name.
    store(name, url);
  }
}

}  // namespace

bool isSecureUrl(const String& url) {
  const std::string_view text = url.view();
  return text.size() > 8 && equalsNoCase(text.substr(0, 8), "https://");
}

// Collects the mandatory members as bits, name 1, url 2 and version 4, and succeeds only when they
// add up to 7. A member of the wrong type counts as missing: with "version": "1" in quotes found
// stays at 3 and the log names version. Members read before a failure stay set, so use the object
// only after true.
bool ConfigInfoResource::read(const Json& element) {
  uint32_t found = 0;
  for (const Json& member : element.getItems()) {
    const String key = member.getKeyName();
    const JsonType type = member.getType();
    if (key == "name" && type == JsonType_String) {
      m_name = member.getValueString();
      found |= 1;
    } else if (key == "url" && type == JsonType_String) {
      m_url = member.getValueString();
      found |= 2;
    } else if (key == "version" && type == JsonType_Number) {
      m_version = member.getValueInteger();
      found |= 4;
    }
  }
  if (found == 7) return true;
  logConfigLine(LogLevel_Error, [&](LogStream& s) {
    s << "ConfigInfoResource: Could not find the following JSON member(s): ";
    if (!(found & 1)) s << "name, ";
    if (!(found & 2)) s << "url, ";
    if (!(found & 4)) s << "version, ";
    s << " from: " << element.renderText();
  });
  return false;
}

ConfigInfo::ConfigInfo() : ConfigInfo(String(kServicesHostName)) {}

ConfigInfo::ConfigInfo(const String& servicesHost) {
  // {env} stands directly against the host, so any separator between them must come from the
  // prefix or from the host string. buildResourceUrl fills {env} and {version}; {applicationId}
  // stays in until buildConfigurationRequest.
  const String base = String("https://{env}") + servicesHost + "/{version}";
  const struct {
    const char* m_key;
    const char* m_name;
    const char* m_path;
    int32_t m_version;
  } builtIn[] = {
      {"applications", "config", "/applications/{applicationId}/configuration", 1},
      {"sessions", "profiles/sessions", "/profiles/sessions", 2},
      {"users", "users", "/users", 2},
      {"policies", "policies", "/policies", 2},
      {"profiles/external", "profiles/external", "/profiles/external", 2},
  };
  // Lookups go by m_key, not by m_name: the resource named "config" is found under "applications".
  // A fetched entry is stored under its own name, so it must be called "applications" to replace
  // this one.
  for (const auto& entry : builtIn)
    m_gatewayResources[String(entry.m_key)] = ConfigInfoResource{String(entry.m_name), base + entry.m_path, entry.m_version};
}

// Returns false only when the root is not an object with exactly one member. If that member is not
// an object called "configuration", the result is true with nothing read, and the defaults
// survive.
bool ConfigInfo::read(const Json& root) {
  if (root.getType() != JsonType_Object) return false;
  const auto members = root.getItems();
  if (members.size() != 1) return false;
  const Json& configuration = members[0];
  if (configuration.getKeyName() != String("configuration") || configuration.getType() != JsonType_Object) return true;
  // Sections with an unknown name, or a known name and another JSON type, match no branch and are
  // passed over without a log line.
  for (const Json& section : configuration.getItems()) {
    const String name = section.getKeyName();
    const JsonType type = section.getType();
    if (name == "platformConfig" && type == JsonType_Object) {
      for (const Json& member : section.getItems()) m_platformConfigs[member.getKeyName()] = stringOf(member);
    } else if (name == "resources" && type == JsonType_Array) {
      readResources(section, m_resources, false);
    } else if (name == "gatewayResources" && type == JsonType_Array) {
      readResources(section, m_gatewayResources, true);
    } else if (name == "legacyUrls" && type == JsonType_Array) {
      readNamedUrls(section, "ParseLegacyUrls: ignoring the following JSON member: ",
                    [&](const String& key, const String& url) {
                      if (!key.isEmpty() && !url.isEmpty())
                        m_legacyUrls[key] = url;
                      else
                        logConfig(LogLevel_Warning,
                                  "Mandatory parameters in the Online Configuration 'legacyUrls' couldn't be found.");
                    });
    } else if (name == "corvixServices" && type == JsonType_Array) {
      readNamedUrls(section, "Unused json field for CorvixServices catgory: ",
                    [&](const String& key, const String& url) {
                      if (!key.isEmpty())
                        m_corvixServices[key] = url;
                      else
                        logConfig(LogLevel_Error, "Corvix service url is missing a name.");
                    });
    } else if (name == "sandboxes" && type == JsonType_Array) {
      for (const Json& element : section.getItems()) {
        String sandbox;
        // Holds friendlyName and url under their JSON names. The map is assigned as a whole, so a
        // repeated sandbox name replaces the earlier values instead of merging with them.
        TextMap<String> values;
        for (const Json& member : element.getItems()) {
          const String key = member.getKeyName();
          if (key == "name")
            sandbox = stringOf(member);
          else if (key == "friendlyName" || key == "url")
            values[key] = stringOf(member);
          else
            logConfigLine(LogLevel_Info, [&](LogStream& s) { s << "Unused json field for sandboxes category: " << key; });
        }
        if (sandbox.isEmpty())
          logConfig(LogLevel_Error, "Sandbox name unset");
        else
          m_sandboxes[sandbox] = values;
      }
    } else if (name == "punch" && type == JsonType_Object) {
      for (const Json& member : section.getItems()) {
        const JsonType valueType = member.getType();
        // A null is kept as an empty string, so its key still exists in the map; numbers, booleans
        // and nested values are dropped.
        if (valueType == JsonType_String || valueType == JsonType_Null)
          m_punchConfig[member.getKeyName()] = stringOf(member);
        else
          logConfigLine(LogLevel_Info,
                        [&](LogStream& s) { s << "ConfigInfo: Field '" << member.getKeyName() << "' is ignored."; });
      }
    } else if (name == "sdkConfig" && type == JsonType_Object) {
      for (const Json& member : section.getItems()) {
        const String key = member.getKeyName();
        // A value that is not a number becomes 0 and is still stored: "timeoutSec": "30" sets 0,
        // whereas an absent timeoutSec leaves the field alone. lspPort is recognised only to keep
        // it out of the log.
        const int32_t value = member.getType() == JsonType_Number ? member.getValueInteger() : 0;
        if (key == "timeoutSec")
          m_timeoutSec = value;
        else if (key == "keepAliveTimeoutMin")
          m_keepAliveTimeoutMin = value;
        else if (key == "ticketTTL")
          m_ticketTTL = value;
        else if (key != "lspPort")
          logConfigLine(LogLevel_Info, [&](LogStream& s) { s << "Unused json field for SDKConfig category: " << key; });
      }
    } else if (name == "featuresSwitches" && type == JsonType_Array) {
      for (const Json& element : section.getItems()) {
        String switchName;
        // A missing value, 1 and "true" in quotes all leave this false. The switch is still
        // stored, and FeatureSwitches::apply treats a stored false differently from an absent
        // name: the first clears the bit, the second keeps it.
        bool on = false;
        for (const Json& member : element.getItems()) {
          const String key = member.getKeyName();
          if (key == "name")
            switchName = stringOf(member);
          else if (key == "value")
            on = member.getType() == JsonType_True;  // only the JSON true
          else
            logConfigLine(LogLevel_Info,
                          [&](LogStream& s) { s << "Unused json field for FeatureSwitch category: " << key; });
        }
        if (switchName.isEmpty())
          logConfig(LogLevel_Error, "The feature switch has no name");
        else
          m_featuresSwitches[switchName] = on;
      }
    }
  }
  return true;
}

ErrorDetails readConfigurationAnswer(const String& body, ConfigInfo& document) {
  // When read returns false it has not written anything yet, so with code 7 the document still
  // holds what the caller put in.
  if (document.read(Json(body))) return ErrorDetails(0, "OK");
  logConfigLine(LogLevel_Warning, [&](LogStream& s) { s << "Unexpected JSON object: " << body; });
  return ErrorDetails(7, "Unexpected JSON object");
}

}  // namespace qelservices
