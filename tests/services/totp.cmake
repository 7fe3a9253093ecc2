# One-time codes: RFC 6238 known answers through liboath, and URI parsing.
kestrune_add_qtest(test_totp SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_totp.cpp LABELS totp)
