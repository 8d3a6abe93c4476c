// Runs the 14 natives of com.lumatex.palm.server.feature_match in a real JVM
// (under -Xcheck:jni). Template strings are built here with java.util.Base64
// from little-endian template buffers; a random code with k flipped bits lies
// at distance k / 3072 from it, so the test knows which probe matches whom.
import com.lumatex.palm.server.feature_match;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.Base64;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicInteger;

public final class MatchNativesTest {
    private static int passed = 0;
    private static int failed = 0;

    private static synchronized void check(boolean ok, String what) {
        if (ok) {
            ++passed;
        } else {
            ++failed;
            System.out.println("FAILED: " + what);
        }
    }

    // A cell: 96 print words, then 96 vein words.
    private static int[] randomCell(long seed) {
        Random r = new Random(seed);
        int[] cell = new int[192];
        for (int i = 0; i < cell.length; ++i) cell[i] = r.nextInt();
        return cell;
    }

    private static int[] nearCell(int[] base, int flips, long seed) {
        int[] cell = base.clone();
        Random r = new Random(seed);
        java.util.HashSet<Integer> chosen = new java.util.HashSet<>();
        for (int half = 0; half < 2; ++half) {
            chosen.clear();
            while (chosen.size() < flips) chosen.add(r.nextInt(3072));
            for (int bit : chosen) cell[half * 96 + bit / 32] ^= 1 << (bit % 32);
        }
        return cell;
    }

    private static String templateString(int[]... cells) {
        ByteBuffer buffer = ByteBuffer.allocate(4 + 768 * cells.length).order(ByteOrder.LITTLE_ENDIAN);
        buffer.putInt(cells.length);
        for (int[] cell : cells)
            for (int word : cell) buffer.putInt(word);
        return Base64.getEncoder().encodeToString(buffer.array());
    }

    private static String digest(String text) throws Exception {
        byte[] md5 = java.security.MessageDigest.getInstance("MD5").digest(text.getBytes("US-ASCII"));
        StringBuilder hex = new StringBuilder();
        for (byte b : md5) hex.append(String.format("%02x", b));
        return hex.toString();
    }

    private static void names_round_trip_as_utf8() throws Exception {
        int[] probe = randomCell(1);
        String name = "Zo\u00eb \u5f20\u4e09 \ud83d\udd90";
        String probeText = templateString(probe);
        check(feature_match.create_partition(10, false), "create 10");
        check(feature_match.push_template(name, templateString(nearCell(probe, 100, 2))), "push utf-8 name");
        check(feature_match.push_template("other", templateString(randomCell(3))), "push other");
        check(feature_match.assign_user_to_partition(10, "other"), "assign other");
        check(feature_match.assign_user_to_partition(10, name), "assign utf-8 name");
        check(feature_match.match_1vN(10, probeText, digest(probeText)), "1:N finds the utf-8 name");
        check(name.equals(feature_match.match_1vN_get_identify_user_name(10)), "the identified name round trips");
        feature_match.match_1vN_reset_identify_process(10);
        check("".equals(feature_match.match_1vN_get_identify_user_name(10)), "reset empties the result");
        check("".equals(feature_match.match_1vN_get_identify_user_name(12345)), "no such partition: empty String");
        check(feature_match.match_1v1_in_memory(10, probeText, null, name), "1:1 in memory by utf-8 name");
        feature_match.remove_user_from_partition(10, name);
        check(!feature_match.match_1vN(10, probeText, ""), "removed member is not found");
        feature_match.delete_template(name);
        feature_match.delete_template("never known");
        check(!feature_match.match_1v1_in_memory(10, probeText, "", name), "deleted template is gone");
        check(feature_match.delete_partition(10), "delete 10");
        check(!feature_match.delete_partition(10), "delete 10 twice");
    }

    private static void null_user_is_the_empty_name() {
        int[] probe = randomCell(4);
        String probeText = templateString(probe);
        check(feature_match.create_partition(11, true), "create parallel 11");
        check(feature_match.push_template(null, templateString(nearCell(probe, 50, 5))), "push null user");
        check(feature_match.match_1v1_in_memory(11, probeText, "", ""), "stored under the empty name");
        check(feature_match.match_1v1_in_memory(11, probeText, null, null), "null user reads the empty name");
        check(feature_match.assign_user_to_partition(11, null), "assign null user");
        check(!feature_match.assign_user_to_partition(11, ""), "empty name is a member already");
        // The empty name is identified, but a 1:N request answers whether the
        // result is non-empty.
        check(!feature_match.match_1vN(11, probeText, null), "identifying the empty name answers false");
        feature_match.delete_template(null);
        check(!feature_match.match_1v1_in_memory(11, probeText, "", ""), "null delete removed the empty name");
        check(feature_match.set_match_policy(11, 4), "policy 4");
        check(!feature_match.set_match_policy(11, 5), "policy 5 refused");
        check(feature_match.delete_partition(11), "delete 11");
    }

    private static void one_to_one_checks_its_strings() throws Exception {
        int[] probe = randomCell(6);
        String probeText = templateString(probe);
        String near = templateString(randomCell(7), nearCell(probe, 200, 8));
        check(feature_match.create_partition(12, false), "create 12");
        check(feature_match.match_1v1(12, probeText, digest(probeText), near), "1:1 accepts a near template");
        check(feature_match.match_1v1(12, probeText, null, near), "a null digest becomes an empty one");
        check(!feature_match.match_1v1(12, "", "", near), "empty probe is false");
        check(!feature_match.match_1v1(12, null, "", near), "null probe is false");
        check(!feature_match.match_1v1(12, probeText, "", ""), "empty other is false");
        check(!feature_match.match_1v1(12, probeText, "", templateString(randomCell(9))), "far template is refused");
        check(!feature_match.match_1v1(12, probeText.substring(4), "", near), "corrupt probe is false");
        check(!feature_match.push_template("x", probeText.substring(0, 896)), "short text is refused");
        check(!feature_match.match_1v1(13, probeText, "", near), "no such partition");
        feature_match.clear_templates();
        feature_match.clear_partitions();
        check(!feature_match.delete_partition(12), "clear_partitions removed 12");
    }

    private static void two_threads_on_two_partitions() throws Exception {
        final int rounds = 200;
        final int[][] probes = {randomCell(20), randomCell(21)};
        for (int p = 0; p < 2; ++p) {
            check(feature_match.create_partition(20 + p, p == 1), "create " + (20 + p));
            for (int u = 0; u < 30; ++u) {
                String user = "p" + p + "u" + u;
                int[] cell = u == 17 ? nearCell(probes[p], 150, 30 + p) : randomCell(100 * p + u + 40);
                check(feature_match.push_template(user, templateString(cell)), "push " + user);
                check(feature_match.assign_user_to_partition(20 + p, user), "assign " + user);
            }
        }
        final CountDownLatch start = new CountDownLatch(1);
        final AtomicInteger right = new AtomicInteger();
        Thread[] threads = new Thread[2];
        for (int p = 0; p < 2; ++p) {
            final int partition = 20 + p;
            final String text = templateString(probes[p]);
            final String expected = "p" + p + "u17";
            threads[p] = new Thread(() -> {
                try {
                    start.await();
                } catch (InterruptedException e) {
                    return;
                }
                for (int i = 0; i < rounds; ++i) {
                    if (feature_match.match_1vN(partition, text, "")
                        && expected.equals(feature_match.match_1vN_get_identify_user_name(partition)))
                        right.incrementAndGet();
                }
            });
            threads[p].start();
        }
        start.countDown();
        for (Thread t : threads) t.join();
        check(right.get() == 2 * rounds, "both threads identified their user every time: " + right.get());
        check("".equals(feature_match.match_1vN_get_identify_user_name(20)), "main thread has no result");
        feature_match.clear_partitions();
        feature_match.clear_templates();
    }

    public static void main(String[] args) throws Exception {
        names_round_trip_as_utf8();
        null_user_is_the_empty_name();
        one_to_one_checks_its_strings();
        two_threads_on_two_partitions();
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
