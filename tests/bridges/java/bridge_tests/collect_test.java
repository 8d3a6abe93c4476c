// The collection library in a JVM: first over the demo sensor that
// VERMO_SIMULATED_SENSOR selects (a palm comes and goes on its own), then over
// a fast sensor for 2,000 frames. Callbacks run on a worker thread; template
// strings decode with java.util.Base64 to one cell and their digest is the
// MessageDigest MD5 of the text; suspend, resume and the queries; a host class
// without "init" is refused with no pending exception, no run and no
// environment; a host that throws keeps receiving frames.
package bridge_tests;

import com.lumatex.q47_sdk.palm_algorithm.data_struct.frame_info;
import com.lumatex.q47_sdk.palm_workflow.palm_feature_collect;
import java.nio.file.Files;

public final class collect_test {
    private collect_test() {}

    static final class without_init {
        public void attach(frame_info frame, String feature, String digest) {}
    }

    // Throws from its first few attach calls, then behaves.
    static final class throwing_host extends collect_host {
        int throws_left = 3;

        @Override
        public synchronized void attach(frame_info frame, String feature, String digest) {
            super.attach(frame, feature, digest);
            if (throws_left > 0) {
                throws_left--;
                throw new IllegalStateException("host failure (expected by the test)");
            }
        }
    }

    public static void main(String[] args) throws Exception {
        String data_path = Files.createTempDirectory("palm_collect_java").toString();
        palm_feature_collect collect = new palm_feature_collect();

        check.that(collect.isstopped(), "stopped before any start");
        check.that(collect.issuspended(), "suspended answers true without a run");
        collect.suspend();
        collect.resume();
        check.that(!sensor_probe.environment_registered(""), "queries create no environment");

        boolean started;
        try {
            started = collect.start("", data_path, new without_init());
        } catch (Throwable pending) {
            started = true;
            check.that(false, "a refused host leaves no pending exception: " + pending);
        }
        check.that(!started, "a host without init is refused");
        check.that(collect.isstopped(), "no run after a refused host");
        check.that(!sensor_probe.environment_registered(""), "no environment after a refused host");
        check.that(!collect.start("", data_path, null), "a null host is refused");

        // The road of one collection over the demo sensor.
        collect_host host = new collect_host();
        check.that(collect.start("", data_path, host), "start over the demo sensor");
        check.that(!collect.isstopped(), "running after start");
        check.that(host.wait_until(() -> host.features >= 3, 60), "features arrive");
        synchronized (host) {
            check.equal(1, host.init_calls, "init once");
            check.equal(0, host.wrong_sizes, "640 x 480 frames, arrays of width x height bytes");
            check.equal(0, host.bad_features, "each template string is one cell, its digest its MD5");
            check.equal(0, host.frames_without_crops, "every frame carries crop results");
            check.that(!host.threads.contains(Thread.currentThread()), "callbacks never on the caller's thread");
            check.equal(1, host.threads.size(), "one worker thread");
            check.that(host.feature_frame != null && host.feature_frame.crops.white_ratio != 100.0,
                       "the frame carries the results the extraction wrote");
        }
        collect.suspend();
        check.that(collect.issuspended(), "suspended");
        check.that(!collect.isstopped(), "a suspended run is not stopped");
        collect.resume();
        check.that(!collect.issuspended(), "resumed");
        int before = host.frames;
        check.that(host.wait_until(() -> host.frames >= before + 2, 20), "frames come again after resume");
        check.that(collect.stop(), "stop answers true");
        check.that(collect.isstopped(), "stopped");
        check.that(!sensor_probe.environment_registered(""), "stop ends the environment");

        // Many frames through one run (2,000 unless the build is instrumented):
        // -Xcheck:jni warns if the worker's local reference table grows; a host
        // whose callback threw goes on receiving frames.
        final int frame_count = Integer.getInteger("palm.test.frames", 2000);
        sensor_probe.install_fast_sensor();
        sensor_probe.place_palm(3);
        throwing_host many = new throwing_host();
        check.that(collect.start("", data_path, many), "start over the fast sensor");
        check.that(many.wait_until(() -> many.frames >= frame_count, 240), frame_count + " frames arrive");
        check.equal(0, many.throws_left, "the host threw and was called again");
        check.that(collect.stop(), "stop");
        check.equal(0, many.bad_features, "features of the fast run");
        check.that(many.features > 0, "the fast run extracted features");

        check.finish("collect_test");
    }
}
