# Reader link: frame stream, reader connection, send thread, control messages.
tavelin_add_test(llrp_frame_socket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/LLRPFrameSocketTest.cpp
  LIBS tavelin_llrp tavelin_core LABELS threads)
tavelin_add_test(llrp_reader_connection_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReaderConnectionTest.cpp
  LIBS tavelin_sim tavelin_llrp tavelin_core LABELS threads)
tavelin_add_test(llrp_transmitter_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/TransmitterTest.cpp
  LIBS tavelin_sim tavelin_llrp tavelin_core LABELS threads)
tavelin_add_test(llrp_control_messages_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/LLRPControlMessagesTest.cpp
  LIBS tavelin_sim tavelin_llrp tavelin_core LABELS threads)
