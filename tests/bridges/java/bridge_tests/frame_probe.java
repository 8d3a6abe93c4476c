// Natives (in the test library palm_bridge_probes) that drive the Java host
// binding of the entry libraries without a sensor: bind a callback object and
// hand it synthetic frames whose pixels and crop points follow formulas that
// the Java side recomputes.
package bridge_tests;

final class frame_probe {
    static {
        System.loadLibrary("palm_bridge_probes");
    }

    private frame_probe() {}

    // Whether the binding accepts the callback (as an enrollment or a
    // collection host) with the data classes of the class path.
    static native boolean bind(Object callback, boolean enrollment);

    // Binds the callback as a collection host, calls init(640, 480), then
    // `times` times attach(frame, "feature", "digest") with a width x height
    // frame made from `seed`; false when the binding refused the callback.
    static native boolean deliver(Object callback, int width, int height, int seed, int times);

    // Pixel (x, y) of the first and the second image of a synthetic frame.
    static int first_pixel(int x, int y, int seed) {
        return (x + 3 * y + seed) & 0xFF;
    }

    static int second_pixel(int x, int y, int seed) {
        return (5 * x + y + 2 * seed) & 0xFF;
    }

    // Point i of the crop results in record order: near-infrared then visible,
    // within each the normal then the raw set, within each the two key points
    // then the four corners; i = 24 is the centre offset.
    static int point_x(int i, int seed) {
        return 1000 * seed + 10 * i + 1;
    }

    static int point_y(int i, int seed) {
        return -(1000 * seed + 10 * i + 2);
    }

    static double white_ratio(int seed) {
        return 12.5 + seed;
    }

    static double rotate_angle(int seed) {
        return -0.25 * seed;
    }
}
