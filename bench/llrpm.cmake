tavelin_add_bench(llrpm_reports SOURCES ${CMAKE_CURRENT_LIST_DIR}/llrpm_reports.cpp LIBS tavelin_all)
