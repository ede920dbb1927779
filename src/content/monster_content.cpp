#include "content/monster_content.h"

#include <set>
#include <stdexcept>
#include <string>

#include "content/animator_data.h"
#include "content/monster_rig.h"
#include "monsters/hunter.h"
#include "monsters/register.h"
#include "net/outcome.h"
#include "platform/animation.h"
#include "platform/audio.h"
#include "platform/navigation.h"
#include "platform/network.h"
#include "player/health.h"
#include "player/monster_link.h"

namespace sb {

void RegisterMonsterContentTypes(TypeRegistry& types) {
  if (!types.Find("NavMeshAgent")) RegisterNavigationTypes(types);
  RegisterMonsterTypes(types);
  types.Register<MonsterRig>("MonsterRig")
      .Field("kind", &MonsterRig::kind)
      .Field("color", &MonsterRig::color);
}

void AddMonsterAssets(Assets& assets) {
  std::set<std::string_view> parsed;  // a kind may move with another kind's controller
  for (const MonsterKind& kind : kMonsterKinds) {
    if (!parsed.insert(kind.controllerFile).second) continue;
    std::string error;
    auto controller = ParseAnimatorController(MonsterContentFile(kind.controllerFile), error);
    if (!controller) throw std::runtime_error(std::string(kind.controllerFile) + ": " + error);
    std::string name = controller->name;
    assets.Add<AnimatorController>(name, controller);
  }
  uint64_t seed = 500;
  for (std::string_view kind : kMonsterTemplates) {
    std::string k(kind);
    for (int i = 0; i < 3; ++i)
      assets.Add<AudioClip>(k + "Step" + std::to_string(i), synth::Footstep(seed++));
    assets.Add<AudioClip>(k + "Attack", synth::Growl(seed++));
    assets.Add<AudioClip>(k + "Death", synth::Growl(seed++));
    assets.Add<AudioClip>(k + "Hit", synth::Growl(seed++));
  }
}

void AddMonsterTemplates(Content& content, std::shared_ptr<const TypeRegistry> types,
                         std::shared_ptr<const Assets> assets) {
  for (const MonsterKind& kind : kMonsterKinds)
    content.templates[std::string(kind.name)] =
        TemplateFromData(MonsterContentFile(kind.templateFile), types, assets);
}

std::vector<GameObject*> PlaceMonsters(World& world) {
  std::vector<GameObject*> placed;
  std::vector<Ref<Transform>> waypoints;
  if (GameObject* w = world.Find("Waypoints"))
    for (std::size_t i = 0; i < w->transform().childCount(); ++i)
      waypoints.emplace_back(&w->transform().GetChild(i));
  GameManager* ending = nullptr;
  for (GameObject* root : world.Roots())
    if (auto* gm = root->GetComponent<GameManager>()) ending = gm;
  for (std::size_t i = 0; i < kMonsterTemplates.size(); ++i) {
    std::string kind(kMonsterTemplates[i]);
    GameObject* spawn = world.Find("MonsterSpawns/" + kind);
    if (!spawn) continue;
    GameObject* m = world.Instantiate(kind);
    if (!m) continue;
    m->transform().SetParent(&spawn->transform(), false);
    m->GetComponent<NetworkIdentity>()->viewId = kMonsterViewIds + static_cast<int>(i);
    placed.push_back(m);
    if (auto* hunter = m->GetComponent<Hunter>()) hunter->TakeWaypoints(waypoints);
    Health* h = m->GetComponent<Health>();
    if (h && h->monster && !h->monster->StaysDead())
      h->respawnPoint = &spawn->transform();
    else if (ending)
      ending->mutants.emplace_back(m);
  }
  return placed;
}

}  // namespace sb
