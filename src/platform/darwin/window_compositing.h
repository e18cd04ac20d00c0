#pragma once

// Whether something composites the program's windows onto the screen (a Mac's
// window server always does). Where nothing does, a see-through window is
// copied to the screen by the display server whenever its content changes,
// over any see-through window above it.
namespace darwin {

bool windowsComposited();

}  // namespace darwin
