/*
 * Puts together what the game runs on: component types, shared assets, scenes and templates.
 * GameContent creates one registry and one set of assets and hands the same pair to each scene and
 * template it loads from the data files. Scenes are stored as builder functions that fill a World
 * when they are called. Assets are partly generated in code and partly read from files, and a
 * faulty controller file stops the setup with an exception.
 */
#include "content/content.h"

#include <stdexcept>

#include "content/animator_data.h"
#include "content/monster_content.h"
#include "content/player_content.h"
#include "content/valley.h"
#include "frontend/register.h"
#include "net/messages.h"
#include "net/net.h"
#include "platform/animation.h"
#include "platform/audio.h"
#include "platform/input.h"
#include "platform/navigation.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/ui.h"

namespace sb {

std::shared_ptr<TypeRegistry> GameTypes() {
  auto t = std::make_shared<TypeRegistry>();
  RegisterUiTypes(*t);
  RegisterAvatarTypes(*t);  // physics, network, sound, render, the player's own
  RegisterNetTypes(*t);
  RegisterNavigationTypes(*t);
  RegisterValleyTypes(*t);
  RegisterMonsterContentTypes(*t);
  RegisterFrontendTypes(*t);
  t->Register<OnScreenControls>("OnScreenControls");
  return t;
}

namespace {
// Draws the icon pixel by pixel as 32 x 32 RGBA with a transparent background.
TextureRef MicTexture(bool on) {
  auto t = std::make_shared<Texture>();
  t->name = on ? "micOn" : "micOff";
  t->width = t->height = 32;
  t->rgba.resize(32 * 32 * 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      uint8_t* p = &t->rgba[(y * 32 + x) * 4];
      int dx = x - 16, dy = y - 12;
      // An upright ellipse around (16, 12), 11 pixels wide and 21 high, since 4 * 5 * 5 = 100 is
      // below 120 and 4 * 6 * 6 = 144 is not. Below it comes a stem 3 pixels wide.
      bool body = dx * dx * 4 + dy * dy < 120 || (y >= 22 && y <= 26 && dx > -2 && dx < 2);
      // A diagonal bar 3 pixels wide from corner to corner, drawn only for "off". It wins over the
      // body in the colours below.
      bool cross = !on && (x - y < 2 && y - x < 2);
      p[0] = cross ? 220 : (body ? 240 : 30);
      p[1] = cross ? 40 : (body ? 240 : 30);
      p[2] = cross ? 40 : (body ? 240 : 30);
      p[3] = body || cross ? 255 : 0;
    }
  return t;
}
}  // namespace

std::shared_ptr<Assets> GameAssets() {
  auto a = std::make_shared<Assets>();
  a->Add<Texture>("micOn", MicTexture(true));
  a->Add<Texture>("micOff", MicTexture(false));
  a->Add<AudioClip>("join", synth::Tone(660, 0.25, 0.4f));
  a->Add<AudioClip>("leave", synth::Tone(330, 0.25, 0.4f));
  a->Add<AudioClip>("notify", synth::Chime());
  // The scripted intro: its timeline, the monster's moves and its sounds.
  for (const char* file : {"intro_sequence.json", "intro_monster.json"}) {
    std::string error;
    auto controller = ParseAnimatorController(ContentFile(file), error);
    // Stops here with the file's name and the parser's message, instead of going on without the
    // controller.
    if (!controller) throw std::runtime_error(std::string(file) + ": " + error);
    // Stored under the name written inside the file, not the file's name; renaming the controller
    // there changes the key it is found by.
    a->Add<AnimatorController>(controller->name, controller);
  }
  a->Add<AudioClip>("IntroWind", synth::Wind(4, 21));
  a->Add<AudioClip>("IntroGrowl", synth::Growl(5));
  a->Add<AudioClip>("IntroHit", synth::Tone(55, 0.9, 0.8f));
  AddPlayerAssets(*a);
  AddValleyAssets(*a);
  AddMonsterAssets(*a);
  return a;
}

// The valley alone, without the main scene or PlaceMonsters. Each call builds its own types and
// assets and shares none with GameContent.
Content::SceneBuilder PlayingField() {
  return SceneFromData(ContentFile("valley.json"), GameTypes(), GameAssets());
}

std::shared_ptr<Content> GameContent() {
  auto types = GameTypes();
  auto assets = GameAssets();
  auto c = std::make_shared<Content>();
  c->scenes[0] = SceneFromData(ContentFile("startup_scene.json"), types, assets);
  auto main = SceneFromData(ContentFile("main_scene.json"), types, assets);
  auto valley = SceneFromData(ContentFile("valley.json"), types, assets);
  // The valley first: the menu's camera circles its campfire.
  c->scenes[1] = [main, valley](World& w) {
    valley(w);
    main(w);
    // Comes last, when both scenes have put their objects into the world. The lambda holds copies
    // of both builders, so it stays valid after GameContent returns.
    PlaceMonsters(w);
  };
  c->templates["RoomListEntry"] = TemplateFromData(ContentFile("room_row.json"), types, assets);
  c->templates["PlayerListEntry"] = TemplateFromData(ContentFile("player_row.json"), types, assets);
  c->templates[std::string(msg::VoiceRowTemplate)] =
      TemplateFromData(ContentFile("voice_row.json"), types, assets);
  AddPlayerTemplate(*c, types, assets);
  AddMonsterTemplates(*c, types, assets);
  return c;
}

}  // namespace sb
