// The pause a view makes after stopping its run, so that the worker's last
// queued repaint has settled before the host goes on.
#pragma once

namespace palm_qt_ui {

// Sleeps until 100 ms after the current universal time.
void view_stop_pause();

}  // namespace palm_qt_ui
