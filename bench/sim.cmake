tavelin_add_bench(sim_offer SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_offer.cpp LIBS tavelin_sim tavelin_llrp tavelin_core)
target_include_directories(sim_offer PRIVATE ${PROJECT_SOURCE_DIR})
