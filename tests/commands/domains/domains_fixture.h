// The fixture of the domain commands' tests.
#pragma once

#include <chrono>
#include <memory>

#include "commands/run_command.h"
#include "testlib/fixed_zone.h"

namespace odx::testing {

class Domains : public APICommandTest {
 protected:
  // Local time for the dates: a zone east of UTC moves a late-evening UTC time to the next day.
  void useTokyoTime() { zone = std::make_shared<testlib::FixedZone>(std::chrono::hours(9), "JST"); }
};

}  // namespace odx::testing
