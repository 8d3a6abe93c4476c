// The base of the Java hosts a test waits on: the host's callbacks change its
// fields under its own monitor and notify it; a test waits there for a state.
package bridge_tests;

abstract class waiting_host {
    // Waits until `done` holds; false after `seconds`.
    synchronized boolean wait_until(java.util.function.BooleanSupplier done, int seconds) {
        long end = System.nanoTime() + seconds * 1_000_000_000L;
        while (!done.getAsBoolean()) {
            long left = end - System.nanoTime();
            if (left <= 0) return false;
            try {
                wait(Math.max(1, left / 1_000_000));
            } catch (InterruptedException e) {
                return false;
            }
        }
        return true;
    }
}
