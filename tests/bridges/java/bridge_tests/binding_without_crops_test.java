// Run with a class path that lacks the crop_results data class: a collection
// host is still accepted and its frames carry a null crop results object; an
// enrollment host, which needs every class, is refused.
package bridge_tests;

public final class binding_without_crops_test {
    private binding_without_crops_test() {}

    public static void main(String[] args) {
        boolean absent = false;
        try {
            Class.forName("com.lumatex.q47_sdk.palm_algorithm.data_struct.crop_results");
        } catch (ClassNotFoundException e) {
            absent = true;
        }
        check.that(absent, "the class path has no crop_results");

        check.equal(false, frame_probe.bind(new frame_recorder(), true), "enrollment host refused");
        frame_recorder host = new frame_recorder();
        check.that(frame_probe.deliver(host, 64, 48, 4, 2), "collection host accepted");
        check.equal(2, host.frames, "frames arrive");
        check.that(host.first_frame != null && host.first_frame.crops == null, "frames carry null crops");
        check.that(host.first_frame != null && host.first_frame.first_image.length == 64 * 48,
                   "images still copied");
        check.finish("binding_without_crops_test");
    }
}
