// The navigation agent and the bake's bounds as data may name them.
#include "platform/data.h"
#include "platform/navigation.h"

namespace sb {

// The strings are what data refers to, so renaming one breaks data that uses it, while a renamed
// member only needs its pointer changed here. An agent's running state, such as its target and
// velocity, is not offered to data.
void RegisterNavigationTypes(TypeRegistry& types) {
  types.Register<NavMeshAgent>("NavMeshAgent")
      .Field("speed", &NavMeshAgent::speed)
      .Field("angularSpeed", &NavMeshAgent::angularSpeed)
      .Field("acceleration", &NavMeshAgent::acceleration)
      .Field("stoppingDistance", &NavMeshAgent::stoppingDistance)
      .Field("radius", &NavMeshAgent::radius)
      .Field("height", &NavMeshAgent::height)
      .Field("baseOffset", &NavMeshAgent::baseOffset)
      .Field("updateRotation", &NavMeshAgent::updateRotation)
      .Field("isStopped", &NavMeshAgent::isStopped);
  types.Register<NavMeshBounds>("NavMeshBounds")
      .Field("center", &NavMeshBounds::center)
      .Field("size", &NavMeshBounds::size);
}

}  // namespace sb
