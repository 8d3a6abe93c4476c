// A Java enrollment host that follows the prompts like a user (takes the palm
// away when a stage change asks for it, puts it back once the camera is on)
// and records every notify, the frames and the threads of the calls.
package bridge_tests;

import com.lumatex.q47_sdk.palm_algorithm.data_struct.frame_info;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

class enroll_host extends waiting_host {
    final Set<Thread> threads = new HashSet<>();
    final List<int[]> notifies = new ArrayList<>();
    int init_calls = 0;
    int frames = 0;
    int frames_with_strings = 0;
    int notifies_with_strings = 0;  // codes other than 5
    String feature = null;
    String digest = null;
    int end_code = 0;

    public synchronized boolean init(int width, int height) {
        threads.add(Thread.currentThread());
        init_calls++;
        notifyAll();
        return true;
    }

    public synchronized void attach(frame_info frame, String feature, String digest) {
        threads.add(Thread.currentThread());
        if (frame != null) frames++;
        if (feature != null || digest != null) frames_with_strings++;
        notifyAll();
    }

    public int notify(int code, int a, int b, String feature, String digest) {
        if (code == 3 && a != 3) {
            if (b % 3 == 2) sensor_probe.remove_palm();
            if (b % 3 == 0) sensor_probe.place_palm(9);
        }
        synchronized (this) {
            threads.add(Thread.currentThread());
            notifies.add(new int[] {code, a, b});
            if (code == 5 || code == 6) {
                end_code = code;
                this.feature = feature;
                this.digest = digest;
            } else if (feature != null || digest != null) {
                notifies_with_strings++;
            }
            notifyAll();
        }
        return 0;
    }
}
