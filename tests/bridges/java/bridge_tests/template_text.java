// Checks of a template string and digest against the JVM's own Base64 and
// MD5: the text decodes to 4 + 768 n bytes whose little-endian count is n, and
// the digest is the lower-case MD5 of the text.
package bridge_tests;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.util.Base64;

final class template_text {
    private template_text() {}

    // The cell count of the template, or -1 when the text is not a template.
    static int cells(String text) {
        byte[] buffer;
        try {
            buffer = Base64.getDecoder().decode(text);
        } catch (IllegalArgumentException e) {
            return -1;
        }
        if (buffer.length < 4) return -1;
        int count = ByteBuffer.wrap(buffer, 0, 4).order(ByteOrder.LITTLE_ENDIAN).getInt();
        return buffer.length == 4 + 768 * count ? count : -1;
    }

    static String md5(String text) {
        try {
            byte[] digest = MessageDigest.getInstance("MD5").digest(text.getBytes(StandardCharsets.US_ASCII));
            StringBuilder hex = new StringBuilder();
            for (byte b : digest) hex.append(String.format("%02x", b & 0xFF));
            return hex.toString();
        } catch (java.security.NoSuchAlgorithmException e) {
            throw new AssertionError(e);
        }
    }

    static void check_template(String text, String digest, int cells, String what) {
        check.that(text != null && digest != null, what + ": template string and digest present");
        if (text == null || digest == null) return;
        check.equal(1024 * cells + 8, text.length(), what + ": template string length");
        check.equal(cells, cells(text), what + ": decoded cell count");
        check.equal(md5(text), digest, what + ": digest is the MD5 of the text");
    }
}
