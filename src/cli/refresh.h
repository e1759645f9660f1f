#pragma once

namespace quillmora::cli {

// --refresh: deletes the compiled copy of every current template and the file
// .quillmora in out_directory, so that the next build compiles everything.
void refresh();

}  // namespace quillmora::cli
