#include "engine/engine.h"

namespace tv {

Engine::Engine() { snap_.store(std::make_shared<const EngSnap>()); }

void Engine::stop() {
  std::lock_guard lock(mu);
  publish(EngSnap{});
}

std::unique_ptr<Engine> newEngine() { return std::make_unique<Engine>(); }

}  // namespace tv
