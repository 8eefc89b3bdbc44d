// The shipped qv-plugin.ini (written from the one settings table) loads back
// to every default and names every setting under a line saying what it does;
// and every setting the code reads is in that table with the default the
// code names, so the file cannot drift from the code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "assets/asset_manager.h"
#include "core/gate/server_gate.h"
#include "core/settings/config.h"
#include "core/settings/overlay_lang.h"
#include "core/updater/update_checker.h"
#include "fixes/patches/patch_table.h"
#include "network/peersync/peer_sync.h"
#include "overlay/window/settings_captures.h"
#include "overlay/window/settings_hudnet.h"
#include "overlay/window/settings_system_about.h"
#include "platform/http/local_address.h"
#include "ui/loadscreen/loadscreen.h"
#include "ui/nui/nui_manager.h"
#include "ui/world_screens/world_screen_manager.h"

namespace qv::core {
namespace {

// The table as rows (the module itself carries none of it: only the file
// written from it ships).
struct SettingRow {
  std::string_view key;
  std::string_view value;  // the default, as the file writes it
  std::string_view note;
  bool shippedAbsent;      // shipped commented out
};
#define QV_SETTING(key, value, note) SettingRow{key, value, note, false},
#define QV_SETTING_ABSENT(key, value, note) SettingRow{key, value, note, true},
#define QV_SETTING_GROUP(title)
constexpr SettingRow kSettingRows[] = {
#include "core/settings/settings_table.inc"
};
#undef QV_SETTING
#undef QV_SETTING_ABSENT
#undef QV_SETTING_GROUP
std::span<const SettingRow> SettingsTable() { return kSettingRows; }

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const SettingRow* Row(std::string_view key) {
  for (const SettingRow& r : SettingsTable())
    if (r.key == key) return &r;
  return nullptr;
}

// A default as the file writes it: booleans 1/0, numbers as the table spells
// them when equal in value, text unquoted.
bool SameDefault(const std::string& code, std::string_view table) {
  if (code == "true") return table == "1";
  if (code == "false") return table == "0";
  if (code.size() >= 2 && code.front() == '"' && code.back() == '"') return code.substr(1, code.size() - 2) == table;
  std::string number = code;
  if (!number.empty() && number.back() == 'f') number.pop_back();
  char* end = nullptr;
  const double a = std::strtod(number.c_str(), &end);
  if (end == number.c_str() || *end != '\0') return false;
  const std::string t(table);
  char* tend = nullptr;
  const double b = std::strtod(t.c_str(), &tend);
  return tend != t.c_str() && *tend == '\0' && a == b;
}

TEST(SettingsFile, TheShippedFileLoadsBackToEveryDefaultAndNamesEverySetting) {
  const std::vector<std::string> lines = FileLines(QV_SETTINGS_FILE);
  ASSERT_FALSE(lines.empty()) << QV_SETTINGS_FILE;
  // Each setting once, right under its note; nothing else is a setting.
  std::map<std::string, int> seen;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view key, value;
    const std::string uncommented = lines[i].rfind("; ", 0) == 0 ? lines[i].substr(2) : std::string();
    if (ParseConfigLine(lines[i], &key, &value)) {
      const SettingRow* row = Row(key);
      ASSERT_NE(row, nullptr) << "the file sets '" << key << "', which no row names";
      EXPECT_FALSE(row->shippedAbsent) << key << " is shipped set";
      EXPECT_EQ(value, row->value) << key;
      ++seen[std::string(key)];
    } else if (ParseConfigLine(uncommented, &key, &value) && Row(key) != nullptr && Row(key)->shippedAbsent) {
      EXPECT_EQ(value, Row(key)->value) << key;
      ++seen[std::string(key)];
    } else {
      continue;
    }
    ASSERT_GT(i, 0u);
    EXPECT_EQ(lines[i - 1], "; " + std::string(Row(key)->note)) << key << ": its note is the line above it";
  }
  for (const SettingRow& r : SettingsTable()) EXPECT_EQ(seen[std::string(r.key)], 1) << r.key;

  // Loaded as the plug-in loads it: every getter answers the default; a
  // setting shipped commented out is absent.
  Config config;
  ASSERT_TRUE(config.Load(QV_SETTINGS_FILE));
  for (const SettingRow& r : SettingsTable()) {
    EXPECT_EQ(config.GetString(r.key, "(absent)"), r.shippedAbsent ? "(absent)" : std::string(r.value)) << r.key;
  }
}

// Defaults the code names through constants, by the text of the expression.
std::map<std::string, std::string> NamedDefaults() {
  return {
      {"kDefaultUpdateManifestUrl", kDefaultUpdateManifestUrl},
      {"kLoadscreenDefaultUrl", ui::kLoadscreenDefaultUrl},
      {"kLoadscreenDefaultIdleMs", std::to_string(ui::kLoadscreenDefaultIdleMs)},
      {"kLoadscreenDefaultTimeoutMs", std::to_string(ui::kLoadscreenDefaultTimeoutMs)},
      {"kDownloadingDefaultMs", std::to_string(network::kDownloadingDefaultMs)},
      {"kSyncDownloadingDefaultMs", std::to_string(overlay::kSyncDownloadingDefaultMs)},
      {"8 * kBitsPerMegabit", std::to_string(8 * overlay::kBitsPerMegabit)},
      // A constant of one source file (discord_rpc_instance.cpp), no header to reach it by.
      {"kDefaultDiscordClientId", ""},
  };
}

// Reads whose default is not the setting's own, each with why.
const std::set<std::pair<std::string, std::string>> kNotTheDefault = {
    // The Settings page's rate shown before any interval is known.
    {"peer_sync_rate_hz", "kSyncRateDefaultHz"},
    // A presence test: whether the key is in the file at all.
    {"lagcomp_smoothing", "\"\").empty("},
};

TEST(SettingsFile, EverySettingTheCodeReadsIsInTheTableWithItsDefault) {
  namespace fs = std::filesystem;
  const std::regex read(
      R"re(\b(GetString|GetInt|GetFloat|GetBool|GetRaw|Setting)\(\s*"([a-z0-9_]+)"\s*,\s*([^;]*?)\)\s*[;,)?:&|}])re");
  const std::regex checkbox(R"re(\bOptionCheckbox\(\s*"([a-z0-9_]+)")re");
  const std::map<std::string, std::string> named = NamedDefaults();
  int reads = 0;
  for (const auto& entry : fs::recursive_directory_iterator(QV_SOURCE_DIR "/src")) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    const std::string where = entry.path().filename().string();
    for (std::sregex_iterator m(source.begin(), source.end(), read), end; m != end; ++m) {
      const std::string key = (*m)[2], def = (*m)[3];
      ++reads;
      const SettingRow* row = Row(key);
      ASSERT_NE(row, nullptr) << where << " reads '" << key << "', which the settings table lacks";
      if (kNotTheDefault.count({key, def}) != 0) continue;
      const auto constant = named.find(def);
      if (constant != named.end()) {
        EXPECT_EQ(constant->second, row->value) << where << ": " << key << " (" << def << ")";
      } else {
        EXPECT_TRUE(SameDefault(def, row->value))
            << where << ": " << key << " read with default " << def << ", the table says " << row->value;
      }
    }
    for (std::sregex_iterator m(source.begin(), source.end(), checkbox), end; m != end; ++m)
      EXPECT_NE(Row((*m)[1].str()), nullptr) << where << ": the Settings page's " << (*m)[1];
  }
  EXPECT_GT(reads, 100) << "the source scan found the reads";

  // Settings read through a constant key or a table of their own.
  const std::pair<std::string_view, std::string> byConstant[] = {
      {kGateKeyEnabled, "1"},  // empty or absent: on, as 1
      {kGateKeyServers, kDefaultServerList},
      {kHelloProofKeySetting, ""},
      {kOverlayLangSetting, std::string(kOverlayLangDefault)},
      {platform::kAllowedHostsKey, ""},
      {ui::kNuiAllowInsecureKey, "0"},
      {ui::kWrapperUrlKey, ""},
      {assets::kHttpBlockLocalSetting, "1"},
  };
  for (const auto& [key, value] : byConstant) {
    const SettingRow* row = Row(key);
    ASSERT_NE(row, nullptr) << key;
    EXPECT_EQ(row->value, value) << key;
  }
  for (const fixes::PatchRow& p : fixes::PatchRows()) {
    const SettingRow* row = Row(std::string("patch_") + p.id);
    ASSERT_NE(row, nullptr) << p.id;
    EXPECT_EQ(row->value, p.defaultEnabled ? "1" : "0") << p.id;
  }
  // The System card's switches, all on by default.
  for (const overlay::SystemOption& o : overlay::kSystemOptions) {
    const SettingRow* row = Row(o.key);
    ASSERT_NE(row, nullptr) << o.key;
    EXPECT_EQ(row->value, "1") << o.key;
  }
}

}  // namespace
}  // namespace qv::core
