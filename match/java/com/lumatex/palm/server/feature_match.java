// Java face of the palm template matching library: a server keeps templates in
// memory under user names, groups users into numbered partitions and verifies
// (1:1) or identifies (1:N) template strings. Every method forwards to the
// native library libfeature_matcher; the identified name is kept per calling
// thread, so a server reads it on the thread that made the 1:N request.
package com.lumatex.palm.server;

public final class feature_match {
    static {
        System.loadLibrary("feature_matcher");
    }

    private feature_match() {}

    public static native boolean create_partition(int partition, boolean parallel);
    public static native boolean delete_partition(int partition);
    public static native boolean set_match_policy(int partition, int policy);
    public static native boolean push_template(String user, String template_string);
    public static native void delete_template(String user);
    public static native void clear_templates();
    public static native void clear_partitions();
    public static native boolean assign_user_to_partition(int partition, String user);
    public static native void remove_user_from_partition(int partition, String user);
    public static native boolean match_1v1(int partition, String template_string, String template_digest,
                                           String other_template_string);
    public static native boolean match_1v1_in_memory(int partition, String template_string,
                                                     String template_digest, String user);
    public static native boolean match_1vN(int partition, String template_string, String template_digest);
    public static native String match_1vN_get_identify_user_name(int partition);
    public static native void match_1vN_reset_identify_process(int partition);
}
