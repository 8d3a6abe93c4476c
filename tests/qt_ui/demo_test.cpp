// The demo's dialogs over scripted views: collect, stop, enroll in a modal
// dialog, print the result, restart the collection.
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "demo/enroll_dlg.h"
#include "demo/maindlg.h"
#include "qt_ui/qt_ui_lib_interface.h"

// Together with qRegisterMetaType in initTestCase, this lets std::string travel as an argument of
// the views' signals.
Q_DECLARE_METATYPE(std::string)

namespace {

// Every call the scripted views receive, recorded in order as text. init clears it before each
// test.
std::vector<std::string> g_calls;

class scripted_collect_view : public i_feature_collect_view {
public:
    scripted_collect_view() : i_feature_collect_view(nullptr) {}
    bool start(const std::string& id, const std::string& path) override {
        g_calls.push_back("collect.start(" + id + "," + path + ")");
        return start_result;
    }
    bool stop() override {
        g_calls.push_back("collect.stop");
        return true;
    }
    void suspend() override {}
    void resume() override {}
    bool is_stopped() override { return false; }
    bool is_suspended() override { return false; }
    // Emits the feature signal directly, so a test decides what the dialog receives and when.
    void feature(const std::string& fea, const std::string& md5) { emit signal_feature_got(fea, md5); }
    // The value is static because maindlg creates and starts its view inside its constructor, so a
    // test must set it before building the dialog.
    static bool start_result;
};
bool scripted_collect_view::start_result = true;

class scripted_enroll_view : public i_feature_enroll_view {
public:
    scripted_enroll_view() : i_feature_enroll_view(nullptr) {}
    bool start(const std::string& id, const std::string& path, int type) override {
        g_calls.push_back("enroll.start(" + id + "," + path + "," + std::to_string(type) + ")");
        return true;
    }
    bool stop() override {
        g_calls.push_back("enroll.stop");
        return true;
    }
    bool is_stopped() override { return true; }
    // Emits the enrollment result. In the tests below, code 5 leads to printed output and code 6
    // with empty texts leads to none.
    void finish(unsigned int msg, const std::string& fea, const std::string& md5) {
        emit signal_enroll_finish(msg, fea, md5);
    }
};

// The newest views made by the factory functions below. Timer lambdas use these pointers to drive
// the dialogs.
scripted_collect_view* g_collect = nullptr;
scripted_enroll_view* g_enroll = nullptr;

// Captures standard output for the lifetime of the object.
class captured_output {
public:
    // Swaps cout's buffer for the string stream's buffer, and the destructor restores it. text_ is
    // declared before old_, so it is constructed before its buffer is taken here.
    captured_output() : old_(std::cout.rdbuf(text_.rdbuf())) {}
    ~captured_output() { std::cout.rdbuf(old_); }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

// Takes the first QPushButton findChild returns. The tests rely on it being the button they mean
// to press.
QPushButton* button_of(QDialog& dialog) { return dialog.findChild<QPushButton*>(); }

}  // namespace

// The dialogs get their views through these factory functions. Defined here, they return scripted
// views and remember the newest one in g_collect and g_enroll.
i_feature_collect_view* create_feature_collect_view(QWidget*) { return g_collect = new scripted_collect_view; }
i_feature_enroll_view* create_feature_enroll_view(QWidget*) { return g_enroll = new scripted_enroll_view; }

class demo_test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<std::string>("std::string"); }
    void init() {
        g_calls.clear();
        scripted_collect_view::start_result = true;
    }

    void main_dialog_prints_every_feature() {
        captured_output out;
        maindlg dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QString::fromUtf8("手掌特征采集"));
        QCOMPARE(dialog.size(), QSize(800, 600));
        // Building maindlg starts the collection at once, with an empty id and the path "./".
        QCOMPARE(g_calls, std::vector<std::string>{"collect.start(,./)"});
        g_collect->feature("AAAA", "0123");
        g_collect->feature("BBBB", "4567");
        // Each feature signal prints one FEATURE line and one MD5 line.
        QCOMPARE(out.text(), std::string("FEATURE:AAAA\nMD5:0123\nFEATURE:BBBB\nMD5:4567\n"));
    }

    void successful_enrollment_prints_and_restarts_collection() {
        captured_output out;
        maindlg dialog(nullptr);
        // The click opens a modal enrollment dialog that runs its own event loop. This zero-delay
        // timer fires inside that loop, after g_enroll exists, and finishes the enrollment from
        // there.
        QTimer::singleShot(0, [] { g_enroll->finish(5, "TEMPLATE", "DIGEST"); });
        button_of(dialog)->click();
        QCOMPARE(out.text(), std::string("FEATURE:TEMPLATE\nMD5:DIGEST\n"));
        // Collection stops before enrollment starts with type 0. enroll.stop is recorded twice,
        // and collection starts again last.
        const std::vector<std::string> expected = {"collect.start(,./)", "collect.stop", "enroll.start(,./,0)",
                                                   "enroll.stop", "enroll.stop", "collect.start(,./)"};
        QCOMPARE(g_calls, expected);
    }

    void closing_or_failing_enrollment_prints_nothing_data() {
        QTest::addColumn<bool>("press_close");
        QTest::newRow("close_button") << true;
        QTest::newRow("failed_enrollment") << false;
    }
    void closing_or_failing_enrollment_prints_nothing() {
        QFETCH(bool, press_close);
        captured_output out;
        maindlg dialog(nullptr);
        QTimer::singleShot(0, [press_close] {
            if (press_close) {
                // The active modal widget is the enrollment dialog. Pressing its button closes it
                // without any finish signal.
                auto* enroll = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                QVERIFY(enroll != nullptr);
                QCOMPARE(enroll->windowTitle(), QString::fromUtf8("手掌注册"));
                button_of(*enroll)->click();
            } else {
                g_enroll->finish(6, "", "");
            }
        });
        button_of(dialog)->click();
        QCOMPARE(out.text(), std::string());
        // Whether enrollment was closed or failed, the collection is started again as the last
        // call.
        QCOMPARE(g_calls.back(), std::string("collect.start(,./)"));
    }

    void failed_collection_start_leaves_the_button_inert() {
        scripted_collect_view::start_result = false;
        captured_output out;
        maindlg dialog(nullptr);
        button_of(dialog)->click();
        QCOMPARE(out.text(), std::string("特征采集控件启动失败\n"));
        // After a failed start, the click begins no enrollment and stops nothing. Only the failure
        // message is printed.
        QCOMPARE(g_calls, std::vector<std::string>{"collect.start(,./)"});
    }
};

// The test class is declared with Q_OBJECT in this .cpp file, so the moc output is included below.
QTEST_MAIN(demo_test)
#include "demo_test.moc"
