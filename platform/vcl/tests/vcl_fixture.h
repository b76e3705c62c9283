// A fresh application per test; every form and component made by the test goes with it.
#pragma once

#include <gtest/gtest.h>

#include "vcl.h"
#include "vcl/vcltest.h"

class VclTest : public ::testing::Test {
 protected:
  void SetUp() override { Application->Initialize(); }
  void TearDown() override { kvvcl::test::ResetApplication(); }
};
