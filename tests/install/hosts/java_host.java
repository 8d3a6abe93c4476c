// A Java host of the installed jars and libraries: a server identifies the
// gallery's probe through feature_match, and a device program collects one
// feature through palm_feature_collect. Prints the identified name and the
// feature's template string and digest, and every palm library the JVM mapped.
import com.lumatex.palm.server.feature_match;
import com.lumatex.q47_sdk.palm_algorithm.data_struct.frame_info;
import com.lumatex.q47_sdk.palm_workflow.palm_feature_collect;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

public final class java_host {
    private java_host() {}

    static final class first_feature {
        String feature;
        String digest;

        public synchronized boolean init(int width, int height) {
            return true;
        }

        public synchronized void attach(frame_info frame, String fea, String md5) {
            if (frame == null || fea == null || feature != null) return;
            feature = fea;
            digest = md5;
            notifyAll();
        }

        synchronized boolean await(long seconds) throws InterruptedException {
            long end = System.nanoTime() + seconds * 1_000_000_000L;
            while (feature == null) {
                long left = end - System.nanoTime();
                if (left <= 0) return false;
                wait(Math.max(1, left / 1_000_000));
            }
            return true;
        }
    }

    public static void main(String[] args) throws Exception {
        Set<String> seen = new HashSet<>();
        List<String> lines = Files.readAllLines(Paths.get(args[0]));
        if (!feature_match.create_partition(2, false)) throw new IllegalStateException("no partition");
        for (String line : lines) {
            String[] f = line.split(" ");
            if (f[0].equals("probe")) {
                boolean identified = feature_match.match_1vN(2, f[1], f[2]);
                String who = feature_match.match_1vN_get_identify_user_name(2);
                System.out.println("identified " + (identified ? who : "nobody") + " expected " + f[3]);
                break;
            }
            if (!feature_match.push_template(f[0], f[1]) || !feature_match.assign_user_to_partition(2, f[0]))
                throw new IllegalStateException("could not store " + f[0]);
        }

        palm_feature_collect collect = new palm_feature_collect();
        first_feature host = new first_feature();
        if (!collect.start("", args[1], host)) throw new IllegalStateException("collection did not start");
        boolean got = host.await(60);
        collect.stop();
        if (!got) throw new IllegalStateException("no feature arrived");
        System.out.println("FEATURE: " + host.feature);
        System.out.println("MD5: " + host.digest);

        // Where the JVM found the libraries.
        for (String map : Files.readAllLines(Paths.get("/proc/self/maps"))) {
            int slash = map.indexOf('/');
            if (slash < 0) continue;
            String path = map.substring(slash);
            String name = path.substring(path.lastIndexOf('/') + 1);
            if (name.startsWith("libpalm_") || name.startsWith("libfeature_matcher") || name.startsWith("libq47_"))
                if (seen.add(path)) System.out.println("LOADED: " + path);
        }
    }
}
