// The collection library with a class path that lacks the crop_results data
// class: the run starts and every frame carries null crop results.
package bridge_tests;

import com.lumatex.q47_sdk.palm_workflow.palm_feature_collect;
import java.nio.file.Files;

public final class collect_without_crops_test {
    private collect_without_crops_test() {}

    public static void main(String[] args) throws Exception {
        String data_path = Files.createTempDirectory("palm_collect_java").toString();
        sensor_probe.install_fast_sensor();
        sensor_probe.place_palm(5);
        palm_feature_collect collect = new palm_feature_collect();
        collect_host host = new collect_host();
        check.that(collect.start("", data_path, host), "starts without crop_results");
        check.that(host.wait_until(() -> host.frames >= 20, 60), "frames arrive");
        check.that(collect.stop(), "stop");
        synchronized (host) {
            check.equal(host.frames, host.frames_without_crops, "every frame has null crops");
            check.equal(0, host.bad_features, "features still come with valid strings");
        }
        check.finish("collect_without_crops_test");
    }
}
