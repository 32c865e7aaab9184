// The fixture of the domain commands' tests.
#pragma once

#include <cstdlib>
#include <ctime>

#include "commands/run_command.h"

namespace odx::testing {

class Domains : public APICommandTest {
 protected:
  // Local time for the dates: a zone east of UTC moves a late-evening UTC time to the next day.
  static void useTokyoTime() {
    setenv("TZ", "JST-9", 1);
    tzset();
  }
};

}  // namespace odx::testing
