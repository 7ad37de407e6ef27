tavelin_add_bench(dm_chain SOURCES ${CMAKE_CURRENT_LIST_DIR}/dm_chain.cpp LIBS tavelin_all)
