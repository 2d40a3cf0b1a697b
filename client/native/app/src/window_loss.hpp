#pragma once
// The end of the process when its connection to the window system is lost, whichever way that
// is seen: Xlib's fatal I/O error, or a Wayland display that failed. Nothing of the window can
// be used any more and Xlib's own end would be exit(), whose static destructors would run under
// threads that still log.

namespace tessary::shell {
class ClientApp;
}

namespace tessary::app {

// Xlib's fatal I/O errors, and the window's Wayland connection failing, end the process through
// end_on_lost_window_system. Once per process, before the first display is opened.
void watch_window_system();

// The application whose threads are stopped before that end; nullptr once it is gone.
void stop_at_window_loss(shell::ClientApp* app);

// The application's session is stopped and its threads given a moment to end, then the error
// milestone "window: the window system's connection failed; closing" is the log's last line,
// and the process ends with status 1 without running destructors. A second caller waits for
// the first one's end.
[[noreturn]] void end_on_lost_window_system();

}  // namespace tessary::app
