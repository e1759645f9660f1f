#include "cli/refresh.h"

// Placeholder until --refresh lands.
namespace quillmora::cli {
void refresh() {}
}  // namespace quillmora::cli
