# Build helpers shared by the Linux tree and the Windows trees.

# palm_export_only(<target> <version script>): the shared library exports the
# names the version script lists and nothing else. Hidden visibility alone
# still lets out every template instance and typeinfo that the C++ and Boost
# headers mark visible (a host could bind to them and break on the next
# build); the script makes them local. The library relinks when the script
# changes.
function(palm_export_only target script)
  get_filename_component(script ${script} ABSOLUTE)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
endfunction()

# palm_split_debug_info(<target>): the linked file ships without its debug
# information, which objcopy keeps beside it in <file>.debug; the file carries
# a debug link (name and CRC) to it, through which a debugger finds it.
function(palm_split_debug_info target)
  set(name $<TARGET_FILE_NAME:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${name} ${name}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${name}.debug ${name}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Moving the debug information of ${target} into its .debug file"
    VERBATIM)
endfunction()
