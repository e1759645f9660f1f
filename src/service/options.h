#pragma once

#include <string>
#include <vector>

#include "service/types.h"

// The command line: the option table and the values read from it.
namespace quillmora {

// Option name (argument without its leading "--") to the values that followed
// it. The empty name holds the values before the first option.
using OptionTable = OrderedMap<std::vector<std::string>>;

// Builds the option table from the arguments (without the program name).
// (Not named `cli`: that is the namespace of the commands.)
OptionTable cli_options(const std::vector<std::string>& args);

// The --watch period in seconds: 0 without --watch, 1 for a bare --watch,
// otherwise the single value, which must be a number from 1 to 3600. Throws
// UserError with the fixed message of the failing check.
unsigned watch_period(const OptionTable& options);

}  // namespace quillmora
