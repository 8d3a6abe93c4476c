// A Java host that makes one start with a callback written wrongly, as a
// newcomer might: run by refused_start_test in a JVM of its own, so that the
// line the library prints on standard error can be read whole. It prints what
// start answered, or what it threw (an exception left pending by the native
// surfaces here), and what isstopped then answers.
//
// Usage: refused_start_host collect|enroll <callback class>
package bridge_tests;

import com.lumatex.q47_sdk.palm_algorithm.data_struct.frame_info;
import com.lumatex.q47_sdk.palm_workflow.palm_feature_collect;
import com.lumatex.q47_sdk.palm_workflow.palm_feature_enroll;

public final class refused_start_host {
    private refused_start_host() {}

    static final class complete {
        public boolean init(int width, int height) { return true; }
        public void attach(frame_info frame, String fea, String md5) {}
        public int notify(int code, int a, int b, String fea, String md5) { return 0; }
    }

    static final class without_notify {
        public boolean init(int width, int height) { return true; }
        public void attach(frame_info frame, String fea, String md5) {}
    }

    static final class without_init {
        public void attach(frame_info frame, String fea, String md5) {}
    }

    // attach takes an Object, not a frame_info: another method to JNI.
    static final class attach_of_another_signature {
        public boolean init(int width, int height) { return true; }
        public void attach(Object frame, String fea, String md5) {}
        public int notify(int code, int a, int b, String fea, String md5) { return 0; }
    }

    // notify answers nothing where an int is expected.
    static final class void_notify {
        public boolean init(int width, int height) { return true; }
        public void attach(frame_info frame, String fea, String md5) {}
        public void notify(int code, int a, int b, String fea, String md5) {}
    }

    public static void main(String[] args) throws Exception {
        Object callback = Class.forName("bridge_tests.refused_start_host$" + args[1])
                              .getDeclaredConstructor().newInstance();
        boolean started;
        boolean stopped;
        try {
            if (args[0].equals("enroll")) {
                palm_feature_enroll enroll = new palm_feature_enroll();
                started = enroll.start("", "", callback);
                stopped = enroll.isstopped();
            } else {
                palm_feature_collect collect = new palm_feature_collect();
                started = collect.start("", "", callback);
                stopped = collect.isstopped();
            }
        } catch (Throwable thrown) {
            System.out.println("start threw " + thrown);
            return;
        }
        System.out.println("start answered " + started + ", isstopped " + stopped);
    }
}
