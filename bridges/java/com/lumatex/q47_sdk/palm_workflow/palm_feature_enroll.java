// Palm enrollment on one sensor, for Java hosts (natives in
// libpalm_enroll_bridge.so). The callback object is any object with the methods
//   boolean init(int width, int height)
//   void attach(frame_info frame, String template_string, String template_digest)
//   int notify(int code, int a, int b, String template_string, String template_digest)
// which run on the enrollment's worker thread. Notify codes: 3 stage prompt,
// 4 progress, 5 finished (with the template string and digest), 6 failed.
// The run stays until stop(), setenrolltype() or the next start().
package com.lumatex.q47_sdk.palm_workflow;

public class palm_feature_enroll {
    static {
        System.loadLibrary("palm_enroll_bridge");
    }

    public native boolean start(String device_id, String data_path, Object callback);
    public native boolean stop();
    // 0: a template of 25 cells, 1: of 5 cells; ends the Java run.
    public native boolean setenrolltype(int type);
    public native boolean isstopped();
}
