// The data the sandbox starts with.
#pragma once

#include "sandbox/state.h"
#include "sandbox/util.h"

namespace odx::sandbox {

enum class Seed {
  Demo,   // a paid account with four domains in different states
  Empty,  // a free account without domains
};

void seedState(State& state, Seed seed, Clock::time_point now);

}  // namespace odx::sandbox
