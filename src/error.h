#pragma once

#include <stdexcept>
#include <string>

namespace quillmora {

// A check of the command line or of quillmora.json failed. The message is the
// program's fixed text and is printed to standard error exactly as it stands.
struct UserError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Any other failure: a file that cannot be read or written, an unusable
// setting without a message of its own. Printed as "quillmora: " + what().
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace quillmora
