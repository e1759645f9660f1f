#include "model/template.h"

// Placeholder until template compilation lands.
namespace quillmora {
class Rule {};
Template::Template(Root& r, std::string p) : root(r), path(std::move(p)), dedicated(*this, std::string()) {}
Template::~Template() = default;
void Template::create_html_file() {}
}  // namespace quillmora
