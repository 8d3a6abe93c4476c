// Java hosts that stop their own run from inside attach and then return from
// main: the JVM ends only once no worker thread is left attached to it, so a
// worker that runs on keeps the JVM waiting and the test's time limit fails
// it. Also the collection's stop while a Java enrollment runs beside it: the
// enrollment reads as stopped, hears code 6 once, and its worker goes too.
// Last, the host's own stop meeting an attach that stops the run.
package bridge_tests;

import com.lumatex.q47_sdk.palm_algorithm.data_struct.frame_info;
import com.lumatex.q47_sdk.palm_workflow.palm_feature_collect;
import com.lumatex.q47_sdk.palm_workflow.palm_feature_enroll;
import java.nio.file.Files;

public final class stop_in_callback_test {
    private stop_in_callback_test() {}

    // Calls its run's stop from the first frame's attach, once, and keeps the
    // answer; both under the host's monitor, which the host's waits wait on.
    static final class stop_once {
        private boolean called = false;
        private boolean answer = false;

        void from_attach(Object host, frame_info frame, java.util.function.BooleanSupplier stop) {
            if (frame == null) return;
            synchronized (host) {
                if (called) return;
                called = true;
            }
            boolean stopped = stop.getAsBoolean();
            synchronized (host) {
                answer = stopped;
                host.notifyAll();
            }
        }

        // Read under the host's monitor (from its wait_until).
        boolean answered() { return answer; }
    }

    static final class stopping_collect_host extends collect_host {
        final palm_feature_collect collect;
        final stop_once stopper = new stop_once();

        stopping_collect_host(palm_feature_collect collect) { this.collect = collect; }

        @Override
        public void attach(frame_info frame, String feature, String digest) {
            super.attach(frame, feature, digest);
            stopper.from_attach(this, frame, collect::stop);
        }
    }

    static final class stopping_enroll_host extends enroll_host {
        final palm_feature_enroll enroll;
        final stop_once stopper = new stop_once();

        stopping_enroll_host(palm_feature_enroll enroll) { this.enroll = enroll; }

        @Override
        public void attach(frame_info frame, String feature, String digest) {
            super.attach(frame, feature, digest);
            stopper.from_attach(this, frame, enroll::stop);
        }
    }

    // Stops its run from the first frame's attach a little after telling the
    // host's thread it is there, so that the host's own stop, made meanwhile,
    // meets it; notes whether an attach is in progress.
    static final class meeting_collect_host extends collect_host {
        final palm_feature_collect collect;
        final java.util.concurrent.atomic.AtomicBoolean inside = new java.util.concurrent.atomic.AtomicBoolean(false);
        private boolean fired = false;
        boolean in_attach = false;  // these two under the host's monitor
        boolean answered = false;

        meeting_collect_host(palm_feature_collect collect) { this.collect = collect; }

        @Override
        public void attach(frame_info frame, String feature, String digest) {
            inside.set(true);
            try {
                super.attach(frame, feature, digest);
                if (frame == null) return;
                synchronized (this) {
                    if (fired) return;
                    fired = true;
                    in_attach = true;
                    notifyAll();
                }
                try {
                    Thread.sleep(300);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
                boolean stopped = collect.stop();
                synchronized (this) {
                    answered = stopped;
                    notifyAll();
                }
            } finally {
                inside.set(false);
            }
        }
    }

    static int codes(enroll_host host, int code) {
        synchronized (host) {
            int n = 0;
            for (int[] call : host.notifies) n += call[0] == code ? 1 : 0;
            return n;
        }
    }

    public static void main(String[] args) throws Exception {
        String data_path = Files.createTempDirectory("palm_stop_in_callback_java").toString();
        sensor_probe.install_fast_sensor();
        palm_feature_collect collect = new palm_feature_collect();
        palm_feature_enroll enroll = new palm_feature_enroll();

        stopping_collect_host collector = new stopping_collect_host(collect);
        check.that(collect.start("", data_path, collector), "collection start");
        check.that(collector.wait_until(collector.stopper::answered, 60), "the collection's attach stopped it");
        check.that(collect.isstopped(), "the collection reads as stopped");

        sensor_probe.place_palm(9);
        stopping_enroll_host enroller = new stopping_enroll_host(enroll);
        check.that(enroll.start("", data_path, enroller), "enrollment start");
        check.that(enroller.wait_until(enroller.stopper::answered, 60), "the enrollment's attach stopped it");
        check.that(enroll.isstopped(), "the enrollment reads as stopped");
        check.equal(0, codes(enroller, 6), "a stop tells nothing");

        // The collection's stop during an enrollment ends the enrollment.
        sensor_probe.remove_palm();
        collect_host beside = new collect_host();
        check.that(collect.start("", data_path, beside), "collection start beside the enrollment");
        sensor_probe.place_palm(9);
        enroll_host ended = new enroll_host();
        check.that(enroll.start("", data_path, ended), "enrollment start beside the collection");
        check.that(ended.wait_until(() -> ended.frames >= 2, 60), "the enrollment gets frames");
        check.that(!enroll.isstopped(), "the enrollment runs");
        check.that(collect.stop(), "the collection's stop");
        check.that(enroll.isstopped(), "the enrollment reads as stopped once its environment ended");
        check.that(ended.wait_until(() -> ended.end_code == 6, 60), "the enrollment hears code 6");
        check.that(enroll.stop(), "the enrollment's stop");
        check.equal(1, codes(ended, 6), "code 6 once");
        check.equal(0, codes(ended, 5), "no code 5");

        // The host's own stop meets the attach that stops the run: it returns
        // at once (well within the join limit), and with no attach running.
        meeting_collect_host meeting = new meeting_collect_host(collect);
        check.that(collect.start("", data_path, meeting), "collection start for the meeting");
        check.that(meeting.wait_until(() -> meeting.in_attach, 60), "the meeting's attach came");
        long began = System.nanoTime();
        check.that(collect.stop(), "the host thread's stop");
        long took_ms = (System.nanoTime() - began) / 1000000;
        boolean attach_running = meeting.inside.get();
        check.that(took_ms < 5000, "the host thread's stop took " + took_ms + " ms");
        check.that(!attach_running, "an attach still ran when the host thread's stop returned");
        check.that(meeting.wait_until(() -> meeting.answered, 60), "the attach's own stop answered true");

        // No System.exit: the JVM must end by itself.
        check.finish_by_returning("stop_in_callback_test");
    }
}
