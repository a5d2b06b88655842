// Subcommands of pelnix-pack. Each Add* function registers its subcommands;
// a subcommand's run function returns the process exit code.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

namespace pelnix::pack {

struct Command {
  CLI::App* sub;
  std::function<int()> run;
};

using Commands = std::vector<Command>;

void AddLzCommands(CLI::App& app, Commands& commands);       // compress, expand, lz-info
void AddPackageCommands(CLI::App& app, Commands& commands);  // build, inspect, extract

}  // namespace pelnix::pack
