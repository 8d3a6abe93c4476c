// A Java host callback that records what the libraries hand it: the thread of
// each call, the first frame in full, and the number of frames and notifies.
package bridge_tests;

import com.lumatex.q47_sdk.palm_algorithm.data_struct.frame_info;
import java.util.ArrayList;
import java.util.List;

class frame_recorder {
    final List<Thread> threads = new ArrayList<>();
    int init_calls = 0;
    int init_width = -1;
    int init_height = -1;
    int frames = 0;
    int null_frames = 0;
    frame_info first_frame = null;
    String first_feature = null;
    String first_digest = null;

    public synchronized boolean init(int width, int height) {
        threads.add(Thread.currentThread());
        init_calls++;
        init_width = width;
        init_height = height;
        notifyAll();
        return true;
    }

    public synchronized void attach(frame_info frame, String feature, String digest) {
        threads.add(Thread.currentThread());
        if (frame == null) {
            null_frames++;
        } else if (frames++ == 0) {
            first_frame = frame;
            first_feature = feature;
            first_digest = digest;
        }
        notifyAll();
    }

    public int notify(int code, int a, int b, String feature, String digest) {
        return 0;
    }
}
