// Natives (in the test library palm_bridge_probes) that give a Java test the
// simulated sensor's controls: a fast sensor in place of the environment's
// demo sensor, the palm, a sensor never calibrated, the environment registry,
// and a native enrollment beside the Java one.
package bridge_tests;

final class sensor_probe {
    static {
        System.loadLibrary("palm_bridge_probes");
    }

    private sensor_probe() {}

    // A sensor serving a frame every 2 ms, with every wait of the workflows
    // shrunk; the palm starts away.
    static native void install_fast_sensor();
    static native void place_palm(int identity);
    static native void remove_palm();
    static native void set_never_calibrated(boolean never);
    static native boolean environment_registered(String device_id);
    // start_enroll / stop_enroll of the enrollment library with a native host.
    static native int start_native_enrollment(String data_path);
    static native int stop_native_enrollment();
}
