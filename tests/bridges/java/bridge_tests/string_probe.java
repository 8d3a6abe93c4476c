// Natives (in the test library palm_bridge_probes) that expose the Java string
// conversions of the native side, so that the JVM's own UTF-8 codec can serve
// as the oracle.
package bridge_tests;

final class string_probe {
    static {
        System.loadLibrary("palm_bridge_probes");
    }

    private string_probe() {}

    // The bytes js2s makes of the string.
    static native byte[] utf8_of(String text);
    // str2jstring of the given bytes.
    static native String from_utf8(byte[] bytes);
    // str2jstring(js2s(text)).
    static native String round_trip(String text);
    // Converts `text` both ways `times` times in one native frame; the number
    // of round trips that gave back an equal string.
    static native int convert_many(String text, int times);
}
