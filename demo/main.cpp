// The palm demo: live collection on the default sensor with an enrollment
// button. Runs on the simulated sensor when VERMO_SIMULATED_SENSOR is set.
#include <QApplication>
#include <QMetaType>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "demo/maindlg.h"

namespace {

// Ctrl-C and SIGTERM end the demo through the event loop, so that the views
// stop their runs: the handler only writes a byte that the loop then reads.
int g_signal_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    const char byte = 1;
    ssize_t written = ::write(g_signal_pipe[1], &byte, 1);
    (void)written;
}

void quit_on_stop_signals(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_pipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(0); });
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qRegisterMetaType<std::string>("std::string");
    quit_on_stop_signals(app);
    {
        maindlg dialog(nullptr);
        dialog.exec();
    }
    return 0;
}
