tavelin_add_bench(tunnel2 SOURCES ${CMAKE_CURRENT_LIST_DIR}/tunnel2.cpp LIBS tavelin_all)
