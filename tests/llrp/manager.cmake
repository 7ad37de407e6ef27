# LLRP manager and protocol adapter: parsing, and the manager on the simulated reader.
tavelin_add_test(llrp_message_parsing_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReaderMessageParsingTest.cpp
  LIBS tavelin_all)
tavelin_add_test(llrp_manager_test ISOLATED SOURCES ${CMAKE_CURRENT_LIST_DIR}/LLRPManagerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LLRPManagerErrorsTest.cpp
  LIBS tavelin_all LABELS threads)
tavelin_add_test(llrp_manager_link_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/LLRPManagerLinkTest.cpp
  LIBS tavelin_all LABELS threads)
tavelin_add_test(llrp_manager_shutdown_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/LLRPManagerShutdownTest.cpp
  LIBS tavelin_all LABELS threads)
tavelin_add_test(llrp_portal_plus_crossing_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PortalPlusCrossingTest.cpp
  LIBS tavelin_all LABELS threads)
# The program in ZAV OdodazUvez mode: keep-alives on the raw TCP port and a whole crossing;
# a crossing's HTTP POST report with and without its marker lines.
tavelin_add_end_to_end_test(llrp_portal_plus_end_to_end SOURCES ${CMAKE_CURRENT_LIST_DIR}/PortalPlusEndToEndTest.cpp
  LIBS PkgConfig::OPENSSL)
