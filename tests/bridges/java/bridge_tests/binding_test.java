// The Java host binding shared by both entry libraries, without a sensor: the
// frame_info and crop_results objects it builds reproduce every pixel and every
// point of the native frame, images are copied at the size they have, a host
// class lacking a needed method is refused, an exception thrown by a callback
// is cleared so the next call still arrives, and 2,000 frames leave the local
// reference table flat (the JVM runs with -Xcheck:jni).
package bridge_tests;

import com.lumatex.q47_sdk.palm_algorithm.data_struct.card_point;
import com.lumatex.q47_sdk.palm_algorithm.data_struct.crop_info;
import com.lumatex.q47_sdk.palm_algorithm.data_struct.crop_results_each;
import com.lumatex.q47_sdk.palm_algorithm.data_struct.frame_info;

public final class binding_test {
    private binding_test() {}

    static final class without_notify {
        public boolean init(int width, int height) { return true; }
        public void attach(frame_info frame, String feature, String digest) {}
    }

    static final class without_init {
        public void attach(frame_info frame, String feature, String digest) {}
        public int notify(int code, int a, int b, String feature, String digest) { return 0; }
    }

    static final class without_attach {
        public boolean init(int width, int height) { return true; }
        public int notify(int code, int a, int b, String feature, String digest) { return 0; }
    }

    static final class wrong_attach_signature {
        public boolean init(int width, int height) { return true; }
        public void attach(Object frame, String feature, String digest) {}
        public int notify(int code, int a, int b, String feature, String digest) { return 0; }
    }

    static final class throwing_attach extends frame_recorder {
        @Override
        public synchronized void attach(frame_info frame, String feature, String digest) {
            super.attach(frame, feature, digest);
            throw new IllegalStateException("host callback failure (expected by the test)");
        }
    }

    static void check_points(crop_info info, int first, int seed, String what) {
        check.equal(2, info.key_points.length, what + " key points");
        check.equal(4, info.corners.length, what + " corners");
        for (int k = 0; k < 6; k++) {
            card_point p = k < 2 ? info.key_points[k] : info.corners[k - 2];
            check.equal(frame_probe.point_x(first + k, seed), p.x, what + " point " + k + " x");
            check.equal(frame_probe.point_y(first + k, seed), p.y, what + " point " + k + " y");
        }
    }

    static void check_frame(frame_info frame, int width, int height, int seed) {
        check.equal(width, frame.width, "frame width");
        check.equal(height, frame.height, "frame height");
        check.equal(width * height, frame.first_image.length, "first image holds width x height bytes");
        check.equal(width * height, frame.second_image.length, "second image holds width x height bytes");
        int wrong = 0;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                if ((frame.first_image[y * width + x] & 0xFF) != frame_probe.first_pixel(x, y, seed)) wrong++;
                if ((frame.second_image[y * width + x] & 0xFF) != frame_probe.second_pixel(x, y, seed)) wrong++;
            }
        check.equal(0, wrong, "pixels differing from the native frame");

        check.that(frame.crops != null, "frame carries crop results");
        if (frame.crops == null) return;
        crop_results_each[] cameras = {frame.crops.nir, frame.crops.vl};
        String[] names = {"nir", "vl"};
        for (int c = 0; c < 2; c++) {
            check_points(cameras[c].normal, 12 * c, seed, names[c] + ".normal");
            check_points(cameras[c].raw, 12 * c + 6, seed, names[c] + ".raw");
        }
        check.equal(frame_probe.white_ratio(seed), frame.crops.white_ratio, "white ratio");
        check.equal(frame_probe.rotate_angle(seed), frame.crops.rotate_angle, "rotate angle");
        check.equal(frame_probe.point_x(24, seed), frame.crops.center_offset.x, "centre offset x");
        check.equal(frame_probe.point_y(24, seed), frame.crops.center_offset.y, "centre offset y");
    }

    public static void main(String[] args) {
        Object[][] hosts = {
            {"full host as enrollment", new frame_recorder(), true, true},
            {"full host as collection", new frame_recorder(), false, true},
            {"no notify: enrollment refused", new without_notify(), true, false},
            {"no notify: collection accepted", new without_notify(), false, true},
            {"no init: collection refused", new without_init(), false, false},
            {"no init: enrollment refused", new without_init(), true, false},
            {"no attach: collection refused", new without_attach(), false, false},
            {"attach of another signature: refused", new wrong_attach_signature(), true, false},
        };
        for (Object[] h : hosts)
            check.equal(h[3], frame_probe.bind(h[1], (Boolean) h[2]), (String) h[0]);

        int[][] sizes = {{640, 480, 3}, {320, 240, 5}, {7, 3, 11}};
        for (int[] s : sizes) {
            frame_recorder host = new frame_recorder();
            check.that(frame_probe.deliver(host, s[0], s[1], s[2], 1), "deliver " + s[0] + "x" + s[1]);
            check.equal(1, host.init_calls, "init called once");
            check.equal(640, host.init_width, "init width");
            check.equal(480, host.init_height, "init height");
            check.equal(1, host.frames, "one frame");
            check.equal("feature", host.first_feature, "template string passed on");
            check.equal("digest", host.first_digest, "digest passed on");
            if (host.first_frame != null) check_frame(host.first_frame, s[0], s[1], s[2]);
        }

        final int frame_count = Integer.getInteger("palm.test.frames", 2000);
        frame_recorder many = new frame_recorder();
        check.that(frame_probe.deliver(many, 640, 480, 1, frame_count), "deliver many frames");
        check.equal(frame_count, many.frames, "every frame arrives");

        throwing_attach failing = new throwing_attach();
        check.that(frame_probe.deliver(failing, 64, 48, 2, 3), "deliver to a throwing host");
        check.equal(3, failing.frames, "every attach arrives after the host threw");

        check.finish("binding_test");
    }
}
