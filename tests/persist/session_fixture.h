#pragma once
// Each session test gets its own configuration folder (so its own work folder, never the user's
// own) and its own state folder (so its own key, where the platform keeps one in a file).
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/workdir.h"
#include "persist/session.h"
#include "support/test_util.h"

namespace tv {

class SessionTest : public ::testing::Test {
 protected:
  test::TempDir config;
  test::TempDir state;
  test::ScopedEnv configEnv{test::kConfigHomeVar, config.path()};
  test::ScopedEnv stateEnv{"XDG_STATE_HOME", state.path()};

  std::string sessionFile() const { return joinPath(workDir(), "session.dat"); }
  std::string keyFile() const { return state.path() + "/tarvelin/session.key"; }

  std::string readSession() const {
    auto data = readFile(sessionFile());
    return data ? *data : std::string();
  }
  void writeSession(const std::string& bytes) const {
    ASSERT_TRUE(makeDirs(workDir()));
    ASSERT_TRUE(writeFileAtomic(sessionFile(), bytes, 0600).ok());
  }
};

}  // namespace tv
