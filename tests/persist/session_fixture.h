#pragma once
// Each session test gets its own configuration folder (so its own work folder) and its own state
// folder (so its own key, where the platform keeps one in a file). Windows has no such variables:
// there the work folder is the one of the test's Windows profile, emptied after each test.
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
  test::ScopedEnv configEnv{"XDG_CONFIG_HOME", config.path()};
  test::ScopedEnv stateEnv{"XDG_STATE_HOME", state.path()};

  void TearDown() override { clearSession(); }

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
