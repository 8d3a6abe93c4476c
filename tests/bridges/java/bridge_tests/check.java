// Assertions for the Java host tests, which run as plain programs in a JVM
// started with -Xcheck:jni: a failed check ends the program with status 1.
package bridge_tests;

final class check {
    private check() {}

    static int failures = 0;

    static void that(boolean condition, String what) {
        if (!condition) {
            failures++;
            System.err.println("FAILED: " + what);
        }
    }

    static void equal(Object expected, Object actual, String what) {
        boolean same = expected == null ? actual == null : expected.equals(actual);
        that(same, what + ": expected <" + expected + "> got <" + actual + ">");
    }

    // Ends the test program; call once at the end of main.
    static void finish(String test) {
        if (failures == 0) {
            System.out.println(test + ": all checks passed");
            System.exit(0);
        }
        System.err.println(test + ": " + failures + " check(s) failed");
        System.exit(1);
    }

    // The same, but a test without failures returns, so that main returns and
    // the JVM has to end by itself (it waits for every thread attached to it).
    static void finish_by_returning(String test) {
        if (failures != 0) finish(test);
        System.out.println(test + ": all checks passed");
    }
}
