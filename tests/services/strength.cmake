# Password strength and the breached-password list.
kestrune_add_qtest(test_strength SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_strength.cpp LABELS strength)
kestrune_add_qtest(test_breach_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_breach_list.cpp LABELS strength)
