#pragma once

class QWidget;

// Pictures of the developer programs: when ZELQ_SCREENSHOT names a PNG path, the window is
// grabbed ZELQ_SCREENSHOT_DELAY_MS (default 1500) milliseconds after the call and saved
// there, and the application quits (exit status 0, or 3 when the picture cannot be written).
namespace zelq::screenshot {

// Does nothing when ZELQ_SCREENSHOT is not set. Returns whether a picture is armed.
bool arm_from_environment(QWidget* window);

}  // namespace zelq::screenshot
