#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/options.h"

// What the program writes for the user: reports on standard output and the
// one-line diagnostics.
namespace quillmora {

// The --log report of one build: nothing without --log or when nothing was
// compiled; the paths one per line with "--log path", else their number.
// Standard output is flushed after each line, so a pipe sees it at once.
void log(const OptionTable& options, const std::vector<std::string>& modified_templates_paths);

// Writes text to standard output and flushes it. Throws Failure when standard
// output cannot take it, so a lost report never passes for success.
void print(std::string_view text);

// The line printed for a failure without a fixed message of its own:
// "quillmora: " and the cause. Control characters (a line feed in a template
// path, say) are shown as "?", so the diagnostic always stays one line, and
// bytes that are not UTF-8 as "\xHH".
std::string diagnostic(std::string_view what);

}  // namespace quillmora
