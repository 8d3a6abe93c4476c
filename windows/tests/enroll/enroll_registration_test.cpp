// The enrollment control's identity as a container and a page find it: the
// registry entries of its registration and their removal, its type library
// read back through ITypeInfo (methods, events, help strings in Chinese), its
// version resource and its manifest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows/tests/enroll/enroll_test_support.h"

namespace {

using namespace enroll_test;

// The braced GUIDs in these keys are the same ones the rows below expect as values, so a change to
// the control's class, its property page or its library id must change both places.
const wchar_t* const clsid_key = L"CLSID\\{45B8B2B1-0541-48C9-ADDB-3ED855C31AFA}";
const wchar_t* const page_key = L"CLSID\\{CF37C1E1-2065-4BD8-AE08-5AD77104F84C}";
const wchar_t* const library_key = L"TypeLib\\{D2E87ED5-0354-47D4-BE6F-2EE2F88ABE30}";
// Registration must list both categories under the class's Implemented Categories and give each a
// description under its 409 value; unregistration must leave the categories themselves in place.
const wchar_t* const initializing = palm_test::safe_initializing_category;
const wchar_t* const scripting = palm_test::safe_scripting_category;

using palm_test::key_exists;
using palm_test::value_of;

// Runs the named export of the loaded control DLL and hands back its HRESULT, which each caller
// compares with S_OK.
HRESULT call_export(const char* name) { return palm_test::call_export(control_dll(), name); }

// A null BSTR becomes a readable marker, so a missing name or help string fails the comparison
// with a message instead of building a std::wstring from a null pointer.
std::wstring text_of(BSTR text) { return text ? std::wstring(text) : L"<null>"; }

TEST(enroll_registration, WritesClassesLibraryAndBothCategoriesAndTakesThemBack) {
    ASSERT_EQ(call_export("DllRegisterServer"), S_OK);
    const std::wstring clsid = clsid_key;
    struct row {
        std::wstring key;
        const wchar_t* name;
        std::wstring value;
    };
    // Each row is a key, a value name (null for the key's default value) and the exact text
    // expected; the InprocServer32 and ToolboxBitmap32 values are compared against the path of the
    // DLL actually loaded.
    const row rows[] = {
        {clsid, nullptr, L"vermo_enroll_ocx Control"},
        {clsid + L"\\ProgID", nullptr, progid},
        {clsid + L"\\InprocServer32", nullptr, dll_path()},
        {clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {clsid + L"\\ToolboxBitmap32", nullptr, dll_path() + L", 1"},
        {clsid + L"\\MiscStatus", nullptr, L"0"},
        {clsid + L"\\MiscStatus\\1", nullptr, L"131473"},  // 0x20191
        {clsid + L"\\TypeLib", nullptr, L"{D2E87ED5-0354-47D4-BE6F-2EE2F88ABE30}"},
        {clsid + L"\\Version", nullptr, L"1.0"},
        {std::wstring(progid), nullptr, L"vermo_enroll_ocx Control"},
        {std::wstring(progid) + L"\\CLSID", nullptr, L"{45B8B2B1-0541-48C9-ADDB-3ED855C31AFA}"},
        {page_key, nullptr, L"vermo_enroll_ocx Property Page"},
        {std::wstring(page_key) + L"\\InprocServer32", nullptr, dll_path()},
        {std::wstring(page_progid) + L"\\CLSID", nullptr, L"{CF37C1E1-2065-4BD8-AE08-5AD77104F84C}"},
        {std::wstring(library_key) + L"\\1.0", nullptr, L"vermo_enroll_ocx ActiveX Control module"},
        {std::wstring(L"Component Categories\\") + initializing, L"409",
         L"Controls safely initializable from persistent data!"},
        {std::wstring(L"Component Categories\\") + scripting, L"409", L"Controls safely scriptable!"},
    };
    // The key goes into the failure message, because several rows share a value text and only the
    // key tells them apart.
    for (const row& r : rows) {
        EXPECT_EQ(value_of(r.key, r.name), r.value) << r.key;
    }
    EXPECT_TRUE(key_exists(clsid + L"\\Control"));
    EXPECT_TRUE(key_exists(clsid + L"\\Implemented Categories\\" + initializing));
    EXPECT_TRUE(key_exists(clsid + L"\\Implemented Categories\\" + scripting));

    // The removal checks come after the value checks, so the same test proves both that
    // registration writes every entry and that unregistration takes back each of these keys.
    ASSERT_EQ(call_export("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(key_exists(clsid));
    EXPECT_FALSE(key_exists(progid));
    EXPECT_FALSE(key_exists(page_key));
    EXPECT_FALSE(key_exists(page_progid));
    EXPECT_FALSE(key_exists(std::wstring(library_key) + L"\\1.0"));
    // Other controls may share the category, so only the category's own key is checked here, not
    // the class's link to it.
    EXPECT_TRUE(key_exists(std::wstring(L"Component Categories\\") + scripting)) << "categories stay for others";

    // The rest of the program creates the control through the registry.
    ASSERT_EQ(call_export("DllRegisterServer"), S_OK);
}

// One table for the dispatch interface: DISPID, name, parameter names and
// types (BSTR* as a pointer to BSTR), result type and help string.
TEST(enroll_type_library, MethodsAndEventsReadBackAsDeclared) {
    ITypeLib* library = nullptr;
    // Finds version 1.0 through the TypeLib key that registration wrote, so it depends on the
    // control being registered; the registration test registers it again at its end.
    ASSERT_EQ(LoadRegTypeLib(libid, 1, 0, 0x409, &library), S_OK);
    ASSERT_NO_FATAL_FAILURE(palm_test::expect_library_identity(library, L"vermo_enroll_ocxLib",
                                                               L"vermo_enroll_ocx ActiveX Control module",
                                                               L"vermo_enroll_ocx.hlp"));

    // DISPIDs run from 1 to 10 in the order declared, and each help string is compared exactly,
    // including its Chinese text.
    const std::vector<palm_test::member_row> methods = {
        {1, L"start", {{L"device_id", VT_BSTR}, {L"data_path", VT_BSTR}}, VT_BOOL, L"启动注册流程"},
        {2, L"get_feature", {{L"feature_str", VT_PTR}, {L"md5str", VT_PTR}}, VT_BOOL, L"注册完成后，获取注册特征"},
        {3, L"stop", {}, VT_BOOL, L"停止注册流程"},
        {4, L"get_status", {}, VT_UI1, L"获取注册控件工作状态"},
        {5, L"get_device_id", {}, VT_BSTR, L"获取设备id"},
        {6, L"get_hardware_version", {}, VT_BSTR, L"获取设备硬件版本号"},
        {7, L"set_language", {{L"lan_id", VT_I2}}, VT_VOID, L"设置语言环境"},
        {8, L"set_enroll_type", {{L"type", VT_I2}}, VT_VOID, L"设置注册模式"},
        {9, L"save_image", {{L"base_dir", VT_BSTR}, {L"user_name", VT_BSTR}}, VT_VOID, L"保存图像"},
        {10, L"set_one_stage_enroll", {}, VT_VOID, L"设定一阶段注册"},
    };
    // Events carry no help strings, so their rows hold nullptr.
    const std::vector<palm_test::member_row> events = {
        {1, L"EnrollFinish", {{L"feature_str", VT_BSTR}, {L"md5", VT_BSTR}}, VT_VOID, nullptr},
        {2, L"EnrollFail", {}, VT_VOID, nullptr},
    };
    // An ASSERT inside this lambda returns only from the lambda, so a failure on the dispatch
    // interface still lets the events interface be checked.
    const auto check_interface = [&](REFGUID iid, const wchar_t* interface_name, const wchar_t* interface_help,
                                     const std::vector<palm_test::member_row>& rows) {
        ITypeInfo* info = nullptr;
        ASSERT_EQ(library->GetTypeInfoOfGuid(iid, &info), S_OK);
        BSTR type_name = nullptr;
        BSTR type_help = nullptr;
        // MEMBERID_NIL asks for the interface's own name and help string rather than a member's.
        ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &type_name, &type_help, nullptr, nullptr), S_OK);
        EXPECT_EQ(text_of(type_name), interface_name);
        EXPECT_EQ(text_of(type_help), interface_help);
        SysFreeString(type_name);
        SysFreeString(type_help);
        palm_test::expect_dispatch_members(info, rows);
        info->Release();
    };
    check_interface(dispatch_iid, L"_Dvermo_enroll_ocx", L"Dispatch interface for vermo_enroll_ocx Control", methods);
    check_interface(events_iid, L"_Dvermo_enroll_ocxEvents", L"Event interface for vermo_enroll_ocx Control", events);

    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(library->GetTypeInfoOfGuid(control_clsid, &coclass), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FCONTROL);
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FCANCREATE);
    // Exactly two implemented interfaces are expected; the loop below tells them apart only by the
    // source flag.
    ASSERT_EQ(attributes->cImplTypes, 2);
    coclass->ReleaseTypeAttr(attributes);
    for (UINT i = 0; i < 2; ++i) {
        INT flags = 0;
        HREFTYPE reference = 0;
        ITypeInfo* implemented = nullptr;
        TYPEATTR* implemented_attributes = nullptr;
        ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
        ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &reference), S_OK);
        ASSERT_EQ(coclass->GetRefTypeInfo(reference, &implemented), S_OK);
        ASSERT_EQ(implemented->GetTypeAttr(&implemented_attributes), S_OK);
        // The source interface must be the events interface and the other one the dispatch
        // interface; both must carry the default flag.
        const bool source = flags & IMPLTYPEFLAG_FSOURCE;
        EXPECT_TRUE(flags & IMPLTYPEFLAG_FDEFAULT);
        EXPECT_TRUE(IsEqualGUID(implemented_attributes->guid, source ? events_iid : dispatch_iid));
        implemented->ReleaseTypeAttr(implemented_attributes);
        implemented->Release();
    }
    BSTR coclass_help = nullptr;
    ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, nullptr, &coclass_help, nullptr, nullptr), S_OK);
    EXPECT_EQ(text_of(coclass_help), L"vermo_enroll_ocx Control");
    SysFreeString(coclass_help);
    coclass->Release();
    library->Release();
}

// The version resource names the file a page loads; the manifest asks for no
// elevation and declares the control DPI aware.
TEST(enroll_module, VersionResourceAndManifest) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(dll_path().c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(dll_path().c_str(), 0, size, block.data()));
    const auto value = [&](const wchar_t* name) {
        void* text = nullptr;
        UINT length = 0;
        // Only the 040904b0 string block is read, so a resource that keeps its strings under
        // another language or code page reads as missing here.
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        // A failed query or a null text both yield "<missing>", so the EXPECT_NE checks below
        // prove only that a value is present, not what it says.
        return VerQueryValueW(block.data(), path.c_str(), &text, &length) && text
                   ? std::wstring(static_cast<const wchar_t*>(text))
                   : std::wstring(L"<missing>");
    };
    EXPECT_EQ(value(L"OriginalFilename"), L"vermo_enroll_ocx.ocx");
    EXPECT_NE(value(L"FileDescription"), L"<missing>");
    EXPECT_NE(value(L"FileVersion"), L"<missing>");
    EXPECT_NE(value(L"ProductVersion"), L"<missing>");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root path "\\" returns the fixed part of the version resource, whose file type must mark
    // the file as a DLL.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    // Manifest id 2 is the one the loader reads for a DLL's own activation context.
    HRSRC found = FindResourceW(control_dll(), MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr);
    const char* manifest = static_cast<const char*>(LockResource(LoadResource(control_dll(), found)));
    ASSERT_NE(manifest, nullptr);
    // The resource is not NUL-terminated, so SizeofResource bounds the text.
    const std::string text(manifest, SizeofResource(control_dll(), found));
    // These are plain substring searches, so any change to the quoting or spacing of either
    // attribute makes the check fail.
    EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(text.find(">true</dpiAware>"), std::string::npos);
}

}  // namespace
