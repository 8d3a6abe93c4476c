// Java host binding shared by the collection and enrollment libraries. The
// classes are found on the thread that starts a run (so through the host's
// class loader) and kept as global references for the worker thread, which
// has no Java frames of its own and so no class loader of the host's.
#include "bridges/java_host_binding.h"

#include <string>

#include "data_capture/failure_report.h"
#include "modules/common/jni_utilities.h"

namespace palm_bridge {

namespace {

// Slash-form package prefix that global_class joins to each data class name; first_missing turns
// it into dotted form for its messages.
constexpr const char* DATA_PACKAGE = "com/lumatex/q47_sdk/palm_algorithm/data_struct/";
// JNI signatures of the data class constructors; one that differs from the Java class makes
// GetMethodID fail, and first_missing then reports the class as lacking its constructor.
// frame_info takes width, height, two byte arrays and a crop_results.
constexpr const char* FRAME_INFO_INIT =
    "(II[B[BLcom/lumatex/q47_sdk/palm_algorithm/data_struct/crop_results;)V";
constexpr const char* CROP_RESULTS_INIT =
    "(Lcom/lumatex/q47_sdk/palm_algorithm/data_struct/crop_results_each;"
    "Lcom/lumatex/q47_sdk/palm_algorithm/data_struct/crop_results_each;"
    "DDLcom/lumatex/q47_sdk/palm_algorithm/data_struct/card_point;)V";
constexpr const char* CROP_RESULTS_EACH_INIT =
    "(Lcom/lumatex/q47_sdk/palm_algorithm/data_struct/crop_info;"
    "Lcom/lumatex/q47_sdk/palm_algorithm/data_struct/crop_info;)V";
constexpr const char* CROP_INFO_INIT =
    "([Lcom/lumatex/q47_sdk/palm_algorithm/data_struct/card_point;"
    "[Lcom/lumatex/q47_sdk/palm_algorithm/data_struct/card_point;)V";
constexpr const char* CARD_POINT_INIT = "(II)V";
// Signatures of the host callback's init, attach and notify; notify is looked up only for
// enrollment hosts.
constexpr const char* INIT_SIGNATURE = "(II)Z";
constexpr const char* ATTACH_SIGNATURE =
    "(Lcom/lumatex/q47_sdk/palm_algorithm/data_struct/frame_info;Ljava/lang/String;Ljava/lang/String;)V";
constexpr const char* NOTIFY_SIGNATURE = "(IIILjava/lang/String;Ljava/lang/String;)I";

// A host method as the failure line of a refused start names it: in Java
// and with the JNI signature the lookup asked for.
struct host_method {
    const char* declaration;
    const char* signature;
};
constexpr host_method INIT_METHOD{"boolean init(int width, int height)", INIT_SIGNATURE};
constexpr host_method ATTACH_METHOD{"void attach(frame_info frame, String fea, String md5)", ATTACH_SIGNATURE};
constexpr host_method NOTIFY_METHOD{"int notify(int code, int a, int b, String fea, String md5)",
                                    NOTIFY_SIGNATURE};

// A null class answers null without touching the VM, so a class that failed to load also leaves
// its constructor null; a failed lookup's pending exception is cleared so later JNI calls remain
// legal.
jmethodID method_or_null(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    if (!cls) return nullptr;
    jmethodID id = env->GetMethodID(cls, name, signature);
    if (clear_java_exception(env)) return nullptr;
    return id;
}

// The binary name of a class (Class.getName), or "?" when the VM cannot give it.
std::string class_name(JNIEnv* env, jclass cls) {
    std::string name = "?";
    jclass class_class = env->GetObjectClass(cls);
    if (clear_java_exception(env) || !class_class) return name;
    // getName is found on the class of the Class object and then called on cls itself.
    jmethodID get_name = method_or_null(env, class_class, "getName", "()Ljava/lang/String;");
    env->DeleteLocalRef(class_class);
    if (!get_name) return name;
    jstring text = static_cast<jstring>(env->CallObjectMethod(cls, get_name));
    if (clear_java_exception(env) || !text) return name;
    // A string that cannot be converted keeps the answer "?"; the local reference is deleted
    // either way.
    try {
        name = cx_string::js2s(env, text);
    } catch (const cx_string::java_conversion_error&) {
    }
    env->DeleteLocalRef(text);
    return name;
}

void delete_local(JNIEnv* env, jobject ref) {
    if (ref) env->DeleteLocalRef(ref);
}

template <typename Ref>
void drop_global(JNIEnv* env, Ref& ref) {
    if (ref) env->DeleteGlobalRef(ref);
    ref = nullptr;
}

}  // namespace

// Null when the thread is not attached to the VM or the VM refuses JAVA_VERSION_USED; this never
// attaches the thread.
JNIEnv* env_of_this_thread(JavaVM* vm) {
    if (!vm) return nullptr;
    void* env = nullptr;
    if (vm->GetEnv(&env, JAVA_VERSION_USED) != JNI_OK) return nullptr;
    return static_cast<JNIEnv*>(env);
}

// True only when an exception was pending, which is then cleared; with describe the VM first
// prints it to standard error.
bool clear_java_exception(JNIEnv* env, bool describe) {
    if (!env || !env->ExceptionCheck()) return false;
    if (describe) env->ExceptionDescribe();  // prints and clears
    env->ExceptionClear();
    return true;
}

local_frame::local_frame(JNIEnv* env, jint capacity) : env_(env), pushed_(false) {
    if (!env_) return;
    // PushLocalFrame answers 0 on success; on failure the pending exception is cleared and pushed_
    // stays false, so the destructor pops only a frame this object pushed.
    pushed_ = env_->PushLocalFrame(capacity) == 0;
    if (!pushed_) clear_java_exception(env_);
}

local_frame::~local_frame() {
    if (pushed_) env_->PopLocalFrame(nullptr);
}

// The FindClass reference is local to this call; the global copy stays valid on other threads
// until release drops it. Either failure answers null, which bind leaves in place for
// first_missing to report.
jclass java_host_binding::global_class(JNIEnv* env, const char* name) {
    const std::string path = std::string(DATA_PACKAGE) + name;
    jclass local = env->FindClass(path.c_str());
    if (clear_java_exception(env) || !local) return nullptr;
    jclass global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (clear_java_exception(env)) return nullptr;
    return global;
}

bool java_host_binding::bind(JNIEnv* env, jobject callback, host_kind kind) {
    if (!env || !callback) return false;
    // JNI calls are not allowed with an exception already pending, so such a caller is refused
    // before anything is bound.
    if (env->ExceptionCheck()) return false;
    callback_ = env->NewGlobalRef(callback);
    if (clear_java_exception(env) || !callback_) return false;

    // A failed lookup leaves its member null instead of ending bind, so first_missing can name the
    // first missing item in a fixed order.
    frame_info_class_ = global_class(env, "frame_info");
    crop_results_class_ = global_class(env, "crop_results");
    crop_results_each_class_ = global_class(env, "crop_results_each");
    crop_info_class_ = global_class(env, "crop_info");
    card_point_class_ = global_class(env, "card_point");

    jclass callback_class = env->GetObjectClass(callback_);
    if (clear_java_exception(env) || !callback_class) return false;
    init_method_ = method_or_null(env, callback_class, "init", INIT_SIGNATURE);
    attach_method_ = method_or_null(env, callback_class, "attach", ATTACH_SIGNATURE);
    if (kind == host_kind::enrollment)
        notify_method_ = method_or_null(env, callback_class, "notify", NOTIFY_SIGNATURE);

    // Constructors are looked up once here rather than for every frame; a
    // class without its constructor counts as missing.
    frame_info_constructor_ = method_or_null(env, frame_info_class_, "<init>", FRAME_INFO_INIT);
    crop_results_constructor_ = method_or_null(env, crop_results_class_, "<init>", CROP_RESULTS_INIT);
    crop_results_each_constructor_ =
        method_or_null(env, crop_results_each_class_, "<init>", CROP_RESULTS_EACH_INIT);
    crop_info_constructor_ = method_or_null(env, crop_info_class_, "<init>", CROP_INFO_INIT);
    card_point_constructor_ = method_or_null(env, card_point_class_, "<init>", CARD_POINT_INIT);

    // Only the first missing item is reported; a host fixed for it may be refused next for
    // another.
    const std::string missing = first_missing(env, callback_class, kind);
    env->DeleteLocalRef(callback_class);
    if (missing.empty()) return true;
    // A host refused for the way it is written is told why: nothing else would.
    palm_data_capture::report_failure_line(
        std::string(kind == host_kind::enrollment ? "palm_feature_enroll" : "palm_feature_collect") +
        ".start: " + missing);
    return false;
}

std::string java_host_binding::first_missing(JNIEnv* env, jclass callback_class, host_kind kind) const {
    // The data classes first: without palm_data_struct.jar on the class path
    // nothing else can be right. Collection goes without crop_results.
    struct data_class {
        const char* name;
        jclass cls;
        jmethodID constructor;
        const char* constructor_signature;
        bool needed;
    };
    const bool enrollment = kind == host_kind::enrollment;
    // Checked in this order; a missing class is named before any missing constructor of a later
    // class, and a class found without its constructor is reported as lacking it. Example:
    // collection with no crop_results class still passes.
    const data_class data_classes[] = {
        {"frame_info", frame_info_class_, frame_info_constructor_, FRAME_INFO_INIT, true},
        {"crop_results", crop_results_class_, crop_results_constructor_, CROP_RESULTS_INIT, enrollment},
        {"crop_results_each", crop_results_each_class_, crop_results_each_constructor_, CROP_RESULTS_EACH_INIT,
         true},
        {"crop_info", crop_info_class_, crop_info_constructor_, CROP_INFO_INIT, true},
        {"card_point", card_point_class_, card_point_constructor_, CARD_POINT_INIT, true},
    };
    for (const data_class& data : data_classes) {
        if (!data.needed) continue;
        std::string java_name = std::string(DATA_PACKAGE) + data.name;
        // Slashes become dots, giving the binary name the Java host sees.
        for (char& c : java_name)
            if (c == '/') c = '.';
        if (!data.cls) return "class " + java_name + " not found (palm_data_struct.jar on the class path?)";
        if (!data.constructor)
            return "class " + java_name + " lacks the constructor of JNI signature " + data.constructor_signature;
    }

    struct callback_lookup {
        jmethodID id;
        const host_method& method;
        bool needed;
    };
    // Callback methods are checked only once every needed data class passed; notify is needed only
    // for enrollment.
    const callback_lookup lookups[] = {
        {init_method_, INIT_METHOD, true}, {attach_method_, ATTACH_METHOD, true},
        {notify_method_, NOTIFY_METHOD, enrollment}};
    for (const callback_lookup& lookup : lookups) {
        if (lookup.needed && !lookup.id)
            return "callback class " + class_name(env, callback_class) + " lacks " + lookup.method.declaration +
                   ", JNI signature " + lookup.method.signature;
    }
    // Empty means nothing is missing, which bind takes as success.
    return std::string();
}

void java_host_binding::release(JNIEnv* env) {
    // Without an env nothing is released and every member keeps its value.
    if (!env) return;
    // The five classes, then the callback.
    drop_global(env, frame_info_class_);
    drop_global(env, crop_results_class_);
    drop_global(env, crop_results_each_class_);
    drop_global(env, crop_info_class_);
    drop_global(env, card_point_class_);
    drop_global(env, callback_);
    // Method IDs need no release but are nulled, so a call_* or create_* made after release
    // returns early instead of using old IDs.
    attach_method_ = init_method_ = notify_method_ = nullptr;
    frame_info_constructor_ = crop_results_constructor_ = crop_results_each_constructor_ = nullptr;
    crop_info_constructor_ = card_point_constructor_ = nullptr;
}

bool java_host_binding::call_init(JNIEnv* env, int width, int height) {
    // Absent init, or an exception thrown by it, answers false; the exception is printed and
    // cleared first.
    if (!env || !init_method_) return false;
    const jboolean result = env->CallBooleanMethod(callback_, init_method_, width, height);
    if (clear_java_exception(env, true)) return false;
    return result == JNI_TRUE;
}

void java_host_binding::call_attach(JNIEnv* env, jobject frame, jstring fea, jstring md5) {
    // An exception thrown by attach is printed and cleared, so the calling thread goes on with
    // none pending.
    if (!env || !attach_method_) return;
    env->CallVoidMethod(callback_, attach_method_, frame, fea, md5);
    clear_java_exception(env, true);
}

int java_host_binding::call_notify(JNIEnv* env, int code, int a, int b, jstring fea, jstring md5) {
    // Absent notify, or one that throws, answers 0.
    if (!env || !notify_method_) return 0;
    const jint result = env->CallIntMethod(callback_, notify_method_, code, a, b, fea, md5);
    if (clear_java_exception(env, true)) return 0;
    return result;
}

jobject java_host_binding::new_card_point(JNIEnv* env, const palm_struct::_point<int>& point) {
    // Uses env and the card_point class and constructor unchecked; create_crop_result checks the
    // constructor before any point is built.
    jobject result = env->NewObject(card_point_class_, card_point_constructor_, point.x, point.y);
    if (clear_java_exception(env)) return nullptr;
    return result;
}

jobjectArray java_host_binding::new_point_array(JNIEnv* env, const palm_struct::_point<int>* points,
                                                int count) {
    // Elements start null; each point's local reference is dropped right after it is stored, so
    // building many points does not fill the local reference table. Any failure deletes the partly
    // filled array and answers null.
    jobjectArray array = env->NewObjectArray(count, card_point_class_, nullptr);
    if (clear_java_exception(env) || !array) return nullptr;
    for (int i = 0; i < count; ++i) {
        jobject point = new_card_point(env, points[i]);
        if (!point) {
            env->DeleteLocalRef(array);
            return nullptr;
        }
        env->SetObjectArrayElement(array, i, point);
        env->DeleteLocalRef(point);
        if (clear_java_exception(env)) {
            env->DeleteLocalRef(array);
            return nullptr;
        }
    }
    return array;
}

jobject java_host_binding::new_crop_info(JNIEnv* env, const palm_struct::crop_info& info) {
    // Two key points and four corners; corners are built only when the keys were, and both arrays
    // are deleted once the constructor holds them, or on failure.
    jobjectArray keys = new_point_array(env, info.key_points, 2);
    jobjectArray corners = keys ? new_point_array(env, info.corners, 4) : nullptr;
    jobject result = nullptr;
    if (keys && corners) {
        result = env->NewObject(crop_info_class_, crop_info_constructor_, keys, corners);
        if (clear_java_exception(env)) result = nullptr;
    }
    delete_local(env, keys);
    delete_local(env, corners);
    return result;
}

jobject java_host_binding::new_crop_results_each(JNIEnv* env, const palm_struct::crop_results_each& each) {
    // normal is built first and raw only if normal succeeded; either failure answers null.
    jobject normal = new_crop_info(env, each.normal);
    jobject raw = normal ? new_crop_info(env, each.raw) : nullptr;
    jobject result = nullptr;
    if (normal && raw) {
        result = env->NewObject(crop_results_each_class_, crop_results_each_constructor_, normal, raw);
        if (clear_java_exception(env)) result = nullptr;
    }
    delete_local(env, normal);
    delete_local(env, raw);
    return result;
}

jobject java_host_binding::create_crop_result(JNIEnv* env, const palm_struct::_crop_results& crops) {
    // All four constructors are required, so for a collection host whose crop_results class is
    // absent this answers null and frame_info is built with a null crop_results.
    if (!env || !crop_results_constructor_ || !crop_results_each_constructor_ || !crop_info_constructor_ ||
        !card_point_constructor_)
        return nullptr;
    // nir, then vl, then the centre offset, each only after the previous succeeded; the two ratios
    // become jdouble to match the DD in the constructor signature.
    jobject nir = new_crop_results_each(env, crops.nir);
    jobject vl = nir ? new_crop_results_each(env, crops.vl) : nullptr;
    jobject offset = vl ? new_card_point(env, crops.center_offset) : nullptr;
    jobject result = nullptr;
    if (offset) {
        result = env->NewObject(crop_results_class_, crop_results_constructor_, nir, vl,
                                static_cast<jdouble>(crops.white_ratio), static_cast<jdouble>(crops.rotate_angle),
                                offset);
        if (clear_java_exception(env)) result = nullptr;
    }
    delete_local(env, nir);
    delete_local(env, vl);
    delete_local(env, offset);
    return result;
}

jbyteArray java_host_binding::new_image_array(JNIEnv* env, const palm_share::CYImage& image) {
    // An invalid image becomes an empty array, not null, so frame_info still receives two arrays;
    // an invalid second image gives a 0-length array.
    const jsize size = image.IsValid() ? static_cast<jsize>(image.GetSize()) : 0;
    jbyteArray array = env->NewByteArray(size);
    if (clear_java_exception(env) || !array) return nullptr;
    if (size > 0) {
        env->SetByteArrayRegion(array, 0, size, reinterpret_cast<const jbyte*>(image.GetBuffer()));
        if (clear_java_exception(env)) {
            env->DeleteLocalRef(array);
            return nullptr;
        }
    }
    return array;
}

jobject java_host_binding::create_frame_info(JNIEnv* env, const palm_share::frame_info& frame) {
    if (!env || !frame_info_constructor_) return nullptr;
    jbyteArray first = new_image_array(env, frame.first);
    jbyteArray second = first ? new_image_array(env, frame.second) : nullptr;
    jobject result = nullptr;
    if (second) {
        jobject crops = create_crop_result(env, frame.results);
        // Width and height are those of the first image only; crops may be null here and the frame
        // is still built.
        result = env->NewObject(frame_info_class_, frame_info_constructor_, frame.first.GetWidth(),
                                frame.first.GetHeight(), first, second, crops);
        if (clear_java_exception(env)) result = nullptr;
        // Local references are released right after NewObject so repeated calls on one thread do
        // not accumulate them.
        delete_local(env, crops);
    }
    delete_local(env, first);
    delete_local(env, second);
    return result;
}

}  // namespace palm_bridge
