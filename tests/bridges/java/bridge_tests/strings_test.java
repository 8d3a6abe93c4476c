// Java string conversions checked against java.lang.String's UTF-8 codec:
// non-ASCII text (two-, three- and four-byte sequences) travels as real
// UTF-8, not the JVM's modified UTF-8; U+0000 ends the text; null converts to
// the empty string; many conversions in one native frame keep the local
// reference table flat (-Xcheck:jni would warn otherwise).
package bridge_tests;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;

public final class strings_test {
    private strings_test() {}

    private static final String[][] CASES = {
        {"ascii device id", "0123456789ABCDEF"},
        {"empty", ""},
        {"latin letter e acute", "caf\u00e9"},
        {"cjk user name", "\u638c\u7eb9\u7528\u6237"},
        {"supplementary plane (4-byte UTF-8, a surrogate pair in Java)", "hand \ud83d\udd90 palm"},
        {"path with spaces and umlauts", "/tmp/Kalibrierung f\u00fcr Ger\u00e4t/"},
    };

    public static void main(String[] args) {
        for (String[] c : CASES) {
            String name = c[0], text = c[1];
            byte[] expected = text.getBytes(StandardCharsets.UTF_8);
            check.that(Arrays.equals(expected, string_probe.utf8_of(text)), name + ": js2s gives the UTF-8 bytes");
            check.equal(text, string_probe.from_utf8(expected), name + ": str2jstring decodes UTF-8");
            check.equal(text, string_probe.round_trip(text), name + ": round trip");
        }

        check.that(Arrays.equals(new byte[] {(byte) 0xC3, (byte) 0xA9}, string_probe.utf8_of("\u00e9")),
                   "e acute is C3 A9");
        check.equal(0, string_probe.utf8_of(null).length, "null converts to the empty string");
        check.that(Arrays.equals("ab".getBytes(StandardCharsets.UTF_8), string_probe.utf8_of("ab\u0000cd")),
                   "U+0000 ends the text");

        check.equal(2000, string_probe.convert_many("m\u00fcller \u638c", 2000),
                    "2000 round trips in one native frame");
        check.finish("strings_test");
    }
}
