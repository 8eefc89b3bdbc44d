/*
 * Holds the text that drop warnings are built from: handler names first, then the reasons. As
 * inline variables the arrays have one address in the whole program, which a counter keyed on the
 * pointer relies on; the same words in a separate literal could start a counter of their own.
 */
#pragma once
// Handler names as the drop warnings print them. LogDroppedOrder counts by
// the pointer, so every caller uses these one objects.
namespace qv::gta::names {

inline constexpr char kSpawn[] = "OnQvActorSpawn";
inline constexpr char kDespawn[] = "OnQvActorDespawn";
inline constexpr char kUpdate[] = "OnQvActorUpdate";
inline constexpr char kMove[] = "OnQvActorMove";
inline constexpr char kSetAuthority[] = "OnQvActorSetAuthority";
inline constexpr char kSetPatrol[] = "OnQvActorSetPatrol";
inline constexpr char kVehicleHealth[] = "OnQvActorVehicleHealth";
inline constexpr char kTeleport[] = "OnQvActorTeleport";
inline constexpr char kDrivePath[] = "OnQvActorDrivePath";
inline constexpr char kPosSync[] = "OnQvActorPosSync";
inline constexpr char kShowActor[] = "OnShowActor";
inline constexpr char kHideActor[] = "OnHideActor";
inline constexpr char kSetActorFacingAngle[] = "OnSetActorFacingAngle";
inline constexpr char kSetActorPos[] = "OnSetActorPos";
inline constexpr char kSetActorHealth[] = "OnSetActorHealth";

// Drop reasons.
inline constexpr char kIdOutOfRange[] = "actor id out of range";
// Checked gives this from level 2 up, when the record is not in use.
inline constexpr char kNotStreamed[] = "actor not streamed in on this client";
inline constexpr char kDeadIgnored[] = "actor is dead - order ignored";
// The observers also use it for a single angle or health value, where only finiteness is tested.
inline constexpr char kBadValue[] = "non-finite or out-of-world value";

}  // namespace qv::gta::names
