// Screen snapshots: the text grid and the picture of the display, for screen tests and key scripts.
#pragma once

#include <optional>
#include <string>

#include "platform/display.h"

namespace emc::platform {

// The text grid as a snapshot's .txt has it: every row of the current mode's grid, trailing blanks
// dropped, each ending with '\n'.
std::string SnapshotText(const Display& display);

// Writes `folder`/`name`.txt (every row of the current mode's text grid, 25 or 30 lines, trailing
// blanks dropped, each ending with '\n') and `folder`/`name`.png (the picture at native resolution
// in the palette colours). An empty folder means the current directory; the folder must exist.
// Throws std::runtime_error naming the file that could not be written.
void WriteSnapshot(const Display& display, const std::string& folder, const std::string& name);

// Checks, before a program starts, that snapshots can be written into `folder`: makes it when it is
// missing, as the first snapshot would, and writes and removes a file in it. Returns the one line to
// report when they cannot be, or nothing.
std::optional<std::string> SnapshotFolderProblem(const std::string& folder);

// The same check for any folder the machine writes `what` ("captures", "printed pages") into; `make`
// makes a missing folder first (otherwise a missing folder is the problem).
std::optional<std::string> FolderProblem(const std::string& folder, const std::string& what, bool make);

}  // namespace emc::platform
