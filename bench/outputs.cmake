# Needs the program, which the end-to-end benchmark starts.
if(TARGET tavelin)
  tavelin_add_bench(raw_tcp_end_to_end SOURCES ${CMAKE_CURRENT_LIST_DIR}/raw_tcp_end_to_end.cpp LIBS tavelin_all)
  target_include_directories(raw_tcp_end_to_end PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(raw_tcp_end_to_end PRIVATE TAVELIN_PROGRAM="$<TARGET_FILE:tavelin>"
                             TAVELIN_FAKE_RSHELL="$<TARGET_FILE:tavelin-rshell-sim>"
                             TAVELIN_FAKE_HIDKEY="$<TARGET_FILE:tavelin-hidkey-sim>")
  add_dependencies(raw_tcp_end_to_end tavelin tavelin-rshell-sim tavelin-hidkey-sim)
endif()

tavelin_add_bench(raw_tcp_output SOURCES ${CMAKE_CURRENT_LIST_DIR}/raw_tcp_output.cpp LIBS tavelin_all)
target_include_directories(raw_tcp_output PRIVATE ${PROJECT_SOURCE_DIR})

if(TARGET tavelin)
  tavelin_add_bench(tag_path_latency SOURCES ${CMAKE_CURRENT_LIST_DIR}/tag_path_latency.cpp LIBS tavelin_all)
  target_include_directories(tag_path_latency PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(tag_path_latency PRIVATE TAVELIN_PROGRAM="$<TARGET_FILE:tavelin>"
                             TAVELIN_FAKE_RSHELL="$<TARGET_FILE:tavelin-rshell-sim>"
                             TAVELIN_FAKE_HIDKEY="$<TARGET_FILE:tavelin-hidkey-sim>")
  add_dependencies(tag_path_latency tavelin tavelin-rshell-sim tavelin-hidkey-sim)
endif()

# The websocket clients of the benchmark stand on Boost.Beast, as the program's own do.
if(TARGET tavelin)
  find_package(Boost 1.81 REQUIRED)
  tavelin_add_bench(websocket_end_to_end SOURCES ${CMAKE_CURRENT_LIST_DIR}/websocket_end_to_end.cpp
                    LIBS tavelin_all Boost::headers)
  target_include_directories(websocket_end_to_end PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(websocket_end_to_end PRIVATE TAVELIN_PROGRAM="$<TARGET_FILE:tavelin>"
                             TAVELIN_FAKE_RSHELL="$<TARGET_FILE:tavelin-rshell-sim>"
                             TAVELIN_FAKE_HIDKEY="$<TARGET_FILE:tavelin-hidkey-sim>")
  add_dependencies(websocket_end_to_end tavelin tavelin-rshell-sim tavelin-hidkey-sim)
endif()

# Against the tests' own file servers (vsftpd, sshd) and their account.
tavelin_add_bench(ftp_output SOURCES ${CMAKE_CURRENT_LIST_DIR}/ftp_output.cpp LIBS tavelin_all)
target_include_directories(ftp_output PRIVATE ${PROJECT_SOURCE_DIR})
