// The collect and enroll views driven through scripted entry points, with the
// workflow's callbacks played from a worker thread, on the offscreen platform.
// Pictures are compared by lit and unlit bands, never by glyph pixels.
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "qt_ui/palm_login_view.h"
#include "qt_ui/palm_video_enroll.h"
#include "qt_ui/qt_ui_lib_interface.h"
#include "tests/qt_ui/scripted_bridges.h"

// Lets std::string sit in a QVariant, which QSignalSpy needs to record the string arguments of the
// views' signals.
Q_DECLARE_METATYPE(std::string)

namespace {

// Frame and view size; every pixel check below assumes the view was resized to exactly 640 by 480.
constexpr int W = 640, H = 480;

// Raw visible corners of a tilted palm region in the upper part of the frame
// image (mean (250, 140)); shown upside down its centre is at (250, H - 140).
const _point_lumatex<int> kCorners[4] = {{232, 120}, {268, 128}, {228, 160}, {272, 152}};
// Rows are mirrored when shown, so the region centre's row 140 lands on row 480 - 140 = 340.
const QPoint kShownRegionCentre(250, H - 140);
const QPoint kUnmirroredRegionCentre(250, 140);

// A frame whose visible row y holds `row_value(y)`, with the palm placed at the
// image centre unless an offset is given.
std::unique_ptr<frame_info_lumatex> make_frame(int (*row_value)(int), _point_lumatex<int> offset = {0, 0}) {
    auto frame = std::make_unique<frame_info_lumatex>();
    frame->first_width = frame->second_width = W;
    frame->first_height = frame->second_height = H;
    // Only the first image carries the row pattern; the second is zero-filled by the
    // value-initialising new[].
    frame->first_image = new unsigned char[W * H];
    frame->second_image = new unsigned char[W * H]();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) frame->first_image[y * W + x] = static_cast<unsigned char>(row_value(y));
    // Every frame gets the same corners, so the ring's place is fixed and center_offset alone
    // decides whether the palm counts as placed.
    for (int i = 0; i < 4; ++i) frame->crop_results.vl.raw.corners[i] = kCorners[i];
    frame->crop_results.center_offset = offset;
    return frame;
}

int black(int) { return 0; }
// Row y holds y / 2, so values stay within a byte (row 479 gives 239) and a shown pixel's red
// value tells which frame row it came from.
int half_row(int y) { return y / 2; }

// Renders the widget into a pixmap, so the checks need no visible window.
QImage picture_of(QWidget& view) { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); }

bool is_black(QRgb p) { return qRed(p) == 0 && qGreen(p) == 0 && qBlue(p) == 0; }

// Lit text pixels (all channels bright) in the band above the centre baseline.
int text_band_pixels(const QImage& image) {
    int lit = 0;
    // The band is the 18 rows just above the centre line, x from 230 to 409; it counts bright
    // pixels rather than comparing glyphs, so font rendering does not matter.
    for (int y = H / 2 - 18; y < H / 2; ++y)
        for (int x = 230; x < 410; ++x) {
            const QRgb p = image.pixel(x, y);
            lit += qRed(p) > 60 && qGreen(p) > 60 && qBlue(p) > 60;
        }
    return lit;
}

bool yellow_ring_at(const QImage& image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    // Yellow needs blue below 20 as well; red needs only green below 20, so a yellow pixel never
    // passes as red.
    return qRed(p) > 40 && qGreen(p) > 40 && qBlue(p) < 20;
}

bool red_ring_at(const QImage& image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    return qRed(p) > 40 && qGreen(p) < 20;
}

// What a black frame with dial `index` centred looks like.
QImage black_with_dial(int index) {
    QImage expected(W, H, QImage::Format_RGB32);
    expected.fill(Qt::black);
    // An index below 0 asks for plain black, the picture of a black frame with no dial.
    if (index >= 0) {
        const QImage dial(QString(":images/progress_%1.png").arg(index));
        QPainter painter(&expected);
        // Centres the dial: a 354 by 354 dial is drawn at ((640 - 354) / 2, (480 - 354) / 2) =
        // (143, 63).
        painter.drawImage((W - dial.width()) / 2, (H - dial.height()) / 2, dial);
    }
    return expected;
}

int differing_pixels(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // A pixel counts as differing only when some channel is off by more than 1, so
            // rounding in blending is tolerated.
            n += std::abs(qRed(p) - qRed(q)) > 1 || std::abs(qGreen(p) - qGreen(q)) > 1 ||
                 std::abs(qBlue(p) - qBlue(q)) > 1;
        }
    return n;
}

}  // namespace

class views_test : public QObject {
    Q_OBJECT

private slots:
    // Registers the name so std::string arguments can cross from the worker thread through queued
    // signals.
    void initTestCase() { qRegisterMetaType<std::string>("std::string"); }
    // Each test starts with no recorded calls, no held callbacks and start_result 1.
    void init() { scripted_bridges::reset(); }

    void pictures_are_compiled_in() {
        QCOMPARE(QImage(":/images/bk.png").size(), QSize(640, 480));
        const QImage ring(":images/identifycheckcircle.png");
        QCOMPARE(ring.size(), QSize(361, 358));
        QCOMPARE(qAlpha(ring.pixel(180, 178)), 0);  // transparent centre
        QCOMPARE(qAlpha(ring.pixel(0, 0)), 0);      // and outside the rim
        QVERIFY(qAlpha(ring.pixel(180 + 160, 178)) > 100);
        // Dial n keeps (10 - n) tenths: a point just right of the top is kept
        // only by dial 0; a point just left of the top by every dial.
        for (int i = 0; i < 10; ++i) {
            const QImage dial(QString(":images/progress_%1.png").arg(i));
            QCOMPARE(dial.size(), QSize(354, 354));
            // The dial's top is near x = 177, so (200, 40) lies just right of it and is kept only
            // by dial 0, while (150, 40) is kept by all ten.
            QCOMPARE(qAlpha(dial.pixel(200, 40)) > 0, i == 0);
            QVERIFY(qAlpha(dial.pixel(150, 40)) > 0);
        }
    }

    void factories_accept_a_null_parent_and_expose_the_callback_part() {
        std::unique_ptr<i_feature_collect_view> collect(create_feature_collect_view(nullptr));
        std::unique_ptr<i_feature_enroll_view> enroll(create_feature_enroll_view(nullptr));
        QVERIFY(collect && enroll);
        // The interface is not the first base, so its address differs from the object's;
        // qt_metacast must return exactly what dynamic_cast yields.
        void* callback = collect->qt_metacast("i_palm_cpp_ui_callback");
        QVERIFY(callback != nullptr);
        QVERIFY(callback != static_cast<void*>(collect.get()));
        QCOMPARE(callback, static_cast<void*>(dynamic_cast<i_palm_cpp_ui_callback*>(collect.get())));
        QVERIFY(enroll->qt_metacast("i_palm_cpp_ui_callback") ==
                static_cast<void*>(dynamic_cast<i_palm_cpp_ui_callback*>(enroll.get())));
    }

    void collect_init_shows_black_and_reports_the_palm_out() {
        palm_login_view view(nullptr, "msyh", 16);
        view.resize(W, H);
        // start hands "" and "./" on to start_collect, which keeps the view's callback part for
        // the test to call.
        QVERIFY(view.start("", "./"));
        QSignalSpy out(&view, SIGNAL(signal_palm_out()));
        i_palm_cpp_ui_callback* ui = scripted_bridges::state().collect_ui;
        QVERIFY(ui == static_cast<i_palm_cpp_ui_callback*>(&view));
        // init arrives on a worker thread and the signal reaches the GUI thread later, hence
        // QTRY_COMPARE, which spins the event loop until the count matches.
        scripted_bridges::on_worker([&] { ui->init(W, H); });
        QTRY_COMPARE(out.count(), 1);
        const QImage shown = picture_of(view);
        for (const QPoint& p : {QPoint(0, 0), QPoint(320, 240), QPoint(639, 479)}) QVERIFY(is_black(shown.pixel(p)));
    }

    void collect_frame_is_shown_upside_down_with_the_guide_ring() {
        palm_login_view view(nullptr, "msyh", 16);
        view.resize(W, H);
        QVERIFY(view.start("", "./"));
        i_palm_cpp_ui_callback* ui = scripted_bridges::state().collect_ui;
        QSignalSpy in(&view, SIGNAL(signal_palm_in()));
        auto frame = make_frame(half_row);
        scripted_bridges::on_worker([&] {
            ui->init(W, H);
            ui->attach(frame.get(), "", "");
        });
        QTRY_COMPARE(in.count(), 1);
        const QImage shown = picture_of(view);
        // Upside down: shown row 0 comes from frame row 479, giving 479 / 2 = 239; shown row 100
        // comes from row 379, giving 189.
        QCOMPARE(qRed(shown.pixel(5, 0)), (H - 1) / 2);  // the frame's last row on top
        QCOMPARE(qRed(shown.pixel(5, H - 1)), 0);
        QCOMPARE(qRed(shown.pixel(5, 100)), (H - 1 - 100) / 2);
    }

    void collect_ring_marks_placement_or_misplacement_data() {
        QTest::addColumn<int>("offset_x");
        QTest::addColumn<int>("offset_y");
        QTest::addColumn<bool>("misplaced");
        QTest::newRow("centred") << 0 << 0 << false;
        // An offset of -10000 on both axes is the case of no localised palm, which counts as
        // misplaced.
        QTest::newRow("not_localised") << -10000 << -10000 << true;
        // Boundaries: an x offset up to W / 2 = 320 is still placed, 321 is not; likewise -240 and
        // -241 for y against H / 2.
        QTest::newRow("x_at_half_width") << 320 << 0 << false;
        QTest::newRow("x_past_half_width") << 321 << 0 << true;
        QTest::newRow("y_at_half_height") << 0 << -240 << false;
        QTest::newRow("y_past_half_height") << 0 << -241 << true;
    }
    void collect_ring_marks_placement_or_misplacement() {
        QFETCH(int, offset_x);
        QFETCH(int, offset_y);
        QFETCH(bool, misplaced);
        palm_login_view view(nullptr, "msyh", 16);
        view.resize(W, H);
        QVERIFY(view.start("", "./"));
        i_palm_cpp_ui_callback* ui = scripted_bridges::state().collect_ui;
        auto frame = make_frame(black, {offset_x, offset_y});
        scripted_bridges::on_worker([&] {
            ui->init(W, H);
            ui->attach(frame.get(), "", "");
        });
        // Taken as soon as the worker is joined, without waiting for events.
        const QImage shown = picture_of(view);
        // A misplaced palm gets the red ring at the image centre; a placed one
        // the yellow ring on its region as shown, i.e. with rows mirrored.
        const QPoint red_centre(W / 2, H / 2);
        for (const QPoint& d : {QPoint(100, 0), QPoint(-100, 0), QPoint(0, 100), QPoint(0, -100)})
            QCOMPARE(red_ring_at(shown, (red_centre + d).x(), (red_centre + d).y()), misplaced);
        // (0, -100) is left out because it lands on (250, 240), the same point the unmirrored
        // checks leave out with (0, 100).
        for (const QPoint& d : {QPoint(100, 0), QPoint(-100, 0), QPoint(0, 100)}) {
            const QPoint yellow = kShownRegionCentre + d;
            QCOMPARE(yellow_ring_at(shown, yellow.x(), yellow.y()), !misplaced);
        }
        // Nothing where the ring would be with the rows left unmirrored.
        for (const QPoint& d : {QPoint(100, 0), QPoint(-100, 0), QPoint(0, -100)}) {
            const QPoint unmirrored = kUnmirroredRegionCentre + d;
            QVERIFY(!yellow_ring_at(shown, unmirrored.x(), unmirrored.y()));
        }
        // (280, 310) lies inside the ring, where the black frame shows through.
        QVERIFY(is_black(shown.pixel(kShownRegionCentre + QPoint(30, -30))));  // inside the ring
        // Prompt text appears in the band only when the palm is misplaced.
        QCOMPARE(text_band_pixels(shown) > 20, misplaced);
    }

    void collect_signals_a_feature_only_with_both_strings() {
        palm_login_view view(nullptr, "msyh", 16);
        QVERIFY(view.start("", "./"));
        i_palm_cpp_ui_callback* ui = scripted_bridges::state().collect_ui;
        QSignalSpy got(&view, SIGNAL(signal_feature_got(std::string, std::string)));
        QSignalSpy in(&view, SIGNAL(signal_palm_in()));
        auto frame = make_frame(black);
        scripted_bridges::on_worker([&] {
            ui->init(W, H);
            // A frame with only the feature or only the MD5 string must not signal a feature; all
            // three frames still signal palm_in.
            ui->attach(frame.get(), "FEA", "");
            ui->attach(frame.get(), "", "MD5");
            ui->attach(frame.get(), "FEA", "MD5");
        });
        QCOMPARE(got.count(), 1);
        QCOMPARE(got.at(0).at(0).value<std::string>(), std::string("FEA"));
        QCOMPARE(got.at(0).at(1).value<std::string>(), std::string("MD5"));
        QTRY_COMPARE(in.count(), 3);
    }

    void collect_frame_of_another_size_or_before_init_draws_black() {
        palm_login_view view(nullptr, "msyh", 16);
        view.resize(W, H);
        QVERIFY(view.start("", "./"));
        i_palm_cpp_ui_callback* ui = scripted_bridges::state().collect_ui;
        auto frame = make_frame(half_row);
        // A frame attached before init must draw nothing; the next one has width 320 against
        // init's 640, so it must not draw either, or pixel (5, 0) would read 239.
        scripted_bridges::on_worker([&] { ui->attach(frame.get(), "", ""); });  // before init
        frame->first_width = 320;
        scripted_bridges::on_worker([&] {
            ui->init(W, H);
            ui->attach(frame.get(), "", "");
        });
        QVERIFY(is_black(picture_of(view).pixel(5, 0)));
    }

    void collect_close_and_destruction_stop_the_run() {
        {
            palm_login_view view(nullptr, "msyh", 16);
            QVERIFY(view.start("", "./"));
            view.close();
        }
        {
            auto* view = new palm_login_view(nullptr, "msyh", 16);
            QVERIFY(view->start("dev", "/data"));
            // Deleting a started view must call stop_collect before it is freed.
            delete view;  // no worker may call into a freed view
        }
        // The device id and data path pass through unchanged; an empty id gives
        // "start_collect(,./)".
        const std::vector<std::string> expected = {"start_collect(,./)", "stop_collect", "start_collect(dev,/data)",
                                                   "stop_collect"};
        QCOMPARE(scripted_bridges::state().calls, expected);
    }

    void enroll_prompts_follow_the_stage_sequence() {
        enroll_3_phase_view view(nullptr, "msyh", 16);
        view.resize(W, H);
        QVERIFY(view.start("", "./", 0));
        i_palm_cpp_ui_callback* ui = scripted_bridges::state().enroll_ui;
        auto frame = make_frame(half_row);
        scripted_bridges::on_worker([&] {
            ui->init(W, H);
            // The progress word holds 11 in its low half and the collected count 11 in its high
            // half; as the dial test shows, 11 collected draws no dial.
            ui->notify(4, 0, 11 | 11 << 16, "", "");  // no dial over the frame
            ui->attach(frame.get(), "", "");
            ui->notify(3, 3, 1, "", "");  // palm placed: the frame stays
        });
        // Runs pending events so any queued update reaches the view before the picture is taken.
        QTest::qWait(0);
        QCOMPARE(qRed(picture_of(view).pixel(5, 0)), (H - 1) / 2);
        // Code 2 for this stage word brings up a prompt that replaces the frame with text on
        // black.
        scripted_bridges::on_worker([&] { ui->notify(3, 1 << 16 | 3, 2, "", ""); });
        // The prompt is set on the GUI thread, then drawn on black.
        QTRY_VERIFY(text_band_pixels(picture_of(view)) > 20);
        const QImage shown = picture_of(view);
        QVERIFY(is_black(shown.pixel(5, 0)));
        QVERIFY(is_black(shown.pixel(5, 400)));
        // The placement of the next stage clears the prompt: its frames show
        // no text.
        scripted_bridges::on_worker([&] { ui->notify(3, 1 << 16 | 3, 4, "", ""); });
        // Lets the clearing notify reach the GUI thread before the dark frame is attached.
        QTest::qWait(0);
        auto dark = make_frame(black);
        scripted_bridges::on_worker([&] { ui->attach(dark.get(), "", ""); });
        QCOMPARE(text_band_pixels(picture_of(view)), 0);
    }

    void enroll_dial_follows_the_progress_word_data() {
        QTest::addColumn<int>("collected");
        QTest::addColumn<int>("dial");
        QTest::newRow("none_collected") << 0 << 0;
        QTest::newRow("seven") << 7 << 7;
        // 10 collected is capped at dial 9; 11 or more, up to 0x7fff, shows no dial.
        QTest::newRow("ten_shows_nine") << 10 << 9;
        QTest::newRow("eleven_shows_none") << 11 << -1;
        QTest::newRow("huge_shows_none") << 0x7fff << -1;
    }
    void enroll_dial_follows_the_progress_word() {
        QFETCH(int, collected);
        QFETCH(int, dial);
        enroll_3_phase_view view(nullptr, "msyh", 16);
        view.resize(W, H);
        QVERIFY(view.start("", "./", 0));
        i_palm_cpp_ui_callback* ui = scripted_bridges::state().enroll_ui;
        auto frame = make_frame(black);
        scripted_bridges::on_worker([&] {
            ui->init(W, H);
            // Low half 11 with the collected count shifted into the high half, e.g. 7 gives
            // 0x7000B.
            ui->notify(4, 0, 11 | collected << 16, "", "");
            ui->attach(frame.get(), "", "");
        });
        QCOMPARE(differing_pixels(picture_of(view), black_with_dial(dial)), 0);
    }

    void enroll_finish_is_signalled_once_and_ends_the_overlays_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("fea");
        QTest::addColumn<QString>("md5");
        QTest::newRow("finished") << 5 << "TEMPLATE" << "0123456789abcdef0123456789abcdef";
        QTest::newRow("failed") << 6 << "" << "";
    }
    void enroll_finish_is_signalled_once_and_ends_the_overlays() {
        QFETCH(int, code);
        QFETCH(QString, fea);
        QFETCH(QString, md5);
        enroll_3_phase_view view(nullptr, "msyh", 16);
        view.resize(W, H);
        QVERIFY(view.start("", "./", 0));
        i_palm_cpp_ui_callback* ui = scripted_bridges::state().enroll_ui;
        QSignalSpy finish(&view, SIGNAL(signal_enroll_finish(uint, std::string, std::string)));
        auto frame = make_frame(black);
        scripted_bridges::on_worker([&] {
            ui->init(W, H);
            ui->notify(4, 0, 11 | 3 << 16, "", "");
            // The code goes in as both the first and the third argument: 5 for finished with a
            // template and MD5, 6 for failed with empty strings.
            ui->notify(code, 0, code, fea.toStdString(), md5.toStdString());
            ui->attach(frame.get(), "", "");  // no dial once finished
        });
        // Counted right after the worker is joined, and it must be exactly one.
        QCOMPARE(finish.count(), 1);
        QCOMPARE(finish.at(0).at(0).toUInt(), static_cast<uint>(code));
        QCOMPARE(finish.at(0).at(1).value<std::string>(), fea.toStdString());
        QCOMPARE(finish.at(0).at(2).value<std::string>(), md5.toStdString());
        QCOMPARE(differing_pixels(picture_of(view), black_with_dial(-1)), 0);
    }

    void enroll_start_sets_the_type_and_close_stops_the_run() {
        {
            enroll_3_phase_view view(nullptr, "msyh", 16);
            QVERIFY(view.start("", "./", 1));
            // Each start calls stop_enroll, set_enroll_type and start_enroll in that order; type 7
            // is refused by set_enroll_type, yet start still succeeds.
            QVERIFY(view.start("", "./", 7));  // an invalid type keeps the previous one
            QCOMPARE(scripted_bridges::state().enroll_type, 1u);
            view.close();
            // stop_enroll cleared the held callback, so is_enroll_stopped reports true.
            QVERIFY(view.is_stopped());
        }
        const std::vector<std::string> expected = {"stop_enroll", "set_enroll_type(1)", "start_enroll(,./)",
                                                   "stop_enroll", "set_enroll_type(7)", "start_enroll(,./)",
                                                   "stop_enroll"};
        QCOMPARE(scripted_bridges::state().calls, expected);
    }

    void enroll_destruction_stops_a_running_enrollment() {
        auto* view = new enroll_3_phase_view(nullptr, "msyh", 16);
        QVERIFY(view->start("", "./", 0));
        // Cleared so that only calls made by the destructor are compared.
        scripted_bridges::state().calls.clear();
        delete view;
        QCOMPARE(scripted_bridges::state().calls, std::vector<std::string>{"stop_enroll"});
    }
};

QTEST_MAIN(views_test)
#include "views_test.moc"
