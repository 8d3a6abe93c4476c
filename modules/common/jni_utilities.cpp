// Java string conversions through java.lang.String's own UTF-8 codec
// (getBytes("utf-8") and new String(bytes, "UTF-8")), so that characters
// outside the Basic Multilingual Plane and U+0000 are not turned into the
// modified UTF-8 of GetStringUTFChars / NewStringUTF. Every local reference a
// conversion makes, except the String it returns, is deleted before it
// returns, so a native method may convert any number of strings in one frame.
// Every Java call is checked for a pending exception and a null result.
#include "modules/common/jni_utilities.h"

#include <cstdint>
#include <cstring>

namespace cx_string {

namespace {

// Deletes a local reference when the conversion leaves, on every path.
class local_ref {
public:
    local_ref(JNIEnv* env, jobject ref) : env_(env), ref_(ref) {}
    ~local_ref() {
        if (ref_) env_->DeleteLocalRef(ref_);
    }
    local_ref(const local_ref&) = delete;
    local_ref& operator=(const local_ref&) = delete;

    jobject get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }

private:
    JNIEnv* env_;
    jobject ref_;
};

// True when the last Java call failed; the exception is cleared so that the
// thread can go on making JNI calls.
bool failed(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

}  // namespace

std::string js2s(JNIEnv* env, jstring text) {
    if (!env || !text) return std::string();
    // A pending exception belongs to the caller; no JNI call is allowed now.
    if (env->ExceptionCheck()) throw java_conversion_error("js2s: Java exception pending");

    local_ref string_class(env, env->FindClass("java/lang/String"));
    if (failed(env) || !string_class) throw java_conversion_error("js2s: no java.lang.String");
    local_ref charset(env, env->NewStringUTF("utf-8"));
    if (failed(env) || !charset) throw java_conversion_error("js2s: no charset name");
    jmethodID get_bytes = env->GetMethodID(static_cast<jclass>(string_class.get()), "getBytes",
                                           "(Ljava/lang/String;)[B");
    if (failed(env) || !get_bytes) throw java_conversion_error("js2s: no String.getBytes");
    local_ref bytes(env, env->CallObjectMethod(text, get_bytes, charset.get()));
    if (failed(env) || !bytes) throw java_conversion_error("js2s: getBytes failed");

    jbyteArray array = static_cast<jbyteArray>(bytes.get());
    const jsize length = env->GetArrayLength(array);
    if (length <= 0) return std::string();
    jbyte* elements = env->GetByteArrayElements(array, nullptr);
    if (failed(env) || !elements) throw java_conversion_error("js2s: no array elements");
    const char* first = reinterpret_cast<const char*>(elements);
    // A U+0000 in the Java string ends the text, as the C string it once was.
    const void* zero = std::memchr(first, 0, static_cast<size_t>(length));
    const size_t kept = zero ? static_cast<size_t>(static_cast<const char*>(zero) - first)
                             : static_cast<size_t>(length);
    std::string result(first, kept);
    env->ReleaseByteArrayElements(array, elements, JNI_ABORT);
    return result;
}

jstring str2jstring(JNIEnv* env, const std::string& text) {
    if (!env || env->ExceptionCheck()) return nullptr;
    if (text.size() > static_cast<size_t>(INT32_MAX)) return nullptr;

    local_ref string_class(env, env->FindClass("java/lang/String"));
    if (failed(env) || !string_class) return nullptr;
    jclass cls = static_cast<jclass>(string_class.get());
    jmethodID constructor = env->GetMethodID(cls, "<init>", "([BLjava/lang/String;)V");
    if (failed(env) || !constructor) return nullptr;
    const jsize size = static_cast<jsize>(text.size());
    local_ref bytes(env, env->NewByteArray(size));
    if (failed(env) || !bytes) return nullptr;
    jbyteArray array = static_cast<jbyteArray>(bytes.get());
    env->SetByteArrayRegion(array, 0, size, reinterpret_cast<const jbyte*>(text.data()));
    if (failed(env)) return nullptr;
    local_ref charset(env, env->NewStringUTF("UTF-8"));
    if (failed(env) || !charset) return nullptr;
    jobject result = env->NewObject(cls, constructor, array, charset.get());
    if (failed(env)) {
        if (result) env->DeleteLocalRef(result);
        return nullptr;
    }
    return static_cast<jstring>(result);
}

}  // namespace cx_string
