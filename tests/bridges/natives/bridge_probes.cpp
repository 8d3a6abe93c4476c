// Test natives for the Java host tests: thin JNI entry points over the string
// conversions and the Java host binding, so that the JVM can check them
// without a sensor. The synthetic frame follows the formulas of frame_probe.
#include <cstring>
#include <string>

#include "bridge_tests_frame_probe.h"
#include "bridge_tests_string_probe.h"
#include "bridges/java_host_binding.h"
#include "modules/common/jni_utilities.h"

namespace {

// Point i of a seed has x = 1000*seed + 10*i + 1 and y = -(x + 1); seed 2, i 3 gives {2031,
// -2032}.
palm_struct::_point<int> probe_point(int i, int seed) {
    return {1000 * seed + 10 * i + 1, -(1000 * seed + 10 * i + 2)};
}

// The counter is taken by reference, so successive crop infos continue the numbering instead of
// restarting at zero.
void fill_crop_info(palm_struct::crop_info& info, int& i, int seed) {
    for (auto& p : info.key_points) p = probe_point(i++, seed);
    for (auto& p : info.corners) p = probe_point(i++, seed);
}

// Both images take the same width and height; pixel (x, y) is (x + 3y + seed) mod 256 in the first
// and (5x + y + 2seed) mod 256 in the second, so x=2, y=1, seed=4 gives 9 and 19.
void make_probe_frame(palm_share::frame_info& frame, int width, int height, int seed) {
    frame.first.Create(width, height, static_cast<unsigned char>(0));
    frame.second.Create(width, height, static_cast<unsigned char>(0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            frame.first[y][x] = static_cast<unsigned char>((x + 3 * y + seed) & 0xFF);
            frame.second[y][x] = static_cast<unsigned char>((5 * x + y + 2 * seed) & 0xFF);
        }
    int i = 0;
    fill_crop_info(frame.results.nir.normal, i, seed);
    fill_crop_info(frame.results.nir.raw, i, seed);
    fill_crop_info(frame.results.vl.normal, i, seed);
    fill_crop_info(frame.results.vl.raw, i, seed);
    frame.results.white_ratio = 12.5 + seed;
    frame.results.rotate_angle = -0.25 * seed;
    // center_offset uses the counter left after the four crop infos, without advancing it.
    frame.results.center_offset = probe_point(i, seed);
}

}  // namespace

// Returns the bytes js2s produces for the Java string; if NewByteArray fails, null is returned and
// the JVM's pending exception reaches the Java caller.
JNIEXPORT jbyteArray JNICALL Java_bridge_1tests_string_1probe_utf8_1of(JNIEnv* env, jclass, jstring text) {
    const std::string bytes = cx_string::js2s(env, text);
    jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
    if (array)
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                                reinterpret_cast<const jbyte*>(bytes.data()));
    return array;
}

JNIEXPORT jstring JNICALL Java_bridge_1tests_string_1probe_from_1utf8(JNIEnv* env, jclass, jbyteArray bytes) {
    const jsize length = env->GetArrayLength(bytes);
    // The string is sized to the array first so GetByteArrayRegion writes straight into it; an
    // empty array copies nothing.
    std::string text(static_cast<size_t>(length), '\0');
    env->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte*>(&text[0]));
    return cx_string::str2jstring(env, text);
}

JNIEXPORT jstring JNICALL Java_bridge_1tests_string_1probe_round_1trip(JNIEnv* env, jclass, jstring text) {
    return cx_string::str2jstring(env, cx_string::js2s(env, text));
}

// Counts the round trips whose result converts to the same native text as the original; it stops
// early when str2jstring gives null, and times of zero or less gives 0.
JNIEXPORT jint JNICALL Java_bridge_1tests_string_1probe_convert_1many(JNIEnv* env, jclass, jstring text,
                                                                     jint times) {
    jint equal = 0;
    for (jint i = 0; i < times; ++i) {
        jstring back = cx_string::str2jstring(env, cx_string::js2s(env, text));
        if (!back) break;
        if (cx_string::js2s(env, back) == cx_string::js2s(env, text)) ++equal;
        // Freed on each pass, since a long loop inside one native call would otherwise hold every
        // local reference until it returns.
        env->DeleteLocalRef(back);
    }
    return equal;
}

JNIEXPORT jboolean JNICALL Java_bridge_1tests_frame_1probe_bind(JNIEnv* env, jclass, jobject callback,
                                                               jboolean enrollment) {
    // Binds and releases at once; only whether bind succeeded is reported, so the Java test learns
    // whether its callback object binds as the chosen host kind.
    palm_bridge::java_host_binding binding;
    const bool bound = binding.bind(env, callback,
                                    enrollment ? palm_bridge::java_host_binding::host_kind::enrollment
                                               : palm_bridge::java_host_binding::host_kind::collection);
    binding.release(env);
    return bound ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_bridge_1tests_frame_1probe_deliver(JNIEnv* env, jclass, jobject callback,
                                                                  jint width, jint height, jint seed,
                                                                  jint times) {
    palm_bridge::java_host_binding binding;
    // Always bound as a collection host; a failed bind is still released before returning false.
    if (!binding.bind(env, callback, palm_bridge::java_host_binding::host_kind::collection)) {
        binding.release(env);
        return JNI_FALSE;
    }
    palm_share::frame_info frame;
    make_probe_frame(frame, width, height, seed);
    // init gets 640 by 480 whatever the probe frame's size.
    binding.call_init(env, 640, 480);
    // Made once, passed to every attach and freed after the loop.
    jstring fea = cx_string::str2jstring(env, "feature");
    jstring md5 = cx_string::str2jstring(env, "digest");
    for (jint i = 0; i < times; ++i) {
        // A fresh record is made from the same frame on each pass and its local reference freed so
        // passes do not pile up references; a null record is still passed to call_attach.
        jobject record = binding.create_frame_info(env, frame);
        binding.call_attach(env, record, fea, md5);
        if (record) env->DeleteLocalRef(record);
    }
    env->DeleteLocalRef(fea);
    env->DeleteLocalRef(md5);
    binding.release(env);
    return JNI_TRUE;
}
