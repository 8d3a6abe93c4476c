// The enrollment library in a JVM over a fast simulated sensor: one
// three-stage enrollment with its prompts on a worker thread and the finished
// 25-cell template (java.util.Base64, MessageDigest MD5); the enroll type; a
// host class without "notify" refused with no pending exception and no run;
// a native and a Java enrollment never at once.
package bridge_tests;

import com.lumatex.q47_sdk.palm_algorithm.data_struct.frame_info;
import com.lumatex.q47_sdk.palm_workflow.palm_feature_enroll;
import java.nio.file.Files;

public final class enroll_test {
    private enroll_test() {}

    static final class without_notify {
        public boolean init(int width, int height) { return true; }
        public void attach(frame_info frame, String feature, String digest) {}
    }

    static void enroll_once(palm_feature_enroll enroll, String data_path, int cells, String what) {
        enroll_host host = new enroll_host();
        sensor_probe.place_palm(9);
        check.that(enroll.start("", data_path, host), what + ": start");
        check.that(!enroll.isstopped(), what + ": running");
        check.that(host.wait_until(() -> host.end_code != 0, 120), what + ": the enrollment ends");
        synchronized (host) {
            check.equal(5, host.end_code, what + ": finished");
            template_text.check_template(host.feature, host.digest, cells, what);
            check.equal(1, host.init_calls, what + ": init once");
            check.that(host.frames > 0, what + ": frames arrive");
            check.equal(0, host.frames_with_strings, what + ": frames come with null strings");
            check.equal(0, host.notifies_with_strings, what + ": codes 3, 4, 6 come with null strings");
            check.that(!host.threads.contains(Thread.currentThread()), what + ": callbacks never on the caller's thread");
            check.equal(1, host.threads.size(), what + ": one worker thread");
            int[] first = host.notifies.get(0);
            check.that(first[0] == 3 && first[1] == 3 && first[2] == 0, what + ": opens with (3, 3, 0)");
        }
        check.that(!enroll.isstopped(), what + ": a finished run stays until stopped");
        check.that(enroll.stop(), what + ": stop");
        check.that(enroll.isstopped(), what + ": stopped");
        check.that(!sensor_probe.environment_registered(""), what + ": no environment after stop");
    }

    public static void main(String[] args) throws Exception {
        String data_path = Files.createTempDirectory("palm_enroll_java").toString();
        sensor_probe.install_fast_sensor();
        palm_feature_enroll enroll = new palm_feature_enroll();
        check.that(enroll.isstopped(), "stopped before any start");

        boolean started;
        try {
            started = enroll.start("", data_path, new without_notify());
        } catch (Throwable pending) {
            started = true;
            check.that(false, "a refused host leaves no pending exception: " + pending);
        }
        check.that(!started, "a host without notify is refused");
        check.that(enroll.isstopped(), "no run after a refused host");
        check.that(!sensor_probe.environment_registered(""), "no environment after a refused host");
        check.that(!enroll.start("", data_path, null), "a null host is refused");

        sensor_probe.set_never_calibrated(true);
        check.that(!enroll.start("", data_path, new enroll_host()), "a sensor never calibrated fails the start");
        check.that(enroll.isstopped(), "no run after a failed start");
        check.that(!sensor_probe.environment_registered(""), "no environment after a failed start");
        sensor_probe.set_never_calibrated(false);

        enroll_once(enroll, data_path, 25, "type 0");

        // One enrollment at a time: the native and the Java run exclude each other.
        check.equal(1, sensor_probe.start_native_enrollment(data_path), "native enrollment starts");
        check.that(!enroll.start("", data_path, new enroll_host()), "Java start refused beside a native run");
        check.equal(1, sensor_probe.stop_native_enrollment(), "native stop");
        enroll_host waiting = new enroll_host();
        sensor_probe.remove_palm();
        check.that(enroll.start("", data_path, waiting), "Java start once the native run ended");
        check.equal(0, sensor_probe.start_native_enrollment(data_path), "native start refused beside a Java run");

        check.that(!enroll.setenrolltype(2), "type 2 refused");
        check.that(!enroll.setenrolltype(-1), "type -1 refused");
        check.that(!enroll.isstopped(), "a refused type leaves the run running");
        check.that(enroll.setenrolltype(1), "type 1 accepted");
        check.that(enroll.isstopped(), "a new type ends the Java run");
        enroll_once(enroll, data_path, 5, "type 1");
        check.that(enroll.setenrolltype(0), "type 0 accepted");

        check.finish("enroll_test");
    }
}
