#pragma once
// Every setting of qv-plugin.ini with its default and a line on what it does
// (settings_table.inc): the shipped qv-plugin.ini is written from it.
#include <span>
#include <string_view>

namespace qv::core {

struct SettingRow {
  std::string_view key;
  std::string_view value;  // the default, as the file writes it
  std::string_view note;
  // Shipped commented out: its absence means something a value would not.
  bool shippedAbsent = false;
};

std::span<const SettingRow> SettingsTable();

}  // namespace qv::core
