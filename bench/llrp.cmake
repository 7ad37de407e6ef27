tavelin_add_bench(llrp_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/llrp_decode.cpp LIBS tavelin_llrp tavelin_core)
