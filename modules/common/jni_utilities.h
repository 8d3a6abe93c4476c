// Conversions between Java strings and std::string for the Java native methods
// of the enrollment, collection and matching libraries. Device ids, data paths,
// user names and template strings cross the JNI boundary as real UTF-8 (the
// Java charset "UTF-8"), never as the JVM's modified UTF-8, so a name outside
// ASCII reaches the native side as the same bytes a C++ host would pass.
// Both functions are stateless and run with the JNIEnv of the calling thread.
#pragma once

#include <jni.h>

#include <stdexcept>
#include <string>

namespace cx_string {

// Raised by js2s when the VM could not convert a non-null string (an exception
// during getBytes, a missing class or method). The Java exception has been
// cleared; the native method that called js2s answers its documented failure.
class java_conversion_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The UTF-8 bytes of `text`, up to a U+0000 character if it holds one.
// A null env or a null text gives the empty string without any Java call.
std::string js2s(JNIEnv* env, jstring text);

// A new local-reference Java String decoded from the UTF-8 bytes of `text`.
// Null for a null env or when the VM fails (the exception is then cleared).
jstring str2jstring(JNIEnv* env, const std::string& text);

}  // namespace cx_string
