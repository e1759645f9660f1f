#include "model/dedicated.h"

// Placeholder until marked blocks land.
namespace quillmora {
Dedicated::Dedicated(Template&, std::string h) : html(std::move(h)) {}
void Dedicated::create_css_file() {}
void Dedicated::create_js_file() {}
}  // namespace quillmora
