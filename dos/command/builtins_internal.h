#pragma once
// What the internal commands share; not for use outside dos/command.
#include <string_view>

#include "dos/command/messages.h"
#include "dos/command/shell.h"
#include "dos/drives/failure.h"

namespace command {

// One line of text on io.out.
void Say(Io& io, std::string_view text);
void Say(Io& io, Message message, std::string_view tail = {});

using Handler = int (*)(Shell& shell, Io& io, const CommandLine& command);

int Dir(Shell& shell, Io& io, const CommandLine& command);

}  // namespace command
