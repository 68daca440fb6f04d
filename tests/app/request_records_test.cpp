/*
 * Checks how the request records for lifecycle, providers, skills and dashboard are read from
 * JSON. Two tables hold most of the data: payloads paired with the record written back out, and
 * malformed payloads paired with the exact failure text. Each row carries a function bound to its
 * record type, so one loop can run rows of many types. The first table is used twice, once as sent
 * and once with the fields turned into an array, and a separate test looks at the decoded members
 * themselves.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qa/dashboard/requests.hpp"
#include "qa/lifecycle/requests.hpp"
#include "qa/providers/requests.hpp"
#include "qa/record_json.hpp"
#include "qa/skills/requests.hpp"

namespace {

using qa::record_json::decode_record;
using qa::record_json::encode_record;
using qa::record_json::json;
using qa::record_json::ordered_json;

namespace dashboard = qa::dashboard;
namespace lifecycle = qa::lifecycle;
namespace providers = qa::providers;
namespace skills = qa::skills;

// The decoded record written back out (every field, declaration order, absent
// optionals as null), or the reader's failure text.
using Reader = std::function<std::string(const json&)>;

// Fixes the record type at compile time and leaves a plain function from JSON to text, which is
// what lets a Reader in the tables hold it. Decoding and encoding are exercised together here, so
// a mismatch can come from either side.
template <class T>
std::string read_back(const json& payload) {
    auto record = decode_record<T>(payload);
    // The prefix keeps a refusal from passing for a record: the tables expect JSON objects, and no
    // JSON text begins with this word. The reader's own message then shows up in the mismatch.
    return record ? encode_record(*record) : "error: " + record.error();
}

// The counterpart for payloads that must be refused: the text comes back without a prefix, so it
// can be compared word for word.
template <class T>
std::string failure_of(const json& payload) {
    auto record = decode_record<T>(payload);
    // An accepted payload yields a marker that equals none of the expected texts, so a row whose
    // payload decodes by mistake fails its comparison instead of asking for an error that is not
    // there.
    return record ? "<decoded>" : record.error();
}

// Gives a test the record itself instead of its text. T must be default constructible, because a
// refused payload still has to return something.
template <class T>
T decoded(const std::string& payload) {
    auto record = decode_record<T>(json::parse(payload));
    // ADD_FAILURE records the failure and carries on; the fatal ASSERT macros need a function that
    // returns void, so they cannot be used here. After a refusal the caller goes on with a default
    // record, and later failures in the same test may merely follow from this one.
    if (!record) ADD_FAILURE() << record.error();
    return record ? *record : T{};
}

// Brings the tables' hand-written text to the compact form of dump(), so its spacing does not
// matter. ordered_json keeps the keys as written, whereas plain json would sort them and no longer
// show the order the record must be written in.
std::string canonical(const std::string& text) { return ordered_json::parse(text).dump(); }

// The connection fields as the front end builds them: absent ones left out.
const std::string flat =
    R"("host":"203.0.113.7","port":2222,"username":"deploy","authMethod":"password","password":"s3cret")";
// The connection's sixth field is absent from flat, and the encoder writes it last, as null. This
// string and the two below are built from earlier ones, and such objects in one source file are
// initialised in the order of their definitions, so flat must stay first.
const std::string flat_out = flat + R"(,"sshPrivateKey":null)";
// flat has no braces so that a row can put more fields beside the connection's; this wraps it for
// use as a nested object or as a whole payload.
const std::string remote = "{" + flat + "}";
const std::string remote_out = "{" + flat_out + "}";

// One payload and what must come back. The record name serves the failure messages alone and is
// not tied to the type inside read, so the two have to be kept in step by hand.
struct RoundTrip {
    const char* record;
    Reader read;
    std::string sent;
    // Must list every field in the record's declared order, with null for an absent optional: the
    // array test takes its positions from this text, so a key out of place breaks both tests.
    std::string read_as;
};

// Provider extras are free-form JSON, not declared fields, which shows in the
// SaveModelsConfigRequest row: z and authHeader are sent in that order and come back sorted, as
// plain json keeps its keys. The dashboard overview row sends an undeclared field named extra,
// which must be missing from the result.
std::vector<RoundTrip> front_end_payloads() {
    // Rows are joined from raw strings, so the commas and braces at the seams belong to the row.
    // Records that appear twice show a field both given and left out:
    // RepairQuorvaneSecurityRequest takes a remote in one row and {} in the other, which reads
    // back with remote as null.
    return {
        {"UninstallRemoteQuorvaneRequest", read_back<lifecycle::UninstallRemoteQuorvaneRequest>,
         "{" + flat + R"(,"targetOs":"linux"})", "{" + flat_out + R"(,"targetOs":"linux"})"},
        {"PrepareQuorvaneRuntimeRequest", read_back<lifecycle::PrepareQuorvaneRuntimeRequest>,
         R"({"ensureGateway":true,"remote":)" + remote + "}",
         R"({"remote":)" + remote_out + R"(,"ensureGateway":true})"},
        {"PrepareQuorvaneRuntimeRequest", read_back<lifecycle::PrepareQuorvaneRuntimeRequest>,
         R"({"ensureGateway":null})", R"({"remote":null,"ensureGateway":null})"},
        {"PrepareQuorvaneProviderRequest", read_back<lifecycle::PrepareQuorvaneProviderRequest>,
         R"({"providerId":"minimax","pluginId":"minimax-portal","pluginInstallSpec":null})",
         R"({"providerId":"minimax","pluginId":"minimax-portal","pluginInstallSpec":null,"remote":null})"},
        {"InstallWeixinChannelPluginRequest", read_back<lifecycle::InstallWeixinChannelPluginRequest>,
         R"({"targetOs":"linux","remote":)" + remote + "}", R"({"targetOs":"linux","remote":)" + remote_out + "}"},
        {"ListQuorvaneBackupsRequest", read_back<lifecycle::ListQuorvaneBackupsRequest>, R"({"remote":)" + remote + "}",
         R"({"remote":)" + remote_out + R"(,"backupScope":null})"},
        {"ListQuorvaneBackupsRequest", read_back<lifecycle::ListQuorvaneBackupsRequest>,
         R"({"backupScope":{"instanceId":"inst-1"}})", R"({"remote":null,"backupScope":{"instanceId":"inst-1"}})"},
        {"CreateQuorvaneBackupRequest", read_back<lifecycle::CreateQuorvaneBackupRequest>,
         R"({"remote":)" + remote + R"(,"backupScope":{"instanceId":"inst-1"}})",
         R"({"remote":)" + remote_out + R"(,"backupScope":{"instanceId":"inst-1"}})"},
        {"RestoreQuorvaneBackupRequest", read_back<lifecycle::RestoreQuorvaneBackupRequest>,
         R"({"fileName":"quorvane_full_backup_20250101_120000.tar.gz","backupScope":{"instanceId":"inst-1"}})",
         R"({"fileName":"quorvane_full_backup_20250101_120000.tar.gz","remote":null,"backupScope":{"instanceId":"inst-1"}})"},
        {"DeleteQuorvaneBackupRequest", read_back<lifecycle::DeleteQuorvaneBackupRequest>,
         R"({"fileName":"a.tar.gz","backupScope":{"instanceId":"inst-1"},"remote":)" + remote + "}",
         R"({"fileName":"a.tar.gz","remote":)" + remote_out + R"(,"backupScope":{"instanceId":"inst-1"}})"},

        {"SaveModelsConfigRequest", read_back<providers::SaveModelsConfigRequest>,
         R"({"providerId":"minimax","providerLabel":"providers.minimax","authMode":"api-key","envVar":"MINIMAX_API_KEY",)"
         R"("credential":"sk-1","baseUrl":"https://api.minimax.io/anthropic","apiAdapter":"anthropic-messages",)"
         R"("writeProviderConfig":true,"providerConfigExtras":{"z":null,"authHeader":true},)"
         R"("models":[{"id":"MiniMax-M2","name":"MiniMax M2"},{"id":"MiniMax-M1","name":"MiniMax M1"}]})",
         R"({"providerId":"minimax","providerLabel":"providers.minimax","authMode":"api-key","envVar":"MINIMAX_API_KEY",)"
         R"("credential":"sk-1","baseUrl":"https://api.minimax.io/anthropic","apiAdapter":"anthropic-messages",)"
         R"("writeProviderConfig":true,"providerConfigExtras":{"authHeader":true,"z":null},)"
         R"("models":[{"id":"MiniMax-M2","name":"MiniMax M2"},{"id":"MiniMax-M1","name":"MiniMax M1"}],"remote":null})"},
        {"SavePrimaryModelRequest", read_back<providers::SavePrimaryModelRequest>,
         R"({"primaryModelRef":"minimax/MiniMax-M2","remote":)" + remote + "}",
         R"({"primaryModelRef":"minimax/MiniMax-M2","remote":)" + remote_out + "}"},
        {"SaveChannelConfigRequest", read_back<providers::SaveChannelConfigRequest>,
         R"({"providerId":"telegram","settings":[{"key":"botToken","value":"123:abc"},{"key":"dmPolicy","value":"pairing"}]})",
         R"({"providerId":"telegram","settings":[{"key":"botToken","value":"123:abc"},{"key":"dmPolicy","value":"pairing"}],"remote":null})"},
        {"SaveToolsConfigRequest", read_back<providers::SaveToolsConfigRequest>,
         R"({"providerId":"brave","settings":[{"key":"apiKey","value":"BSA-1"},{"key":"brave.mode","value":"web"}],"remote":)" +
             remote + "}",
         R"({"providerId":"brave","settings":[{"key":"apiKey","value":"BSA-1"},{"key":"brave.mode","value":"web"}],"remote":)" +
             remote_out + "}"},
        {"LoadLocalSetupSnapshotRequest", read_back<providers::LoadLocalSetupSnapshotRequest>,
         R"({"modelProviderIds":["kimi-coding","minimax"],"channelProviderIds":["feishu"],"toolProviderIds":[]})",
         R"({"modelProviderIds":["kimi-coding","minimax"],"channelProviderIds":["feishu"],"toolProviderIds":[]})"},
        {"LoadRemoteSetupSnapshotRequest", read_back<providers::LoadRemoteSetupSnapshotRequest>,
         "{" + flat + R"(,"modelProviderIds":["minimax"],"channelProviderIds":[],"toolProviderIds":["brave"]})",
         "{" + flat_out + R"(,"modelProviderIds":["minimax"],"channelProviderIds":[],"toolProviderIds":["brave"]})"},
        {"LoadLocalProviderStatusRequest", read_back<providers::LoadLocalProviderStatusRequest>,
         R"({"toolProviderIds":["brave"],"channelProviderIds":["feishu"],"modelProviderIds":["minimax"]})",
         R"({"modelProviderIds":["minimax"],"channelProviderIds":["feishu"],"toolProviderIds":["brave"]})"},
        {"RunModelAuthLoginRequest", read_back<providers::RunModelAuthLoginRequest>,
         R"({"providerId":"openai-codex","methodId":"oauth","loginMode":"provider","remoteTunnelPort":1455,"remote":)" +
             remote + "}",
         R"({"providerId":"openai-codex","methodId":"oauth","loginMode":"provider","remoteTunnelPort":1455,"remote":)" +
             remote_out + "}"},
        {"CheckModelAuthStatusRequest", read_back<providers::CheckModelAuthStatusRequest>,
         R"({"providerId":"github-copilot","expectedAuthMode":"token"})",
         R"({"providerId":"github-copilot","expectedAuthMode":"token","remote":null})"},
        {"RunQuorvaneChannelLoginRequest", read_back<providers::RunQuorvaneChannelLoginRequest>,
         R"({"providerId":"whatsapp","remote":)" + remote + "}",
         R"({"providerId":"whatsapp","remote":)" + remote_out + "}"},
        {"LogoutQuorvaneChannelRequest", read_back<providers::LogoutQuorvaneChannelRequest>,
         R"({"providerId":"whatsapp"})", R"({"providerId":"whatsapp","remote":null})"},
        {"StartQuorvaneChannelQrLoginRequest", read_back<providers::StartQuorvaneChannelQrLoginRequest>,
         R"({"providerId":"whatsapp","force":false,"timeoutMs":35000})",
         R"({"providerId":"whatsapp","force":false,"timeoutMs":35000,"remote":null})"},
        {"WaitQuorvaneChannelQrLoginRequest", read_back<providers::WaitQuorvaneChannelQrLoginRequest>,
         R"({"providerId":"whatsapp","sessionKey":"sess-9","timeoutMs":120000,"remote":)" + remote + "}",
         R"({"providerId":"whatsapp","sessionKey":"sess-9","timeoutMs":120000,"remote":)" + remote_out + "}"},
        {"StartWeixinInlineLoginRequest", read_back<providers::StartWeixinInlineLoginRequest>,
         R"({"providerId":"quorvane-weixin","instanceScope":"inst-1","remote":null})",
         R"({"providerId":"quorvane-weixin","instanceScope":"inst-1","remote":null})"},
        {"GetWeixinInlineLoginStatusRequest", read_back<providers::GetWeixinInlineLoginStatusRequest>,
         R"({"sessionId":"weixin-inline-42-1700000000000","instanceScope":"inst-1"})",
         R"({"sessionId":"weixin-inline-42-1700000000000","instanceScope":"inst-1"})"},

        {"ApplyQuorvaneSkillRequest", read_back<skills::ApplyQuorvaneSkillRequest>,
         R"({"id":"github","name":"github","skillKey":"github","action":"install","installId":"brew","remote":)" +
             remote + "}",
         R"({"id":"github","name":"github","skillKey":"github","action":"install","installId":"brew","remote":)" +
             remote_out + "}"},
        {"LoadQuorvaneSkillsStatusRequest", read_back<skills::LoadQuorvaneSkillsStatusRequest>,
         R"({"skills":[{"id":"github","name":"github","skillKey":"github"},{"id":"weather","name":"weather"}]})",
         R"({"skills":[{"id":"github","name":"github","skillKey":"github"},{"id":"weather","name":"weather","skillKey":null}]})"},
        {"LoadRemoteQuorvaneSkillsStatusRequest", read_back<skills::LoadRemoteQuorvaneSkillsStatusRequest>,
         "{" + flat + R"(,"skills":[{"id":"github","name":"github","skillKey":"github"}]})",
         "{" + flat_out + R"(,"skills":[{"id":"github","name":"github","skillKey":"github"}]})"},
        {"LoadRemoteQuorvaneAgentsRequest", read_back<skills::LoadRemoteQuorvaneAgentsRequest>, remote, remote_out},
        {"CreateQuorvaneAgentRequest", read_back<skills::CreateQuorvaneAgentRequest>,
         R"({"agentId":"support","workspace":"~/.quorvane/workspace-support","agentDir":"~/.quorvane/agents/support/agent",)"
         R"("bindings":["feishu"],"remote":)" +
             remote + "}",
         R"({"agentId":"support","workspace":"~/.quorvane/workspace-support","agentDir":"~/.quorvane/agents/support/agent",)"
         R"("model":null,"bindings":["feishu"],"remote":)" +
             remote_out + "}"},
        {"CreateQuorvaneAgentRequest", read_back<skills::CreateQuorvaneAgentRequest>,
         R"({"agentId":"a","workspace":"w","agentDir":"d","model":"minimax/MiniMax-M2","bindings":null})",
         R"({"agentId":"a","workspace":"w","agentDir":"d","model":"minimax/MiniMax-M2","bindings":null,"remote":null})"},
        {"DeleteQuorvaneAgentRequest", read_back<skills::DeleteQuorvaneAgentRequest>, R"({"agentId":"support"})",
         R"({"agentId":"support","remote":null})"},
        {"LoadRemoteRoleProfileRequest", read_back<skills::LoadRemoteRoleProfileRequest>, remote, remote_out},

        {"LoadRemoteQuorvaneDashboardOverviewRequest", read_back<dashboard::LoadRemoteQuorvaneDashboardOverviewRequest>,
         R"({"host":"h","username":"u","authMethod":"ssh","sshPrivateKey":"KEY","extra":1})",
         R"({"host":"h","port":null,"username":"u","authMethod":"ssh","password":null,"sshPrivateKey":"KEY"})"},
        {"LoadRemoteQuorvaneSystemHealthRequest", read_back<dashboard::LoadRemoteQuorvaneSystemHealthRequest>, remote,
         remote_out},
        {"RepairQuorvaneSecurityRequest", read_back<dashboard::RepairQuorvaneSecurityRequest>,
         R"({"remote":)" + remote + "}", R"({"remote":)" + remote_out + "}"},
        {"RepairQuorvaneSecurityRequest", read_back<dashboard::RepairQuorvaneSecurityRequest>, "{}",
         R"({"remote":null})"},
    };
}

// Parsing c.sent into plain json sorts its keys, so the order a payload was written in cannot
// reach the reader, and the order of the result has to come from the record.
// LoadLocalProviderStatusRequest is sent as tool, channel, model and must come back as model,
// channel, tool. Whole texts are compared, so a dropped, renamed or additional field fails too.
TEST(RequestRecords, FrontEndPayloadsDecodeIntoEveryDeclaredField) {
    for (const auto& c : front_end_payloads()) {
        EXPECT_EQ(c.read(json::parse(c.sent)), canonical(c.read_as)) << c.record << " from " << c.sent;
    }
}

// A record may also arrive as an array whose values stand for its fields by position. This test
// derives that form from each expected text: {"remote":null,"ensureGateway":null} becomes
// [null,null], and UninstallRemoteQuorvaneRequest becomes seven values, six for the connection and
// then linux. Records nested inside stay objects, and the result must be the same as for the
// object form.
TEST(RequestRecords, ArrayFormFollowsTheDeclaredFieldOrder) {
    for (const auto& c : front_end_payloads()) {
        // Taken from read_as and not from sent: the array needs a value at every position, null
        // for an absent optional, and ordered_json preserves those positions.
        const auto fields = ordered_json::parse(c.read_as);
        auto values = json::array();
        // The field names are dropped here. The trip through text turns an ordered_json value into
        // the plain json that the readers take.
        for (const auto& [name, value] : fields.items()) values.push_back(json::parse(value.dump()));
        EXPECT_EQ(c.read(values), canonical(c.read_as)) << c.record << " from " << values.dump();
    }
}

// A round trip would still pass if reading and writing mixed up the same two members, so this test
// looks at the members directly. An ASSERT stands before each use of an optional's content or a
// list's first element, since a failed EXPECT would carry on into an empty one.
TEST(RequestRecords, DecodedValuesLandInTheirMembers) {
    auto uninstall = decoded<lifecycle::UninstallRemoteQuorvaneRequest>("{" + flat + R"(,"targetOs":"linux"})");
    // The connection fields sit beside targetOs in the JSON but land in a nested connection
    // member.
    EXPECT_EQ(uninstall.connection.host, "203.0.113.7");
    // An empty optional equals no number, so this one comparison checks both that the port is
    // present and that it has the right value.
    EXPECT_EQ(uninstall.connection.port, 2222);
    EXPECT_EQ(uninstall.connection.password, "s3cret");
    EXPECT_FALSE(uninstall.connection.ssh_private_key);
    EXPECT_EQ(uninstall.target_os, "linux");

    auto restore = decoded<lifecycle::RestoreQuorvaneBackupRequest>(
        R"({"fileName":" x.tar.gz ","backupScope":{"instanceId":"inst-1"}})");
    // The blanks around the name survive: decoding does not trim, so code that uses the name gets
    // it as it was sent.
    EXPECT_EQ(restore.file_name, " x.tar.gz ");
    ASSERT_TRUE(restore.backup_scope);
    EXPECT_EQ(restore.backup_scope->instance_id, "inst-1");
    EXPECT_FALSE(restore.remote);

    auto runtime =
        decoded<lifecycle::PrepareQuorvaneRuntimeRequest>(R"({"ensureGateway":false,"remote":)" + remote + "}");
    // An explicit false differs from a missing flag, which would be an empty optional and compare
    // unequal to false.
    EXPECT_EQ(runtime.ensure_gateway, false);
    ASSERT_TRUE(runtime.remote);
    EXPECT_EQ(runtime.remote->username, "deploy");

    auto models = decoded<providers::SaveModelsConfigRequest>(
        R"({"providerId":"minimax","providerLabel":"MiniMax","authMode":"api-key","writeProviderConfig":true,)"
        R"("providerConfigExtras":{"authHeader":true},"models":[{"id":"m1","name":"M One"}],"remote":)" +
        remote + "}");
    EXPECT_TRUE(models.write_provider_config);
    EXPECT_FALSE(models.base_url);
    ASSERT_EQ(models.models.size(), 1u);
    EXPECT_EQ(models.models[0].name, "M One");
    ASSERT_TRUE(models.provider_config_extras);
    // The extras keep their JSON types, so the comparison is with a JSON true; at() throws if the
    // key was lost.
    EXPECT_EQ(models.provider_config_extras->at("authHeader"), json(true));
    ASSERT_TRUE(models.remote);
    EXPECT_EQ(models.remote->port, 2222);

    auto login =
        decoded<providers::RunModelAuthLoginRequest>(R"({"providerId":"openai-codex","remoteTunnelPort":1455})");
    EXPECT_EQ(login.remote_tunnel_port, 1455);
    EXPECT_FALSE(login.login_mode);

    auto qr = decoded<providers::StartQuorvaneChannelQrLoginRequest>(
        R"({"providerId":"whatsapp","force":false,"timeoutMs":35000})");
    EXPECT_EQ(qr.force, false);
    EXPECT_EQ(qr.timeout_ms, 35000u);

    // Here a setting nested in an object payload uses the array form: its first element becomes
    // the key and its second the value.
    auto channel =
        decoded<providers::SaveChannelConfigRequest>(R"({"providerId":"telegram","settings":[["botToken","1:a"]]})");
    ASSERT_EQ(channel.settings.size(), 1u);
    EXPECT_EQ(channel.settings[0].key, "botToken");
    EXPECT_EQ(channel.settings[0].value, "1:a");

    auto status = decoded<skills::LoadRemoteQuorvaneSkillsStatusRequest>(
        R"({"host":"h","username":"u","authMethod":"ssh","sshPrivateKey":"KEY","skills":[{"id":"w","name":"weather"}]})");
    EXPECT_EQ(status.connection.auth_method, "ssh");
    EXPECT_FALSE(status.connection.port);
    ASSERT_EQ(status.skills.size(), 1u);
    EXPECT_EQ(status.skills[0].name, "weather");
    EXPECT_FALSE(status.skills[0].skill_key);

    auto agent = decoded<skills::CreateQuorvaneAgentRequest>(R"({"agentId":"a","workspace":"w","agentDir":"d"})");
    // Three fields are enough for the object form, and the rest stay empty. The same three as an
    // array are refused in the table below, because that form wants all six positions.
    EXPECT_FALSE(agent.bindings);
    EXPECT_FALSE(agent.model);

    // This record holds nothing but the connection, so the remote text serves as the whole
    // payload.
    auto health = decoded<dashboard::LoadRemoteQuorvaneSystemHealthRequest>(remote);
    EXPECT_EQ(health.connection.host, "203.0.113.7");
    EXPECT_EQ(health.connection.auth_method, "password");
}

struct Refusal {
    const char* what;
    Reader read;
    std::string sent;
    // Compared as a whole, so any rewording of the reader's message has to be made here as well.
    std::string text;
};

// The rows cover missing required fields, values of the wrong type or range, and arrays of the
// wrong length. A whole number outside the range is an invalid value, as 70000 is above the 65535
// a u16 can hold and -1 is below zero for a u64, while a quoted 22 or a fractional 1.5 is an
// invalid type.
TEST(RequestRecords, MalformedPayloadsAreRefusedWithTheReaderText) {
    // Array lengths count flat fields one by one: the remote snapshot wants nine, six for the
    // connection and three id lists, so six values are too few. A short array is refused even if
    // what it lacks is optional, and the text tells how many elements the record has. A long one,
    // such as three values for the two fields of ListQuorvaneBackupsRequest, gets the text about
    // fewer elements, except for the nested connection.
    const std::vector<Refusal> cases = {
        {"required flag missing", failure_of<providers::SaveModelsConfigRequest>,
         R"({"providerId":"p","providerLabel":"P","authMode":"none","models":[]})",
         "missing field `writeProviderConfig`"},
        {"first missing required field in declared order", failure_of<skills::ApplyQuorvaneSkillRequest>,
         R"({"id":"github"})", "missing field `name`"},
        {"flat connection without username", failure_of<dashboard::LoadRemoteQuorvaneDashboardOverviewRequest>,
         R"({"host":"h"})", "missing field `username`"},
        {"status poll without scope", failure_of<providers::GetWeixinInlineLoginStatusRequest>, R"({"sessionId":"s"})",
         "missing field `instanceScope`"},
        {"nested remote without host", failure_of<providers::SaveChannelConfigRequest>,
         R"({"providerId":"telegram","settings":[],"remote":{"username":"u"}})", "missing field `host`"},
        {"backup scope without instance id", failure_of<lifecycle::DeleteQuorvaneBackupRequest>,
         R"({"fileName":"a.tar.gz","backupScope":{}})", "missing field `instanceId`"},
        {"lookup item without name", failure_of<skills::LoadQuorvaneSkillsStatusRequest>, R"({"skills":[{"id":"a"}]})",
         "missing field `name`"},
        {"flat port out of range", failure_of<lifecycle::UninstallRemoteQuorvaneRequest>,
         R"({"host":"h","port":70000,"username":"u"})", "invalid value: integer `70000`, expected u16"},
        {"tunnel port out of range", failure_of<providers::RunModelAuthLoginRequest>,
         R"({"providerId":"p","remoteTunnelPort":70000})", "invalid value: integer `70000`, expected u16"},
        {"nested port as text", failure_of<skills::DeleteQuorvaneAgentRequest>,
         R"({"agentId":"a","remote":{"host":"h","port":"22","username":"u"}})",
         "invalid type: string \"22\", expected u16"},
        {"negative time-out", failure_of<providers::StartQuorvaneChannelQrLoginRequest>,
         R"({"providerId":"whatsapp","timeoutMs":-1})", "invalid value: integer `-1`, expected u64"},
        {"fractional time-out", failure_of<providers::WaitQuorvaneChannelQrLoginRequest>,
         R"({"providerId":"whatsapp","timeoutMs":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {"ensureGateway as text", failure_of<lifecycle::PrepareQuorvaneRuntimeRequest>, R"({"ensureGateway":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {"setting value as number", failure_of<providers::SaveToolsConfigRequest>,
         R"({"providerId":"brave","settings":[{"key":"maxResults","value":5}]})",
         "invalid type: integer `5`, expected a string"},
        {"extras not an object", failure_of<providers::SaveModelsConfigRequest>,
         R"({"providerId":"p","providerLabel":"P","authMode":"none","writeProviderConfig":true,"providerConfigExtras":[1],"models":[]})",
         "invalid type: sequence, expected a map"},
        {"id list as text", failure_of<providers::LoadLocalProviderStatusRequest>,
         R"({"modelProviderIds":"minimax","channelProviderIds":[],"toolProviderIds":[]})",
         "invalid type: string \"minimax\", expected a sequence"},
        {"remote as text", failure_of<dashboard::RepairQuorvaneSecurityRequest>, R"({"remote":"203.0.113.7"})",
         "invalid type: string \"203.0.113.7\", expected struct RemoteQuorvaneConnectionRequest"},
        {"request as number", failure_of<providers::SavePrimaryModelRequest>, "3",
         "invalid type: integer `3`, expected struct SavePrimaryModelRequest"},
        {"short array, create agent", failure_of<skills::CreateQuorvaneAgentRequest>, R"(["a","w","d"])",
         "invalid length 3, expected struct CreateQuorvaneAgentRequest with 6 elements"},
        {"short array, flat connection", failure_of<dashboard::LoadRemoteQuorvaneSystemHealthRequest>, R"(["h"])",
         "invalid length 1, expected struct LoadRemoteQuorvaneSystemHealthRequest with 6 elements"},
        {"short array, remote snapshot", failure_of<providers::LoadRemoteSetupSnapshotRequest>,
         R"(["h",22,"u",null,null,null])",
         "invalid length 6, expected struct LoadRemoteSetupSnapshotRequest with 9 elements"},
        {"empty array, one-field record", failure_of<dashboard::RepairQuorvaneSecurityRequest>, "[]",
         "invalid length 0, expected struct RepairQuorvaneSecurityRequest with 1 element"},
        {"short array, nested setting", failure_of<providers::SaveChannelConfigRequest>,
         R"({"providerId":"telegram","settings":[["botToken"]]})",
         "invalid length 1, expected struct SaveChannelSetting with 2 elements"},
        {"long array", failure_of<lifecycle::ListQuorvaneBackupsRequest>, R"([null,null,null])",
         "invalid length 3, expected fewer elements in array"},
        // The connection record alone holds its array form to exactly six values, whichever way it is off.
        {"long array, nested connection", failure_of<dashboard::RepairQuorvaneSecurityRequest>,
         R"({"remote":["h",22,"u",null,null,null,"extra"]})",
         "invalid length 7, expected struct RemoteQuorvaneConnectionRequest with 6 elements"},
        {"short array, nested connection", failure_of<dashboard::RepairQuorvaneSecurityRequest>,
         R"({"remote":["h",22,"u"]})",
         "invalid length 3, expected struct RemoteQuorvaneConnectionRequest with 6 elements"},
        {"long array, flat connection", failure_of<dashboard::LoadRemoteQuorvaneSystemHealthRequest>,
         R"(["h",22,"u",null,null,null,null])", "invalid length 7, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        // Each sent text has to be valid JSON, as json::parse throws on bad syntax; a bare 3 and
        // an empty array are valid documents and do reach the reader. EXPECT lets the loop go on,
        // so one run reports each failing row.
        EXPECT_EQ(c.read(json::parse(c.sent)), c.text) << c.what << ": " << c.sent;
    }
}

}  // namespace
