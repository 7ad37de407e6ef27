tavelin_add_bench(sim_offer SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_offer.cpp LIBS tavelin_sim tavelin_llrp tavelin_core)
target_include_directories(sim_offer PRIVATE ${PROJECT_SOURCE_DIR})
# What the machine itself adds at 1,300 reads/s: the same traffic through a relay that does
# nothing (no program, no simulator).
tavelin_add_bench(loopback_floor SOURCES ${CMAKE_CURRENT_LIST_DIR}/loopback_floor.cpp LIBS Threads::Threads)
target_include_directories(loopback_floor PRIVATE ${PROJECT_SOURCE_DIR})
