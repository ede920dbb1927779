// The hooks by which a world's services (physics, navigation, network, audio, input) join the
// frame.
#pragma once

namespace sb {

class GameObject;

// Services that live in a world (physics, navigation, network client, audio, input) hook
// into the frame through this interface; they are called in the order they were added.
class WorldSystem {
 public:
  virtual ~WorldSystem() = default;
  virtual void OnDispatch() {}               // start of frame: what arrived from the network
  virtual void OnFixedStep(float /*dt*/) {}  // after the components' FixedUpdate of each step
  virtual void OnAfterUpdate() {}            // after updates and sequences, before LateUpdate
  virtual void OnRender() {}                 // after the overlay; clients only
  virtual void OnEndOfFrame() {}             // after deferred destroys and scene loads
  virtual void OnObjectActiveChanged(GameObject& /*obj*/, bool /*active*/) {}
  virtual void OnObjectDestroyed(GameObject& /*obj*/) {}
  virtual void OnSceneUnload() {}
};

}  // namespace sb
