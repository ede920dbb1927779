// The game's vocabulary: remote-call names, the local messages that scene data and animation
// events name, property keys, network templates, stored preference keys, scene numbers, tags,
// the values that travel inside calls, and who may send each call (the server's policy).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/math.h"
#include "platform/message.h"

namespace sb::msg {

// Remote calls, with their argument types: senders and handlers name these constants.
inline constexpr Message<> RpcStartGame{"RpcStartGame"};
inline constexpr Message<int32_t, int32_t> AnimStateChanged{"AnimStateChanged"};
inline constexpr Message<std::string> PlayAnim{"PlayAnim"};
inline constexpr Message<int32_t> ChangeEquipment{"ChangeEquipment"};
inline constexpr Message<Vec3> SyncBody{"SyncBody"};
// How often the owner sends its avatar's look target (SyncBody), in seconds.
inline constexpr float kSyncBodyInterval = 0.1f;
inline constexpr Message<int32_t> FireParticle{"FireParticle"};
inline constexpr Message<Vec3> Move{"Move"};
inline constexpr Message<int32_t> ApplyDamage{"ApplyDamage"};
inline constexpr Message<> BoomExplode{"BoomExplode"};
inline constexpr Message<std::string> AnimPlay{"AnimPlay"};
inline constexpr Message<int32_t> AnimStateChange{"AnimStateChange"};
inline constexpr Message<> RpcSyncBlizzard{"RpcSyncBlizzard"};
inline constexpr Message<Vec3, int32_t> RpcPlayAmbient{"RpcPlayAmbient"};
inline constexpr Message<bool> RpcSyncWheels{"RpcSyncWheels"};
inline constexpr Message<> RpcSyncDoors{"RpcSyncDoors"};
inline constexpr Message<int32_t, int32_t> SyncCustomVisualObjects{"SyncCustomVisualObjects"};
// The room's ending: whichever client reaches an ending sends the shown ending's number, kept
// by the server for the room's life. The first one the server relays is the room's ending on
// every client (its order decides), and a client that comes back or comes late gets it too.
inline constexpr Message<int32_t> RpcFinishedTheGame{"RpcFinishedTheGame"};

// What an AnimStateChanged(part, value) pair says about the avatar's look: the leg parameters
// "Y" (part Forward, a Stride) and "X" (part Sideways, a Strafe), the worn jacket and the down
// flag (Jacket and Down, 1 on and 0 off).
enum class AnimPart : int32_t { Forward = 0, Sideways = 1, Jacket = 2, Down = 3 };
enum class Stride : int32_t { Back = -1, Still = 0, Ahead = 1, Sprint = 2 };
enum class Strafe : int32_t { Left = -1, Still = 0, Right = 1 };

// What a monster's AnimStateChange(state) says: the animator's "State" (1 walking, 2 running;
// 0 is the animator's own start value and is never sent). The running state also arms a
// charging monster's damage zone.
enum class Gait : int32_t { Walk = 1, Run = 2 };
// The monster animation states that AnimPlay names: "Attack" followed by one digit (0..2, or
// 0..4 for the tallest kind), the death and the hit reaction.
inline constexpr std::string_view kAttackState = "Attack";
inline constexpr std::string_view kDeadState = "Dead";
inline constexpr std::string_view kGotHitState = "Got_Hit";

// The ApplyDamage amount that heals: it also stops bleeding and revives a downed player.
inline constexpr int32_t kHealingAmount = -100;
// The largest ApplyDamage amount the game sends: the rifle's best shot (a weapon's maxDamage
// is exclusive). Tests hold it to every damage the shipped templates deal.
inline constexpr int32_t kMaxDamage = 45;

// Local messages: delivered to the components of one object on one client, never sent over the
// network. Scene buttons name them (`ClickSends`), animation clips name them as events, and the
// fall damage travels as `ApplyDamage` (above) to the avatar's own object. The data files keep
// these exact strings; a test checks that the shipped data names only these.
namespace local {
// The lobby's buttons.
inline constexpr Message<> OnLoginButtonClicked{"OnLoginButtonClicked"};
inline constexpr Message<> OnCreateRoomButtonClicked{"OnCreateRoomButtonClicked"};
inline constexpr Message<> OnJoinRandomRoomButtonClicked{"OnJoinRandomRoomButtonClicked"};
inline constexpr Message<> OnRoomListButtonClicked{"OnRoomListButtonClicked"};
inline constexpr Message<> OnBackButtonClicked{"OnBackButtonClicked"};
inline constexpr Message<> OnLeaveGameButtonClicked{"OnLeaveGameButtonClicked"};
inline constexpr Message<> OnStartGameButtonClicked{"OnStartGameButtonClicked"};
inline constexpr Message<std::string> SetActivePanel{"SetActivePanel"};
inline constexpr Message<int32_t> ShowPanel{"ShowPanel"};
inline constexpr Message<> OpenIntro{"OpenIntro"};
// The hub, the spectator view and the outcome.
inline constexpr Message<> MicStateSwitch{"MicStateSwitch"};
inline constexpr Message<> Died{"Died"};
inline constexpr Message<> Next{"Next"};
inline constexpr Message<> PRevious{"PRevious"};
inline constexpr Message<int32_t> FinishedTheGame{"FinishedTheGame"};
// The match menu's buttons.
inline constexpr Message<> OpenMatchMenu{"OpenMatchMenu"};
inline constexpr Message<> ResumeMatch{"ResumeMatch"};
inline constexpr Message<> MatchSettings{"MatchSettings"};
inline constexpr Message<> CloseMatchSettings{"CloseMatchSettings"};
inline constexpr Message<> LeaveMatch{"LeaveMatch"};
// Animation events of the avatar's body and of the monsters.
inline constexpr Message<> PlayFootstep{"PlayFootstep"};
inline constexpr Message<> MoveOff{"MoveOff"};
inline constexpr Message<> MoveOn{"MoveOn"};
inline constexpr Message<> HealingDone{"HealingDone"};
inline constexpr Message<int32_t> ChangeState{"ChangeState"};
inline constexpr Message<> BodyDisappear{"BodyDisappear"};
inline constexpr Message<> GotHitOn{"GotHitOn"};
inline constexpr Message<> GotHitOff{"GotHitOff"};
inline constexpr Message<> PlayAttackSound{"PlayAttackSound"};
inline constexpr Message<> PlayDeathSound{"PlayDeathSound"};

// The main menu's front end: the intro animation's keyframe events and the menu's buttons.
inline constexpr Message<> FadeIn{"FadeIn"};
inline constexpr Message<> FadeOut{"FadeOut"};
inline constexpr Message<int32_t> PlaySound{"PlaySound"};
inline constexpr Message<> SixEyesPlayAnim{"SixEyesPlayAnim"};
inline constexpr Message<> WatchIntro{"WatchIntro"};
inline constexpr Message<> Apply{"Apply"};
inline constexpr Message<int32_t> ApplyHat{"ApplyHat"};
inline constexpr Message<int32_t> ApplyFacial{"ApplyFacial"};

// Every name above, for checking data against the catalogue.
inline constexpr std::array<std::string_view, 38> kNames{{
    OnLoginButtonClicked.name,
    OnCreateRoomButtonClicked.name,
    OnJoinRandomRoomButtonClicked.name,
    OnRoomListButtonClicked.name,
    OnBackButtonClicked.name,
    OnLeaveGameButtonClicked.name,
    OnStartGameButtonClicked.name,
    SetActivePanel.name,
    ShowPanel.name,
    OpenIntro.name,
    MicStateSwitch.name,
    Died.name,
    Next.name,
    PRevious.name,
    FinishedTheGame.name,
    OpenMatchMenu.name,
    ResumeMatch.name,
    MatchSettings.name,
    CloseMatchSettings.name,
    LeaveMatch.name,
    PlayFootstep.name,
    MoveOff.name,
    MoveOn.name,
    HealingDone.name,
    ChangeState.name,
    BodyDisappear.name,
    GotHitOn.name,
    GotHitOff.name,
    PlayAttackSound.name,
    PlayDeathSound.name,
    FadeIn.name,
    FadeOut.name,
    PlaySound.name,
    SixEyesPlayAnim.name,
    WatchIntro.name,
    Apply.name,
    ApplyHat.name,
    ApplyFacial.name,
}};
}  // namespace local

// Room and player properties.
inline constexpr std::string_view GameStarted = "GAME_STARTED";
inline constexpr std::string_view IsPlayerReady = "IsPlayerReady";
// What a player can still do in the running match, written by that player's own client as it
// changes (an int, a PlayerState): the master ends the match once nobody in the room can act.
inline constexpr std::string_view PlayerStateKey = "PlayerState";
enum class PlayerState : int32_t {
  Playing = 0,  // on its feet
  Down = 1,     // waiting for a team-mate's first-aid kit
  Out = 2,      // dead, or came after the start window: spectating
};

// The endings as shown (after the mapping of the killed monsters): the car (0, 1), the flare
// gun (2, 3), and nobody left who can act (4).
inline constexpr int32_t kEndingCar = 0;
inline constexpr int32_t kEndingFlare = 2;
inline constexpr int32_t kEndingNobodyLeft = 4;
inline constexpr int32_t kLastEnding = kEndingNobodyLeft;

// Objects created through the network, and how many of each one player may own at a time.
inline constexpr std::string_view PlayerTemplate = "Player";
inline constexpr std::string_view FlareTemplate = "flarebullet";
inline constexpr std::string_view ThrownTankTemplate = "propaneThrowable";
// A row of the voice panel (built locally, not through the network).
inline constexpr std::string_view VoiceRowTemplate = "VoiceRow";

// Stored preferences.
inline constexpr std::string_view Nickname = "Nickname";
inline constexpr std::string_view VoiceChatVolume = "VoiceChatVolume";
inline constexpr std::string_view TextureQuality = "TextureQuality";
inline constexpr std::string_view LightQuality = "LightQuality";
inline constexpr std::string_view AntiA = "AntiA";
inline constexpr std::string_view SoftP = "SoftP";
// The drawing resolution, in percent of the screen's own pixels (50 to 100).
inline constexpr std::string_view Resolution = "Resolution";
inline constexpr std::string_view FirstSetting = "FirstSetting";
inline constexpr std::string_view SecondSetting = "SecondSetting";
inline constexpr std::string_view SkipIntro = "SkipIntro";
// This device's volume and mute for other players' voices, by player name (voice_levels.h).
inline constexpr std::string_view VoiceLevels = "VoiceLevels";

// Scenes, objects looked up by name, tags.
inline constexpr int kStartupScene = 0;
inline constexpr int kMainScene = 1;
inline constexpr std::string_view GameStartPoint = "GameStartPoint";
inline constexpr std::string_view TagPlayer = "Player";
inline constexpr std::string_view TagEnemy = "Enemy";
inline constexpr std::string_view TagItem = "Item";
inline constexpr std::string_view TagDirt = "Dirt";  // surfaces, by their impact effect
inline constexpr std::string_view TagWood = "Wood";
inline constexpr std::string_view TagMetal = "Metal";
inline constexpr std::string_view TagStone = "Stone";
// Physics layers: the monsters' bodies, their perception volumes and the avatars. The perception
// volumes touch the avatars' layer alone, so that a wide volume costs nothing against the
// scenery, the items, the monsters and the other volumes around it.
inline constexpr int kLayerMonsters = 8;
inline constexpr int kLayerPerception = 9;
inline constexpr int kLayerPlayers = 10;
// The items lying in the valley: they pass through avatars. Another client's copy of an avatar
// is moved by its sync, and would press an item dropped at its owner's view (inside its capsule)
// down through the ground, on that client alone.
inline constexpr int kLayerItems = 11;
// The players' view volumes, which look for the scarecrow alone (they touch the monsters' layer
// only), and what players throw or fire (flares, thrown propane tanks), which starts at the
// thrower's eyes and so passes through the avatars.
inline constexpr int kLayerViews = 13;
inline constexpr int kLayerThrown = 14;

// The notification line's text when the connection to the room service is lost in a match.
inline constexpr std::string_view kConnectionLostText = "Lost the connection to the server";
// While the client takes its room slot back by itself, and once it is back.
inline constexpr std::string_view kReconnectingText =
    "Lost the connection to the server, reconnecting...";
inline constexpr std::string_view kReconnectedText = "Back in the match";

// Where taken items and the parked avatars of spectators are put. A `Move` to it is how the
// other clients learn that an item was taken (the call carries only a position); `Item` turns
// that into its taken state once, in its handler.
inline constexpr Vec3 kParking{-500, -500, -500};
constexpr bool IsParking(Vec3 p) {
  return p == kParking;
}

// Item kinds (an `Item`'s id, also the held model it shows) that the escape objectives look
// for in an avatar's hands.
inline constexpr int kItemWheel = 5;
inline constexpr int kItemKey = 6;
inline constexpr int kItemGasoline = 10;
inline constexpr int kItemFlareGun = 11;
// The debug text that InCheck writes IN and OUT on, looked up by name.
inline constexpr std::string_view DebugText = "Text";
// The built-in template whose mesh every cone-shaped trigger is made from.
inline constexpr std::string_view ConeColliderTemplate = "Prefab/ConeCollider";

// The scene object the lobby's start message travels on.
inline constexpr int kLobbyViewId = 1;
// The game hub's object, which the room's ending travels on.
inline constexpr int kHubViewId = 2;

// How long a room keeps the slot of a player whose connection was lost (milliseconds): the
// client takes it back by itself within that time.
inline constexpr int kPlayerTtlMs = 60000;

// Who may send a call on an object: objects a player created through the network (avatars,
// flare rounds, thrown tanks) and objects of the scene, owned by the room.
enum class Sender { Nobody, Owner, Master, Anyone };

// What one argument of a call may hold beyond its type: whole numbers within [min, max];
// positions anywhere, in the playing field (the valley, whose extent the valley's own data
// gives the server), or in it or at the parking position. The server drops a sender whose call
// does not fit, so a bound is never tighter than what the game itself sends.
struct ArgBound {
  enum class Place { Anywhere, Field, FieldOrParking };
  int32_t min = std::numeric_limits<int32_t>::min();
  int32_t max = std::numeric_limits<int32_t>::max();
  Place place = Place::Anywhere;
};
constexpr ArgBound Between(int32_t lo, int32_t hi) {
  return {lo, hi, ArgBound::Place::Anywhere};
}
inline constexpr ArgBound kAnyValue{};
inline constexpr ArgBound kInField{.place = ArgBound::Place::Field};
inline constexpr ArgBound kInFieldOrParked{.place = ArgBound::Place::FieldOrParking};

enum class ArgType { Int, Bool, String, Vec3 };
template <class T>
constexpr ArgType ArgTypeOf() {
  if constexpr (std::is_same_v<T, int32_t>) return ArgType::Int;
  if constexpr (std::is_same_v<T, bool>) return ArgType::Bool;
  if constexpr (std::is_same_v<T, std::string>) return ArgType::String;
  return ArgType::Vec3;
}

struct ArgSchema {
  ArgType type = ArgType::Int;
  ArgBound bound;
};
// A call's arguments: their number and types come from its typed constant above, their
// bounds from the policy row.
struct CallArgs {
  static constexpr std::size_t kMax = 2;  // the most arguments a call of the game takes
  std::array<ArgSchema, kMax> args{};
  std::size_t count = 0;
};
template <class... A>
constexpr CallArgs ArgsOf(const Message<A...>&, std::array<ArgBound, sizeof...(A)> bounds = {}) {
  static_assert(sizeof...(A) <= CallArgs::kMax);
  CallArgs c;
  const ArgType types[] = {ArgTypeOf<A>()..., ArgType::Int};
  for (std::size_t i = 0; i < sizeof...(A); ++i) c.args[i] = {types[i], bounds[i]};
  c.count = sizeof...(A);
  return c;
}

// How often one player may send a call, as a token bucket: the rate a second and the burst.
// Calls over it are not relayed (the sender stays: a client that stalled or comes back from a
// lost connection sends what it held at once).
struct CallRate {
  float perSecond;
  float burst;
};

struct CallPolicy {
  std::string_view name;
  Sender onPlayerObject;
  Sender onSceneObject;  // Owner is not used here: the room owns scene objects
  bool kept;             // sent to everyone through the server and kept for later joiners
  // Kept as long as the room, not only while its sender stays: the start belongs to the room.
  bool roomOwned;
  CallArgs args;
  CallRate rate;
  // Its latest value replaces the one before: it may travel unreliable and sequenced, so a
  // lost one is replaced by the next instead of delaying the calls behind it.
  bool latest = false;
};

// Each call's rule follows from who sends it: an avatar's own calls come from its owner;
// world decisions (monsters, weather, ambience, the start) from the master; item moves,
// damage, explosions and objective calls from whichever player caused them. Rates stand well
// above what the game sends: a shotgun round is 8 hits, the master speaks for every monster.
inline constexpr std::array<CallPolicy, 17> kCallPolicies{{
    {RpcStartGame.name, Sender::Nobody, Sender::Master, true, true, ArgsOf(RpcStartGame), {1, 4}},
    {AnimStateChanged.name,
     Sender::Owner,
     Sender::Nobody,
     false,
     false,
     ArgsOf(AnimStateChanged,
            {Between(static_cast<int32_t>(AnimPart::Forward), static_cast<int32_t>(AnimPart::Down)),
             Between(static_cast<int32_t>(Stride::Back), static_cast<int32_t>(Stride::Sprint))}),
     {120, 240}},
    {PlayAnim.name, Sender::Owner, Sender::Nobody, false, false, ArgsOf(PlayAnim), {30, 60}},
    {ChangeEquipment.name,
     Sender::Owner,
     Sender::Nobody,
     false,
     false,
     ArgsOf(ChangeEquipment),
     {30, 60}},
    {SyncBody.name, Sender::Owner, Sender::Nobody, false, false, ArgsOf(SyncBody), {30, 60}, true},
    {FireParticle.name,
     Sender::Owner,
     Sender::Nobody,
     false,
     false,
     ArgsOf(FireParticle),
     {30, 60}},
    {Move.name,
     Sender::Anyone,
     Sender::Anyone,
     false,
     false,
     ArgsOf(Move, {kInFieldOrParked}),
     {20, 40}},
    {ApplyDamage.name,
     Sender::Anyone,
     Sender::Anyone,
     false,
     false,
     ArgsOf(ApplyDamage, {Between(kHealingAmount, kMaxDamage)}),
     {60, 120}},
    {BoomExplode.name, Sender::Anyone, Sender::Anyone, false, false, ArgsOf(BoomExplode), {20, 40}},
    {AnimPlay.name, Sender::Nobody, Sender::Master, false, false, ArgsOf(AnimPlay), {200, 400}},
    {AnimStateChange.name,
     Sender::Nobody,
     Sender::Master,
     false,
     false,
     ArgsOf(AnimStateChange),
     {200, 400}},
    {RpcSyncBlizzard.name,
     Sender::Nobody,
     Sender::Master,
     false,
     false,
     ArgsOf(RpcSyncBlizzard),
     {5, 10}},
    {RpcPlayAmbient.name,
     Sender::Nobody,
     Sender::Master,
     false,
     false,
     ArgsOf(RpcPlayAmbient),
     {20, 40}},
    {RpcSyncWheels.name,
     Sender::Nobody,
     Sender::Anyone,
     false,
     false,
     ArgsOf(RpcSyncWheels),
     {5, 10}},
    {RpcSyncDoors.name,
     Sender::Nobody,
     Sender::Anyone,
     false,
     false,
     ArgsOf(RpcSyncDoors),
     {5, 10}},
    {SyncCustomVisualObjects.name,
     Sender::Owner,
     Sender::Nobody,
     false,
     false,
     ArgsOf(SyncCustomVisualObjects, {Between(0, 1), kAnyValue}),
     {10, 20}},
    // Any player may end the match (as any may bring the last part); every client that sees
    // an ending sends it once, so the room ends even when the one who got there first is gone.
    {RpcFinishedTheGame.name,
     Sender::Nobody,
     Sender::Anyone,
     true,
     true,
     ArgsOf(RpcFinishedTheGame, {Between(0, kLastEnding)}),
     {1, 3}},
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
