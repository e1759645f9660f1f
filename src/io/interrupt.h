#pragma once

namespace quillmora::io {

// SIGINT and SIGTERM only set a flag; the build checks it between steps and
// ends as a failed run, and the watch loop's sleep returns early.
void install_interrupt_handlers();

bool interrupted() noexcept;

// Throws quillmora::Failure("interrupted") once an interrupt has arrived.
void throw_if_interrupted();

// Sleeps whole seconds. Returns false when an interrupt cut the sleep short.
bool sleep_seconds(unsigned seconds);

}  // namespace quillmora::io
