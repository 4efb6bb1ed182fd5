// The host's one managed state, created once by start-up and handed to every
// IPC command.
#pragma once

#include <memory>

#include "db.h"
#include "runtime_manager.h"

namespace kavri {

struct AppState {
  std::shared_ptr<RuntimeManager> runtime;
  // Only chunk search locks it; nothing else touches the database after start-up.
  LockedConnection conn;
};

}  // namespace kavri
