// A Java collection host: records the thread of every call, counts frames,
// null frames and features, checks each feature's template string and digest
// as it comes and keeps the first frame with a feature.
package bridge_tests;

import com.lumatex.q47_sdk.palm_algorithm.data_struct.frame_info;
import java.util.HashSet;
import java.util.Set;

class collect_host extends waiting_host {
    final Set<Thread> threads = new HashSet<>();
    int init_calls = 0;
    int frames = 0;
    int null_frames = 0;
    int features = 0;
    int bad_features = 0;
    int frames_without_crops = 0;
    int wrong_sizes = 0;
    frame_info feature_frame = null;

    public synchronized boolean init(int width, int height) {
        threads.add(Thread.currentThread());
        init_calls++;
        if (width != 640 || height != 480) wrong_sizes++;
        notifyAll();
        return true;
    }

    public synchronized void attach(frame_info frame, String feature, String digest) {
        threads.add(Thread.currentThread());
        if (frame == null) {
            null_frames++;
            if (feature != null || digest != null) bad_features++;
        } else {
            frames++;
            if (frame.width != 640 || frame.height != 480 || frame.first_image.length != 640 * 480
                || frame.second_image.length != 640 * 480)
                wrong_sizes++;
            if (frame.crops == null) frames_without_crops++;
        }
        if (feature != null || digest != null) {
            features++;
            if (feature == null || digest == null || template_text.cells(feature) != 1
                || feature.length() != 1032 || !template_text.md5(feature).equals(digest))
                bad_features++;
            if (feature_frame == null) feature_frame = frame;
        }
        notifyAll();
    }
}
