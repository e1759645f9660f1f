#include "service/user_utils.h"

#include "error.h"

// Placeholder until the command line and configuration land.
namespace quillmora {
OptionTable cli(const std::vector<std::string>&) { return {}; }
void log(const OptionTable&, const std::vector<std::string>&) {}
Config config(const std::string&) { throw UserError("Create a valid quillmora.json file in the current directory."); }
}  // namespace quillmora
