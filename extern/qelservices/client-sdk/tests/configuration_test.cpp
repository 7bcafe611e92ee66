// The application's configuration: reading the document, the feature
// switches, service URLs (https only), the configuration request, and
// damaged documents.
#include <gtest/gtest.h>

#include <string>

#include "qelservices/core/configs/environment.h"
#include "qelservices/services/configuration/configurationhelper.h"
#include "tests/qelservicestestsupport.h"
#include "tests/taskstestsupport.h"

namespace qelservices::testing {
namespace {

class ConfigurationTest : public TasksTest {
 protected:
  // Returns the document even when the outcome is not the expected one. The check is an EXPECT
  // because gtest's fatal ASSERT macros cannot be used in a function that returns a value.
  ConfigInfo readDocument(const std::string& configuration, bool expectAccepted = true) {
    ConfigInfo document;
    const ErrorDetails outcome = readConfigurationAnswer(String(configuration.c_str()), document);
    EXPECT_EQ(outcome.m_code, expectAccepted ? 0 : 7) << configuration;
    return document;
  }
};

TEST_F(ConfigurationTest, OnlyAnObjectWithOneMemberIsAConfiguration) {
  // The bodies fail in different ways: no member, an array instead of an object, no JSON, no text,
  // and two members where exactly one is accepted.
  for (const char* body : {"{}", "[]", "not json", "", R"({"configuration":{},"more":1})"}) {
    ConfigInfo document;
    const ErrorDetails outcome = readConfigurationAnswer(String(body), document);
    EXPECT_EQ(outcome.m_code, 7) << body;
    EXPECT_EQ(text(outcome.m_message), "Unexpected JSON object") << body;
  }
  // The line quotes the refused body, so of the five bodies just the first one produces this exact
  // text.
  EXPECT_EQ(m_record.countLines("Unexpected JSON object: {}"), 1u);
  // The name of the single member is not part of the acceptance check. A document under another
  // name is accepted, but its sections are not read and the defaults stay: five built-in gateway
  // resources and the default ticket lifetime.
  const ConfigInfo other = readDocument(R"({"somethingElse":{"featuresSwitches":[]}})");
  EXPECT_EQ(other.m_gatewayResources.size(), 5u);
  EXPECT_EQ(other.m_ticketTTL, ConfigInfo::kDefaultTicketTTL);
}

TEST_F(ConfigurationTest, SectionsAreReadAndBadEntriesDroppedWithTheirLines) {
  // Nearly every section mixes a usable entry with a bad one, so the checks below can tell that a
  // bad entry costs just itself and not its section or the document.
  const ConfigInfo document = readDocument(R"({"configuration":{
      "platformConfig":{"spaceId":"abc","platform":"PC","n":5},
      "resources":[{"name":"r1","url":"https://x","version":3},{"name":"r2","url":"https://y"}],
      "gatewayResources":[{"name":"Sessions","url":"http://plain.example/{version}/s","version":2},
                          {"name":"events","url":"https://{env}ev.example/{version}/e","version":3}],
      "corvixServices":[{"name":"MovieBaseUrl","url":"https://m"},{"url":"https://nameless"}],
      "sdkConfig":{"ticketTTL":"x","timeoutSec":30,"lspPort":1,"other":2},
      "featuresSwitches":[{"name":"Event","value":true},{"name":"Users","value":"true"},{"value":true}],
      "sandboxes":[{"name":"s","friendlyName":"S","url":"https://s","x":1}],
      "legacyUrls":[{"name":"a"}]}})");
  // The key was written as spaceId and is found as SPACEID: these maps compare their keys without
  // regard to case.
  EXPECT_EQ(text(document.m_platformConfigs.at(String("SPACEID"))), "abc");
  // A platform value that is no string, here the number 5, keeps its key but reads as empty text.
  EXPECT_TRUE(document.m_platformConfigs.at(String("n")).isEmpty());
  // r2 has no version and is dropped, which leaves r1.
  EXPECT_EQ(document.m_resources.size(), 1u);
  EXPECT_EQ(m_record.countLines("ConfigInfoResource: Could not find the following JSON member(s): version,  from:"), 1u);
  EXPECT_EQ(text(document.m_corvixServices.at(String("moviebaseurl"))), "https://m");
  EXPECT_EQ(m_record.countLines("Corvix service url is missing a name."), 1u);
  EXPECT_EQ(document.m_ticketTTL, 0) << "a ticketTTL that is no number reads as 0";
  EXPECT_EQ(document.m_timeoutSec, 30);
  EXPECT_EQ(m_record.countLines("Unused json field for SDKConfig category: other"), 1u);
  EXPECT_TRUE(document.m_featuresSwitches.at(String("event")));
  // The entry is kept with the value false and not dropped, so a switch with a value of the wrong
  // type turns its feature off.
  EXPECT_FALSE(document.m_featuresSwitches.at(String("Users"))) << "the text \"true\" is not the JSON true";
  EXPECT_EQ(m_record.countLines("The feature switch has no name"), 1u);
  // Sandboxes are stored in two levels, first by the sandbox's name and then by the field's name.
  EXPECT_EQ(text(document.m_sandboxes.at(String("s")).at(String("friendlyName"))), "S");
  EXPECT_EQ(m_record.countLines("Mandatory parameters in the Online Configuration 'legacyUrls' couldn't be found."), 1u);
  // The plain-http gateway entry is refused: the built-in one stays.
  EXPECT_EQ(m_record.countLines("Gateway resource 'Sessions' refused: its URL does not use https"), 1u);
  EXPECT_TRUE(isSecureUrl(document.m_gatewayResources.at(String("sessions")).m_url));
  // {env} becomes "uat-" and {version} becomes "v2". The version comes from the caller's argument
  // 2, not from the 3 in the document, and that difference causes the line checked next.
  EXPECT_EQ(text(ConfigurationHelper::buildResourceUrl(document, String("events"), Environment_UAT, 2)),
            "https://uat-ev.example/v2/e");
  EXPECT_EQ(m_record.countLines("The version provided by the ConfigurationService for 'events' is higher"), 1u);
  EXPECT_TRUE(ConfigurationHelper::buildResourceUrl(document, String("nothing"), Environment_Prod, 1).isEmpty());
  EXPECT_EQ(m_record.countLines("Resource not found: nothing"), 1u);

  // Filled by hand to get a plain-http URL past the reader, which would have refused it.
  // buildResourceUrl checks the scheme again itself and answers with an empty URL.
  ConfigInfo tampered;
  tampered.m_gatewayResources[String("users")].m_url = "http://{env}plain.example/{version}/users";
  EXPECT_TRUE(ConfigurationHelper::buildResourceUrl(tampered, String("users"), Environment_Prod, 2).isEmpty());
}

TEST_F(ConfigurationTest, FeatureSwitchesStartMostlyOnAndEverythingOffTurnsAllOff) {
  FeatureSwitches switches;
  // Bits 0 and 15 are clear in this value and the other thirty are set.
  EXPECT_EQ(switches.getMask(), 0xFFFF7FFEu);
  EXPECT_TRUE(switches.isEnabled(FeatureSwitch_Event));
  EXPECT_FALSE(switches.isEnabled(FeatureSwitch_ApplicationUsed));
  EXPECT_FALSE(switches.isEnabled(FeatureSwitch_SecondaryStore));

  // Names are matched without regard to case, so "everything" means the Everything switch. Event
  // is left out on purpose: its own bit must survive.
  switches.apply(readDocument(R"({"configuration":{"featuresSwitches":[
      {"name":"everything","value":false},{"name":"ContentFiltering","value":true},{"name":"Users","value":"true"}]}})"));
  // The shift binds tighter than the &, so this reads (mask >> bit) & 1. The mask keeps Event set,
  // while isEnabled() in the next line refuses it because Everything is off.
  EXPECT_TRUE(switches.getMask() >> FeatureSwitch_Event & 1u) << "the feature's own bit stays";
  for (int32_t bit = 0; bit <= FeatureSwitch_Everything; ++bit) EXPECT_FALSE(switches.isEnabled(bit)) << bit;
  // The bit ends up clear although the document gives ContentFiltering the value true.
  EXPECT_FALSE(switches.getMask() >> FeatureSwitch_ContentFiltering & 1u);
  EXPECT_FALSE(switches.getMask() >> FeatureSwitch_Users & 1u);
  EXPECT_EQ(m_record.countLines("The switch Event was not found. Leaving to default:enabled"), 1u);

  // A later document that leaves a switch out keeps the earlier state.
  switches.apply(readDocument(R"({"configuration":{"featuresSwitches":[{"name":"Everything","value":true}]}})"));
  // Turning Everything back on is enough for Event, whose own bit was not touched. Users stays
  // off, because its bit was cleared by the first document and the second does not name it.
  EXPECT_TRUE(switches.isEnabled(FeatureSwitch_Event));
  EXPECT_FALSE(switches.isEnabled(FeatureSwitch_Users));
}

TEST_F(ConfigurationTest, TheConfigurationRequestCarriesTheSessionTicket) {
  SessionInfo session;
  session.m_ticket = "TICKET";
  HttpHeader defaults;
  defaults.set("Qel-AppId", "APPID");
  // A default document, so the URL is built from the built-in gateway resources.
  const ConfigInfo document;
  const auto applicationsUrl = [&](uint32_t environment) {
    return ConfigurationHelper::buildResourceUrl(document, String(GatewayResourceKey::applications), environment, 1);
  };
  const HttpRequestData request = buildConfigurationRequest(applicationsUrl(Environment_Prod), String("APPID"), defaults, &session);
  EXPECT_EQ(request.m_method, HttpMethod::GET);
  // For Prod the {env} part becomes empty, while the Cert request below gets the prefix "cert-" on
  // the host.
  EXPECT_EQ(text(request.m_url.toString()), "https://services.qelservices.com/v1/applications/APPID/configuration");
  EXPECT_EQ(text(request.m_headers.get("Authorization")), "Qel_v1 t=TICKET");
  EXPECT_EQ(text(request.m_headers.get("Qel-AppId")), "APPID");
  // A null session is allowed: the request is built all the same, just without an Authorization
  // header.
  const HttpRequestData anonymous = buildConfigurationRequest(applicationsUrl(Environment_Cert), String("APPID"), defaults, nullptr);
  EXPECT_FALSE(anonymous.m_headers.has("Authorization"));
  EXPECT_EQ(text(anonymous.m_url.m_host), "cert-services.qelservices.com");
}

TEST_F(ConfigurationTest, ReadersKeepTheDocumentTheyTookWhileANewOneIsInstalled) {
  ConfigurationStore store;
  EXPECT_FALSE(store.isReady());
  // Held across the install on purpose. The store must switch to another document and leave this
  // one alone, since a reader may still be using it.
  const std::shared_ptr<const ConfigInfo> before = store.getDocument();
  store.install(readDocument(R"({"configuration":{"platformConfig":{"spaceId":"new"}}})"));
  EXPECT_TRUE(store.isReady());
  EXPECT_TRUE(before->m_platformConfigs.empty()) << "a reader's copy never changes under it";
  EXPECT_EQ(text(store.getDocument()->m_platformConfigs.at(String("spaceId"))), "new");
}

TEST_F(ConfigurationTest, DamagedDocumentsNeverReadPastTheirEnd) {
  const std::string full =
      R"({"configuration":{"platformConfig":{"a":"b"},"resources":[{"name":"r","url":"https://x","version":1}],)"
      R"("featuresSwitches":[{"name":"Event","value":false}],"sdkConfig":{"timeoutSec":3}}})";
  // Tries each proper prefix, from the empty text up to the text without its last brace.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    ConfigInfo document;
    // The outcome is ignored on purpose. What counts is that the reader returns and that the five
    // built-in gateway resources are still there after a broken text.
    readConfigurationAnswer(String(full.substr(0, cut).c_str()), document);
    EXPECT_EQ(document.m_gatewayResources.size(), 5u) << cut;
  }
  // The uncut text must be accepted, which shows that the sample itself is valid and the prefixes
  // fail because of the cut.
  readDocument(full);
}

}  // namespace
}  // namespace qelservices::testing
