// Every name a host binds to resolves in the delivered libraries: the exported
// C functions (unmangled), JNI_OnLoad / JNI_OnUnload and every Java native
// under its JNI symbol; JNI_OnLoad asks for JNI 1.4; the libraries' own
// helpers stay inside.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <vector>

namespace {

struct library_case {
    const char* library;
    const char* file;
    std::vector<std::string> symbols;
};

const std::string COLLECT_NATIVE = "Java_com_lumatex_q47_1sdk_palm_1workflow_palm_1feature_1collect_";
const std::string ENROLL_NATIVE = "Java_com_lumatex_q47_1sdk_palm_1workflow_palm_1feature_1enroll_";

std::vector<library_case> library_cases() {
    std::vector<library_case> cases;
#ifdef PALM_collect_BRIDGE_FILE
    cases.push_back(
        {"collection", PALM_collect_BRIDGE_FILE,
         {"start_collect", "stop_collect", "suspend_collect", "resume_collect", "is_collect_stopped",
          "is_collect_suspended", "JNI_OnLoad", "JNI_OnUnload", COLLECT_NATIVE + "start", COLLECT_NATIVE + "stop",
          COLLECT_NATIVE + "suspend", COLLECT_NATIVE + "resume", COLLECT_NATIVE + "isstopped",
          COLLECT_NATIVE + "issuspended"}});
#endif
#ifdef PALM_enroll_BRIDGE_FILE
    cases.push_back(
        {"enrollment", PALM_enroll_BRIDGE_FILE,
         {"start_enroll", "stop_enroll", "set_enroll_type", "is_enroll_stopped", "JNI_OnLoad", "JNI_OnUnload",
          ENROLL_NATIVE + "start", ENROLL_NATIVE + "stop", ENROLL_NATIVE + "setenrolltype",
          ENROLL_NATIVE + "isstopped"}});
#endif
    return cases;
}

TEST(exported_symbols, every_entry_point_resolves_and_helpers_stay_inside) {
    for (const library_case& c : library_cases()) {
        SCOPED_TRACE(c.library);
        void* handle = dlopen(c.file, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, handle) << dlerror();
        for (const std::string& name : c.symbols) EXPECT_NE(nullptr, dlsym(handle, name.c_str())) << name;

        using on_load = jint (*)(JavaVM*, void*);
        auto load = reinterpret_cast<on_load>(dlsym(handle, "JNI_OnLoad"));
        ASSERT_NE(nullptr, load);
        EXPECT_EQ(0x10004, load(nullptr, nullptr));

        // The frame hand-over is compiled into both libraries and exported by neither.
        EXPECT_EQ(nullptr, dlsym(handle, "_ZN11palm_bridge23make_frame_info_lumatexERKN10palm_share10frame_infoE"));
        dlclose(handle);
    }
}

}  // namespace
