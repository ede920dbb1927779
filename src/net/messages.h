// The game's wire vocabulary: remote-call names, property keys, network templates, stored
// preference keys, scene numbers, tags, and who may send each call (the server's policy).
#pragma once

#include <array>
#include <string_view>

#include "platform/math.h"

namespace sb::msg {

// Remote calls.
inline constexpr std::string_view RpcStartGame = "RpcStartGame";
inline constexpr std::string_view AnimStateChanged = "AnimStateChanged";
inline constexpr std::string_view PlayAnim = "PlayAnim";
inline constexpr std::string_view ChangeEquipment = "ChangeEquipment";
inline constexpr std::string_view SyncBody = "SyncBody";
inline constexpr std::string_view FireParticle = "FireParticle";
inline constexpr std::string_view Move = "Move";
inline constexpr std::string_view ApplyDamage = "ApplyDamage";
inline constexpr std::string_view BoomExplode = "BoomExplode";
inline constexpr std::string_view AnimPlay = "AnimPlay";
inline constexpr std::string_view AnimStateChange = "AnimStateChange";
inline constexpr std::string_view RpcSyncBlizzard = "RpcSyncBlizzard";
inline constexpr std::string_view RpcPlayAmbient = "RpcPlayAmbient";
inline constexpr std::string_view RpcSyncWheels = "RpcSyncWheels";
inline constexpr std::string_view RpcSyncDoors = "RpcSyncDoors";
inline constexpr std::string_view SyncCustomVisualObjects = "SyncCustomVisualObjects";

// Room and player properties.
inline constexpr std::string_view GameStarted = "GAME_STARTED";
inline constexpr std::string_view IsPlayerReady = "IsPlayerReady";

// Objects created through the network, and how many of each one player may own at a time.
inline constexpr std::string_view PlayerTemplate = "Player";
inline constexpr std::string_view FlareTemplate = "flarebullet";
inline constexpr std::string_view ThrownTankTemplate = "propaneThrowable";

// Stored preferences.
inline constexpr std::string_view Nickname = "Nickname";
inline constexpr std::string_view VoiceChatVolume = "VoiceChatVolume";
inline constexpr std::string_view TextureQuality = "TextureQuality";
inline constexpr std::string_view LightQuality = "LightQuality";
inline constexpr std::string_view AntiA = "AntiA";
inline constexpr std::string_view SoftP = "SoftP";
inline constexpr std::string_view FirstSetting = "FirstSetting";
inline constexpr std::string_view SecondSetting = "SecondSetting";
inline constexpr std::string_view SkipIntro = "SkipIntro";

// Scenes, objects looked up by name, tags.
inline constexpr int kStartupScene = 0;
inline constexpr int kMainScene = 1;
inline constexpr std::string_view GameStartPoint = "GameStartPoint";
inline constexpr std::string_view TagPlayer = "Player";
inline constexpr std::string_view TagEnemy = "Enemy";
inline constexpr std::string_view TagItem = "Item";

// Where taken items and the parked avatars of spectators are put.
inline constexpr Vec3 kParking{-500, -500, -500};

// The scene object the lobby's start message travels on.
inline constexpr int kLobbyViewId = 1;

// How long a room keeps the slot of a player whose connection was lost (milliseconds): the
// client takes it back by itself within that time.
inline constexpr int kPlayerTtlMs = 60000;

// Who may send a call on an object: objects a player created through the network (avatars,
// flare rounds, thrown tanks) and objects of the scene, owned by the room.
enum class Sender { Nobody, Owner, Master, Anyone };

struct CallPolicy {
  std::string_view name;
  Sender onPlayerObject;
  Sender onSceneObject;  // Owner is not used here: the room owns scene objects
  bool kept;             // sent to everyone through the server and kept for later joiners
  // Kept as long as the room, not only while its sender stays: the start belongs to the room.
  bool roomOwned = false;
};

// Each call's rule follows from who sends it: an avatar's own calls come from its owner;
// world decisions (monsters, weather, ambience, the start) from the master; item moves,
// damage, explosions and objective calls from whichever player caused them.
inline constexpr std::array<CallPolicy, 16> kCallPolicies{{
    {RpcStartGame, Sender::Nobody, Sender::Master, true, true},
    {AnimStateChanged, Sender::Owner, Sender::Nobody, false},
    {PlayAnim, Sender::Owner, Sender::Nobody, false},
    {ChangeEquipment, Sender::Owner, Sender::Nobody, false},
    {SyncBody, Sender::Owner, Sender::Nobody, false},
    {FireParticle, Sender::Owner, Sender::Nobody, false},
    {Move, Sender::Anyone, Sender::Anyone, false},
    {ApplyDamage, Sender::Anyone, Sender::Anyone, false},
    {BoomExplode, Sender::Anyone, Sender::Anyone, false},
    {AnimPlay, Sender::Nobody, Sender::Master, false},
    {AnimStateChange, Sender::Nobody, Sender::Master, false},
    {RpcSyncBlizzard, Sender::Nobody, Sender::Master, false},
    {RpcPlayAmbient, Sender::Nobody, Sender::Master, false},
    {RpcSyncWheels, Sender::Nobody, Sender::Anyone, false},
    {RpcSyncDoors, Sender::Nobody, Sender::Anyone, false},
    {SyncCustomVisualObjects, Sender::Owner, Sender::Nobody, false},
}};

struct TemplatePolicy {
  std::string_view name;
  int perActor;  // live objects of it one player may own at once
};
inline constexpr std::array<TemplatePolicy, 3> kTemplatePolicies{{
    {PlayerTemplate, 1},
    {FlareTemplate, 8},
    {ThrownTankTemplate, 8},
}};

}  // namespace sb::msg
