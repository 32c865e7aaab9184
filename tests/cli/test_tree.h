// A small program built on the parser: a root with a persistent --output/-o flag and an
// output check, leaves with argument validators, a group, and a command with flag groups.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "support/quote.h"

namespace odx::cli::testing {

struct TestProgram {
  std::unique_ptr<Command> root;
  std::string output;
  bool yes = false;
  std::string name, label, field, expr, op;
  std::vector<std::string> forwardTo;
  bool drop = false, reject = false;
  int64_t at = 0;
  // "prerun" and "run <path> <args>", in the order they happened.
  std::vector<std::string> events;
};

inline RunFunc recordRun(TestProgram* program) {
  return [program](Command& cmd, const Args& args) -> Result<> {
    program->events.push_back("run " + cmd.commandPath() + " " + listText(args));
    return {};
  };
}

inline std::unique_ptr<TestProgram> makeTestProgram() {
  auto p = std::make_unique<TestProgram>();
  auto root = std::make_unique<Command>();
  root->use = "tester";
  root->shortText = "Try the parser";
  root->longText = "Tester tries the parser.\n\nIt has commands.\n  \n";
  root->version = "9.9.9";
  root->persistentFlags().stringVar(&p->output, "output", 'o', "text", "text, or json");
  root->persistentPreRun = [prog = p.get()](Command&, const Args&) -> Result<> {
    if (prog->output != "text" && prog->output != "json") {
      return fail(fmt::format("--output takes text or json, not {}.", quote(prog->output)));
    }
    prog->events.push_back("prerun");
    return {};
  };

  auto show = std::make_unique<Command>();
  show->use = "show <item>";
  show->shortText = "Show one item";
  show->example = "  tester show book\n  tester show -y pen\n";
  show->args = exactArgs(1);
  show->flags().boolVar(&p->yes, "yes", 'y', false, "skip the question");
  show->run = recordRun(p.get());
  root->addCommand(std::move(show));

  auto group = std::make_unique<Command>();
  group->use = "group";
  group->shortText = "Hold two commands";
  auto alpha = std::make_unique<Command>();
  alpha->use = "alpha";
  alpha->shortText = "First child";
  alpha->args = noArgs();
  alpha->run = recordRun(p.get());
  group->addCommand(std::move(alpha));
  auto beta = std::make_unique<Command>();
  beta->use = "beta <word>...";
  beta->shortText = "Second child";
  beta->args = rangeArgs(1, 2);
  beta->run = recordRun(p.get());
  group->addCommand(std::move(beta));
  root->addCommand(std::move(group));

  auto rule = std::make_unique<Command>();
  rule->use = "rule <domain>";
  rule->shortText = "Make a rule";
  rule->args = exactArgs(1);
  auto& f = rule->flags();
  f.stringVar(&p->name, "name", '\0', "", "the rule's name");
  f.stringVar(&p->label, "label", '\0', "", "a label");
  f.stringVar(&p->field, "field", '\0', "", "the part to look at");
  f.stringVar(&p->op, "operator", '\0', "", "how to compare");
  f.stringVar(&p->expr, "expr", '\0', "", "an expression");
  f.stringArrayVar(&p->forwardTo, "forward-to", '\0', "forward a copy; repeat for several");
  f.boolVar(&p->drop, "drop", '\0', false, "discard the email");
  f.boolVar(&p->reject, "reject", '\0', false, "refuse the email");
  f.intVar(&p->at, "at", '\0', 0, "the position; 1 runs first");
  rule->markFlagRequired("name");
  rule->markFlagRequired("label");
  rule->markFlagsMutuallyExclusive({"forward-to", "drop", "reject"});
  rule->markFlagsMutuallyExclusive({"expr", "field"});
  rule->markFlagsMutuallyExclusive({"expr", "operator"});
  rule->markFlagsOneRequired({"field", "expr"});
  rule->markFlagsOneRequired({"forward-to", "drop", "reject"});
  rule->run = recordRun(p.get());
  root->addCommand(std::move(rule));

  for (auto [use, shortText] : {std::pair{"dns <domain>", "Check a domain's records"},
                                std::pair{"dashboard", "Print a sign-in link"}}) {
    auto cmd = std::make_unique<Command>();
    cmd->use = use;
    cmd->shortText = shortText;
    cmd->args = maximumNArgs(1);
    cmd->run = recordRun(p.get());
    root->addCommand(std::move(cmd));
  }

  auto secret = std::make_unique<Command>();
  secret->use = "secret";
  secret->shortText = "Not listed";
  secret->hidden = true;
  secret->run = recordRun(p.get());
  root->addCommand(std::move(secret));

  p->root = std::move(root);
  return p;
}

struct Outcome {
  std::string error;  // empty on success
  std::string out;
};

inline Outcome runProgram(TestProgram& program, const Args& args) {
  std::ostringstream out;
  auto result = execute(*program.root, args, out);
  return {result ? std::string() : result.error().text(), out.str()};
}

}  // namespace odx::cli::testing
