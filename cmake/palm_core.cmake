# The core libraries, the simulated sensor, the matcher's sources and the test
# support library, described once for both trees: the top-level CMakeLists
# includes this file for Linux, windows/CMakeLists.txt for the mingw-w64
# cross-builds. Every source is named here once; a file that only one platform
# builds stands in that platform's block.
#
#   palm_algorithm   imaging, calibration, feature coding and matching, template
#                    records and text, MD5, the per-frame feature processors
#   palm_workflow    the sensor capture and its seams, the capture registry and
#                    the stand-in sensor registry, the workflows
#   palm_simulation  the simulated sensor and the synthetic palm renderer; the
#                    deliverables do not link it (see palm_simulation below)
#
# On Linux the core libraries are shared, so that a process that loads several
# deliverables holds one copy of every registry and singleton; on Windows they
# are static and every DLL carries its own copy.
#
# Before including: Boost (thread date_time system, and chrono on
# Windows), Threads and JNI found; on Windows the target palm_jni_headers.

function(palm_source_list out)
  list(TRANSFORM ARGN PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

if(WIN32)
  set(palm_core_type STATIC)
else()
  set(palm_core_type SHARED)
endif()

palm_source_list(palm_algorithm_sources
  algorithm/Calib.cpp
  algorithm/Calib_grid.cpp
  algorithm/Calib_homography.cpp
  algorithm/Calib_intrinsic.cpp
  algorithm/Calib_refine.cpp
  algorithm/Calib_svd.cpp
  algorithm/Geometry.cpp
  algorithm/LM_Optimize.cpp
  algorithm/calib_struct.cpp
  algorithm/camera_model.cpp
  algorithm/cmos_judge.cpp
  algorithm/feature_extract.cpp
  algorithm/feature_match.cpp
  algorithm/palm_calib_mapping.cpp
  algorithm/palm_crop.cpp
  algorithm/palm_feature_define.cpp
  algorithm/palm_feature_enroll.cpp
  algorithm/palm_feature_lib.cpp
  algorithm/palm_feature_login.cpp
  algorithm/palm_feature_manager.cpp
  algorithm/palm_functions.cpp
  algorithm/palm_image.cpp
  algorithm/palm_precheck.cpp
  algorithm/template_string.cpp
  algorithm/thread_storage.cpp
  algorithm/user_interactive.cpp
  algorithm/user_palm_feature.cpp
  modules/common/jni_utilities.cpp
  modules/common/md5.cpp)
add_library(palm_algorithm ${palm_core_type} ${palm_algorithm_sources})
target_include_directories(palm_algorithm PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(palm_algorithm PUBLIC Boost::thread Boost::date_time Boost::system Threads::Threads)
if(WIN32)
  # ntdll: the per-thread work storage asks whether the process is ending.
  target_link_libraries(palm_algorithm PUBLIC Boost::chrono palm_jni_headers ntdll)
else()
  target_include_directories(palm_algorithm PUBLIC ${JNI_INCLUDE_DIRS})
endif()
# The image filters are byte loops over whole rows: let the compiler vectorise
# them (integer code only, so no change of result).
# (GCC's options; clang, used for the fuzz build, vectorises at -O2 anyway.)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(${CMAKE_SOURCE_DIR}/algorithm/palm_functions.cpp
    PROPERTIES COMPILE_OPTIONS "-ftree-vectorize;-fvect-cost-model=cheap")
endif()

palm_source_list(palm_workflow_sources
  data_capture/calib_block.cpp
  data_capture/exposure_regulator.cpp
  data_capture/frame_ring.cpp
  data_capture/palm_data_capture.cpp
  data_capture/sensor_factories.cpp
  data_capture/timing.cpp
  modules/workflow/meeting_waits.cpp
  modules/workflow/palm_workflow_process.cpp
  modules/workflow/process_enroll.cpp
  modules/workflow/workflow_environment.cpp)
if(WIN32)
  # The USB sensor capture, the registry's platform capture here: it reaches
  # the sensor through the transport seam, over WinUSB and SetupAPI by default.
  palm_source_list(palm_workflow_platform_sources
    data_capture/i_data_capture_mfc_win.cpp
    data_capture/palm_data_capture_win.cpp
    data_capture/platform_capture_win.cpp
    data_capture/usb_transport_win.cpp
    data_capture/win32_error_win.cpp
    data_capture/winusb_transport_win.cpp)
else()
  # The Linux capture over the device I/O seam.
  palm_source_list(palm_workflow_platform_sources
    data_capture/capvid.cpp
    data_capture/device_io.cpp
    data_capture/i_data_capture_linux.cpp
    data_capture/palm_data_capture_linux.cpp
    data_capture/platform_capture.cpp)
endif()
add_library(palm_workflow ${palm_core_type} ${palm_workflow_sources} ${palm_workflow_platform_sources})
target_link_libraries(palm_workflow PUBLIC palm_algorithm)
if(WIN32)
  # GCC 12 at -O2 miscompiles the path handling of Boost.Interprocess's
  # named_semaphore::remove (it answers false and leaves its file) unless the
  # units that include it are built without aggressive loop optimisations.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/data_capture/i_data_capture_mfc_win.cpp
    PROPERTIES COMPILE_OPTIONS -fno-aggressive-loop-optimizations)
  target_link_libraries(palm_workflow PUBLIC winusb setupapi)
  # The missing-simulator hint names the bin folder of this build.
  get_filename_component(palm_build_folder_name ${CMAKE_BINARY_DIR} NAME)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/data_capture/sensor_factories.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS PALM_BUILD_FOLDER_NAME="${palm_build_folder_name}")
else()
  # The stand-in sensor registry loads the simulated sensor's library.
  target_link_libraries(palm_workflow PRIVATE ${CMAKE_DL_LIBS})
endif()

# The simulated sensor (one sensor model with two faces: device I/O on Linux,
# USB transfers on Windows) and the synthetic palm renderer. Tests, benchmarks
# and the demo's run on a machine without hardware use it; a capture reaches
# it only through the stand-in sensor registry when VERMO_SIMULATED_SENSOR is
# set, which loads the library (libpalm_simulation.so beside libpalm_workflow,
# palm_simulation.dll) and calls its entry point (simulation/simulation_entry.cpp).
palm_source_list(palm_simulation_sources
  simulation/sensor_calibration.cpp
  simulation/simulated_device_io.cpp
  simulation/simulated_sensor.cpp
  simulation/synthetic_palm.cpp)
if(WIN32)
  palm_source_list(palm_simulation_platform_sources simulation/simulated_usb_transport_win.cpp)
endif()
palm_source_list(palm_simulation_entry_sources simulation/simulation_entry.cpp)
if(WIN32)
  # The static library for the programs that drive the model themselves, and
  # palm_simulation.dll, which a capture loads: it carries its own copy of the
  # core and registers the model's USB face into the loading module's registry.
  add_library(palm_simulation STATIC ${palm_simulation_sources} ${palm_simulation_platform_sources})
  target_link_libraries(palm_simulation PUBLIC palm_workflow)
  add_library(palm_simulation_module SHARED ${palm_simulation_entry_sources})
  set_target_properties(palm_simulation_module PROPERTIES PREFIX "" OUTPUT_NAME palm_simulation)
  target_link_libraries(palm_simulation_module PRIVATE palm_simulation)
  target_compile_definitions(palm_simulation_module PRIVATE PALM_SIMULATION_MODULE)
else()
  add_library(palm_simulation SHARED ${palm_simulation_sources} ${palm_simulation_entry_sources})
  target_link_libraries(palm_simulation PUBLIC palm_workflow)
endif()

# The matching library's sources (match/CMakeLists.txt on Linux,
# feature_matcher.dll and the matcher tests' objects on Windows, where its
# lifetime is a file of its own: windows/feature_matcher_lifetime.cpp).
palm_source_list(feature_matcher_sources
  match/fair_shared_mutex.cpp
  match/func.cpp
  match/code_arena.cpp
  match/parallel_scan.cpp
  match/rcg_partition_def.cpp
  match/shifted_probe.cpp
  match/simple_feature_lib.cpp)
if(WIN32)
  palm_source_list(feature_matcher_windows_sources windows/feature_matcher_lifetime.cpp)
  list(APPEND feature_matcher_sources ${feature_matcher_windows_sources})
endif()

# palm_add_test_support(): the library every test program links (GoogleTest
# found before the call): rendered calibration grids, crafted codes, the fast
# simulated sensor and the shared waits, and on Linux the scope that installs a
# simulated sensor behind the device I/O seam.
function(palm_add_test_support)
  palm_source_list(sources
    tests/support/calib_grid_render.cpp
    tests/support/crafted_codes.cpp
    tests/support/fast_sensor.cpp
    tests/support/test_support.cpp)
  if(NOT WIN32)
    palm_source_list(linux_sources tests/support/simulated_sensor_scope.cpp)
    list(APPEND sources ${linux_sources})
  endif()
  add_library(palm_test_support STATIC ${sources})
  target_include_directories(palm_test_support PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(palm_test_support PUBLIC palm_simulation GTest::gtest GTest::gmock)
  if(PALM_TSAN)
    target_compile_definitions(palm_test_support PUBLIC PALM_TEST_WAIT_SCALE=10)
  endif()
endfunction()
