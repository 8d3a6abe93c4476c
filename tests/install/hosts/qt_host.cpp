// A Qt host of the installed view library: shows the collect view made by the
// factory, runs it on the default sensor and quits on the first feature, which
// it receives on the GUI thread through a queued connection.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "qt_ui/qt_ui_lib_interface.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <data path>\n", argv[0]);
        return 2;
    }
    // The view signals from the workflow's worker thread.
    qRegisterMetaType<std::string>("std::string");
    i_feature_collect_view* view = create_feature_collect_view(nullptr);
    QObject::connect(
        view, &i_feature_collect_view::signal_feature_got, &app,
        [&app](const std::string& fea, const std::string& md5) {
            std::printf("FEATURE: %s\nMD5: %s\n", fea.c_str(), md5.c_str());
            app.exit(0);
        },
        Qt::QueuedConnection);
    QTimer::singleShot(60000, &app, [&app] {
        std::fprintf(stderr, "no feature arrived\n");
        app.exit(1);
    });
    view->show();
    if (!view->start("", argv[1])) {
        std::fprintf(stderr, "collection did not start\n");
        return 1;
    }
    const int result = app.exec();
    view->stop();
    delete view;
    return result;
}
