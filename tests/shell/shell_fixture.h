#pragma once

#include <memory>

#include <QApplication>

#include <gtest/gtest.h>

#include "fake/fake_engine.h"
#include "fake/fake_host.h"
#include "platform/host/deployment.h"
#include "shell/shell_context.h"

namespace plexo::testing {

// A fresh application object and fresh fakes for every test; widgets made in
// a test are gone before the application is.
class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

  static host::Deployment TestDeployment() {
    host::Deployment deployment = host::Deployment::BuildDefaults();
    deployment.serverHost = "plexo.test";
    return deployment;
  }

  FakeEngine engine;
  FakeConsole console;
  FakeClock clock;
  FakeRandom random;
  host::Deployment deployment = TestDeployment();
  FakeScreen screen;
  FakeRuntime runtime;
  shell::ShellContext context{engine, console, clock, random, deployment, screen, runtime};

 private:
  int argc_ = 1;
  char name_[8] = "shell";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

}  // namespace plexo::testing
