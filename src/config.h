#pragma once

namespace quillmora {

// The program's version, printed by --version and written into the samples
// that --setup installs.
inline constexpr const char* VERSION = "8.0.0";

}  // namespace quillmora
