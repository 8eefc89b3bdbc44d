/*
 * Expands the entries of settings_table.inc into a constant array of rows, where group titles
 * vanish, and hands it out as a read-only span.
 */
#include "core/settings/settings_table.h"

namespace qv::core {
namespace {

#define QV_SETTING(key, value, note) SettingRow{key, value, note, false},
#define QV_SETTING_ABSENT(key, value, note) SettingRow{key, value, note, true},
#define QV_SETTING_GROUP(title)
constexpr SettingRow kSettingRows[] = {
#include "core/settings/settings_table.inc"
};
#undef QV_SETTING
#undef QV_SETTING_ABSENT
#undef QV_SETTING_GROUP

}  // namespace

std::span<const SettingRow> SettingsTable() { return kSettingRows; }

}  // namespace qv::core
