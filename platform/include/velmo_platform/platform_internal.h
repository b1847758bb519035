// Services for the tests only; the system never calls them.
#pragma once

namespace velmo_platform {

// Forgets the library search directory, so that tests sharing one process
// each start without one.
void resetLibrarySearchDirectory();

}  // namespace velmo_platform
