// A start refused for the way its callback is written says why: each case
// runs refused_start_host in a JVM of its own (with -Xcheck:jni, on the
// libraries and class path of this one) and reads its standard error, which
// must hold exactly the one line naming the class or the method and the
// signature expected, while start answers false, throws nothing and leaves the
// library stopped, and the JNI checks warn of nothing (no exception left
// pending, no reference leaked).
//
// Usage: refused_start_test <class path without crop_results>
package bridge_tests;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

public final class refused_start_test {
    private refused_start_test() {}

    static final String HOST = "bridge_tests.refused_start_host$";

    // A generous limit for a JVM that starts and makes one start: it only
    // keeps a hung child from hanging the test.
    static final long CHILD_LIMIT_SECONDS = 120;

    static List<String> lines(Path file) throws Exception {
        List<String> kept = new ArrayList<>();
        for (String line : Files.readAllLines(file, StandardCharsets.UTF_8))
            if (!line.isEmpty()) kept.add(line);
        return kept;
    }

    static void run_case(String what, String class_path, String kind, String callback, String expected_line)
        throws Exception {
        String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
        Path out = Files.createTempFile("refused_start", ".out");
        Path err = Files.createTempFile("refused_start", ".err");
        try {
            Process child = new ProcessBuilder(java, "-Xcheck:jni",
                                               "-Djava.library.path=" + System.getProperty("java.library.path"),
                                               "-cp", class_path, "bridge_tests.refused_start_host", kind, callback)
                                .redirectOutput(out.toFile())
                                .redirectError(err.toFile())
                                .start();
            if (!child.waitFor(CHILD_LIMIT_SECONDS, TimeUnit.SECONDS)) {
                child.destroyForcibly().waitFor();
                check.that(false, what + ": the host did not end");
                return;
            }
            check.equal(0, child.exitValue(), what + ": host exit status");
            List<String> stdout = lines(out);
            List<String> stderr = lines(err);
            check.equal(List.of("start answered false, isstopped true"), stdout, what + ": standard output");
            check.equal(List.of(expected_line), stderr, what + ": standard error");
        } finally {
            Files.deleteIfExists(out);
            Files.deleteIfExists(err);
        }
    }

    public static void main(String[] args) throws Exception {
        final String own = System.getProperty("java.class.path");
        final String without_crops = args[0];
        final String notify = "int notify(int code, int a, int b, String fea, String md5), "
                              + "JNI signature (IIILjava/lang/String;Ljava/lang/String;)I";
        final String attach = "void attach(frame_info frame, String fea, String md5), JNI signature "
                              + "(Lcom/lumatex/q47_sdk/palm_algorithm/data_struct/frame_info;"
                              + "Ljava/lang/String;Ljava/lang/String;)V";
        final String init = "boolean init(int width, int height), JNI signature (II)Z";
        String[][] cases = {
            {"enrollment without notify", own, "enroll", "without_notify",
             "palm_feature_enroll.start: callback class " + HOST + "without_notify lacks " + notify},
            {"enrollment with a notify answering void", own, "enroll", "void_notify",
             "palm_feature_enroll.start: callback class " + HOST + "void_notify lacks " + notify},
            {"enrollment with attach of another signature", own, "enroll", "attach_of_another_signature",
             "palm_feature_enroll.start: callback class " + HOST + "attach_of_another_signature lacks " + attach},
            {"collection without init", own, "collect", "without_init",
             "palm_feature_collect.start: callback class " + HOST + "without_init lacks " + init},
            {"enrollment without crop_results on the class path", without_crops, "enroll", "complete",
             "palm_feature_enroll.start: class com.lumatex.q47_sdk.palm_algorithm.data_struct.crop_results"
                 + " not found (palm_data_struct.jar on the class path?)"},
        };
        for (String[] c : cases) run_case(c[0], c[1], c[2], c[3], c[4]);
        check.finish("refused_start_test");
    }
}
