// SPDX-License-Identifier: GPL-3.0-or-later
// A fixture for code that runs programs by name: stand-ins go in a fresh
// directory first in PATH, and PATH is as inherited again after the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

class StubPathTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the test's directory afresh, puts it first in PATH and returns it.
  std::string freshStubDirectory();
  // Writes the shell script `body` as the stand-in `name` there.
  void writeStub(const std::string& name, const std::string& body);
  // PATH is `dir` alone, so nothing else can be found.
  void pathOnly(const std::string& dir);

  const std::string& stubs() const { return stubs_; }

 private:
  std::string savedPath_;
  std::string stubs_;
};
