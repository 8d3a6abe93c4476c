// Live palm feature collection on one sensor, for Java hosts (natives in
// libpalm_collect_bridge.so). The callback object is any object with the methods
//   boolean init(int width, int height)
//   void attach(frame_info frame, String template_string, String template_digest)
// which run on the collection's worker thread; attach gets a null frame when no
// frame came and null strings when no feature was extracted. The library finds
// them by these JNI signatures, and start answers false, without a message,
// when one is missing or declared otherwise:
//   init    (II)Z
//   attach  (Lcom/lumatex/q47_sdk/palm_algorithm/data_struct/frame_info;Ljava/lang/String;Ljava/lang/String;)V
// The classes of palm_data_struct.jar must be on the same class path as this
// class (the library finds them through its class loader). One lock
// serialises every method; the native and the Java runs share one device id.
package com.lumatex.q47_sdk.palm_workflow;

public class palm_feature_collect {
    static {
        System.loadLibrary("palm_collect_bridge");
    }

    // An empty device id names the default sensor; data_path is the directory
    // of the sensor's calibration mapping file.
    public native boolean start(String device_id, String data_path, Object callback);
    public native boolean stop();
    public native void suspend();
    public native void resume();
    public native boolean isstopped();
    public native boolean issuspended();
}
