/*
 * Supplies the vehicle, combat and marker orders with the names and reasons their drop warnings
 * print, in the same namespace as the other handlers' names. A new order needs one constant here
 * that each of its drops passes, so that they land in one counter.
 */
#pragma once
// Handler names and drop reasons of the vehicle, combat and marker commands
// (see actor_names.h: LogDroppedOrder counts by these pointers).
namespace qv::gta::names {

inline constexpr char kEnterVehicle[] = "OnQvActorEnterVehicle";
inline constexpr char kExitVehicle[] = "OnQvActorExitVehicle";
inline constexpr char kDriveTo[] = "OnQvActorDriveTo";
inline constexpr char kSetWeapon[] = "OnQvActorSetWeapon";
inline constexpr char kShootPlayer[] = "OnQvActorShootPlayer";
inline constexpr char kShootPos[] = "OnQvActorShootPos";
inline constexpr char kShotEvent[] = "OnQvActorShotEvent";
inline constexpr char kSetMarker[] = "OnQvActorSetMarker";
inline constexpr char kRemoveMarker[] = "OnQvActorRemoveMarker";
inline constexpr char kKill[] = "OnQvActorKill";
inline constexpr char kDriveByPlayer[] = "OnQvActorDriveByPlayer";
inline constexpr char kDriveByPos[] = "OnQvActorDriveByPos";

// Reasons are only printed. The counter belongs to the handler name, so different reasons under
// one handler raise the same number.
inline constexpr char kWeaponOutOfRange[] = "weapon id out of range";
inline constexpr char kSeatOutOfRange[] = "seat out of range";
inline constexpr char kSpriteOutOfRange[] = "marker sprite out of range";
inline constexpr char kDisplayOutOfRange[] = "marker display out of range";
inline constexpr char kNoPedYet[] = "no CPed bound yet - weapon state stored";

}  // namespace qv::gta::names
