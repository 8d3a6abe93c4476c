// A Java host: a server keeps the users of a gallery file ("<user> <template
// string> <digest>" lines, as the native examples write them) in a matching
// partition, a device program collects one feature, stopping the collection
// from its own callback, and the server identifies it.
//
//   javac -cp $SDK/share/java/palm_workflow.jar:$SDK/share/java/palm_data_struct.jar:$SDK/share/java/feature_match.jar java_host.java
//   java -Djava.library.path=$SDK/lib \
//        -cp $SDK/share/java/palm_workflow.jar:$SDK/share/java/palm_data_struct.jar:$SDK/share/java/feature_match.jar:. \
//        java_host <data path> <gallery file>
import com.lumatex.palm.server.feature_match;
import com.lumatex.q47_sdk.palm_algorithm.data_struct.frame_info;
import com.lumatex.q47_sdk.palm_workflow.palm_feature_collect;
import java.nio.file.Files;
import java.nio.file.Paths;

public final class java_host {
    private java_host() {}

    // The library finds these methods by name and JNI signature when start is called.
    static final class first_feature {
        final palm_feature_collect collect = new palm_feature_collect();
        String feature;
        String digest;

        public boolean init(int width, int height) {
            return true;
        }

        // On the run's worker thread; frame is null when no frame came.
        public synchronized void attach(frame_info frame, String fea, String md5) {
            if (frame == null || fea == null || feature != null) return;
            // Stopped from its own callback: no callback of this run follows this one.
            collect.stop();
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
        final int partition = 2;
        if (!feature_match.create_partition(partition, false)) throw new IllegalStateException("no partition");
        for (String line : Files.readAllLines(Paths.get(args[1]))) {
            String[] f = line.split(" ");
            if (!feature_match.push_template(f[0], f[1]) || !feature_match.assign_user_to_partition(partition, f[0]))
                throw new IllegalStateException("could not store " + f[0]);
        }

        first_feature host = new first_feature();
        if (!host.collect.start("", args[0], host)) throw new IllegalStateException("collection did not start");
        if (!host.await(60)) {
            host.collect.stop();
            throw new IllegalStateException("no feature arrived");
        }
        System.out.println("FEATURE: " + host.feature);
        System.out.println("MD5: " + host.digest);
        boolean identified = feature_match.match_1vN(partition, host.feature, host.digest);
        System.out.println("identified as " + (identified ? feature_match.match_1vN_get_identify_user_name(partition) : "nobody"));
    }
}
