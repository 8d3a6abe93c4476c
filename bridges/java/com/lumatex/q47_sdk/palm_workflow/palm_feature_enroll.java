// Palm enrollment on one sensor, for Java hosts (natives in
// libpalm_enroll_bridge.so). The callback object is any object with the methods
//   boolean init(int width, int height)
//   void attach(frame_info frame, String template_string, String template_digest)
//   int notify(int code, int a, int b, String template_string, String template_digest)
// which run on the enrollment's worker thread. The library finds them by these
// JNI signatures, and start answers false, without a message, when one is
// missing or declared otherwise:
//   init    (II)Z
//   attach  (Lcom/lumatex/q47_sdk/palm_algorithm/data_struct/frame_info;Ljava/lang/String;Ljava/lang/String;)V
//   notify  (IIILjava/lang/String;Ljava/lang/String;)I
// The classes of palm_data_struct.jar must be on the same class path as this
// class (the library finds them through its class loader). Notify codes (attach gets every frame with null strings):
//   3  stage prompt: a = stage << 16 | 3, b = the prompt counter
//   4  progress before every frame: a = 0, b = needed (b & 0xFFFF, 11) |
//      collected in the current stage (b >> 16)
//   5  finished, with the template string and digest (a = 0, b = 5)
//   6  failed (a = 0, b = 6)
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
